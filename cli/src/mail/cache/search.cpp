#include "mail/cache/search.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>

#include "base/ascii.hpp"
#include "mail/cache/body_files.hpp"
#include "mail/cache/folder_state.hpp"
#include "mail/cache/like_pattern.hpp"
#include "mail/cache/email_rows.hpp"
#include "mail/dates.hpp"
#include "mail/imap/folder_names.hpp"
#include "mail/imap/special_folders.hpp"
#include "mail/parse.hpp"
#include "unicode/imap_utf7.hpp"
#include "unicode/text.hpp"

namespace qel::cache {

namespace {

const std::string kSelect = std::string(kEmailRowSelect) + "\nFROM emails WHERE 1=1";

// The needle of a text term: trimmed and lower-cased; none when absent or blank.
std::optional<std::string> needle_of(const std::optional<std::string>& term) {
    if (!term) return std::nullopt;
    std::string needle = unicode::to_lower(unicode::trim(*term));
    if (needle.empty()) return std::nullopt;
    return needle;
}

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The fragment with every "LOWER(column)" written as the bare column.
std::string without_lower(std::string_view fragment) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t at = fragment.find("LOWER(", pos);
        if (at == std::string_view::npos) break;
        size_t close = fragment.find(')', at);
        out += fragment.substr(pos, at - pos);
        out += fragment.substr(at + 6, close - at - 6);
        pos = close + 1;
    }
    out += fragment.substr(pos);
    return out;
}

// The fragment with ESCAPE '\' after each "LIKE ?".
std::string with_like_escape(std::string_view fragment) {
    constexpr std::string_view like = "LIKE ?";
    std::string out;
    size_t pos = 0;
    for (size_t at = fragment.find(like); at != std::string_view::npos; at = fragment.find(like, pos)) {
        out += fragment.substr(pos, at + like.size() - pos);
        out += kLikeEscape;
        pos = at + like.size();
    }
    out += fragment.substr(pos);
    return out;
}

bool present_and_not_blank(const std::optional<std::string>& term) {
    return term && !unicode::trim(*term).empty();
}

bool contains_ascii_ci(const std::vector<std::string>& names, std::string_view name) {
    for (const auto& n : names)
        if (base::equal_ignoring_ascii_case(n, name)) return true;
    return false;
}

Status bind_values(Statement& statement, const std::vector<std::variant<std::string, int64_t>>& values) {
    int index = 1;
    for (const auto& value : values) {
        int rc;
        if (const auto* text = std::get_if<std::string>(&value)) {
            rc = sqlite3_bind_text64(statement.raw(), index, text->data(), text->size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        } else {
            rc = sqlite3_bind_int64(statement.raw(), index, std::get<int64_t>(value));
        }
        if (rc != SQLITE_OK) return make_error(sqlite3_errstr(rc));
        ++index;
    }
    return {};
}

// The lower-cased plain-text body of a cached message, or none when the file is missing,
// unreadable or does not parse.
std::optional<std::string> cached_body_text(const std::optional<std::string>& key, const EmailRow& row) {
    if (!key || !row.has_body) return std::nullopt;
    auto raw = read_cached_body(*key, *row.email.folder, row.email.uid);
    if (!raw) return std::nullopt;
    auto parsed = mail::parse_message(*raw, false);
    if (!parsed) return std::nullopt;
    return unicode::to_lower(parsed->body);
}

}  // namespace

