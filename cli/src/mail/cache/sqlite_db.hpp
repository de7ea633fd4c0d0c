#pragma once
// One open SQLite connection of an account's cache, with its cache of prepared statements.
// A statement borrowed from the cache is reset and its bindings cleared when the borrower drops
// it, so the next user always starts clean. A cached statement is lent to one borrower at a
// time: borrowing the same SQL while it is out (a query run inside the loop over another's rows)
// prepares a separate statement, which is finalized when dropped, so neither cursor moves the
// other. Column reads check the stored type and range: a
// NULL, a text or an out-of-range number where a number is expected is an error of the row.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "base/result.hpp"

namespace qel::cache {

class Statement {
public:
    // `lent` is the cache's flag for a cached statement (cleared when this borrow ends); null for
    // a statement this object owns and finalizes.
    Statement(sqlite3_stmt* stmt, sqlite3* db, bool* lent) : stmt_(stmt), db_(db), lent_(lent) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept : stmt_(other.stmt_), db_(other.db_), lent_(other.lent_) {
        other.stmt_ = nullptr;
    }
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    // Binds parameters ?1, ?2, ... in order. Accepts integers, bool (1/0), text and optional
    // text (none binds NULL).
    template <class... Args>
    Status bind(const Args&... args) {
        int index = 1;
        Status status;
        ((status.ok() ? (status = bind_one(index++, args), 0) : 0), ...);
        return status;
    }

    // Advances one row: true when a row is ready, false when done.
    Result<bool> step();
    // Runs to the end and returns the number of rows the statement changed.
    Result<int> run();

    Result<uint32_t> column_u32(int column) const;
    Result<int64_t> column_i64(int column) const;
    Result<int32_t> column_i32(int column) const;
    Result<std::string> column_text(int column) const;
    Result<std::optional<std::string>> column_optional_text(int column) const;

    sqlite3_stmt* raw() const { return stmt_; }

private:
    Status bind_int(int index, int64_t value);
    Status bind_text(int index, std::string_view value);
    Status bind_null(int index);

    template <class T>
    Status bind_one(int index, const T& value) {
        if constexpr (std::is_same_v<T, bool>) {
            return bind_int(index, value ? 1 : 0);
        } else if constexpr (std::is_integral_v<T>) {
            return bind_int(index, static_cast<int64_t>(value));
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            return value ? bind_text(index, *value) : bind_null(index);
        } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return bind_null(index);
        } else {
            return bind_text(index, std::string_view(value));
        }
    }

    Error type_error(int column) const;
    Result<int64_t> integer_in(int column, int64_t low, int64_t high) const;

    sqlite3_stmt* stmt_;
    sqlite3* db_;
    bool* lent_;
};

// How long a connection to the cache waits for another connection's write lock: 5000 ms, or
// QEL_CACHE_BUSY_TIMEOUT_MS when it is a whole number of milliseconds from 1 to a day.
constexpr int kBusyTimeoutMs = 5000;
int busy_timeout_ms();

class CacheDb {
public:
    CacheDb(sqlite3* db, std::filesystem::path path, std::string fallback_reason);
    CacheDb(const CacheDb&) = delete;
    CacheDb& operator=(const CacheDb&) = delete;
    CacheDb(CacheDb&& other) noexcept;
    CacheDb& operator=(CacheDb&&) = delete;
    ~CacheDb();

    // A statement from this connection's cache, prepared on first use of its text; a fresh one
    // when the cached statement for that text is still borrowed.
    Result<Statement> prepare(const std::string& sql);
    // Runs a batch of statements directly (schema, PRAGMAs, BEGIN/COMMIT/ROLLBACK).
    Status exec(const char* sql);
    std::string last_error() const;
    // Hands the pages of the page cache that no transaction holds back to the allocator: a sync
    // of many folders then keeps one folder's pages at a time, not every folder's.
    void release_memory();

    // True when the disk database could not be used and this connection works on a throwaway
    // in-memory database; nothing written to it survives. `fallback_reason` says why.
    bool in_memory() const { return path_.empty(); }
    const std::string& fallback_reason() const { return fallback_reason_; }
    // The database file; empty for the in-memory database.
    const std::filesystem::path& path() const { return path_; }
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_;
    std::filesystem::path path_;
    std::string fallback_reason_;
    struct CachedStatement {
        sqlite3_stmt* stmt = nullptr;
        bool lent = false;  // a Statement holds it now
    };
    // Node-based: a `lent` flag keeps its address while other entries are added.
    std::unordered_map<std::string, CachedStatement> statements_;
};

// What a command says when the cache database cannot be read: the file, SQLite's reason and how
// to get a working cache back (the server still holds every message).
std::string unreadable_cache_text(const std::filesystem::path& path, std::string_view reason);
// The same for a cache that cannot be used for another reason (no permission, a path that is not
// a directory): the file and the system's reason, without the rebuild advice, which would not help.
std::string unusable_cache_text(const std::filesystem::path& path, std::string_view reason);

// Where the room can come from when the disk under the cache is full.
std::string disk_full_advice();
// "the disk holding the mail cache is full (<reason>). <advice>"
std::string disk_full_text(std::string_view reason);

// The error of a failed call on `db`: SQLite's message, or, when the database file is damaged or
// is not a database at all, unreadable_cache_text for it. A corrupt cache is thus named as such
// by every query that runs into it, whichever command ran the query. A write that found the disk
// full (SQLITE_FULL) is of kind DiskFull and says what to do (disk_full_text). (A write past a
// quota or the file size limit is an I/O error to SQLite, which does not keep the system's error
// number to tell it apart.)
ErrorText sqlite_failure_text(sqlite3* db);

// True when the last failed call on `db` found the file damaged or not a database.
bool database_unreadable(sqlite3* db);

// Replaces SQLite's ASCII-only LOWER() on this connection with full Unicode lower-casing, so
// that filters lower-cased in C++ match stored text in any script. Text that is not valid UTF-8
// is lower-cased in its ASCII letters only.
void register_unicode_lower(sqlite3* db);

// A write transaction (BEGIN IMMEDIATE) that rolls back unless committed. Begun inside another
// transaction it is a savepoint of it: its commit keeps its writes for the outer commit, and
// without a commit only its own writes are undone.
class Transaction {
public:
    static Result<std::unique_ptr<Transaction>> begin(CacheDb& db);
    // For a reader that would also write: the transaction when the write lock is free within
    // `wait`, none (nullptr) when another connection (a running sync) holds it.
    static Result<std::unique_ptr<Transaction>> begin_if_free(CacheDb& db, std::chrono::milliseconds wait);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    // Commits; a failed commit rolls back and returns SQLite's message.
    Status commit();

    explicit Transaction(CacheDb& db, bool nested = false) : db_(db), nested_(nested) {}

private:
    CacheDb& db_;
    bool nested_ = false;
    bool open_ = true;
};

}  // namespace qel::cache
