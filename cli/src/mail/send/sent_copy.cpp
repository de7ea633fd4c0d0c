#include "mail/send/sent_copy.hpp"

#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/terminal_safe.hpp"
#include "mail/imap/error.hpp"
#include "mail/imap/folders.hpp"
#include "mail/imap/special_folders.hpp"
#include "mail/notices.hpp"
#include "mail/send/kept_copies.hpp"
#include "mail/send/unfiled_copy.hpp"
#include "unicode/imap_utf7.hpp"
#include "platform/debug_log.hpp"
#include "platform/dirs.hpp"
#include "unicode/text.hpp"

namespace qel::mail::send {

namespace {

constexpr std::chrono::milliseconds kRecheckPause{350};
constexpr int kRechecks = 3;

// Replies come from the server: shown with control characters made harmless.
std::string shown(std::string_view text) { return base::sanitize_for_terminal(text, {.keep_tab = false, .keep_newline = true}); }
// A folder name as the user knows it: decoded from modified UTF-7, and harmless.
std::string shown_folder(std::string_view folder) { return shown(imap::decode_imap_utf7(folder)); }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
    for (std::string_view phrase : phrases) {
        if (text.find(phrase) != std::string_view::npos) return true;
    }
    return false;
}

// UID SEARCH HEADER Message-ID "<id>": true when at least one UID came back. The id goes out
// as a quoted string, so it can never change the command.
bool found_by_message_id(imap::ImapSession& session, const std::string& search_id) {
    imap::Command criteria("HEADER Message-ID");
    criteria.sp().astring(search_id);
    auto uids = session.search(criteria, true);
    return uids.ok() && !uids.value().empty();
}

}  // namespace

std::string sent_search_id(std::string_view message_id) {
    size_t begin = message_id.find_first_not_of("<>");
    if (begin == std::string_view::npos) return {};
    size_t end = message_id.find_last_not_of("<>");
    return std::string(message_id.substr(begin, end - begin + 1));
}

Result<SentFolderLookup> look_up_sent_folder(imap::ImapSession& session) {
    auto listed = imap::list_folders(session);
    if (!listed) return make_error(imap::describe_imap_error(listed.error()));
    const std::optional<std::string> prefix = listed->personal_prefix();
    SentFolderLookup found;
    found.folder = imap::folder_with_role(listed->folders(), imap::FolderRole::Sent, prefix);
    found.suggested = prefix.value_or("") + "Sent";
    return found;
}

bool is_mirroring_answer(std::string_view refusal_text) {
    std::string text = base::ascii_lowered(refusal_text);
    if (contains_any(text, {"mirrored from smtp", "mirrored automatically", "messages are mirrored",
                            "auto-saved by smtp", "automatically saved by smtp"})) {
        return true;
    }
    return contains_any(text, {"append not supported", "append not permitted", "cannot append"}) &&
           contains_any(text, {"smtp", "mirror", "automatic"});
}

SentCopyServices standard_sent_copy_services() {
    SentCopyServices services;
    services.connect = [](const config::EmailConfig& account) { return imap::connect_imap(account); };
    services.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    services.keep = [](std::string_view bytes) { return keep_unfiled_copy(bytes, std::time(nullptr)); };
    return services;
}

void save_copy_to_sent(const config::EmailConfig& account, std::string_view message_id, std::string_view bytes,
                       const SentCopyServices& services) {
    // The progress line says what is being done; its end says how it went. A copy that could
    // not be filed is kept as a file, and the warning on standard error says why and where (the
    // cause once, there).
    auto not_filed = [&](const std::string& reason) {
        say_out(" Failed.\n");
        auto kept = services.keep ? services.keep(bytes) : Result<std::filesystem::path>(make_error("no place to keep it"));
        say_err(unfiled_copy_warning(reason, kept));
    };
    say_out("Saving a copy in the Sent folder...");
    auto connected = services.connect(account);
    if (!connected) return not_filed(fmt::format("could not connect to IMAP ({})", connected.error()));
    imap::ImapSession& session = **connected;
    // Once this copy is filed, the ones kept from earlier sends that could not be go with it.
    auto logout = [&, filed = false](bool copy_filed = false) mutable {
        if (copy_filed && !filed) {
            filed = true;
            if (auto dir = platform::data_dir()) {
                if (auto done = file_kept_sent_copies(session, account, *dir)) {
                    for (const auto& line : kept_copies_lines(*done)) say_out(line + "\n");
                }
            }
        }
        (void)session.logout();
    };

    auto sent = look_up_sent_folder(session);
    if (!sent) {
        logout();
        return not_filed(fmt::format("could not list the folders ({})", sent.error()));
    }
    if (!sent->folder) {
        // Nothing to file it in: said as it is, with the way to have a Sent folder again.
        logout();
        say_out(" Not saved: the account has no Sent folder.\n");
        auto kept = services.keep ? services.keep(bytes) : Result<std::filesystem::path>(make_error("no place to keep it"));
        say_err(no_sent_folder_warning(imap::decode_imap_utf7(sent->suggested), kept));
        return;
    }
    const std::string folder = *sent->folder;
    auto selected = session.select(folder);
    if (!selected) {
        logout();
        return not_filed(fmt::format("could not select '{}' ({})", shown_folder(folder),
                                     imap::describe_imap_error(selected.error())));
    }
    std::string search_id = sent_search_id(message_id);
    if (!search_id.empty() && found_by_message_id(session, search_id)) {
        say_out(fmt::format(" Done: the mail server had already filed it in '{}'.\n", shown_folder(folder)));
        logout(true);
        return;
    }
    auto appended = session.append(folder, "(\\Seen)", bytes);
    if (appended) {
        say_out(fmt::format(" Done: saved in '{}'.\n", shown_folder(folder)));
        logout(true);
        return;
    }
    const imap::ImapError& error = appended.error();
    bool refused = error.kind == imap::ImapErrorKind::No || error.kind == imap::ImapErrorKind::Bad;
    if (!refused || !is_mirroring_answer(error.detail)) {
        logout();
        return not_filed(fmt::format("could not store it in '{}' ({})", shown_folder(folder), imap::describe_imap_error(error)));
    }
    if (platform::debug_log_enabled()) {
        platform::debug_log("imap:send", "server confirmed sent mail is automatically mirrored from SMTP: " +
                                          imap::describe_imap_error(error));
    }
    bool hit = false;
    for (int attempt = 0; !search_id.empty() && attempt < kRechecks && !hit; ++attempt) {
        if (attempt > 0) services.sleep(kRecheckPause);
        hit = found_by_message_id(session, search_id);
    }
    if (hit) {
        say_out(fmt::format(" Done: the mail server filed it in '{}' itself.\n", shown_folder(folder)));
    } else {
        say_out(" Not needed: the mail server files sent mail itself.\n");
    }
    logout(true);
}

void save_copy_to_sent(const config::EmailConfig& account, std::string_view message_id, std::string_view bytes) {
    save_copy_to_sent(account, message_id, bytes, standard_sent_copy_services());
}

}  // namespace qel::mail::send