CacheSearchStatement build_cache_search_statement(const std::vector<std::string>& folders,
                                                  const mail::SearchCriteria& criteria) {
    CacheSearchStatement out;
    out.sql = kSelect;
    auto& values = out.values;
    if (folders.size() == 1) {
        out.sql += " AND folder_name = ?";
        values.emplace_back(folders.front());
    } else if (folders.size() > 1) {
        out.sql += " AND folder_name IN (";
        for (size_t i = 0; i < folders.size(); ++i) {
            out.sql += i == 0 ? "?" : ", ?";
            values.emplace_back(folders[i]);
        }
        out.sql += ")";
    }
    if (criteria.unread) out.sql += " AND read = 0";
    if (criteria.starred) out.sql += " AND starred = 1";
    if (criteria.since) {
        if (auto time = mail::parse_search_date(*criteria.since)) {
            out.sql += " AND date_timestamp >= ?";
            values.emplace_back(*time);
        }
    }
    if (criteria.before) {
        if (auto time = mail::parse_search_date(*criteria.before)) {
            out.sql += " AND date_timestamp < ?";
            values.emplace_back(*time);
        }
    }
    // Each text term: a fixed fragment and its pattern bound once per "?" in it. SQLite's own
    // LIKE already ignores ASCII case on both sides, so an ASCII needle is matched without
    // lower-casing every stored text first (that halves a full scan); a needle with other letters
    // is matched against the Unicode-lower-cased text.
    // The needle is matched literally: its "%" and "_" are escaped, never wildcards.
    auto add_term = [&](const std::optional<std::string>& term, const char* fragment, int times) {
        auto needle = needle_of(term);
        if (!needle) return;
        out.sql += with_like_escape(is_ascii(*needle) ? without_lower(fragment) : std::string(fragment));
        for (int i = 0; i < times; ++i) values.emplace_back(like_contains_pattern(*needle));
    };
    add_term(criteria.subject, " AND LOWER(subject) LIKE ?", 1);
    add_term(criteria.sender, " AND (LOWER(sender) LIKE ? OR LOWER(sender_email) LIKE ?)", 2);
    add_term(criteria.to, " AND LOWER(to_recipients) LIKE ?", 1);
    add_term(criteria.cc, " AND LOWER(cc_recipients) LIKE ?", 1);
    // The cache keeps no Bcc recipients: a Bcc term can never match here.
    if (needle_of(criteria.bcc)) out.sql += " AND 0 = 1";
    add_term(criteria.recipient, " AND (LOWER(to_recipients) LIKE ? OR LOWER(cc_recipients) LIKE ?)", 2);
    add_term(criteria.participant,
             " AND (LOWER(sender) LIKE ? OR LOWER(sender_email) LIKE ? OR LOWER(to_recipients) LIKE ? OR "
             "LOWER(cc_recipients) LIKE ?)",
             4);
    add_term(criteria.query,
             " AND (LOWER(subject) LIKE ? OR LOWER(sender) LIKE ? OR LOWER(sender_email) LIKE ? OR "
             "LOWER(to_recipients) LIKE ? OR LOWER(cc_recipients) LIKE ?)",
             5);
    if (present_and_not_blank(criteria.body)) out.sql += " AND has_body = 1";
    out.sql += " ORDER BY date_timestamp DESC, uid DESC";
    out.reads_files = present_and_not_blank(criteria.body) || present_and_not_blank(criteria.content);
    if (!out.reads_files) out.sql += " LIMIT ?";
    return out;
}

Result<std::vector<mail::EmailSummary>> search_cache(CacheDb& db, const std::optional<std::string>& key,
                                                     const std::vector<std::string>& folders,
                                                     const mail::SearchCriteria& criteria, uint32_t limit) {
    std::vector<mail::EmailSummary> found;
    auto plan = build_cache_search_statement(folders, criteria);
    auto statement = db.prepare(plan.sql);
    if (!statement) return make_error(statement.error());
    if (!plan.reads_files) plan.values.emplace_back(static_cast<int64_t>(limit));
    if (auto bound = bind_values(*statement, plan.values); !bound) return make_error(bound.error());
    if (limit == 0) return found;

    const std::string body_needle = criteria.body ? unicode::to_lower(unicode::trim(*criteria.body)) : std::string();
    const std::string content_needle =
        criteria.content ? unicode::to_lower(unicode::trim(*criteria.content)) : std::string();
    for (;;) {
        auto more = statement->step();
        if (!more) return make_error(more.error());
        if (!*more) break;
        auto row = read_email_row(*statement);
        if (!row) return make_error(row.error());
        if (criteria.body) {
            auto text = cached_body_text(key, *row);
            if (!text || text->find(body_needle) == std::string::npos) continue;
        }
        if (criteria.content && unicode::to_lower(row->email.subject).find(content_needle) == std::string::npos) {
            auto text = cached_body_text(key, *row);
            if (!text || text->find(content_needle) == std::string::npos) continue;
        }
        found.push_back(std::move(row->email));
        if (found.size() >= limit) break;
    }
    return found;
}

