#include "mail/ops/message_ops.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include "config/email_config.hpp"
#include "mail/cache/body_files.hpp"
#include "mail/cache/db.hpp"
#include "mail/cache/folder_state.hpp"
#include "mail/cache/records.hpp"
#include "mail/header_summary.hpp"
#include "mail/imap/error.hpp"
#include "mail/imap/special_folders.hpp"
#include "mail/ops/imap_connector.hpp"
#include "mail/parse.hpp"
#include "terminal/slow_notice.hpp"
#include "utils/debug_log.hpp"
#include "utils/imap_utf7.hpp"
#include "utils/text.hpp"

namespace qel::ops {

namespace {

using SessionPtr = std::unique_ptr<imap::ImapSession>;

const char* bool_text(bool value) { return value ? "true" : "false"; }

std::string optional_flag_text(std::optional<bool> value) { return value ? bool_text(*value) : "unchanged"; }

void debug(std::string_view category, const std::string& message) { utils::debug_log(category, message); }

// Connects and selects the folder; the error is the connection's text or the described SELECT
// failure.
Result<SessionPtr> connect_and_select(const config::EmailConfig& config, std::string_view folder) {
    auto session = open_imap_session(config);
    if (!session) return make_error(session.error());
    auto selected = (*session)->select(folder);
    if (!selected.ok()) return make_error(imap::describe_imap_error(selected.error()));
    return std::move(session).value();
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

// UID FETCH {uid} (BODY[]): the non-peeking fetch, which sets \Seen on the server.
Result<DownloadedBody> download_body(imap::ImapSession& session, uint32_t uid) {
    DownloadedBody result;
    auto status = session.fetch(std::to_string(uid), "(BODY[])", true, [&](imap::FetchItem& item) {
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

// What both read operations do with a downloaded message before it is parsed or returned: keep
// the body, mark it cached and mark the row read (the fetch already set \Seen on the server).
void keep_downloaded_body(const config::EmailConfig& config, std::string_view key, std::string_view folder,
                          uint32_t uid, const std::optional<std::string>& bytes) {
    // A FETCH answer without the body is shown as an empty message but never stored: an empty
    // body file would only stand for "not cached" anyway.
    if (bytes && !bytes->empty()) {
        (void)cache::write_cached_body(key, folder, uid, *bytes);
        if (auto db = cache::open_account_cache(key))
            write_if_free(*db, [&] { (void)cache::mark_body_cached(*db, folder, uid); });
    }
    mark_read_on_open(config, folder, uid, false, false);
}

std::string offline_unavailable(std::string_view folder, uint32_t uid) {
    return fmt::format("Email UID {} in folder '{}' is not available in local cache (offline mode).", uid, utils::decode_imap_utf7(folder));
}

// Offline, with no body file for the message: "not available in local cache" only when the
// cache database can be read; a damaged one is named as that, with the way to rebuild it.
Error offline_miss(std::string_view key, std::string_view folder, uint32_t uid) {
    auto db = cache::open_account_cache_for_reading(key);
    if (!db) return make_error(db.error());
    if (auto row = cache::get_cached_read_flag(*db, folder, uid); !row) return make_error(row.error());
    return make_error(offline_unavailable(folder, uid));
}

bool is_selectable(const imap::ListEntry& entry) {
    return !entry.has_attribute("\\Noselect") && !entry.has_attribute("\\NonExistent");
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
    return to_trash ? fmt::format("copied to '{}' and ", utils::decode_imap_utf7(*trash)) : std::string();
}

// A plain EXPUNGE of `uid` (already marked \Deleted) that leaves alone the messages another
// client marked: their mark is taken off for the expunge and put back after it. When the mark
// cannot be taken off, nothing is expunged and the error says what was done (`done`: the copy
// to the trash, if there was one).
Status expunge_keeping_others(imap::ImapSession& imap, const std::vector<uint32_t>& others, uint32_t uid,
                              const std::string& done, std::string_view folder) {
    const std::string others_text = uid_set_text(others);
    if (!others.empty()) {
        if (utils::debug_log_enabled()) {
            debug("imap:delete", fmt::format("UIDs {} are marked \\Deleted by another client; unmarking them around "
                                             "the expunge",
                                             others_text));
        }
        auto unmarked = imap.store(others_text, "-FLAGS.SILENT", "(\\Deleted)", true);
        if (!unmarked.ok()) {
            return make_error(fmt::format(
                "Email UID {} was {}marked deleted, but not expunged: the server has no UIDPLUS, and other messages "
                "in folder '{}' marked deleted (UIDs {}) would have been expunged with it ({}).",
                uid, done, utils::decode_imap_utf7(folder), others_text, imap::describe_imap_error(unmarked.error())));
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
                            utils::decode_imap_utf7(folder), imap::describe_imap_error(remarked.error()));
            std::fputs(warning.c_str(), stderr);
            std::fflush(stderr);
        }
    }
    return result;
}

}  // namespace

std::string email_not_found_error() { return "Email not found"; }

Result<mail::MessageDetail> fetch_message(const config::EmailConfig& config, std::string_view folder, uint32_t uid,
                                          bool keep_tracking, bool offline, bool refresh) {
    if (utils::debug_log_enabled()) {
        debug("read", fmt::format("fetching email UID {} from folder '{}' (offline={}, refresh={})", uid, folder,
                                  bool_text(offline), bool_text(refresh)));
    }
    const std::string key = config::account_cache_key(config);
    if (!refresh) {
        if (auto cached = cache::read_cached_body(key, folder, uid)) {
            mark_read_on_open(config, folder, uid, offline, !offline);
            return mail::parse_message(*cached, keep_tracking);
        }
    }
    if (offline) return offline_miss(key, folder, uid);

    auto session = connect_and_select(config, folder);
    if (!session) return make_error(session.error());
    auto notice = terminal::start_slow_notice(
        fmt::format("Downloading email content for UID {} in folder '{}'", uid, utils::decode_imap_utf7(folder)));

    auto downloaded = download_body(**session, uid);
    if (!downloaded) return make_error(downloaded.error());
    if (!downloaded->found) return make_error(email_not_found_error());

    keep_downloaded_body(config, key, folder, uid, downloaded->bytes);
    auto parsed = mail::parse_message(downloaded->bytes.value_or(std::string()), keep_tracking);
    if (!parsed) return parsed;  // the session is dropped without LOGOUT
    logout(**session);
    return parsed;
}

Result<std::string> fetch_raw_message(const config::EmailConfig& config, std::string_view folder, uint32_t uid,
                                      bool offline, bool refresh) {
    if (utils::debug_log_enabled()) {
        debug("read:raw", fmt::format("fetching raw email UID {} from folder '{}' (offline={}, refresh={})", uid,
                                      folder, bool_text(offline), bool_text(refresh)));
    }
    const std::string key = config::account_cache_key(config);
    if (!refresh) {
        if (auto cached = cache::read_cached_body(key, folder, uid)) {
            mark_read_on_open(config, folder, uid, offline, !offline);
            return std::move(*cached);
        }
    }
    if (offline) return offline_miss(key, folder, uid);

    auto session = connect_and_select(config, folder);
    if (!session) return make_error(session.error());
    auto notice = terminal::start_slow_notice(
        fmt::format("Downloading raw email bytes for UID {} in folder '{}'", uid, utils::decode_imap_utf7(folder)));

    auto downloaded = download_body(**session, uid);
    if (!downloaded) return make_error(downloaded.error());
    if (!downloaded->found) return make_error(email_not_found_error());

    keep_downloaded_body(config, key, folder, uid, downloaded->bytes);
    logout(**session);
    return downloaded->bytes.value_or(std::string());
}

void mark_read_on_open(const config::EmailConfig& config, std::string_view folder, uint32_t uid, bool offline,
                       bool server_update) {
    const std::string key = config::account_cache_key(config);
    bool was_read = false;
    // Read in the cache but (still) unread on the server: the next sync must read the folder's
    // flags again rather than only those that changed on the server since the last one.
    auto forget_changes = [&](cache::CacheDb& db) { (void)cache::clear_change_marks(db, folder); };
    auto db = cache::open_account_cache(key);
    if (db) {
        auto flag = cache::get_cached_read_flag(*db, folder, uid);
        if (flag && flag->value_or(false)) {
            was_read = true;
        } else {
            write_if_free(*db, [&] {
                (void)cache::update_cached_flags(*db, key, folder, uid, true, std::nullopt);
                if (offline) forget_changes(*db);
            });
        }
    }
    auto server_unchanged = [&] {
        if (db && !was_read) write_if_free(*db, [&] { forget_changes(*db); });
    };
    if (offline || !server_update) return;
    if (was_read) {
        if (utils::debug_log_enabled()) {
            debug("read:flags", fmt::format("email UID {} in folder '{}' is already marked read in cache; skipping "
                                            "IMAP flag sync",
                                            uid, folder));
        }
        return;
    }
    if (utils::debug_log_enabled()) {
        debug("read:flags", fmt::format("email UID {} in folder '{}' is unread; connecting to IMAP server to set "
                                        "\\Seen flag",
                                        uid, folder));
    }
    auto session = connect_and_select(config, folder);
    if (!session) return server_unchanged();
    if (utils::debug_log_enabled()) {
        debug("read:flags", fmt::format("storing +FLAGS (\\Seen) for UID {} on IMAP server", uid));
    }
    if (!(*session)->store(std::to_string(uid), "+FLAGS", "(\\Seen)", true)) server_unchanged();
    logout(**session);
}

Result<mail::EmailSummary> fetch_header_summary(const config::EmailConfig& config, std::string_view folder,
                                                uint32_t uid) {
    auto session = connect_and_select(config, folder);
    if (!session) return make_error(session.error());
    auto notice =
        terminal::start_slow_notice(fmt::format("Fetching email header for UID {} in folder '{}'", uid, utils::decode_imap_utf7(folder)));

    std::optional<mail::FetchedHeaders> fetched;
    auto status = (*session)->fetch(std::to_string(uid), "(UID FLAGS BODY.PEEK[HEADER])", true,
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
    if (utils::debug_log_enabled()) {
        debug("imap:fetch", fmt::format("fetched header for UID {} in folder '{}'", uid, folder));
    }
    logout(**session);
    return summary;
}

Status set_server_flags(const config::EmailConfig& config, std::string_view folder, uint32_t uid,
                        std::optional<bool> read, std::optional<bool> starred) {
    auto session = connect_and_select(config, folder);
    if (!session) return make_error(session.error());
    if (utils::debug_log_enabled()) {
        debug("imap:flag", fmt::format("updating flags for UID {} in folder '{}' (read={}, starred={})", uid, folder,
                                       optional_flag_text(read), optional_flag_text(starred)));
    }
    auto notice = terminal::start_slow_notice(fmt::format("Updating flags for UID {} in folder '{}'", uid, utils::decode_imap_utf7(folder)));

    const std::string uid_text = std::to_string(uid);
    if (read) {
        auto st = (*session)->store(uid_text, *read ? "+FLAGS" : "-FLAGS", "(\\Seen)", true);
        if (!st.ok()) return make_error(imap::describe_imap_error(st.error()));
    }
    if (starred) {
        auto st = (*session)->store(uid_text, *starred ? "+FLAGS" : "-FLAGS", "(\\Flagged)", true);
        if (!st.ok()) return make_error(imap::describe_imap_error(st.error()));
    }
    logout(**session);

    const std::string key = config::account_cache_key(config);
    if (auto db = cache::open_account_cache(key)) (void)cache::update_cached_flags(*db, key, folder, uid, read, starred);
    return {};
}

std::optional<std::string> choose_trash_folder(const std::vector<imap::ListEntry>& folders) {
    for (const auto& entry : folders) {
        if (is_selectable(entry) && entry.has_attribute("\\Trash")) return entry.name;
    }
    // A trash at the top of the personal folders ("Trash", "INBOX.Trash") before one nested
    // deeper ("INBOX.Projects.Trash"), whatever order the server lists them in.
    for (const auto& entry : folders) {
        if (!is_selectable(entry)) continue;
        const std::string decoded = utils::decode_imap_utf7(entry.name);
        const std::string_view below = imap::name_below_personal_prefix(decoded, std::nullopt);
        if (below.find_first_of("./") == std::string_view::npos && imap::is_trash_folder(below)) return entry.name;
    }
    for (const auto& entry : folders) {
        if (!is_selectable(entry)) continue;
        std::string lower = utils::to_lower(entry.name);
        if (lower.find("trash") != std::string::npos || lower.find("deleted") != std::string::npos) return entry.name;
    }
    return std::nullopt;
}

Status delete_message_on_server(const config::EmailConfig& config, std::string_view folder, uint32_t uid) {
    auto session = connect_and_select(config, folder);
    if (!session) return make_error(session.error());
    auto notice =
        terminal::start_slow_notice(fmt::format("Processing email deletion for UID {} in folder '{}'", uid, utils::decode_imap_utf7(folder)));
    imap::ImapSession& imap = **session;

    auto listed = imap.list("", "*");
    if (!listed) return make_error(imap::describe_imap_error(listed.error()));

    const std::string uid_text = std::to_string(uid);
    auto trash = choose_trash_folder(*listed);
    const bool to_trash = trash && *trash != folder;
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
        if (utils::debug_log_enabled()) {
            debug("imap:delete", fmt::format("moving UID {} to trash folder '{}'", uid, *trash));
        }
        auto moved = imap.move(uid_text, *trash, true);
        if (!moved.ok()) return make_error(imap::describe_imap_error(moved.error()));
    } else {
        if (to_trash) {
            if (utils::debug_log_enabled()) {
                debug("imap:delete", fmt::format("copying UID {} to trash folder '{}'", uid, *trash));
            }
            // Without the copy the expunge would lose the message for good: stop while nothing
            // has been changed.
            auto copied = imap.copy(uid_text, *trash, true);
            if (!copied.ok()) return make_error(imap::describe_imap_error(copied.error()));
        }

        if (utils::debug_log_enabled()) {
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
            return expunged;
        }
    }
    logout(imap);

    const std::string key = config::account_cache_key(config);
    if (auto db = cache::open_account_cache(key)) (void)cache::delete_cached_email(*db, key, folder, uid);
    return {};
}

}  // namespace qel::ops
