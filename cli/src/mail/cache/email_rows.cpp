/*
 * Reads message rows back from the SQLite table `emails` and checks whether their body files are
 * on disk. Whole-row queries put kEmailRowSelect before their own FROM and go through read_rows,
 * which steps the statement and has read_email_row decode each row by column position. Narrower
 * queries fetch a few columns and decode them themselves or through small shared helpers. The
 * statements built here only read. Functions returning Result hand back the first error of their
 * own query, while the existence checks and marked_body_uids turn a database error into "not
 * cached" or a shorter list.
 */
#include "mail/cache/email_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "base/ascii.hpp"
#include "mail/cache/body_files.hpp"
#include "mail/cache/like_pattern.hpp"
#include "mail/cache/folder_state.hpp"
#include "mail/cache/paths.hpp"
#include "platform/debug_log.hpp"
#include "unicode/text.hpp"

namespace qel::cache {

// The column order is a contract with read_email_row, which reads positions 0 to 15. A column
// added, removed or moved here needs the indexes there changed too. The text ends without a space,
// so callers start their own part with a newline before FROM.
const char* const kEmailRowSelect =
    "SELECT folder_name, uid, subject, sender, sender_email, date_timestamp, read, starred, list_unsubscribe, "
    "to_recipients, cc_recipients, message_id, in_reply_to, references_header, thread_id, has_body";

// Does not step the statement: the caller must have stepped it onto a row. The first column that
// cannot be read ends the decoding with its error, and the half-filled value is dropped.
Result<EmailRow> read_email_row(const Statement& row) {
    EmailRow read;
    mail::EmailSummary& email = read.email;
    auto folder = row.column_text(0);
    if (!folder) return make_error(folder.error());
    email.folder = std::move(*folder);
    auto uid = row.column_u32(1);
    if (!uid) return make_error(uid.error());
    email.uid = *uid;
    // The pointer order must follow the column order: index i takes column 2 + i, so sender_email,
    // at i = 2, comes from column 4.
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
    // Index i takes column 8 + i, from list_unsubscribe at 8 to thread_id at 14. These are
    // optional, so a missing header stays distinct from a text.
    std::optional<std::string>* optionals[] = {&email.list_unsubscribe, &email.to,          &email.cc,
                                               &email.message_id,       &email.in_reply_to, &email.references,
                                               &email.thread_id};
    for (int i = 0; i < 7; ++i) {
        auto text = row.column_optional_text(8 + i);
        if (!text) return make_error(text.error());
        *optionals[i] = std::move(*text);
    }
    // Not stored as a column: a row counts as a newsletter when list_unsubscribe has a value.
    // for_each_sender_row applies the same rule, so both must change together.
    email.is_newsletter = email.list_unsubscribe.has_value();
    auto has_body = row.column_i64(15);
    if (!has_body) return make_error(has_body.error());
    read.has_body = *has_body != 0;
    return read;
}
namespace {

const std::string kExistsSql = "SELECT 1 FROM emails WHERE folder_name = ?1 AND uid = ?2";

void log_line(const char* category, const std::string& message) {
    if (platform::debug_log_enabled()) platform::debug_log(category, message);
}

// Expects a bound statement built on kEmailRowSelect and runs it to its end. An error on a later
// row discards the rows already read, so a caller gets the complete result or none. The body
// marker is decoded but not passed on.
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

// The checks go from row to file: the marker must be exactly 1, the folder must have a body
// directory, and `<uid>.eml` must be present there. The row alone is not enough, because a file
// can be lost or left empty after its row was marked.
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

// A folder for which no body directory can be given yields an empty list, just like a directory
// without bodies.
std::vector<uint32_t> listed_folder_bodies(std::string_view key, std::string_view folder) {
    auto dir = confined_folder_body_dir(key, folder);
    return dir ? listed_body_files(*dir) : std::vector<uint32_t>{};
}

// Ends quietly at the first failed step and skips a UID that cannot be read. The shorter list errs
// toward "not cached": without_cached_bodies then reports those messages as missing.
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
    // The query asks for no order, and without_cached_bodies runs a binary search over this list.
    std::sort(marked.begin(), marked.end());
    return marked;
}

// Keeps the order of `uids`, duplicates included. For uids {5, 7, 9}, marked {5, 9} and on_disk
// {5, 7}, the result is {7, 9}: 7 has no marker, 9 has no file, and 5 is left out if its file
// holds something. A `known` given by the caller must have both lists sorted ascending.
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
    // One listing of the folder's directory instead of a lookup per file that is not there; a
    // file that is there still counts only with a byte in it (what a crash can leave is empty).
    FolderBodies read;
    if (known == nullptr) {
        read.marked = marked_body_uids(db, folder);
        read.on_disk = listed_folder_bodies(key, folder);
        // Points at the local `read`, which lives until the function returns, so the loop below
        // handles both sources alike.
        known = &read;
    }
    const auto& marked = known->marked;
    const auto& on_disk = known->on_disk;
    const auto dir = confined_folder_body_dir(key, folder);
    std::vector<uint32_t> missing;
    for (uint32_t uid : uids) {
        // The two searches come first so that the file itself is looked at only for UIDs that pass
        // both. `dir` must be tested before it is dereferenced; without a directory every UID
        // counts as missing.
        const bool cached = std::binary_search(marked.begin(), marked.end(), uid) &&
                            std::binary_search(on_disk.begin(), on_disk.end(), uid) && dir &&
                            body_file_present(*dir / (std::to_string(uid) + ".eml"));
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

// Keeps three outcomes apart: an error, an empty optional for a message that is not cached, and
// the flag itself.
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
    // MAX over no rows still gives one row, holding NULL. Without this test an empty folder could
    // not be told from one whose highest UID is 0. The type is asked before the value is read,
    // since SQLite leaves it undefined after a conversion.
    if (!*row || sqlite3_column_type(query->raw(), 0) == SQLITE_NULL) return std::optional<uint32_t>();
    auto uid = query->column_u32(0);
    if (!uid) return make_error(uid.error());
    return std::optional<uint32_t>(*uid);
}

namespace {

// `sql` must take the folder as its only parameter and give the count in its first column.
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

// Highest UID first. Without a limit the whole folder is listed; a limit of 0 gives an empty list.
Result<std::vector<uint32_t>> list_cached_uids(CacheDb& db, std::string_view folder, std::optional<uint32_t> limit) {
    auto query = limit ? db.prepare("SELECT uid FROM emails WHERE folder_name = ?1 ORDER BY uid DESC LIMIT ?2")
                       : db.prepare("SELECT uid FROM emails WHERE folder_name = ?1 ORDER BY uid DESC");
    if (!query) return make_error(query.error());
    // Must branch the same way as the SQL above: the text without LIMIT has no ?2 to bind.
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

// `lowest` is inclusive, so the default of 0 covers the whole folder.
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
        // The body marker counts only when it is exactly 1, the same test as in marked_body_uids
        // and cached_body_exists.
        rows.push_back({*uid, *read != 0, *starred != 0, *has_body == 1});
    }
    return rows;
}

namespace {

// Runs a bound statement whose first column is the UID and keeps the order the query gives.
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

// Newest by date, not by UID. With UID 10 dated 300 and UID 12 dated 100, a limit of 1 gives 10,
// where list_cached_uids gives 12.
Result<std::vector<uint32_t>> list_newest_cached_uids(CacheDb& db, std::string_view folder, uint32_t limit) {
    auto query = db.prepare(
        "SELECT uid FROM emails WHERE folder_name = ?1 ORDER BY date_timestamp DESC, uid DESC LIMIT ?2");
    if (!query) return make_error(query.error());
    if (auto bound = query->bind(folder, limit); !bound) return make_error(bound.error());
    return read_uids(*query);
}

// A Message-ID counts as absent whether it is NULL or empty, hence the COALESCE. The limit applies
// after sorting, so the lowest UIDs are returned.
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

namespace {

// The listing query of list_cached_headers, bound; none with the error.
Result<Statement> prepare_listing(CacheDb& db, std::string_view folder, uint32_t limit, bool unread_only,
                                  const std::optional<std::string>& sender_filter) {
    std::string sql = std::string(kEmailRowSelect) + "\nFROM emails WHERE folder_name = ?1";
    if (unread_only) sql += " AND read = 0";
    std::optional<std::string> pattern;
    if (sender_filter) {
        // The needle is lowercased here and the columns by LOWER in the query, so both sides are
        // compared in lower case.
        std::string needle = unicode_lower(std::string(base::trim_ascii_space(*sender_filter)));
        if (!needle.empty()) {
            // The parentheses matter: AND binds tighter than OR, so without them a match on the
            // address would bring in rows of other folders and ignore the unread condition.
            sql += " AND (LOWER(sender) LIKE ?2" + std::string(kLikeEscape) + " OR LOWER(sender_email) LIKE ?2" +
                   std::string(kLikeEscape) + ")";
        }
        // With a filter the limit is ?3, even when the filter is blank and adds no condition.
        // SQLite numbers parameters up to the highest one used, so the pattern can still be bound
        // to the unused ?2. For " Ann " and a limit of 20, ?2 gets the pattern for "ann" and ?3
        // gets 20.
        sql += " ORDER BY date_timestamp DESC, uid DESC LIMIT ?3";
        pattern = like_contains_pattern(needle);
    } else {
        sql += " ORDER BY date_timestamp DESC, uid DESC LIMIT ?2";
    }
    auto query = db.prepare(sql);
    if (!query) return make_error(query.error());
    // `pattern` is set exactly when the text uses ?3, so its presence selects the matching set of
    // values.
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

Result<std::vector<mail::EmailSummary>> load_cached_emails(CacheDb& db, std::string_view folder,
                                                           const std::vector<uint32_t>& uids) {
    std::vector<mail::EmailSummary> emails;
    const std::string sql = std::string(kEmailRowSelect) + "\nFROM emails WHERE folder_name = ?1 AND uid = ?2";
    // One lookup per UID keeps the caller's order. For {9, 4, 7} with 4 not cached, the result
    // holds 9 and then 7; a UID given twice is loaded twice. One failing lookup discards the whole
    // result.
    for (uint32_t uid : uids) {
        auto query = db.prepare(sql);
        if (!query) return make_error(query.error());
        if (auto bound = query->bind(folder, uid); !bound) return make_error(bound.error());
        auto rows = read_rows(*query);
        if (!rows) return make_error(rows.error());
        for (auto& email : *rows) emails.push_back(std::move(email));
    }
    return emails;
}

// Rows are handed over as they are read, so when a later row fails, `each` has already seen the
// earlier ones although an error is returned.
Result<uint64_t> for_each_sender_row(CacheDb& db, std::string_view folder, uint32_t limit,
                                     const std::function<void(const mail::EmailSummary&)>& each) {
    // The listing's rows and order, with only the columns the sender list reads: the recipients,
    // identifiers and references (long texts, often on overflow pages) stay unread.
    auto query = db.prepare(
        "SELECT uid, subject, sender, sender_email, date_timestamp, read, list_unsubscribe FROM emails "
        "WHERE folder_name = ?1 ORDER BY date_timestamp DESC, uid DESC LIMIT ?2");
    if (!query) return make_error(query.error());
    if (auto bound = query->bind(folder, limit); !bound) return make_error(bound.error());
    // One record is reused for all rows, which also keeps the pointers in `texts` valid. `each`
    // must copy whatever it wants to keep, because the next row overwrites it.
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
    // The condition that is always true lets the folder clause be appended with AND, or left out,
    // without changing the rest.
    std::string sql = std::string(kEmailRowSelect) + "\nFROM emails WHERE 1=1";
    if (folder) sql += " AND folder_name = ?1";
    sql += " ORDER BY date_timestamp ASC, uid ASC";
    auto query = db.prepare(sql);
    if (!query) return make_error(query.error());
    if (folder) {
        if (auto bound = query->bind(*folder); !bound) return make_error(bound.error());
    }
    auto rows = read_rows(*query);
    // A single named folder is returned as it is, even when it is Trash or Spam; the exclusion
    // applies only when all folders are read.
    if (!rows || folder || !exclude_trash_and_spam) return rows;
    // Trash and Spam as every other command knows them: the role each cached folder has.
    CachedFolderMarks marks;
    // Failing to load the marks does not fail the call: the filter then works with a default
    // CachedFolderMarks.
    if (auto loaded = load_folder_marks(db)) marks = std::move(*loaded);
    std::erase_if(*rows, [&](const mail::EmailSummary& row) { return marks.trash_or_spam(row.folder.value_or("INBOX")); });
    return rows;
}

}  // namespace qel::cache
