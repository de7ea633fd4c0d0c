#include "mail/cache/email_rows.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "base/ascii.hpp"
#include "mail/cache/body_files.hpp"
#include "mail/cache/change_mark.hpp"
#include "mail/cache/like_pattern.hpp"
#include "mail/cache/folder_state.hpp"
#include "mail/cache/paths.hpp"
#include "platform/debug_log.hpp"
#include "unicode/text.hpp"

namespace qel::cache {

const char* const kEmailRowSelect =
    "SELECT folder_name, uid, subject, sender, sender_email, date_timestamp, read, starred, list_unsubscribe, "
    "to_recipients, cc_recipients, message_id, in_reply_to, references_header, thread_id, has_body";

Result<EmailRow> read_email_row(const Statement& row) {
    EmailRow read;
    mail::EmailSummary& email = read.email;
    auto folder = row.column_text(0);
    if (!folder) return make_error(folder.error());
    email.folder = std::move(*folder);
    auto uid = row.column_u32(1);
    if (!uid) return make_error(uid.error());
    email.uid = *uid;
    std::string* texts[] = {&email.subject, &email.sender, &email.sender_email};
    for (int i = 0; i < 3; ++i) {
        auto text = row.column_text(2 + i);
        if (!text) return make_error(text.error());
        *texts[i] = std::move(*text);
    }
    auto timestamp = row.column_i64(5);
    if (!timestamp) return make_error(timestamp.error());
    email.timestamp = *timestamp;
    bool* marks[] = {&email.read, &email.starred};
    for (int i = 0; i < 2; ++i) {
        auto mark = row.column_i64(6 + i);
        if (!mark) return make_error(mark.error());
        *marks[i] = *mark != 0;
    }
    std::optional<std::string>* optionals[] = {&email.list_unsubscribe, &email.to,          &email.cc,
                                               &email.message_id,       &email.in_reply_to, &email.references,
                                               &email.thread_id};
    for (int i = 0; i < 7; ++i) {
        auto text = row.column_optional_text(8 + i);
        if (!text) return make_error(text.error());
        *optionals[i] = std::move(*text);
    }
    email.is_newsletter = email.list_unsubscribe.has_value();
    auto has_body = row.column_i64(15);
    if (!has_body) return make_error(has_body.error());
    read.has_body = *has_body != 0;
    return read;
}
namespace {

const std::string kUpsertSql =
    "INSERT INTO emails (folder_name, uid, subject, sender, sender_email, date_timestamp, read, starred, has_body, "
    "list_unsubscribe, to_recipients, cc_recipients, message_id, in_reply_to, references_header, thread_id)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)\n"
    "ON CONFLICT(folder_name, uid) DO UPDATE SET\n"
    "subject = excluded.subject,\n"
    "sender = excluded.sender,\n"
    "sender_email = excluded.sender_email,\n"
    "date_timestamp = excluded.date_timestamp,\n"
    "read = excluded.read,\n"
    "starred = excluded.starred,\n"
    "has_body = MAX(emails.has_body, excluded.has_body),\n"
    "list_unsubscribe = excluded.list_unsubscribe,\n"
    "to_recipients = COALESCE(excluded.to_recipients, emails.to_recipients),\n"
    "cc_recipients = COALESCE(excluded.cc_recipients, emails.cc_recipients),\n"
    "message_id = COALESCE(excluded.message_id, emails.message_id),\n"
    "in_reply_to = COALESCE(excluded.in_reply_to, emails.in_reply_to),\n"
    "references_header = COALESCE(excluded.references_header, emails.references_header),\n"
    "thread_id = COALESCE(excluded.thread_id, emails.thread_id)";

const std::string kExistsSql = "SELECT 1 FROM emails WHERE folder_name = ?1 AND uid = ?2";

void log_line(const char* category, const std::string& message) {
    if (platform::debug_log_enabled()) platform::debug_log(category, message);
}

Result<std::vector<mail::EmailSummary>> read_rows(Statement& statement) {
    std::vector<mail::EmailSummary> emails;
    for (;;) {
        auto row = statement.step();
        if (!row) return make_error(row.error());
        if (!*row) break;
        auto read = read_email_row(statement);
        if (!read) return make_error(read.error());
        emails.push_back(std::move(read->email));
    }
    return emails;
}

std::string unicode_lower(std::string_view text) { return unicode::to_lower(text); }

}  // namespace

bool cached_body_exists(CacheDb& db, std::string_view key, std::string_view folder, uint32_t uid) {
    auto query = db.prepare("SELECT has_body FROM emails WHERE folder_name = ?1 AND uid = ?2");
    if (!query || !query->bind(folder, uid)) return false;
    auto row = query->step();
    if (!row || !*row) return false;
    auto has_body = query->column_i32(0);
    if (!has_body || *has_body != 1) return false;
    auto dir = confined_folder_body_dir(key, folder);
    return dir && body_file_present(*dir / (std::to_string(uid) + ".eml"));
}

std::vector<uint32_t> listed_folder_bodies(std::string_view key, std::string_view folder) {
    auto dir = confined_folder_body_dir(key, folder);
    return dir ? listed_body_files(*dir) : std::vector<uint32_t>{};
}

std::vector<uint32_t> marked_body_uids(CacheDb& db, std::string_view folder) {
    std::vector<uint32_t> marked;
    if (auto query = db.prepare("SELECT uid FROM emails WHERE folder_name = ?1 AND has_body = 1");
        query && query->bind(folder)) {
        for (;;) {
            auto row = query->step();
            if (!row || !*row) break;
            if (auto uid = query->column_u32(0)) marked.push_back(*uid);
        }
    }
    std::sort(marked.begin(), marked.end());
    return marked;
}

std::vector<uint32_t> without_cached_bodies(CacheDb& db, std::string_view key, std::string_view folder,
                                            const std::vector<uint32_t>& uids, const FolderBodies* known,
                                            size_t probe_limit) {
    // A few UIDs: one indexed probe each; many: one pass over the folder's rows.
    if (known == nullptr && uids.size() <= probe_limit) {
        std::vector<uint32_t> missing;
        for (uint32_t uid : uids) {
            if (!cached_body_exists(db, key, folder, uid)) missing.push_back(uid);
        }
        return missing;
    }
    // One listing of the folder's directory instead of a lookup per file. qel never writes an
    // empty body file (an empty answer is not stored), so a regular file under the name counts.
    FolderBodies read;
    if (known == nullptr) {
        read.marked = marked_body_uids(db, folder);
        read.on_disk = listed_folder_bodies(key, folder);
        known = &read;
    }
    const auto& marked = known->marked;
    const auto& on_disk = known->on_disk;
    std::vector<uint32_t> missing;
    for (uint32_t uid : uids) {
        const bool cached = std::binary_search(marked.begin(), marked.end(), uid) &&
                            std::binary_search(on_disk.begin(), on_disk.end(), uid);
        if (!cached) missing.push_back(uid);
    }
    return missing;
}

bool cached_email_exists(CacheDb& db, std::string_view folder, uint32_t uid) {
    auto query = db.prepare(kExistsSql);
    if (!query || !query->bind(folder, uid)) return false;
    auto row = query->step();
    return row && *row;
}

Status mark_body_cached(CacheDb& db, std::string_view folder, uint32_t uid) {
    auto update = db.prepare("UPDATE emails SET has_body = 1 WHERE folder_name = ?1 AND uid = ?2");
    Result<int> ran = update ? Result<int>(0) : Result<int>(make_error(update.error()));
    if (update) {
        auto bound = update->bind(folder, uid);
        ran = bound ? update->run() : Result<int>(make_error(bound.error()));
    }
    if (!ran) return make_error(ran.error().reworded(
            fmt::format("Failed to update has_body flag for UID {}: {}", uid, ran.error())));
    return {};
}

Result<std::optional<bool>> get_cached_read_flag(CacheDb& db, std::string_view folder, uint32_t uid) {
    auto query = db.prepare("SELECT read FROM emails WHERE folder_name = ?1 AND uid = ?2");
    if (!query) return make_error(query.error());
    if (auto bound = query->bind(folder, uid); !bound) return make_error(bound.error());
    auto row = query->step();
    if (!row) return make_error(row.error());
    if (!*row) return std::optional<bool>();
    auto read = query->column_i32(0);
    if (!read) return make_error(read.error());
    return std::optional<bool>(*read != 0);
}

Result<std::optional<uint32_t>> max_cached_uid(CacheDb& db, std::string_view folder) {
    auto query = db.prepare("SELECT MAX(uid) FROM emails WHERE folder_name = ?1");
    if (!query) return make_error(query.error());
    if (auto bound = query->bind(folder); !bound) return make_error(bound.error());
    auto row = query->step();
    if (!row) return make_error(row.error());
    if (!*row || sqlite3_column_type(query->raw(), 0) == SQLITE_NULL) return std::optional<uint32_t>();
    auto uid = query->column_u32(0);
    if (!uid) return make_error(uid.error());
    return std::optional<uint32_t>(*uid);
}

namespace {

Result<uint32_t> count_rows(CacheDb& db, const char* sql, std::string_view folder) {
    auto query = db.prepare(sql);
    if (!query) return make_error(query.error());
    if (auto bound = query->bind(folder); !bound) return make_error(bound.error());
    auto row = query->step();
    if (!row) return make_error(row.error());
    if (!*row) return uint32_t{0};
    return query->column_u32(0);
}

}  // namespace

Result<uint32_t> count_cached_unread(CacheDb& db, std::string_view folder) {
    return count_rows(db, "SELECT COUNT(*) FROM emails WHERE folder_name = ?1 AND read = 0", folder);
}

Result<uint32_t> count_cached_emails(CacheDb& db, std::string_view folder) {
    return count_rows(db, "SELECT COUNT(*) FROM emails WHERE folder_name = ?1", folder);
}

Result<std::vector<uint32_t>> list_cached_uids(CacheDb& db, std::string_view folder, std::optional<uint32_t> limit) {
    auto query = limit ? db.prepare("SELECT uid FROM emails WHERE folder_name = ?1 ORDER BY uid DESC LIMIT ?2")
                       : db.prepare("SELECT uid FROM emails WHERE folder_name = ?1 ORDER BY uid DESC");
    if (!query) return make_error(query.error());
    auto bound = limit ? query->bind(folder, *limit) : query->bind(folder);
    if (!bound) return make_error(bound.error());
    std::vector<uint32_t> uids;
    for (;;) {
        auto row = query->step();
        if (!row) return make_error(row.error());
        if (!*row) break;
        auto uid = query->column_u32(0);
        if (!uid) return make_error(uid.error());
        uids.push_back(*uid);
    }
    return uids;
}

Result<std::vector<CachedRowFlags>> list_cached_flags(CacheDb& db, std::string_view folder, uint32_t lowest) {
    auto query = db.prepare(
        "SELECT uid, read, starred, has_body FROM emails WHERE folder_name = ?1 AND uid >= ?2 ORDER BY uid");
    if (!query) return make_error(query.error());
    if (auto bound = query->bind(folder, lowest); !bound) return make_error(bound.error());
    std::vector<CachedRowFlags> rows;
    for (;;) {
        auto row = query->step();
        if (!row) return make_error(row.error());
        if (!*row) break;
        auto uid = query->column_u32(0);
        auto read = query->column_i32(1);
        auto starred = query->column_i32(2);
        auto has_body = query->column_i32(3);
        if (!uid) return make_error(uid.error());
        if (!read) return make_error(read.error());
        if (!starred) return make_error(starred.error());
        if (!has_body) return make_error(has_body.error());
        rows.push_back({*uid, *read != 0, *starred != 0, *has_body == 1});
    }
    return rows;
}

namespace {

Result<std::vector<uint32_t>> read_uids(Statement& query) {
    std::vector<uint32_t> uids;
    for (;;) {
        auto row = query.step();
        if (!row) return make_error(row.error());
        if (!*row) break;
        auto uid = query.column_u32(0);
        if (!uid) return make_error(uid.error());
        uids.push_back(*uid);
    }
    return uids;
}

}  // namespace

Result<std::vector<uint32_t>> list_newest_cached_uids(CacheDb& db, std::string_view folder, uint32_t limit) {
    auto query = db.prepare(
        "SELECT uid FROM emails WHERE folder_name = ?1 ORDER BY date_timestamp DESC, uid DESC LIMIT ?2");
    if (!query) return make_error(query.error());
    if (auto bound = query->bind(folder, limit); !bound) return make_error(bound.error());
    return read_uids(*query);
}

Result<std::vector<uint32_t>> list_headerless_uids(CacheDb& db, std::string_view folder, uint32_t limit,
                                                   bool without_body) {
    // The unary `+` keeps the planner off the folder-and-UID index (which would walk every row of
    // the folder in UID order to find the few without a date) and off the sender index: the
    // folder-and-date index finds the dateless rows, and those few are sorted.
    auto query = db.prepare(
        without_body
            ? "SELECT uid FROM emails WHERE folder_name = ?1 AND date_timestamp = 0 AND subject = '' AND sender = '' "
              "AND +sender_email = '' AND COALESCE(message_id, '') = '' AND +has_body = 0 ORDER BY +uid LIMIT ?2"
            : "SELECT uid FROM emails WHERE folder_name = ?1 AND date_timestamp = 0 AND subject = '' AND sender = '' "
              "AND +sender_email = '' AND COALESCE(message_id, '') = '' ORDER BY +uid LIMIT ?2");
    if (!query) return make_error(query.error());
    if (auto bound = query->bind(folder, limit); !bound) return make_error(bound.error());
    return read_uids(*query);
}

Result<std::vector<uint32_t>> list_unread_cached_uids(CacheDb& db, std::string_view folder) {
    auto query = db.prepare("SELECT uid FROM emails WHERE folder_name = ?1 AND read = 0");
    if (!query) return make_error(query.error());
    if (auto bound = query->bind(folder); !bound) return make_error(bound.error());
    return read_uids(*query);
}

Status delete_cached_emails(CacheDb& db, std::string_view key, std::string_view folder,
                            const std::vector<uint32_t>& uids) {
    if (uids.empty()) return {};
    auto transaction = Transaction::begin(db);
    if (!transaction) return make_error(transaction.error());
    auto remove = db.prepare("DELETE FROM emails WHERE folder_name = ?1 AND uid = ?2");
    if (!remove) return make_error(remove.error());
    for (uint32_t uid : uids) {
        auto bound = remove->bind(folder, uid);
        Result<int> ran = bound ? remove->run() : Result<int>(make_error(bound.error()));
        sqlite3_reset(remove->raw());
        if (!ran)
            return make_error(ran.error().reworded(
                fmt::format("Failed to delete email UID {} from cache: {}", uid, ran.error())));
    }
    if (auto committed = (*transaction)->commit(); !committed) return make_error(committed.error());
    // The rows go first: a body file without its row is not shown, a row without its file is
    // fetched again.
    for (uint32_t uid : uids) delete_cached_body(key, folder, uid);
    log_line("cache:delete", fmt::format("deleted {} cached email(s) in folder '{}' on account '{}'", uids.size(),
                                         folder, key));
    return {};
}

namespace {

// The listing query of list_cached_headers, bound; none with the error.
Result<Statement> prepare_listing(CacheDb& db, std::string_view folder, uint32_t limit, bool unread_only,
                                  const std::optional<std::string>& sender_filter) {
    std::string sql = std::string(kEmailRowSelect) + "\nFROM emails WHERE folder_name = ?1";
    if (unread_only) sql += " AND read = 0";
    std::optional<std::string> pattern;
    if (sender_filter) {
        std::string needle = unicode_lower(std::string(base::trim_ascii_space(*sender_filter)));
        if (!needle.empty()) {
            sql += " AND (LOWER(sender) LIKE ?2" + std::string(kLikeEscape) + " OR LOWER(sender_email) LIKE ?2" +
                   std::string(kLikeEscape) + ")";
        }
        sql += " ORDER BY date_timestamp DESC, uid DESC LIMIT ?3";
        pattern = like_contains_pattern(needle);
    } else {
        sql += " ORDER BY date_timestamp DESC, uid DESC LIMIT ?2";
    }
    auto query = db.prepare(sql);
    if (!query) return make_error(query.error());
    auto bound = pattern ? query->bind(folder, *pattern, limit) : query->bind(folder, limit);
    if (!bound) return make_error(bound.error());
    return query;
}

}  // namespace

Result<std::vector<mail::EmailSummary>> list_cached_headers(CacheDb& db, std::string_view folder, uint32_t limit,
                                                            bool unread_only,
                                                            const std::optional<std::string>& sender_filter) {
    auto query = prepare_listing(db, folder, limit, unread_only, sender_filter);
    if (!query) return make_error(query.error());
    auto emails = read_rows(*query);
    if (!emails) return emails;
    log_line("cache:headers", fmt::format("retrieved {} cached headers from folder '{}'", emails->size(), folder));
    return emails;
}

Result<uint64_t> for_each_sender_row(CacheDb& db, std::string_view folder, uint32_t limit,
                                     const std::function<void(const mail::EmailSummary&)>& each) {
    // The listing's rows and order, with only the columns the sender list reads: the recipients,
    // identifiers and references (long texts, often on overflow pages) stay unread.
    auto query = db.prepare(
        "SELECT uid, subject, sender, sender_email, date_timestamp, read, list_unsubscribe FROM emails "
        "WHERE folder_name = ?1 ORDER BY date_timestamp DESC, uid DESC LIMIT ?2");
    if (!query) return make_error(query.error());
    if (auto bound = query->bind(folder, limit); !bound) return make_error(bound.error());
    mail::EmailSummary email;
    std::string* texts[] = {&email.subject, &email.sender, &email.sender_email};
    uint64_t count = 0;
    for (;;) {
        auto row = query->step();
        if (!row) return make_error(row.error());
        if (!*row) break;
        auto uid = query->column_u32(0);
        if (!uid) return make_error(uid.error());
        email.uid = *uid;
        for (int i = 0; i < 3; ++i) {
            auto text = query->column_text(1 + i);
            if (!text) return make_error(text.error());
            *texts[i] = std::move(*text);
        }
        auto timestamp = query->column_i64(4);
        if (!timestamp) return make_error(timestamp.error());
        email.timestamp = *timestamp;
        auto read = query->column_i64(5);
        if (!read) return make_error(read.error());
        email.read = *read != 0;
        auto unsubscribe = query->column_optional_text(6);
        if (!unsubscribe) return make_error(unsubscribe.error());
        email.is_newsletter = unsubscribe->has_value();
        each(email);
        ++count;
    }
    log_line("cache:headers", fmt::format("retrieved {} cached headers from folder '{}'", count, folder));
    return count;
}

Result<std::vector<mail::EmailSummary>> load_conversation_source(CacheDb& db,
                                                                 const std::optional<std::string>& folder,
                                                                 bool exclude_trash_and_spam) {
    std::string sql = std::string(kEmailRowSelect) + "\nFROM emails WHERE 1=1";
    if (folder) sql += " AND folder_name = ?1";
    sql += " ORDER BY date_timestamp ASC, uid ASC";
    auto query = db.prepare(sql);
    if (!query) return make_error(query.error());
    if (folder) {
        if (auto bound = query->bind(*folder); !bound) return make_error(bound.error());
    }
    auto rows = read_rows(*query);
    if (!rows || folder || !exclude_trash_and_spam) return rows;
    // Trash and Spam as every other command knows them: the role each cached folder has.
    CachedFolderMarks marks;
    if (auto loaded = load_folder_marks(db)) marks = std::move(*loaded);
    std::erase_if(*rows, [&](const mail::EmailSummary& row) { return marks.trash_or_spam(row.folder.value_or("INBOX")); });
    return rows;
}

Result<uint64_t> upsert_cached_headers(CacheDb& db, std::string_view key, std::string_view folder,
                                       const std::vector<mail::EmailSummary>& emails) {
    // Inside a caller's transaction the rows are on disk only once that one commits: the caller
    // says when they are.
    const bool own_transaction = sqlite3_get_autocommit(db.handle()) != 0;
    auto transaction = Transaction::begin(db);
    if (!transaction) return make_error(transaction.error());
    auto probe = db.prepare(kExistsSql);
    if (!probe) return make_error(probe.error());
    auto upsert = db.prepare(kUpsertSql);
    if (!upsert) return make_error(upsert.error());
    auto body_dir = confined_folder_body_dir(key, folder);
    // A folder without a body directory has no body files: no check per row (a first sync, and
    // every header-only sync of such a folder).
    if (body_dir) {
        struct stat st {};
        if (::stat(body_dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) body_dir.reset();
    }

    uint64_t inserted = 0, updated = 0;
    for (const auto& email : emails) {
        bool exists = false;
        if (probe->bind(folder, email.uid)) {
            auto row = probe->step();
            exists = row && *row;
        }
        sqlite3_reset(probe->raw());
        if (exists) ++updated;
        else ++inserted;

        bool has_body = body_dir && body_file_present(*body_dir / (std::to_string(email.uid) + ".eml"));
        auto bound = upsert->bind(folder, email.uid, email.subject, email.sender, email.sender_email,
                                  email.timestamp, email.read, email.starred, has_body, email.list_unsubscribe,
                                  email.to, email.cc, email.message_id, email.in_reply_to, email.references,
                                  email.thread_id);
        Result<int> ran = bound ? upsert->run() : Result<int>(make_error(bound.error()));
        sqlite3_reset(upsert->raw());
        if (!ran)
            return make_error(ran.error().reworded(
                    fmt::format("Failed to insert email header UID {}: {}", email.uid, ran.error())));
    }
    if (auto committed = (*transaction)->commit(); !committed) return make_error(committed.error());
    log_line("cache:headers",
             fmt::format("{} {} headers ({} new, {} updated) to cache for account '{}', folder '{}'",
                         own_transaction ? "persisted" : "wrote", emails.size(), inserted, updated, key, folder));
    return inserted;
}

Result<uint64_t> reconcile_cached_flags(CacheDb& db, std::string_view key, std::string_view folder,
                                        const std::vector<FlagTriple>& flags) {
    if (flags.empty()) return uint64_t{0};
    auto transaction = Transaction::begin(db);
    if (!transaction) return make_error(transaction.error());
    auto update = db.prepare(
        "UPDATE emails SET read = ?1, starred = ?2\n"
        "WHERE folder_name = ?3 AND uid = ?4 AND (read != ?1 OR starred != ?2)");
    if (!update) return make_error(update.error());
    uint64_t changed = 0;
    for (const auto& triple : flags) {
        auto bound = update->bind(triple.read, triple.starred, folder, triple.uid);
        Result<int> ran = bound ? update->run() : Result<int>(make_error(bound.error()));
        sqlite3_reset(update->raw());
        if (!ran) return make_error(ran.error());
        changed += static_cast<uint64_t>(*ran);
    }
    if (auto committed = (*transaction)->commit(); !committed) return make_error(committed.error());
    if (changed == 0)
        log_line("cache:flags",
                 fmt::format("checked {} emails for account '{}', folder '{}': all flags already up-to-date (0 changes)",
                             flags.size(), key, folder));
    else
        log_line("cache:flags",
                 fmt::format("reconciled {} changed flag(s) for account '{}', folder '{}'", changed, key, folder));
    return changed;
}

Status update_cached_flags(CacheDb& db, std::string_view key, std::string_view folder, uint32_t uid,
                           std::optional<bool> read, std::optional<bool> starred) {
    auto run_one = [&](const std::string& sql, bool value) -> Status {
        auto update = db.prepare(sql);
        if (!update) return make_error(update.error());
        if (auto bound = update->bind(value, folder, uid); !bound) return bound;
        auto ran = update->run();
        if (!ran) return make_error(ran.error());
        return {};
    };
    if (read) {
        if (auto done = run_one("UPDATE emails SET read = ?1 WHERE folder_name = ?2 AND uid = ?3", *read); !done)
            return make_error(done.error().reworded(fmt::format("Failed to update read flag: {}", done.error())));
    }
    if (starred) {
        if (auto done = run_one("UPDATE emails SET starred = ?1 WHERE folder_name = ?2 AND uid = ?3", *starred);
            !done)
            return make_error(done.error().reworded(fmt::format("Failed to update starred flag: {}", done.error())));
    }
    if (platform::debug_log_enabled()) {
        auto show = [](std::optional<bool> flag) { return flag ? (*flag ? "true" : "false") : "unchanged"; };
        platform::debug_log("cache:flags",
                         fmt::format("updated cached flags for UID {} for account '{}', folder '{}' (read={}, starred={})",
                                     uid, key, folder, show(read), show(starred)));
    }
    return {};
}

Status delete_cached_email(CacheDb& db, std::string_view key, std::string_view folder, uint32_t uid) {
    auto remove = db.prepare("DELETE FROM emails WHERE folder_name = ?1 AND uid = ?2");
    Result<int> ran = remove ? Result<int>(0) : Result<int>(make_error(remove.error()));
    if (remove) {
        auto bound = remove->bind(folder, uid);
        ran = bound ? remove->run() : Result<int>(make_error(bound.error()));
    }
    if (!ran) return make_error(ran.error().reworded(
            fmt::format("Failed to delete email UID {} from cache: {}", uid, ran.error())));
    delete_cached_body(key, folder, uid);
    log_line("cache:delete",
             fmt::format("deleted cached email UID {} in folder '{}' on account '{}'", uid, folder, key));
    return {};
}

Status invalidate_cached_folder(CacheDb& db, std::string_view key, std::string_view folder) {
    auto remove = db.prepare("DELETE FROM emails WHERE folder_name = ?1");
    Result<int> ran = remove ? Result<int>(0) : Result<int>(make_error(remove.error()));
    if (remove) {
        auto bound = remove->bind(folder);
        ran = bound ? remove->run() : Result<int>(make_error(bound.error()));
    }
    if (!ran) return make_error(ran.error().reworded(
            fmt::format("Failed to delete invalidated emails from database: {}", ran.error())));
    if (auto dir = confined_folder_body_dir(key, folder)) {
        // Bodies left behind would be read as the new messages with the same UIDs. Anything else
        // under the directory's name holds no bodies and is left alone.
        std::error_code probe;
        const auto type = std::filesystem::symlink_status(*dir, probe).type();
        if (type == std::filesystem::file_type::directory || type == std::filesystem::file_type::symlink) {
            std::error_code ec;
            std::filesystem::remove_all(*dir, ec);
            if (ec)
                return make_error(fmt::format("Failed to remove invalidated message files {}: {}", dir->string(),
                                              ec.message()));
        }
    }
    log_line("cache:invalidate", fmt::format("invalidated cache for folder '{}' on account '{}'", folder, key));
    return {};
}

Result<bool> drop_untrusted_folder_cache(CacheDb& db, std::string_view key, std::string_view folder,
                                         uint32_t recorded, uint32_t server) {
    if (server == 0 || recorded == server) return false;
    // Rows or files without a recorded UIDVALIDITY may come from an interrupted run against a
    // folder that has been recreated since: they are as unknown as those of another UIDVALIDITY.
    // The folder's change mark speaks of those rows: a later sync must not trust it either.
    if (auto cleared = forget_change_marks(db, folder); !cleared) return make_error(cleared.error());
    if (auto emptied = invalidate_cached_folder(db, key, folder); !emptied) return make_error(emptied.error());
    return true;
}

Result<uint64_t> update_thread_ids(CacheDb& db, const std::vector<ThreadIdAssignment>& assignments) {
    if (assignments.empty()) return uint64_t{0};
    auto transaction = Transaction::begin(db);
    if (!transaction) return make_error(transaction.error());
    auto update = db.prepare("UPDATE emails SET thread_id = ?1 WHERE folder_name = ?2 AND uid = ?3");
    if (!update) return make_error(update.error());
    for (const auto& assignment : assignments) {
        auto bound = update->bind(assignment.thread_id, assignment.folder, assignment.uid);
        Result<int> ran = bound ? update->run() : Result<int>(make_error(bound.error()));
        sqlite3_reset(update->raw());
        if (!ran)
            return make_error(ran.error().reworded(
                    fmt::format("Failed to update thread_id for {}/{}: {}", assignment.folder,
                                          assignment.uid, ran.error())));
    }
    if (auto committed = (*transaction)->commit(); !committed) return make_error(committed.error());
    return static_cast<uint64_t>(assignments.size());
}

}  // namespace qel::cache
