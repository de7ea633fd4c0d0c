#include "mail/ops/message_ops.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <utility>

#include "config/email_config.hpp"
#include "mail/cache/body_files.hpp"
#include "mail/cache/change_mark.hpp"
#include "mail/cache/db.hpp"
#include "mail/cache/folder_state.hpp"
#include "mail/cache/email_rows.hpp"
#include "mail/header_summary.hpp"
#include "mail/imap/error.hpp"
#include "mail/imap/folders.hpp"
#include "mail/imap/session.hpp"
#include "mail/imap/special_folders.hpp"
#include "mail/cache_answer.hpp"
#include "mail/notices.hpp"
#include "outcomes/outcome_text.hpp"
#include "mail/ops/imap_connector.hpp"
#include "mail/parse.hpp"
#include "mail/sync/selected_folder.hpp"
#include "mail/sync/sync_session.hpp"
#include "platform/debug_log.hpp"
#include "unicode/imap_utf7.hpp"
#include "unicode/text.hpp"

namespace qel::ops {

namespace {

using SessionPtr = std::unique_ptr<imap::ImapSession>;

const char* bool_text(bool value) { return value ? "true" : "false"; }

std::string optional_flag_text(std::optional<bool> value) { return value ? bool_text(*value) : "unchanged"; }

void debug(std::string_view category, const std::string& message) { platform::debug_log(category, message); }

// A session with the folder selected, and the account's cache it was checked against.
struct OpenFolder {
    SessionPtr session;
    cache::CacheDb db;
    std::string key;
};

// Opens the account's cache, connects and selects the folder through the selection every path
// that acts on cached UIDs takes. When the folder was replaced on the server since its messages
// were cached, its cache is dropped and nothing is done by UID: the error says to list it again.
// Other errors are the connection's text, the described SELECT failure or the cache's.
Result<OpenFolder> open_folder(const config::EmailConfig& config, std::string_view folder) {
    const std::string key = config::account_cache_key(config);
    auto db = cache::open_account_cache(key);
    if (!db) return make_error(db.error());
    auto session = open_imap_session(config);
    if (!session) return make_error(session.error());
    sync::SyncSession selecting(**session);
    auto selected = sync::select_folder(selecting, *db, key, folder);
    if (!selected) {
        if (selected.error().server)
            return make_error(sync::describe_select_failure(selecting, folder, *selected.error().server));
        return make_error(selected.error().cache);
    }
    if (selected->replaced) {
        (void)(*session)->logout();
        return make_error(sync::folder_replaced_text(folder));
    }
    return OpenFolder{std::move(session).value(), std::move(db).value(), key};
}

std::string gone_text(std::string_view folder, uint32_t uid) { return message_gone_text(folder, uid); }

// The message is still in the folder: the server is asked (SyncSession::present_uids) before the
// UID is named in any other command, since a server may answer BAD to a command naming a UID it
// no longer has.
// A message that is gone leaves the cache too (MessageGone when it was cached, "Email not found"
// when it never was).
Status require_present(OpenFolder& open, std::string_view folder, uint32_t uid) {
    sync::SyncSession session(*open.session);
    auto present = session.present_uids({uid});
    if (!present) return make_error(imap::describe_imap_error(present.error()));
    if (!present->empty()) return {};
    const bool cached = cache::cached_email_exists(open.db, folder, uid);
    (void)cache::delete_cached_email(open.db, open.key, folder, uid);
    (void)open.session->logout();
    if (cached) return make_error(ErrorText(gone_text(folder, uid), ErrorKind::MessageGone));
    return make_error(email_not_found_error());
}

void logout(imap::ImapSession& session) { (void)session.logout(); }

// True when a FETCH item answers for `uid`. A server may slip in unsolicited FETCH items about
// other messages (flag changes by another client); those are not the message asked for.
bool answers_for(const imap::FetchItem& item, uint32_t uid) {
    auto item_uid = item.uid();
    return !item_uid || *item_uid == uid;
}

struct DownloadedBody {
    bool found = false;  // the server answered for the message
    std::optional<std::string> bytes;
};

// UID FETCH {uid} (BODY[]): the non-peeking fetch, which sets \Seen on the server; with `peek`
// BODY.PEEK[], which leaves it.
Result<DownloadedBody> download_body(imap::ImapSession& session, uint32_t uid, bool peek) {
    DownloadedBody result;
    auto status = session.fetch(std::to_string(uid), peek ? "(BODY.PEEK[])" : "(BODY[])", true, [&](imap::FetchItem& item) {
        if (result.found || !answers_for(item, uid)) return;
        result.found = true;
        if (const std::string* body = item.body("BODY[]")) result.bytes = *body;
    });
    if (!status.ok()) return make_error(imap::describe_imap_error(status.error()));
    return result;
}

// A cache write of a reading command: made when the write lock is free within a moment (a running
// sync commits at least every second) and otherwise left out, so that the command never waits on
// the sync nor fails with the lock's text. The next sync brings the cache in step.
template <class Write>
void write_if_free(cache::CacheDb& db, Write&& write) {
    auto held = cache::Transaction::begin_if_free(db, std::chrono::milliseconds(1500));
    if (!held || !*held) return;
    write();
    (void)(*held)->commit();
}

// Marks the cached row read, unless it is read already. `server_unchanged`: the server was not
// told (offline, or its STORE failed), so the cache now differs from it behind its back and the
// folder's change mark is forgotten with the same write.
void mark_read_in_cache(cache::CacheDb& db, std::string_view key, std::string_view folder, uint32_t uid,
                        bool server_unchanged) {
    auto flag = cache::get_cached_read_flag(db, folder, uid);
    if (flag && flag->value_or(false)) return;
    write_if_free(db, [&] {
        (void)cache::update_cached_flags(db, key, folder, uid, true, std::nullopt);
        if (server_unchanged) (void)cache::forget_change_marks(db, folder);
    });
}

// What both read operations do with a downloaded message before it is parsed or returned: keep
// the body, mark it cached and mark the row read (the fetch already set \Seen on the server),
// unless it was only peeked at.
void keep_downloaded_body(OpenFolder& open, std::string_view folder, uint32_t uid,
                          const std::optional<std::string>& bytes, bool peek) {
    // A FETCH answer without the body is shown as an empty message but never stored: an empty
    // body file would only stand for "not cached" anyway.
    if (bytes && !bytes->empty()) {
        (void)cache::write_cached_body(open.key, folder, uid, *bytes);
        write_if_free(open.db, [&] { (void)cache::mark_body_cached(open.db, folder, uid); });
    }
    if (!peek) mark_read_in_cache(open.db, open.key, folder, uid, false);
}

// A message read from its cached body, online: the folder is checked on the server first (a
// replaced folder or a message the server no longer has is an error: nothing is shown), and an
// unread message gets \Seen there. The row is marked read; when the server could not be told, the
// folder's change mark goes with it. Errors of other kinds (no connection) leave the cached body
// to be shown. With `peek` the checks are made and the read state is left as it was.
Status read_on_server(const config::EmailConfig& config, std::string_view folder, uint32_t uid, bool peek = false) {
    auto open = open_folder(config, folder);
    if (!open) {
        // A message that is not shown is not marked read either.
        if (!peek && !open.error().is(ErrorKind::FolderReplaced) && !open.error().is(ErrorKind::FolderMissing) &&
            !open.error().is(ErrorKind::FolderParentOnly)) {
            const std::string key = config::account_cache_key(config);
            if (auto db = cache::open_account_cache(key)) mark_read_in_cache(*db, key, folder, uid, true);
        }
        return make_error(open.error());
    }
    if (auto present = require_present(*open, folder, uid); !present) return present;
    auto flag = cache::get_cached_read_flag(open->db, folder, uid);
    if (peek || (flag && flag->value_or(false))) {
        if (platform::debug_log_enabled()) {
            debug("read:flags", fmt::format("email UID {} in folder '{}' is already marked read in cache; skipping "
                                            "IMAP flag sync",
                                            uid, folder));
        }
        logout(*open->session);
        return {};
    }
    if (platform::debug_log_enabled()) {
        debug("read:flags", fmt::format("storing +FLAGS (\\Seen) for UID {} on IMAP server", uid));
    }
    // The row is marked read once the server has the flag: a change the server made moves its
    // HIGHESTMODSEQ, so the next sync sees it whatever mark it loaded.
    const bool stored = (*open->session).store(std::to_string(uid), "+FLAGS", "(\\Seen)", true).ok();
    mark_read_in_cache(open->db, open->key, folder, uid, !stored);
    if (stored) logout(*open->session);
    return {};
}

std::string offline_unavailable(std::string_view folder, uint32_t uid) {
    return fmt::format("Email UID {} in folder '{}' is not available in local cache (offline mode).", uid, imap::decode_imap_utf7(folder));
}

// Offline, with no body file for the message: "not available in local cache" only when the
// cache database can be read; a damaged one is named as that, with the way to rebuild it.
Error offline_miss(std::string_view key, std::string_view folder, uint32_t uid) {
    auto db = cache::open_account_cache_for_reading(key);
    if (!db) return make_error(db.error());
    auto row = cache::get_cached_read_flag(*db, folder, uid);
    if (!row) return make_error(row.error());
    // The file was removed, or a crash left it empty: the row must not vouch for it any longer.
    if (row->has_value()) write_if_free(*db, [&] { (void)cache::unmark_lost_body(*db, folder, uid); });
    return make_error(offline_unavailable(folder, uid));
}

std::string uid_set_text(const std::vector<uint32_t>& uids) {
    std::string text;
    for (uint32_t uid : uids) text += (text.empty() ? "" : ",") + std::to_string(uid);
    return text;
}

// The messages of the selected folder other than `uid` that are marked \Deleted.
Result<std::vector<uint32_t>> deleted_others(imap::ImapSession& imap, uint32_t uid) {
    auto found = imap.search(imap::Command("DELETED"), true);
    if (!found) return make_error(imap::describe_imap_error(found.error()));
    std::vector<uint32_t> others;
    for (uint32_t n : *found) {
        if (n != uid) others.push_back(n);
    }
    return others;
}

std::string trash_text(bool to_trash, const std::optional<std::string>& trash) {
    return to_trash ? fmt::format("copied to '{}' and ", imap::decode_imap_utf7(*trash)) : std::string();
}

// A plain EXPUNGE of `uid` (already marked \Deleted) that leaves alone the messages another
// client marked: their mark is taken off for the expunge and put back after it. When the mark
// cannot be taken off, nothing is expunged and the error says what was done (`done`: the copy
// to the trash, if there was one).
Status expunge_keeping_others(imap::ImapSession& imap, const std::vector<uint32_t>& others, uint32_t uid,
                              const std::string& done, std::string_view folder) {
    const std::string others_text = uid_set_text(others);
    if (!others.empty()) {
        if (platform::debug_log_enabled()) {
            debug("imap:delete", fmt::format("UIDs {} are marked \\Deleted by another client; unmarking them around "
                                             "the expunge",
                                             others_text));
        }
        auto unmarked = imap.store(others_text, "-FLAGS.SILENT", "(\\Deleted)", true);
        if (!unmarked.ok()) {
            return make_error(fmt::format(
                "Email UID {} was {}marked deleted, but not expunged: the server has no UIDPLUS, and other messages "
                "in folder '{}' marked deleted (UIDs {}) would have been expunged with it ({}).",
                uid, done, imap::decode_imap_utf7(folder), others_text, imap::describe_imap_error(unmarked.error())));
        }
    }
    auto expunged = imap.expunge();
    Status result;
    if (!expunged.ok()) result = make_error(imap::describe_imap_error(expunged.error()));
    if (!others.empty()) {
        auto remarked = imap.store(others_text, "+FLAGS.SILENT", "(\\Deleted)", true);
        if (!remarked.ok()) {
            std::string warning =
                fmt::format("Warning: could not mark UIDs {} in folder '{}' as deleted again: {}\n", others_text,
                            imap::decode_imap_utf7(folder), imap::describe_imap_error(remarked.error()));
            mail::say_err(warning);
        }
    }
    return result;
}

}  // namespace

ErrorText email_not_found_error() { return ErrorText("Email not found", ErrorKind::MessageNotFound); }

namespace {

// The message from the server, for reading: the folder checked and selected, the message asked
// for by UID once the server has said it holds it, stored as its cached body and marked read.
// `notice_text`: the slow-step notice.
Result<std::pair<OpenFolder, std::optional<std::string>>> download_for_reading(const config::EmailConfig& config,
                                                                               std::string_view folder, uint32_t uid,
                                                                               const std::string& notice_text,
                                                                               bool peek) {
    auto open = open_folder(config, folder);
    if (!open) return make_error(open.error());
    auto notice = mail::start_slow_step(notice_text);
    if (auto present = require_present(*open, folder, uid); !present) return make_error(present.error());
    auto downloaded = download_body(*open->session, uid, peek);
    if (!downloaded) return make_error(downloaded.error());
    if (!downloaded->found) return make_error(email_not_found_error());
    keep_downloaded_body(*open, folder, uid, downloaded->bytes, peek);
    return std::make_pair(std::move(open).value(), std::move(downloaded->bytes));
}

// A read from the cached body online may show it unless the folder was replaced or is gone, or
// the message is gone from the server (read_on_server): a copy of what the server no longer has
// is never shown as if nothing had happened.
bool hides_cached_body(const ErrorText& error) {
    return error.is(ErrorKind::FolderReplaced) || error.is(ErrorKind::FolderMissing) ||
           error.is(ErrorKind::FolderParentOnly) || error.is(ErrorKind::MessageGone);
}

}  // namespace

namespace {

// A message's bytes for reading, and the folder they were downloaded from (none when the cached
// body answered); `raw` is a read of the bytes as they stand, for the log and the notice.
struct BytesForReading {
    std::string bytes;
    std::optional<OpenFolder> downloaded_from;
};

Result<BytesForReading> bytes_for_reading(const config::EmailConfig& config, std::string_view folder, uint32_t uid,
                                          bool offline, bool refresh, bool raw, bool peek) {
    if (platform::debug_log_enabled()) {
        debug(raw ? "read:raw" : "read",
              fmt::format("fetching {} UID {} from folder '{}' (offline={}, refresh={})", raw ? "raw email" : "email",
                          uid, folder, bool_text(offline), bool_text(refresh)));
    }
    const std::string key = config::account_cache_key(config);
    if (!refresh) {
        if (auto cached = cache::read_cached_body(key, folder, uid)) {
            if (offline) {
                mail::note_cache_answer();
                if (!peek) mark_read_on_open(config, folder, uid, true, false);
            } else if (auto checked = read_on_server(config, folder, uid, peek); !checked) {
                if (hides_cached_body(checked.error())) return make_error(checked.error());
                // The cached copy is shown; the person is told why the server did not mark it: it
                // could not be reached, or it refused the login.
                if (imap::may_answer_from_cache(checked.error()))
                    mail::answer_from_cache(config, checked.error(), "mail");
                else
                    mail::note_cache_answer();
            }
            return BytesForReading{std::move(*cached), std::nullopt};
        }
    }
    if (offline) return offline_miss(key, folder, uid);

    auto downloaded = download_for_reading(config, folder, uid,
                                           fmt::format("Downloading {} for UID {} in folder '{}'",
                                                       raw ? "raw email bytes" : "email content", uid,
                                                       imap::decode_imap_utf7(folder)),
                                           peek);
    if (!downloaded) return make_error(downloaded.error());
    return BytesForReading{downloaded->second.value_or(std::string()), std::move(downloaded->first)};
}

}  // namespace

Result<mail::MessageDetail> fetch_message(const config::EmailConfig& config, std::string_view folder, uint32_t uid,
                                          bool keep_tracking, bool offline, bool refresh, bool peek) {
    auto read = bytes_for_reading(config, folder, uid, offline, refresh, false, peek);
    if (!read) return make_error(read.error());
    auto parsed = mail::parse_message(read->bytes, keep_tracking);
    // A message that cannot be parsed drops the session without LOGOUT.
    if (parsed && read->downloaded_from) logout(*read->downloaded_from->session);
    return parsed;
}

Result<std::string> fetch_raw_message(const config::EmailConfig& config, std::string_view folder, uint32_t uid,
                                      bool offline, bool refresh, bool peek) {
    auto read = bytes_for_reading(config, folder, uid, offline, refresh, true, peek);
    if (!read) return make_error(read.error());
    if (read->downloaded_from) logout(*read->downloaded_from->session);
    return std::move(read->bytes);
}

void mark_read_on_open(const config::EmailConfig& config, std::string_view folder, uint32_t uid, bool offline,
                       bool server_update) {
    if (!offline && server_update) {
        if (platform::debug_log_enabled()) {
            debug("read:flags", fmt::format("email UID {} in folder '{}': connecting to IMAP server to set \\Seen flag "
                                            "if it is unread",
                                            uid, folder));
        }
        (void)read_on_server(config, folder, uid);
        return;
    }
    // Offline, the cache alone is marked: the next sync must read the folder's flags again rather
    // than only those that changed on the server since the last one.
    const std::string key = config::account_cache_key(config);
    if (auto db = cache::open_account_cache(key)) mark_read_in_cache(*db, key, folder, uid, offline);
}

Result<mail::EmailSummary> fetch_header_summary(const config::EmailConfig& config, std::string_view folder,
                                                uint32_t uid) {
    auto open = open_folder(config, folder);
    if (!open) return make_error(open.error());
    auto notice =
        mail::start_slow_step(fmt::format("Fetching email header for UID {} in folder '{}'", uid, imap::decode_imap_utf7(folder)));
    if (auto present = require_present(*open, folder, uid); !present) return make_error(present.error());

    std::optional<mail::FetchedHeaders> fetched;
    auto status = open->session->fetch(std::to_string(uid), "(UID FLAGS BODY.PEEK[HEADER])", true,
                                       [&](imap::FetchItem& item) {
                                           if (fetched || !answers_for(item, uid)) return;
                                           mail::FetchedHeaders headers;
                                           headers.uid = item.uid();
                                           headers.flags = item.flags().value_or(std::vector<std::string>{});
                                           if (const std::string* h = item.body("BODY[HEADER]")) headers.header = *h;
                                           if (const std::string* b = item.body("BODY[]")) headers.whole_body = *b;
                                           fetched = std::move(headers);
                                       });
    if (!status.ok()) return make_error(imap::describe_imap_error(status.error()));
    if (!fetched) return make_error(email_not_found_error());

    mail::EmailSummary summary = mail::parse_header_summary(*fetched);
    summary.folder.reset();
    if (platform::debug_log_enabled()) {
        debug("imap:fetch", fmt::format("fetched header for UID {} in folder '{}'", uid, folder));
    }
    logout(*open->session);
    return summary;
}

Status set_server_flags(const config::EmailConfig& config, std::string_view folder, uint32_t uid,
                        std::optional<bool> read, std::optional<bool> starred) {
    auto open = open_folder(config, folder);
    if (!open) return make_error(open.error());
    if (platform::debug_log_enabled()) {
        debug("imap:flag", fmt::format("updating flags for UID {} in folder '{}' (read={}, starred={})", uid, folder,
                                       optional_flag_text(read), optional_flag_text(starred)));
    }
    auto notice = mail::start_slow_step(fmt::format("Updating flags for UID {} in folder '{}'", uid, imap::decode_imap_utf7(folder)));
    if (auto present = require_present(*open, folder, uid); !present) return present;

    imap::ImapSession& session = *open->session;
    const std::string uid_text = std::to_string(uid);
    if (read) {
        auto st = session.store(uid_text, *read ? "+FLAGS" : "-FLAGS", "(\\Seen)", true);
        if (!st.ok()) return make_error(imap::describe_imap_error(st.error()));
    }
    if (starred) {
        auto st = session.store(uid_text, *starred ? "+FLAGS" : "-FLAGS", "(\\Flagged)", true);
        if (!st.ok()) return make_error(imap::describe_imap_error(st.error()));
    }
    logout(session);
    (void)cache::update_cached_flags(open->db, open->key, folder, uid, read, starred);
    return {};
}

mail::Disposal disposal_in(const std::vector<imap::MarkedFolder>& folders, const std::optional<std::string>& prefix,
                           std::string_view folder) {
    auto trash = imap::folder_with_role(folders, imap::FolderRole::Trash, prefix);
    if (!trash) return mail::Disposal::NoTrash;
    return *trash == folder ? mail::Disposal::InTrash : mail::Disposal::ToTrash;
}

Result<mail::Disposal> delete_message_on_server(const config::EmailConfig& config, std::string_view folder, uint32_t uid,
                                                bool may_delete_for_good) {
    auto open = open_folder(config, folder);
    if (!open) return make_error(open.error());
    auto notice =
        mail::start_slow_step(fmt::format("Processing email deletion for UID {} in folder '{}'", uid, imap::decode_imap_utf7(folder)));
    if (auto present = require_present(*open, folder, uid); !present) return make_error(present.error());
    imap::ImapSession& imap = *open->session;

    auto listed = imap::list_folders(imap);
    if (!listed) return make_error(imap::describe_imap_error(listed.error()));

    const std::string uid_text = std::to_string(uid);
    auto trash = imap::folder_with_role(listed->folders(), imap::FolderRole::Trash, listed->personal_prefix());
    const mail::Disposal disposal = disposal_in(listed->folders(), listed->personal_prefix(), folder);
    if (disposal == mail::Disposal::NoTrash && !may_delete_for_good) {
        logout(imap);
        return make_error("The account's Trash folder is gone from the server, so the email would be deleted for good; "
                          "nothing was deleted. Run the delete again to delete it for good.");
    }
    const bool to_trash = disposal == mail::Disposal::ToTrash;
    if (!imap.has_capability("IMAP4rev1") && !imap.has_capability("IMAP4rev2")) (void)imap.capability();
    const bool move = to_trash && imap.has_capability("MOVE");
    // Without UIDPLUS the expunge is a plain EXPUNGE, which removes every message marked
    // \Deleted: first learn which others carry that mark, before anything is changed.
    std::optional<std::vector<uint32_t>> others;
    if (!move && !imap.has_capability("UIDPLUS")) {
        auto found = deleted_others(imap, uid);
        if (!found) return make_error(found.error());
        others = std::move(*found);
    }
    if (move) {
        // One atomic step: a delete that is interrupted and run again cannot leave a second
        // copy in the trash, as copy + expunge can when it stops between the two.
        if (platform::debug_log_enabled()) {
            debug("imap:delete", fmt::format("moving UID {} to trash folder '{}'", uid, *trash));
        }
        auto moved = imap.move(uid_text, *trash, true);
        if (!moved.ok()) return make_error(imap::describe_imap_error(moved.error()));
    } else {
        if (to_trash) {
            if (platform::debug_log_enabled()) {
                debug("imap:delete", fmt::format("copying UID {} to trash folder '{}'", uid, *trash));
            }
            // Without the copy the expunge would lose the message for good: stop while nothing
            // has been changed.
            auto copied = imap.copy(uid_text, *trash, true);
            if (!copied.ok()) return make_error(imap::describe_imap_error(copied.error()));
        }

        if (platform::debug_log_enabled()) {
            debug("imap:delete",
                  fmt::format("marking UID {} as \\Deleted and expunging in folder '{}'", uid, folder));
        }
        auto marked = imap.store(uid_text, "+FLAGS", "(\\Deleted)", true);
        if (!marked.ok()) return make_error(imap::describe_imap_error(marked.error()));

        if (imap.has_capability("UIDPLUS")) {
            auto expunged = imap.uid_expunge(uid_text);
            if (!expunged.ok()) return make_error(imap::describe_imap_error(expunged.error()));
        } else if (auto expunged = expunge_keeping_others(imap, *others, uid, trash_text(to_trash, trash), folder);
                   !expunged) {
            return make_error(expunged.error());
        }
    }
    logout(imap);
    (void)cache::delete_cached_email(open->db, open->key, folder, uid);
    return disposal;
}

std::string message_gone_text(std::string_view folder, uint32_t uid) {
    return outcomes::outcome_text(outcomes::texts::message_gone, fmt::arg("uid", uid),
                                  fmt::arg("folder", imap::decode_imap_utf7(folder)));
}

}  // namespace qel::ops
