/*
 * Keeps the cache's per-folder rows and what the last server listing said of the folders, in the
 * tables folders, folder_marks and namespaces. save_folder_state stores the counters together with
 * a window of cached messages, and cached_window gives that window back only while the counters
 * still match and its rows are still there. save_folder_listing replaces names, marks and the
 * personal prefix in one transaction; load_folder_marks reads them back and lets
 * imap::assign_folder_roles settle the roles. Failures come back as error values, and the writes
 * reword theirs to say which action failed.
 */
#include "mail/cache/folder_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "mail/cache/email_rows.hpp"
#include "mail/cache/search.hpp"

namespace qel::cache {

namespace {

// The folder_marks value of a folder the last listing gave only as the parent of others.
constexpr std::string_view kParentOnlyMark = "\\Noselect";

// The column order is a contract with read_state, which reads by index: 0 the name, 1 to 4 the
// counters, 5 the timestamp. The text ends in a newline so that a caller can append its FROM
// clause directly.
constexpr const char* kColumns =
    "SELECT folder_name, uidvalidity, uidnext, total_messages, unread_messages, last_synced_timestamp\n";

Result<FolderState> read_state(const Statement& row) {
    FolderState state;
    auto name = row.column_text(0);
    if (!name) return make_error(name.error());
    state.folder_name = std::move(*name);
    // The pointers stand in the order of columns 1 to 4, so i = 2 reads column 3 into
    // total_messages. Swapping two of them would mix up the counters without an error, since all
    // four have one type.
    uint32_t* counters[] = {&state.uidvalidity, &state.uidnext, &state.total_messages, &state.unread_messages};
    for (int i = 0; i < 4; ++i) {
        auto value = row.column_u32(1 + i);
        if (!value) return make_error(value.error());
        *counters[i] = *value;
    }
    auto synced = row.column_i64(5);
    if (!synced) return make_error(synced.error());
    state.last_synced_timestamp = *synced;
    return state;
}

}  // namespace

Result<std::optional<FolderState>> get_folder_state(CacheDb& db, std::string_view folder) {
    auto query = db.prepare(std::string(kColumns) + "FROM folders WHERE folder_name = ?1");
    if (!query) return make_error(query.error());
    if (auto bound = query->bind(folder); !bound) return make_error(bound.error());
    auto row = query->step();
    if (!row) return make_error(row.error());
    // A folder without a row is a success holding an empty optional, which keeps "not known" apart
    // from a failed query.
    if (!*row) return std::optional<FolderState>();
    auto state = read_state(*query);
    if (!state) return make_error(state.error());
    return std::optional<FolderState>(std::move(*state));
}

Result<std::vector<FolderState>> list_folder_states(CacheDb& db) {
    auto query = db.prepare(std::string(kColumns) + "FROM folders ORDER BY folder_name ASC");
    if (!query) return make_error(query.error());
    std::vector<FolderState> states;
    for (;;) {
        auto row = query->step();
        if (!row) return make_error(row.error());
        if (!*row) break;
        // One unreadable row fails the whole call; the states read before it are dropped, not
        // returned as a partial list.
        auto state = read_state(*query);
        if (!state) return make_error(state.error());
        states.push_back(std::move(*state));
    }
    return states;
}

Status save_folder_state(CacheDb& db, std::string_view folder, uint32_t uidvalidity, uint32_t uidnext,
                         uint32_t total_messages, uint32_t unread_messages, int64_t last_synced_timestamp,
                         CachedWindow window) {
    // On an existing row only the columns named in the SET list change, so modseq and
    // mark_generation keep their values.
    auto upsert = db.prepare(
        "INSERT INTO folders (folder_name, uidvalidity, uidnext, total_messages, unread_messages, "
        "last_synced_timestamp, window_lowest_uid, window_size)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
        "ON CONFLICT(folder_name) DO UPDATE SET\n"
        "uidvalidity = excluded.uidvalidity,\n"
        "uidnext = excluded.uidnext,\n"
        "total_messages = excluded.total_messages,\n"
        "unread_messages = excluded.unread_messages,\n"
        "last_synced_timestamp = excluded.last_synced_timestamp,\n"
        "window_lowest_uid = excluded.window_lowest_uid,\n"
        "window_size = excluded.window_size");
    // The 0 is only a placeholder. ran ends up with the error of whichever step failed first,
    // prepare, bind or run, so one rewording below serves all three.
    Result<int> ran = upsert ? Result<int>(0) : Result<int>(make_error(upsert.error()));
    if (upsert) {
        // The two window columns are stored both nonzero or both zero. A window with lowest 40 and
        // size 0 is stored as 0 and 0, and so is one with lowest 0 and size 25. That is why
        // cached_window needs to test only window_lowest_uid.
        const uint32_t lowest = window.size != 0 ? window.lowest_uid : 0;
        auto bound = upsert->bind(folder, uidvalidity, uidnext, total_messages, unread_messages, last_synced_timestamp,
                                  lowest, lowest != 0 ? window.size : 0);
        ran = bound ? upsert->run() : Result<int>(make_error(bound.error()));
    }
    if (!ran) return make_error(ran.error().reworded(
            fmt::format("Failed to update folder state in cache: {}", ran.error())));
    return {};
}

// The state is compared inside the query, so an unknown folder, a changed counter and a missing
// window all give no row and the same empty answer. Take a state saved with UIDNEXT 120, 50
// messages and a window of 15 from UID 101. Asking with 121 and 50 finds nothing; asking with 120
// and 50 finds the window if 15 rows are left, and nothing if only 14 are.
Result<std::optional<CachedWindow>> cached_window(CacheDb& db, std::string_view folder, uint32_t uidnext,
                                                  uint32_t exists) {
    // The window's rows were exactly the folder's messages from its lowest UID up when it was
    // saved, and the folder holds the same messages since: a row can only have gone from it, so
    // the window is whole while its rows still count its size.
    auto query = db.prepare(
        "SELECT f.window_lowest_uid, f.window_size, (SELECT COUNT(*) FROM emails e WHERE e.folder_name = "
        "f.folder_name AND e.uid >= f.window_lowest_uid AND e.uid < f.uidnext)\n"
        "FROM folders f WHERE f.folder_name = ?1 AND f.uidnext = ?2 AND f.total_messages = ?3 AND "
        "f.window_lowest_uid != 0");
    if (!query) return make_error(query.error());
    if (auto bound = query->bind(folder, uidnext, exists); !bound) return make_error(bound.error());
    auto row = query->step();
    if (!row) return make_error(row.error());
    // UIDNEXT 0 means none known, and two unknown values would compare equal in the query, so 0
    // never yields a window.
    if (!*row || uidnext == 0) return std::optional<CachedWindow>();
    auto lowest = query->column_u32(0);
    auto size = query->column_u32(1);
    auto rows = query->column_u32(2);
    if (!lowest || !size || !rows) return make_error(!lowest ? lowest.error() : !size ? size.error() : rows.error());
    // The count stops below the saved UIDNEXT, so rows of later mail cannot make up for a row
    // missing from the window.
    if (*rows < *size) return std::optional<CachedWindow>();
    return std::optional<CachedWindow>(CachedWindow{*lowest, *size});
}

Status record_folder_uidvalidity(CacheDb& db, std::string_view folder, uint32_t uidvalidity, uint32_t total_messages) {
    // An existing row keeps its window columns, but UIDNEXT 0 puts that window out of reach of
    // cached_window until save_folder_state writes both anew. mark_generation goes up on every
    // call that meets an existing row, even when UIDVALIDITY is unchanged.
    auto upsert = db.prepare(
        "INSERT INTO folders (folder_name, uidvalidity, total_messages) VALUES (?1, ?2, ?3)\n"
        "ON CONFLICT(folder_name) DO UPDATE SET uidvalidity = excluded.uidvalidity, uidnext = 0, modseq = 0,\n"
        "total_messages = excluded.total_messages, mark_generation = mark_generation + 1");
    Result<int> ran = upsert ? Result<int>(0) : Result<int>(make_error(upsert.error()));
    if (upsert) {
        auto bound = upsert->bind(folder, uidvalidity, total_messages);
        ran = bound ? upsert->run() : Result<int>(make_error(bound.error()));
    }
    if (!ran) return make_error(ran.error().reworded(
            fmt::format("Failed to update folder state in cache: {}", ran.error())));
    return {};
}

Status save_folder_name(CacheDb& db, const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        // DO NOTHING makes a repeated name harmless and protects the counters of a folder already
        // synced; a new name starts with zeros, which read as never synchronised.
        auto insert = db.prepare(
            "INSERT INTO folders (folder_name, uidvalidity, uidnext, total_messages, unread_messages, "
            "last_synced_timestamp)\n"
            "VALUES (?1, 0, 0, 0, 0, 0)\n"
            "ON CONFLICT(folder_name) DO NOTHING");
        Result<int> ran = insert ? Result<int>(0) : Result<int>(make_error(insert.error()));
        if (insert) {
            auto bound = insert->bind(folder);
            ran = bound ? insert->run() : Result<int>(make_error(bound.error()));
        }
        if (!ran) return make_error(ran.error().reworded(
                fmt::format("Failed to save folder name {}: {}", folder, ran.error())));
    }
    return {};
}

