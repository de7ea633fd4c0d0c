/*
 * Moves sent messages kept as local files into the account's Sent folder over an IMAP session.
 * Each file is opened and locked, matched to the account by its From address, looked for on the
 * server by Message-ID, appended if absent, and then removed. The Sent folder is looked up and
 * selected only when the first file needs it, and that choice serves the files after it. The
 * counts and failures gathered on the way are then turned into notices, from which the plain lines
 * and kinds are taken.
 */
#include "mail/send/kept_copies.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/errno_text.hpp"
#include "base/terminal_safe.hpp"
#include "base/unique_fd.hpp"
#include "mail/address.hpp"
#include "mail/header_summary.hpp"
#include "mail/imap/error.hpp"
#include "mail/imap/special_folders.hpp"
#include "mail/send/sent_copy.hpp"
#include "outcomes/outcome_text.hpp"
#include "platform/debug_log.hpp"
#include "unicode/imap_utf7.hpp"

namespace qel::mail::send {

namespace fs = std::filesystem;

namespace {

// 64 MiB, or 67,108,864 bytes; a larger file is refused before memory is set aside for it.
constexpr size_t kLargestKeptCopy = 64u << 20;

void log_kept(const std::string& text) {
    if (platform::debug_log_enabled()) platform::debug_log("smtp:sent", text);
}

bool is_kept_copy_name(std::string_view name) {
    // The prefix and suffix take 9 characters together, so "sent_.eml", with nothing between them,
    // is refused.
    return name.size() > 9 && name.starts_with("sent_") && name.ends_with(".eml");
}

// A kept file, opened and locked so that a sync and a send running at once never file it twice;
// its bytes, or why it cannot be read. None: another process is filing it right now.
struct OpenedCopy {
    // The lock belongs to this open descriptor, so the struct has to live until the file has been
    // filed and removed.
    base::UniqueFd fd;
    std::string bytes;
};

Result<std::optional<OpenedCopy>> open_kept_copy(const fs::path& path) {
    OpenedCopy copy;
    // O_NOFOLLOW makes the open fail when the name is a symbolic link, even if it became one after
    // the directory was listed.
    copy.fd = base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!copy.fd) return make_error(base::errno_text(errno));
    // LOCK_NB returns at once instead of waiting; a lock held elsewhere gives an empty optional,
    // which the caller skips without reporting a failure.
    if (::flock(copy.fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<OpenedCopy>();
        return make_error(base::errno_text(errno));
    }
    // The name may have been filed and removed by another process between the open and the lock.
    struct stat opened {}, named {};
    // Inode numbers are unique only within one device, so both are compared. A name that is gone
    // makes lstat fail and also counts as nothing to do.
    if (::fstat(copy.fd.get(), &opened) != 0 || ::lstat(path.c_str(), &named) != 0 || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev)
        return std::optional<OpenedCopy>();
    if (!S_ISREG(opened.st_mode)) return make_error("not a regular file");
    if (static_cast<uint64_t>(opened.st_size) > kLargestKeptCopy) return make_error("too large to be a kept message");
    copy.bytes.resize(static_cast<size_t>(opened.st_size));
    size_t done = 0;
    while (done < copy.bytes.size()) {
        const ssize_t got = ::read(copy.fd.get(), copy.bytes.data() + done, copy.bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return make_error(base::errno_text(errno));
        // The file ended before the size fstat gave; the resize after the loop cuts the buffer to
        // the bytes really read.
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    copy.bytes.resize(done);
    return std::optional<OpenedCopy>(std::move(copy));
}

// The From address and Message-ID of a kept message, read from its header.
EmailSummary kept_headers(std::string_view message) {
    size_t end = message.find("\r\n\r\n");
    if (end == std::string_view::npos) end = message.find("\n\n");
    FetchedHeaders headers;
    // For a CRLF message the 2 extra bytes keep the line ending of the last header line. Without a
    // blank line the whole text is taken as header.
    headers.header = std::string(message.substr(0, end == std::string_view::npos ? message.size() : end + 2));
    return parse_header_summary(headers);
}

// Paths and server replies end up in one-line notices, so tabs and newlines are not kept either.
std::string shown(std::string_view text) {
    return base::sanitize_for_terminal(text, {.keep_tab = false, .keep_newline = false});
}

// Whether the selected folder holds a message with the id (UID SEARCH HEADER Message-ID, the id
// sent as a quoted string); an error when the server could not say.
Result<bool> folder_has_message_id(imap::ImapSession& session, const std::string& search_id) {
    imap::Command criteria("HEADER Message-ID");
    criteria.sp().astring(search_id);
    auto uids = session.search(criteria, true);
    // A failed search must not look like "not found": the caller appends on false and could store
    // the message twice.
    if (!uids) return make_error(imap::describe_imap_error(uids.error()));
    return !uids->empty();
}

}  // namespace

std::vector<fs::path> kept_sent_copies(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code error;
    // A directory that cannot be opened gives an empty list; an error midway ends the loop and
    // keeps the names found so far.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!is_kept_copy_name(name)) continue;
        std::error_code status_error;
        // symlink_status does not follow links, so a link to a regular file is left out. Its
        // separate error code keeps one bad entry from ending the loop.
        if (it->symlink_status(status_error).type() == fs::file_type::regular) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool kept_copy_belongs_to(std::string_view message, const config::EmailConfig& account) {
    const EmailSummary summary = kept_headers(message);
    const std::string own = normalize_address(account.username);
    // Without the empty check, an account with no address would match a message with no From
    // address.
    return !own.empty() && summary.sender_email == own;
}

std::optional<KeptCopiesFiled> file_kept_sent_copies(imap::ImapSession& session, const config::EmailConfig& account,
                                                     const fs::path& dir) {
    const std::vector<fs::path> kept = kept_sent_copies(dir);
    if (kept.empty()) return std::nullopt;
    std::optional<KeptCopiesFiled> done;
    bool selected = false;
    for (const fs::path& path : kept) {
        const std::string name = path.filename().string();
        auto opened = open_kept_copy(path);
        if (opened && !*opened) continue;  // being filed by another process, or gone
        if (opened && !kept_copy_belongs_to((*opened)->bytes, account)) continue;
        // The result comes into being with the first file that concerns this account, so a
        // directory holding only other accounts' files still returns none. A file that could not
        // be read counts too, as its owner is unknown.
        if (!done) done.emplace();
        auto fail = [&](const std::string& why) {
            done->failures.push_back(outcomes::outcome_text(outcomes::texts::sent_copy_unfiled,
                                                            fmt::arg("path", shown(path.string())),
                                                            fmt::arg("reason", shown(why))));
        };
        if (!opened) {
            fail(opened.error());
            continue;
        }
        // Runs until the folder is selected or found to be missing. A failed listing or select
        // settles neither, so the next file tries again.
        if (!selected && done->suggested.empty()) {
            auto sent = look_up_sent_folder(session);
            if (!sent) {
                fail(fmt::format("could not list the folders: {}", sent.error()));
                continue;
            }
            if (!sent->folder) {
                // Nothing to file them in: they wait, and one line says for what.
                done->suggested = imap::decode_imap_utf7(sent->suggested);
                done->dir = dir;
            } else {
                // Kept in the server's encoding, which select and append need; it is decoded only
                // for messages.
                done->folder = *sent->folder;
                auto opened_folder = session.select(done->folder);
                if (!opened_folder) {
                    fail(fmt::format("could not select '{}': {}", imap::decode_imap_utf7(done->folder),
                                     imap::describe_imap_error(opened_folder.error())));
                    continue;
                }
                selected = true;
            }
        }
        // The file that found the folder missing falls through to here as well, so 3 files give a
        // waiting count of 3 after one lookup.
        if (!done->suggested.empty()) {
            ++done->waiting;
            continue;
        }
        const std::string& bytes = (*opened)->bytes;
        const std::string search_id = sent_search_id(kept_headers(bytes).message_id.value_or(""));
        // A message without a usable id cannot be searched for and goes straight to the append.
        if (!search_id.empty()) {
            auto found = folder_has_message_id(session, search_id);
            if (!found) {
                fail(found.error());
                continue;
            }
            // This happens, for example, when an earlier run stored the message but could not
            // remove its file.
            if (*found) {
                log_kept(fmt::format("{} is in '{}' already; removing the kept file", name, done->folder));
                if (::unlink(path.c_str()) != 0) fail(base::errno_text(errno));
                else ++done->already;
                continue;
            }
        }
        // The \Seen flag stores the copy as read. The file is removed only after the server has
        // accepted the message; the other order could lose it.
        if (auto appended = session.append(done->folder, "(\\Seen)", bytes); !appended) {
            fail(fmt::format("could not store it in '{}': {}", imap::decode_imap_utf7(done->folder),
                             imap::describe_imap_error(appended.error())));
            continue;
        }
        log_kept(fmt::format("filed {} in '{}'", name, done->folder));
        // If the removal fails, the message is on the server but is reported as a failure, not
        // counted as filed. The file stays, and the next run can find the message by its id.
        if (::unlink(path.c_str()) != 0) fail(base::errno_text(errno));
        else ++done->filed;
    }
    return done;
}

std::vector<KeptCopiesNotice> kept_copies_notices(const KeptCopiesFiled& done) {
    using outcomes::outcome_text;
    std::vector<KeptCopiesNotice> notices;
    // The two counts are added up: 2 appended and 1 already there are announced as 3, with an
    // extra text for the 1.
    if (done.filed + done.already != 0) {
        const std::string already =
            done.already != 0 ? outcome_text(outcomes::texts::sent_copies_already, fmt::arg("count", done.already)) : "";
        notices.push_back({"sent_copies_filed",
                           outcome_text(outcomes::texts::sent_copies_filed, fmt::arg("count", done.filed + done.already),
                                        fmt::arg("folder", shown(imap::decode_imap_utf7(done.folder))),
                                        fmt::arg("already", already))});
    }
    // A single run fills either this count or the two above: once the folder is selected no file
    // waits, and once it is found missing no file is appended.
    if (done.waiting != 0) {
        notices.push_back({"sent_copies_waiting",
                           outcome_text(outcomes::texts::sent_copies_waiting, fmt::arg("count", done.waiting),
                                        fmt::arg("path", shown(done.dir.string())),
                                        fmt::arg("folder", shown(done.suggested)))});
    }
    for (const auto& failure : done.failures) notices.push_back({"sent_copy_unfiled", failure});
    return notices;
}

std::vector<std::string> kept_copies_lines(const KeptCopiesFiled& done) {
    std::vector<std::string> lines;
    // The notices are a temporary made for this call, so their texts can be moved out.
    for (auto& notice : kept_copies_notices(done)) lines.push_back(std::move(notice.text));
    return lines;
}

std::vector<std::string> kept_copies_kinds(const KeptCopiesFiled& done) {
    std::vector<std::string> kinds;
    for (auto& notice : kept_copies_notices(done)) kinds.push_back(std::move(notice.kind));
    return kinds;
}

}  // namespace qel::mail::send
