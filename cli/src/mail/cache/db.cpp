#include "mail/cache/db.hpp"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/errno_text.hpp"
#include "base/file_write.hpp"
#include "base/unique_fd.hpp"
#include "mail/cache/body_dir_upgrade.hpp"
#include "mail/cache/body_files.hpp"
#include "mail/cache/thread_header_scan.hpp"
#include "mail/cache/paths.hpp"
#include "mail/cache/wal_checkpoint.hpp"
#include "platform/debug_log.hpp"

namespace qel::cache {
namespace {

constexpr const char* kTablesAndFirstIndexes = R"sql(
CREATE TABLE IF NOT EXISTS folders (
    folder_name TEXT PRIMARY KEY,
    uidvalidity INTEGER NOT NULL DEFAULT 0,
    uidnext INTEGER NOT NULL DEFAULT 0,
    total_messages INTEGER NOT NULL DEFAULT 0,
    unread_messages INTEGER NOT NULL DEFAULT 0,
    last_synced_timestamp INTEGER NOT NULL DEFAULT 0,
    modseq INTEGER NOT NULL DEFAULT 0,
    modseq_uidnext INTEGER NOT NULL DEFAULT 0,
    modseq_exists INTEGER NOT NULL DEFAULT 0,
    modseq_lowest_uid INTEGER NOT NULL DEFAULT 0,
    modseq_window INTEGER NOT NULL DEFAULT 0,
    mark_generation INTEGER NOT NULL DEFAULT 0,
    window_lowest_uid INTEGER NOT NULL DEFAULT 0,
    window_size INTEGER NOT NULL DEFAULT 0,
    modseq_bodies INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS emails (
    folder_name TEXT NOT NULL,
    uid INTEGER NOT NULL,
    subject TEXT NOT NULL,
    sender TEXT NOT NULL,
    sender_email TEXT NOT NULL,
    date_timestamp INTEGER NOT NULL,
    read INTEGER NOT NULL DEFAULT 0,
    starred INTEGER NOT NULL DEFAULT 0,
    has_body INTEGER NOT NULL DEFAULT 0,
    list_unsubscribe TEXT DEFAULT NULL,
    to_recipients TEXT DEFAULT NULL,
    cc_recipients TEXT DEFAULT NULL,
    message_id TEXT DEFAULT NULL,
    in_reply_to TEXT DEFAULT NULL,
    references_header TEXT DEFAULT NULL,
    thread_id TEXT DEFAULT NULL,
    PRIMARY KEY (folder_name, uid)
);
CREATE INDEX IF NOT EXISTS idx_emails_folder_date ON emails(folder_name, date_timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_emails_folder_uid ON emails(folder_name, uid DESC, read, starred, has_body);
CREATE INDEX IF NOT EXISTS idx_emails_folder_unread ON emails(folder_name, read, date_timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_emails_sender_email ON emails(folder_name, sender_email);
)sql";

constexpr const char* kLaterIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_emails_to_recipients ON emails(folder_name, to_recipients);
CREATE INDEX IF NOT EXISTS idx_emails_cc_recipients ON emails(folder_name, cc_recipients);
CREATE INDEX IF NOT EXISTS idx_emails_thread_id ON emails(thread_id, date_timestamp ASC);
CREATE INDEX IF NOT EXISTS idx_emails_message_id ON emails(message_id);
)sql";

// The folder-and-UID index also holds the flags and the body mark, so that a re-sync reads a
// folder's state from the index alone. Caches made before it had only the two key columns.
constexpr const char* kFolderUidIndexColumn = "has_body";
constexpr const char* kRebuildFolderUidIndex = R"sql(
BEGIN IMMEDIATE;
DROP INDEX IF EXISTS idx_emails_folder_uid;
CREATE INDEX idx_emails_folder_uid ON emails(folder_name, uid DESC, read, starred, has_body);
COMMIT;
)sql";

// Stored in the database header once the schema above is complete, so that later opens skip
// the statements that create and upgrade it. Raise it with every change to the schema, and with
// every change to what a saved window or change mark stands for: a cache last opened by another
// version (an older one that kept no window, or kept it by other rules) has them dropped.
constexpr int kSchemaVersion = 5;

// What the last folder listing said beyond the names: the special-use role the server marks a
// folder with, and the personal namespace of the server.
constexpr const char* kListingTables = R"sql(
CREATE TABLE IF NOT EXISTS folder_marks (
    folder_name TEXT PRIMARY KEY,
    special_use TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS namespaces (
    kind TEXT PRIMARY KEY,
    prefix TEXT NOT NULL,
    delimiter TEXT DEFAULT NULL
);
)sql";

// Columns added since the first schema, in the order they are added.
constexpr std::pair<const char*, const char*> kAddedFolderColumns[] = {
    {"modseq", "ALTER TABLE folders ADD COLUMN modseq INTEGER NOT NULL DEFAULT 0"},
    {"modseq_uidnext", "ALTER TABLE folders ADD COLUMN modseq_uidnext INTEGER NOT NULL DEFAULT 0"},
    {"modseq_exists", "ALTER TABLE folders ADD COLUMN modseq_exists INTEGER NOT NULL DEFAULT 0"},
    {"modseq_lowest_uid", "ALTER TABLE folders ADD COLUMN modseq_lowest_uid INTEGER NOT NULL DEFAULT 0"},
    {"modseq_window", "ALTER TABLE folders ADD COLUMN modseq_window INTEGER NOT NULL DEFAULT 0"},
    {"mark_generation", "ALTER TABLE folders ADD COLUMN mark_generation INTEGER NOT NULL DEFAULT 0"},
    {"window_lowest_uid", "ALTER TABLE folders ADD COLUMN window_lowest_uid INTEGER NOT NULL DEFAULT 0"},
    {"window_size", "ALTER TABLE folders ADD COLUMN window_size INTEGER NOT NULL DEFAULT 0"},
    {"modseq_bodies", "ALTER TABLE folders ADD COLUMN modseq_bodies INTEGER NOT NULL DEFAULT 0"},
};
constexpr std::pair<const char*, const char*> kAddedColumns[] = {
    {"list_unsubscribe", "ALTER TABLE emails ADD COLUMN list_unsubscribe TEXT DEFAULT NULL"},
    {"to_recipients", "ALTER TABLE emails ADD COLUMN to_recipients TEXT DEFAULT NULL"},
    {"cc_recipients", "ALTER TABLE emails ADD COLUMN cc_recipients TEXT DEFAULT NULL"},
    {"message_id", "ALTER TABLE emails ADD COLUMN message_id TEXT DEFAULT NULL"},
    {"in_reply_to", "ALTER TABLE emails ADD COLUMN in_reply_to TEXT DEFAULT NULL"},
    {"references_header", "ALTER TABLE emails ADD COLUMN references_header TEXT DEFAULT NULL"},
    {"thread_id", "ALTER TABLE emails ADD COLUMN thread_id TEXT DEFAULT NULL"},
};

// Threading headers filled from body files per write transaction.
constexpr size_t kBackfillCommitRows = 200;

// Not a real domain: the .invalid top-level domain is reserved (RFC 2606).
constexpr const char* kSynthesizedDomain = "local.qel.invalid";

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// SQLite keeps memory statistics behind a global mutex taken by every allocation; nothing here
// reads them. A statement inside a transaction keeps the pages it changes in a statement journal,
// which by default moves to a temporary file past 64 KiB and stays one for the connection: a
// header upsert that splits a few index pages crosses that, and every later row of the sync then
// writes its journal to disk. Up to 4 MiB it stays in memory; a larger statement (a folder's
// rows deleted at once) still spills. The settings are accepted only before SQLite's first use
// (later calls change nothing).
void configure_sqlite_once() {
    static const bool configured = [] {
        (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        (void)sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, 4 << 20);
        return true;
    }();
    (void)configured;
}

void log_db(const std::string& message) {
    if (platform::debug_log_enabled()) platform::debug_log("cache:db", message);
}

// The schema version stored in the database header (0 for a new file or an older cache).
Result<int> schema_version(CacheDb& db) {
    auto query = db.prepare("PRAGMA user_version");
    if (!query) return make_error(query.error());
    auto row = query->step();
    if (!row) return make_error(row.error());
    if (!*row) return 0;
    return query->column_i32(0);
}

// The CREATE statement of the named index; empty when there is none.
Result<std::string> index_definition(CacheDb& db, std::string_view name) {
    auto query = db.prepare("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1");
    if (!query) return make_error(query.error());
    if (auto bound = query->bind(name); !bound) return make_error(bound.error());
    auto row = query->step();
    if (!row) return make_error(row.error());
    if (!*row) return std::string{};
    auto sql = query->column_text(0);
    if (!sql) return make_error(sql.error());
    return std::move(*sql);
}

// The column names of a table of the cache.
Result<std::vector<std::string>> table_columns(CacheDb& db, std::string_view table) {
    auto info = db.prepare(fmt::format("PRAGMA table_info({})", table));
    if (!info) return make_error(info.error());
    std::vector<std::string> columns;
    for (;;) {
        auto row = info->step();
        if (!row) return make_error(row.error());
        if (!*row) break;
        if (auto name = info->column_text(1)) columns.push_back(std::move(*name));
    }
    return columns;
}

// Makes sure cache.db exists and is private before SQLite opens it; SQLite gives its WAL and
// shared-memory files the database file's permissions.
Status prepare_private_file(const std::filesystem::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return make_error(base::errno_text(errno));
    (void)::fchmod(fd.get(), 0600);
    return {};
}

// Why the disk database could not be used: `text` for the log and for commands that write,
// `unreadable` for commands that answer from the cache alone.
struct DiskOpenFailure {
    std::string text;
    std::string unreadable;
};

Result<CacheDb, DiskOpenFailure> open_on_disk(std::string_view key) {
    auto dir = account_cache_dir(key);
    if (auto made = base::create_private_directories(dir); !made) {
        const std::string reason = base::errno_text(made.error());
        std::string text = fmt::format("Failed to create cache directory {}: {}", dir.string(), reason);
        return DiskOpenFailure{text, text};
    }
    // An absolute path, so that a cache root spelled like "file:..." is never read as a URI.
    std::error_code ec;
    auto path = std::filesystem::absolute(dir / "cache.db", ec);
    if (ec) path = std::filesystem::current_path(ec) / dir / "cache.db";
    if (auto prepared = prepare_private_file(path); !prepared)
        return DiskOpenFailure{fmt::format("Failed to open SQLite database at {}: {}", path.string(), prepared.error()),
                               unusable_cache_text(path, prepared.error())};

    remove_orphaned_log(path);
    configure_sqlite_once();
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path.c_str(), &handle, kOpenFlags, nullptr) != SQLITE_OK) {
        std::string error = handle != nullptr ? sqlite3_errmsg(handle) : "out of memory";
        sqlite3_close_v2(handle);
        return DiskOpenFailure{fmt::format("Failed to open SQLite database at {}: {}", path.string(), error),
                               unusable_cache_text(path, error)};
    }
    // Wait for other processes from the first statement on.
    sqlite3_busy_timeout(handle, busy_timeout_ms());
    // The log stays when the connection closes; the next sync copies it (wal_checkpoint.hpp).
    (void)sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    register_unicode_lower(handle);
    CacheDb db(handle, path, "");
    // A damaged file is named as that, with SQLite's own reason; any other failure keeps the step.
    auto failure = [&](std::string text) {
        if (database_unreadable(handle)) {
            std::string unreadable = unreadable_cache_text(path, sqlite3_errmsg(handle));
            return DiskOpenFailure{unreadable, unreadable};
        }
        return DiskOpenFailure{text, unusable_cache_text(path, text)};
    };
    // A sync's write transaction that reconciles flags scattered over a large folder dirties
    // thousands of pages; with SQLite's default 2 MiB page cache each further page read first
    // spills a dirty one to the WAL, and most are written several times. Up to 16 MiB they stay
    // in memory until the commit writes each once.
    // Such a commit is also past SQLite's default checkpoint threshold (1,000 pages): it would copy
    // its pages into the database file at once, with two flushes. Up to 8,192 pages (32 MiB) a
    // run's commits stay in the log until the next sync copies them while it waits for the server;
    // what a commit promises is the same either way.
    if (auto pragmas = db.exec("PRAGMA synchronous = NORMAL;\n"
                               "PRAGMA journal_mode = WAL;\n"
                               "PRAGMA cache_size = -16384;\n"
                               "PRAGMA wal_autocheckpoint = 8192;\n"
                               "PRAGMA foreign_keys = ON;");
        !pragmas)
        return failure(fmt::format("Failed to configure SQLite pragmas: {}", pragmas.error()));
    auto version = schema_version(db);
    if (!version) return failure(version.error());
    if (*version != kSchemaVersion) {
        if (auto schema = create_cache_schema(db); !schema) return failure(schema.error());
    }
    (void)backfill_thread_headers(db, key);
    log_db(fmt::format("connected to SQLite database at {} for account '{}'", path.string(), key));
    return db;
}