namespace {

// Runs one statement with one bound name.
Status run_on_name(CacheDb& db, const char* sql, std::string_view name, std::string_view what) {
    auto statement = db.prepare(sql);
    Result<int> ran = statement ? Result<int>(0) : Result<int>(make_error(statement.error()));
    if (statement) {
        auto bound = statement->bind(name);
        ran = bound ? statement->run() : Result<int>(make_error(bound.error()));
    }
    // `what` is a verb phrase completed by the name: "forget folder" with the name Old reads
    // "Failed to forget folder Old: ...".
    if (!ran) return make_error(ran.error().reworded(fmt::format("Failed to {} {}: {}", what, name, ran.error())));
    return {};
}

}  // namespace

Status save_folder_listing(CacheDb& db, std::string_view key, const imap::FolderListing& listing,
                           const std::function<void()>& before_removing) {
    // Without this return, every cached folder except INBOX would count as gone from the server
    // and be removed.
    if (listing.entries.empty()) return {};
    // This snapshot is taken before the transaction and also drives the removals, so a folder
    // added by another writer in between is not in it and stays.
    auto cached = list_cached_folder_names(db);
    if (!cached) return make_error(cached.error());
    const std::vector<std::string> listed = listing.names();
    // INBOX is kept even if the listing lacks that exact spelling. Other names are compared byte
    // for byte, so a folder whose name changed only in case is removed under the old name and
    // added under the new one.
    const auto left_server = [&listed](const std::string& name) {
        return name != "INBOX" && std::find(listed.begin(), listed.end(), name) == listed.end();
    };
    // Before the write lock is taken: the wait holds no other writer up.
    if (before_removing && std::any_of(cached->begin(), cached->end(), left_server)) before_removing();
    // The rows written from here on depend on the commit at the very end; each early return leaves
    // without reaching it.
    auto transaction = Transaction::begin(db);
    if (!transaction) return make_error(transaction.error());
    for (const auto& name : *cached) {
        if (!left_server(name)) continue;
        if (auto emptied = invalidate_cached_folder(db, key, name); !emptied) return emptied;
        if (auto gone = run_on_name(db, "DELETE FROM folders WHERE folder_name = ?1", name, "forget folder"); !gone)
            return gone;
        if (auto gone = run_on_name(db, "DELETE FROM folder_marks WHERE folder_name = ?1", name, "forget folder"); !gone)
            return gone;
    }
    // load_folder_marks goes through the cached names and ignores a mark whose name is not among
    // them, so the names are saved along with the marks.
    if (auto saved = save_folder_name(db, listed); !saved) return saved;
    for (const auto& entry : listing.entries) {
        // A folder listed only as the parent of others keeps that mark here instead of a role:
        // no role's folder can be one.
        const bool parent_only = imap::lists_parent_only(entry.attributes);
        auto role = imap::special_use_role(entry.attributes);
        if (!role && !parent_only) {
            if (auto gone = run_on_name(db, "DELETE FROM folder_marks WHERE folder_name = ?1", entry.name,
                                        "save folder name");
                !gone)
                return gone;
            continue;
        }
        auto statement = db.prepare("INSERT INTO folder_marks (folder_name, special_use) VALUES (?1, ?2)\n"
                                    "ON CONFLICT(folder_name) DO UPDATE SET special_use = excluded.special_use");
        Result<int> ran = statement ? Result<int>(0) : Result<int>(make_error(statement.error()));
        if (statement) {
            // The parent-only mark wins when an entry has both. *role is read only when
            // parent_only is false, and then it is set, because entries with neither were skipped
            // above.
            auto bound = statement->bind(entry.name, parent_only ? std::string(kParentOnlyMark)
                                                                 : std::string(imap::special_use_attribute(*role)));
            ran = bound ? statement->run() : Result<int>(make_error(bound.error()));
        }
        if (!ran) return make_error(ran.error().reworded(
                fmt::format("Failed to save folder name {}: {}", entry.name, ran.error())));
    }
    // The mark that a whole listing was recorded; the names of the cache are then the server's.
    if (auto marked = db.exec("INSERT INTO namespaces (kind, prefix) VALUES ('listing', '') ON CONFLICT(kind) DO NOTHING");
        !marked)
        return make_error(marked.error().reworded(fmt::format("Failed to save the folder listing: {}", marked.error())));
    // A listing without a personal namespace leaves the row of an earlier listing in place.
    if (listing.personal) {
        auto upsert = db.prepare(
            "INSERT INTO namespaces (kind, prefix, delimiter) VALUES ('personal', ?1, ?2)\n"
            "ON CONFLICT(kind) DO UPDATE SET prefix = excluded.prefix, delimiter = excluded.delimiter");
        Result<int> ran = upsert ? Result<int>(0) : Result<int>(make_error(upsert.error()));
        if (upsert) {
            auto bound = upsert->bind(listing.personal->prefix, listing.personal->delimiter);
            ran = bound ? upsert->run() : Result<int>(make_error(bound.error()));
        }
        if (!ran) return make_error(ran.error().reworded(
                fmt::format("Failed to save the personal namespace: {}", ran.error())));
    }
    return (*transaction)->commit();
}