Result<std::vector<mail::EmailSummary>> load_newest_conversation_source(CacheDb& db,
                                                                        const std::optional<std::string>& folder,
                                                                        bool exclude_trash_and_spam, uint64_t scan) {
    // The folders to leave out are found among the few cached folder names, so the statement
    // compares names directly instead of lower-casing the name of every row.
    std::vector<std::string> excluded;
    if (!folder && exclude_trash_and_spam) {
        // Trash and Spam as every other command knows them: the role each cached folder has.
        auto marks = load_folder_marks(db);
        if (!marks) return make_error(marks.error());
        for (const auto& known : marks->folders)
            if (marks->trash_or_spam(known.name)) excluded.push_back(known.name);
    }
    std::string where = " WHERE 1=1";
    std::vector<std::variant<std::string, int64_t>> values;
    if (folder) {
        where += " AND folder_name = ?";
        values.emplace_back(*folder);
    } else if (!excluded.empty()) {
        where += " AND folder_name NOT IN (";
        for (size_t i = 0; i < excluded.size(); ++i) {
            where += i == 0 ? "?" : ", ?";
            values.emplace_back(excluded[i]);
        }
        where += ")";
    }
    std::string sql = kSelect;
    if (scan == 0) {
        sql += where.substr(std::string(" WHERE 1=1").size()) + " ORDER BY date_timestamp ASC, uid ASC";
    } else {
        // The newest rows are chosen by (date, UID, rowid) alone; only those rows are read whole.
        sql += " AND rowid IN (SELECT rowid FROM emails" + where +
               " ORDER BY date_timestamp DESC, uid DESC LIMIT ?) ORDER BY date_timestamp DESC, uid DESC";
        values.emplace_back(static_cast<int64_t>(std::min<uint64_t>(scan, INT64_MAX)));
    }
    auto statement = db.prepare(sql);
    if (!statement) return make_error(statement.error());
    if (auto bound = bind_values(*statement, values); !bound) return make_error(bound.error());
    std::vector<mail::EmailSummary> emails;
    for (;;) {
        auto more = statement->step();
        if (!more) return make_error(more.error());
        if (!*more) break;
        auto row = read_email_row(*statement);
        if (!row) return make_error(row.error());
        emails.push_back(std::move(row->email));
    }
    if (scan != 0) std::reverse(emails.begin(), emails.end());
    return emails;
}

Result<std::vector<std::string>> list_cached_folder_names(CacheDb& db) {
    // The names in `emails` are found by stepping through the (folder_name, uid) index from one
    // name to the next (one seek per folder), not by reading the whole index.
    auto statement = db.prepare(
        "WITH RECURSIVE names(name) AS (\n"
        "  SELECT MIN(folder_name) FROM emails\n"
        "  UNION ALL\n"
        "  SELECT (SELECT MIN(folder_name) FROM emails WHERE folder_name > names.name) FROM names\n"
        "  WHERE names.name IS NOT NULL)\n"
        "SELECT DISTINCT folder_name FROM folders UNION SELECT name FROM names WHERE name IS NOT NULL");
    if (!statement) return make_error(statement.error());
    std::vector<std::string> names;
    for (;;) {
        auto more = statement->step();
        if (!more) return make_error(more.error());
        if (!*more) break;
        auto name = statement->column_text(0);
        if (!name) return make_error(name.error());
        names.push_back(std::move(*name));
    }
    return names;
}

Result<std::vector<std::string>> resolve_cached_folder_name(CacheDb& db, const std::vector<std::string>& requested,
                                                            bool strict) {
    // The cached folders with their roles and the namespace prefix.
    CachedFolderMarks marks;
    if (auto loaded = load_folder_marks(db)) marks = std::move(*loaded);
    const std::vector<imap::MarkedFolder>& known = marks.folders;

    std::vector<std::string> resolved;
    for (const auto& name : requested) {
        auto found = imap::resolve_folder_name(known, marks.personal_prefix, name);
        if (found.folder && strict && imap::is_parent_only(known, *found.folder)) {
            // A folder that only holds others has no messages to search: said, not an empty result.
            return make_error(imap::parent_only_folder_text(*found.folder), ErrorKind::FolderParentOnly);
        }
        if (found.folder) {
            if (!contains_ascii_ci(resolved, *found.folder)) resolved.push_back(std::move(*found.folder));
        } else if (strict) {
            // Once a whole listing was recorded the cache knows the account's folders: a name it
            // cannot place is said as online.
            if (auto recorded = folder_listing_recorded(db); recorded && *recorded)
                return make_error(imap::missing_folder_text(name), ErrorKind::FolderMissing);
            return make_error("Folder '" + imap::decode_imap_utf7(name) +
                              "' does not exist in local cache. Run 'qel storage' to view cached folders.");
        } else {
            // Lenient: a role's usual name, else the name as requested.
            resolved.push_back(found.role ? imap::usual_folder_name(*found.role).value_or(name) : name);
        }
    }
    return resolved;
}

}  // namespace qel::cache
