#include "mail/cache/folder_state.hpp"

#include <fmt/format.h>

namespace qel::cache {
namespace {

constexpr const char* kColumns =
    "SELECT folder_name, uidvalidity, uidnext, total_messages, unread_messages, last_synced_timestamp\n";

Result<FolderState> read_state(const Statement& row) {
    FolderState state;
    auto name = row.column_text(0);
    if (!name) return make_error(name.error());
    state.folder_name = std::move(*name);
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
        auto state = read_state(*query);
        if (!state) return make_error(state.error());
        states.push_back(std::move(*state));
    }
    return states;
}

Status save_folder_state(CacheDb& db, std::string_view folder, uint32_t uidvalidity, uint32_t uidnext,
                         uint32_t total_messages, uint32_t unread_messages, int64_t last_synced_timestamp) {
    auto upsert = db.prepare(
        "INSERT INTO folders (folder_name, uidvalidity, uidnext, total_messages, unread_messages, "
        "last_synced_timestamp)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
        "ON CONFLICT(folder_name) DO UPDATE SET\n"
        "uidvalidity = excluded.uidvalidity,\n"
        "uidnext = excluded.uidnext,\n"
        "total_messages = excluded.total_messages,\n"
        "unread_messages = excluded.unread_messages,\n"
        "last_synced_timestamp = excluded.last_synced_timestamp");
    Result<int> ran = upsert ? Result<int>(0) : Result<int>(make_error(upsert.error()));
    if (upsert) {
        auto bound = upsert->bind(folder, uidvalidity, uidnext, total_messages, unread_messages, last_synced_timestamp);
        ran = bound ? upsert->run() : Result<int>(make_error(bound.error()));
    }
    if (!ran) return make_error(ran.error().reworded(
            fmt::format("Failed to update folder state in cache: {}", ran.error())));
    return {};
}

Status record_folder_uidvalidity(CacheDb& db, std::string_view folder, uint32_t uidvalidity, uint32_t total_messages) {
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

Status save_folder_listing(CacheDb& db, const imap::FolderListing& listing) {
    if (auto saved = save_folder_name(db, listing.names()); !saved) return saved;
    for (const auto& entry : listing.entries) {
        auto role = imap::special_use_role(entry.attributes);
        auto statement = db.prepare(role ? "INSERT INTO folder_marks (folder_name, special_use) VALUES (?1, ?2)\n"
                                           "ON CONFLICT(folder_name) DO UPDATE SET special_use = excluded.special_use"
                                         : "DELETE FROM folder_marks WHERE folder_name = ?1");
        Result<int> ran = statement ? Result<int>(0) : Result<int>(make_error(statement.error()));
        if (statement) {
            auto bound = role ? statement->bind(entry.name, std::string(imap::special_use_attribute(*role)))
                              : statement->bind(entry.name);
            ran = bound ? statement->run() : Result<int>(make_error(bound.error()));
        }
        if (!ran) return make_error(ran.error().reworded(
                fmt::format("Failed to save folder name {}: {}", entry.name, ran.error())));
    }
    // The mark that a whole listing was recorded; the names of the cache are then the server's.
    if (auto marked = db.exec("INSERT INTO namespaces (kind, prefix) VALUES ('listing', '') ON CONFLICT(kind) DO NOTHING");
        !marked)
        return make_error(marked.error().reworded(fmt::format("Failed to save the folder listing: {}", marked.error())));
    if (!listing.personal) return {};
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
    return {};
}

Result<bool> folder_listing_recorded(CacheDb& db) {
    auto query = db.prepare("SELECT 1 FROM namespaces WHERE kind = 'listing'");
    if (!query) return make_error(query.error());
    auto row = query->step();
    if (!row) return make_error(row.error());
    return *row;
}

std::optional<imap::FolderRole> CachedFolderMarks::role_of(std::string_view folder) const {
    for (const auto& marked : folders)
        if (marked.name == folder) return marked.role;
    return std::nullopt;
}

bool CachedFolderMarks::trash_or_spam(std::string_view folder) const {
    auto role = role_of(folder);
    if (!role) role = imap::role_by_name(folder, personal_prefix);
    return role == imap::FolderRole::Trash || role == imap::FolderRole::Junk;
}

std::vector<imap::MarkedFolder> CachedFolderMarks::mark(const std::vector<std::string>& names) const {
    std::vector<imap::MarkedFolder> out;
    out.reserve(names.size());
    for (const auto& name : names) out.push_back({name, role_of(name)});
    return out;
}

Result<CachedFolderMarks> load_folder_marks(CacheDb& db) {
    CachedFolderMarks marks;
    auto roles = db.prepare("SELECT folder_name, special_use FROM folder_marks");
    if (!roles) return make_error(roles.error());
    for (;;) {
        auto row = roles->step();
        if (!row) return make_error(row.error());
        if (!*row) break;
        auto name = roles->column_text(0);
        auto attribute = roles->column_text(1);
        if (!name || !attribute) return make_error(!name ? name.error() : attribute.error());
        if (auto role = imap::special_use_role(*attribute)) marks.folders.push_back({std::move(*name), role});
    }
    auto prefix = db.prepare("SELECT prefix FROM namespaces WHERE kind = 'personal'");
    if (!prefix) return make_error(prefix.error());
    auto row = prefix->step();
    if (!row) return make_error(row.error());
    if (*row) {
        auto text = prefix->column_text(0);
        if (!text) return make_error(text.error());
        marks.personal_prefix = std::move(*text);
    }
    return marks;
}

}  // namespace qel::cache