Result<bool> folder_listing_recorded(CacheDb& db) {
    auto query = db.prepare("SELECT 1 FROM namespaces WHERE kind = 'listing'");
    if (!query) return make_error(query.error());
    auto row = query->step();
    if (!row) return make_error(row.error());
    // The presence of the row is the whole answer; its prefix is not read.
    return *row;
}

std::optional<imap::FolderRole> CachedFolderMarks::role_of(std::string_view folder) const {
    // Looks only at the folders already loaded, so marks saved later show up after another
    // load_folder_marks.
    return imap::role_among(folders, folder);
}

bool CachedFolderMarks::trash_or_spam(std::string_view folder) const {
    auto role = role_of(folder);
    // A folder without a role gives an empty optional, which equals neither value, so the answer
    // is false.
    return role == imap::FolderRole::Trash || role == imap::FolderRole::Junk;
}

Result<CachedFolderMarks> load_folder_marks(CacheDb& db) {
    CachedFolderMarks marks;
    std::vector<std::pair<std::string, imap::FolderRole>> marked;
    std::vector<std::string> parents_only;
    auto roles = db.prepare("SELECT folder_name, special_use FROM folder_marks");
    if (!roles) return make_error(roles.error());
    for (;;) {
        auto row = roles->step();
        if (!row) return make_error(row.error());
        if (!*row) break;
        auto name = roles->column_text(0);
        auto attribute = roles->column_text(1);
        if (!name || !attribute) return make_error(!name ? name.error() : attribute.error());
        // Turns the stored attribute text back into a role. Text that is neither a role nor the
        // parent-only mark is dropped, and the folder then counts as unmarked and selectable.
        if (auto role = imap::special_use_role(*attribute)) marked.emplace_back(std::move(*name), *role);
        else if (*attribute == kParentOnlyMark) parents_only.push_back(std::move(*name));
    }
    auto prefix = db.prepare("SELECT prefix FROM namespaces WHERE kind = 'personal'");
    if (!prefix) return make_error(prefix.error());
    auto row = prefix->step();
    if (!row) return make_error(row.error());
    // No row leaves personal_prefix unset, which stays distinct from a namespace whose prefix is
    // the empty string.
    if (*row) {
        auto text = prefix->column_text(0);
        if (!text) return make_error(text.error());
        marks.personal_prefix = std::move(*text);
    }
    auto names = list_cached_folder_names(db);
    if (!names) return make_error(names.error());
    for (auto& name : *names) {
        // Both lookups compare against name, so they must come before it is moved into the new
        // entry.
        auto mark = std::find_if(marked.begin(), marked.end(), [&](const auto& m) { return m.first == name; });
        const bool selectable = std::find(parents_only.begin(), parents_only.end(), name) == parents_only.end();
        marks.folders.push_back(
            {std::move(name), mark == marked.end() ? std::nullopt : std::optional(mark->second), selectable});
    }
    // Runs once the list is complete, because roles are given across all folders together and not
    // one by one.
    imap::assign_folder_roles(marks.folders, marks.personal_prefix);
    return marks;
}

}  // namespace qel::cache