Result<CacheDb> open_in_memory(std::string_view key, std::string reason) {
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(":memory:", &handle, kOpenFlags, nullptr) != SQLITE_OK) {
        std::string error = handle != nullptr ? sqlite3_errmsg(handle) : "out of memory";
        sqlite3_close_v2(handle);
        return make_error(fmt::format("Failed to create in-memory SQLite cache: {}", error));
    }
    register_unicode_lower(handle);
    CacheDb db(handle, {}, std::move(reason));
    if (auto pragmas = db.exec("PRAGMA synchronous = OFF;\nPRAGMA foreign_keys = ON;"); !pragmas)
        return make_error(pragmas.error().reworded(
                fmt::format("Failed to configure in-memory SQLite pragmas: {}", pragmas.error())));
    if (auto schema = create_cache_schema(db); !schema) return make_error(schema.error());
    (void)backfill_thread_headers(db, key);
    log_db(fmt::format("connected to in-memory SQLite cache database for account '{}'", key));
    return db;
}

// Moves what the files of the cache need (up to version 3: the body directories of folders
// whose names end like a digest form, see body_dir_upgrade.hpp; a cache of version 3 or later has
// them under their new names already, where a second move would take them from their folders)
// and marks the schema complete,
// in one write transaction: a second process opening the cache meanwhile finds the work done.
// When the lock or a file cannot be had, nothing is marked and the next open tries again.
Status finish_schema_upgrade(CacheDb& db) {
    auto transaction = Transaction::begin(db);
    if (!transaction) {
        log_db(fmt::format("schema upgrade left to a later open: {}", transaction.error()));
        return {};
    }
    auto version = schema_version(db);
    if (!version) return make_error(version.error());
    if (*version == kSchemaVersion) return (*transaction)->commit();
    if (auto moved = *version < 3 ? move_renamed_body_dirs(db) : Status{}; !moved) {
        log_db(fmt::format("schema upgrade left to a later open: {}", moved.error()));
        return {};
    }
    if (auto marked = db.exec(fmt::format("PRAGMA user_version = {};", kSchemaVersion).c_str()); !marked)
        return make_error(marked.error().reworded(
                fmt::format("Failed to initialize SQLite cache tables: {}", marked.error())));
    return (*transaction)->commit();
}

}  // namespace

Status check_sqlite_version(int version_number) {
    if (version_number >= kMinimumSqliteVersion) return {};
    return make_error(fmt::format("SQLite 3.35.0 or newer is required for the mail cache (found {}.{}.{})",
                                  version_number / 1000000, version_number / 1000 % 1000, version_number % 1000));
}

Result<CacheDb> open_account_cache(std::string_view key) {
    if (auto version = check_sqlite_version(sqlite3_libversion_number()); !version) return make_error(version.error());
    auto disk = open_on_disk(key);
    if (disk) return std::move(disk).value();
    log_db(fmt::format("failed to open disk cache db ({}) for account '{}'; falling back to in-memory SQLite store",
                       disk.error().text, key));
    return open_in_memory(key, disk.error().text);
}

Result<CacheDb> open_account_cache_for_reading(std::string_view key) {
    if (auto version = check_sqlite_version(sqlite3_libversion_number()); !version) return make_error(version.error());
    auto disk = open_on_disk(key);
    if (!disk) return make_error(std::move(disk).error().unreadable, ErrorKind::CacheUnreadable);
    return std::move(disk).value();
}

Status create_cache_schema(CacheDb& db) {
    if (auto created = db.exec(kTablesAndFirstIndexes); !created)
        return make_error(created.error().reworded(
                fmt::format("Failed to initialize SQLite cache tables: {}", created.error())));
    if (auto created = db.exec(kListingTables); !created)
        return make_error(created.error().reworded(
                fmt::format("Failed to initialize SQLite cache tables: {}", created.error())));

    auto columns = table_columns(db, "emails");
    if (!columns) return make_error(columns.error());
    auto folder_columns = table_columns(db, "folders");
    if (!folder_columns) return make_error(folder_columns.error());
    auto has_column = [](const std::vector<std::string>& names, std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    // Migration statements may fail when another process ran them first; that is fine, but the
    // schema is then not marked complete, and the next open looks again.
    bool complete = true;
    if (has_column(*columns, "date")) {
        auto drop = db.prepare("ALTER TABLE emails DROP COLUMN date");
        complete = drop && drop->run();
    }
    for (const auto& [name, statement] : kAddedColumns) {
        if (has_column(*columns, name)) continue;
        auto add = db.prepare(statement);
        complete = add && add->run() && complete;
    }
    for (const auto& [name, statement] : kAddedFolderColumns) {
        if (has_column(*folder_columns, name)) continue;
        auto add = db.prepare(statement);
        complete = add && add->run() && complete;
    }
    // Marks made before the cache removed expunged messages from a synced window vouch for rows
    // of messages that may be gone: the first sync after the upgrade reads its windows whole.
    if (!has_column(*folder_columns, "mark_generation")) {
        auto forget = db.prepare("UPDATE folders SET modseq = 0");
        complete = forget && forget->run() && complete;
    }
    // A window or mark saved under another version's rules (or left as it was while a version that
    // keeps none synced the folder) is not trusted: the next sync reads the windows whole.
    {
        auto drop = db.prepare("UPDATE folders SET window_lowest_uid = 0, window_size = 0, modseq = 0, "
                               "mark_generation = mark_generation + 1 WHERE window_size != 0 OR modseq != 0");
        complete = drop && drop->run() && complete;
    }
    if (auto indexed = db.exec(kLaterIndexes); !indexed)
        return make_error(indexed.error().reworded(fmt::format("Failed to create indexes: {}", indexed.error())));
    auto folder_uid_index = index_definition(db, "idx_emails_folder_uid");
    if (!folder_uid_index) return make_error(folder_uid_index.error());
    if (folder_uid_index->find(kFolderUidIndexColumn) == std::string::npos && !db.exec(kRebuildFolderUidIndex)) {
        (void)db.exec("ROLLBACK;");  // the old index stays until the next open
        complete = false;
    }
    if (complete) return finish_schema_upgrade(db);
    return {};
}

std::string synthesized_message_id(uint32_t uid, std::string_view folder) {
    return fmt::format("<synthesized.{}.{}@{}>", uid, folder, kSynthesizedDomain);
}

Result<uint64_t> backfill_thread_headers(CacheDb& db, std::string_view key) {
    {
        auto probe = db.prepare("SELECT 1 FROM emails WHERE message_id IS NULL AND has_body = 1 LIMIT 1");
        if (!probe) return uint64_t{0};
        auto row = probe->step();
        if (!row || !*row) return uint64_t{0};
    }
    std::vector<std::pair<std::string, uint32_t>> pending;
    {
        auto select = db.prepare("SELECT folder_name, uid FROM emails WHERE message_id IS NULL AND has_body = 1");
        if (!select) return make_error(select.error());
        for (;;) {
            auto row = select->step();
            if (!row || !*row) break;
            auto folder = select->column_text(0);
            auto uid = select->column_u32(1);
            if (folder && uid) pending.emplace_back(std::move(*folder), *uid);
        }
    }
    if (pending.empty()) return uint64_t{0};

    const std::string update_sql =
        "UPDATE emails SET message_id = ?1, in_reply_to = ?2, references_header = ?3\n"
        "WHERE folder_name = ?4 AND uid = ?5";
    if (auto prepared = db.prepare(update_sql); !prepared) return make_error(prepared.error());

    ThreadHeaderParser parse = thread_header_parser();
    uint64_t count = 0;
    // Written in short transactions, each only when the write lock is free: a reader opening the
    // cache beside a running sync reads what was committed instead of waiting for the sync, and
    // the rows left are filled at a later open.
    std::unique_ptr<Transaction> held;
    size_t in_transaction = 0;
    for (const auto& [folder, uid] : pending) {
        if (!held) {
            auto begun = Transaction::begin_if_free(db, std::chrono::milliseconds(0));
            if (!begun || !*begun) break;
            held = std::move(*begun);
        }
        std::optional<std::string> message_id, in_reply_to, references;
        if (auto body = read_cached_body(key, folder, uid)) {
            auto fields = parse(*body);
            if (!fields) continue;  // tried again at the next open
            for (const auto& field : *fields) {
                std::string name = base::ascii_lowered(field.name);
                std::string value = std::string(base::trim_ascii_space(field.value));
                if (value.empty()) continue;
                if (name == "message-id") message_id = std::move(value);
                else if (name == "in-reply-to") in_reply_to = std::move(value);
                else if (name == "references") references = std::move(value);
            }
        }
        if (!message_id) message_id = synthesized_message_id(uid, folder);
        auto update = db.prepare(update_sql);
        if (update && update->bind(message_id, in_reply_to, references, folder, uid)) (void)update->run();
        ++count;
        if (++in_transaction >= kBackfillCommitRows) {
            (void)held->commit();
            held.reset();
            in_transaction = 0;
        }
    }
    if (held) (void)held->commit();
    if (count > 0 && platform::debug_log_enabled())
        platform::debug_log("cache:backfill",
                         fmt::format("backfilled threading headers for {} messages for account '{}'", count, key));
    return count;
}

}  // namespace qel::cache
