/*
 * Wraps one SQLite connection: SQL text becomes a lent statement, values are bound, rows are
 * stepped and columns read with checks, and failures come back as error results instead of
 * exceptions. The connection object owns the prepared handles and the `lent` flags; a borrowed
 * statement points at its flag and clears it when dropped, so it must go before the connection
 * does. Error texts are built from the connection's last error code and message, and so have to be
 * read before another call on that connection replaces them. Transactions track their state
 * through SQLite's autocommit flag, which decides between a real BEGIN and a savepoint.
 */
#include "mail/cache/sqlite_db.hpp"

#include <fmt/format.h>

#include <limits>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "base/ascii.hpp"
#include "base/errno_text.hpp"
#include "base/utf8.hpp"
#include "unicode/icu.hpp"
#include "unicode/text.hpp"

namespace qel::cache {

// A moved-from statement has a null handle and leaves the flag alone, so a borrow ends exactly
// once. A null `lent_` means the handle belongs to this object and is finalized here; otherwise it
// stays in the connection's map for the next borrower.
Statement::~Statement() {
    if (stmt_ == nullptr) return;
    if (lent_ == nullptr) {
        sqlite3_finalize(stmt_);
        return;
    }
    // The reset also ends the cursor of a query dropped before its last row, which would otherwise
    // keep its read transaction open. Its return code only repeats the failure of the last step. A
    // reset keeps bound values, hence the separate clearing.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *lent_ = false;
}

Status Statement::bind_int(int index, int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return make_error(sqlite3_errmsg(db_));
    return {};
}

// SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may be a temporary that
// dies before the first step.
Status Statement::bind_text(int index, std::string_view value) {
    if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK)
        return make_error(sqlite3_errmsg(db_));
    return {};
}

Status Statement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return make_error(sqlite3_errmsg(db_));
    return {};
}

// A caller should stop at false: stepping a finished statement again starts it from the beginning.
Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return make_error(sqlite_failure_text(db_));
}

// Rows the statement yields are discarded. SQLite updates the change count only for INSERT, UPDATE
// and DELETE, so after another kind of statement the result is the count of an earlier one.
Result<int> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return make_error(row.error());
        if (!*row) break;
    }
    return sqlite3_changes(db_);
}

static const char* type_name(int type) {
    switch (type) {
        case SQLITE_NULL: return "Null";
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        default: return "Blob";
    }
}

// Shared by the column readers for both a bad index and a wrong type, so the index is checked
// first; only a valid one can be asked for its name and type.
Error Statement::type_error(int column) const {
    if (column < 0 || column >= sqlite3_column_count(stmt_))
        return make_error(fmt::format("Invalid column index: {}", column));
    const char* name = sqlite3_column_name(stmt_, column);
    return make_error(fmt::format("Invalid column type {} at index: {}, name: {}",
                                  type_name(sqlite3_column_type(stmt_, column)), column,
                                  name != nullptr ? name : ""));
}

// The type is tested before the read because SQLite would otherwise convert silently, turning NULL
// or the text "abc" into 0. Both bounds are inclusive: for column_u32, 4294967295 passes while -1
// and 4294967296 are errors.
Result<int64_t> Statement::integer_in(int column, int64_t low, int64_t high) const {
    if (column < 0 || column >= sqlite3_column_count(stmt_) ||
        sqlite3_column_type(stmt_, column) != SQLITE_INTEGER)
        return type_error(column);
    int64_t value = sqlite3_column_int64(stmt_, column);
    if (value < low || value > high)
        return make_error(fmt::format("Integer {} out of range at index {}", value, column));
    return value;
}

Result<uint32_t> Statement::column_u32(int column) const {
    auto value = integer_in(column, 0, std::numeric_limits<uint32_t>::max());
    if (!value) return make_error(value.error());
    return static_cast<uint32_t>(*value);
}

Result<int64_t> Statement::column_i64(int column) const {
    return integer_in(column, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

Result<int32_t> Statement::column_i32(int column) const {
    auto value = integer_in(column, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    if (!value) return make_error(value.error());
    return static_cast<int32_t>(*value);
}

Result<std::string> Statement::column_text(int column) const {
    if (column < 0 || column >= sqlite3_column_count(stmt_) || sqlite3_column_type(stmt_, column) != SQLITE_TEXT)
        return type_error(column);
    // The text is fetched before its size, since the size belongs to the UTF-8 form that this call
    // produces. Building the string from the size keeps embedded zero bytes, and the copy outlives
    // the next step.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    int size = sqlite3_column_bytes(stmt_, column);
    return std::string(text != nullptr ? text : "", static_cast<size_t>(size));
}

// Only a NULL in an existing column gives none. A bad index or another type falls through to
// column_text, which reports it.
Result<std::optional<std::string>> Statement::column_optional_text(int column) const {
    if (column >= 0 && column < sqlite3_column_count(stmt_) && sqlite3_column_type(stmt_, column) == SQLITE_NULL)
        return std::optional<std::string>();
    auto text = column_text(column);
    if (!text) return make_error(text.error());
    return std::optional<std::string>(std::move(*text));
}

// Takes ownership of `db`, which the destructor closes.
CacheDb::CacheDb(sqlite3* db, std::filesystem::path path, std::string fallback_reason)
    : db_(db), path_(std::move(path)), fallback_reason_(std::move(fallback_reason)) {}

// Moving the map keeps its nodes in place, so `lent` pointers held by borrowed statements stay
// valid. The source is left without handle and entries, so its destructor neither closes nor
// finalizes what now belongs here.
CacheDb::CacheDb(CacheDb&& other) noexcept
    : db_(other.db_),
      path_(std::move(other.path_)),
      fallback_reason_(std::move(other.fallback_reason_)),
      statements_(std::move(other.statements_)) {
    other.db_ = nullptr;
    other.statements_.clear();
}

CacheDb::~CacheDb() {
    // Cached handles are finalized before the close. With sqlite3_close_v2, a separately owned
    // statement still alive merely delays the real close until it is finalized.
    for (auto& entry : statements_) sqlite3_finalize(entry.second.stmt);
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<Statement> CacheDb::prepare(const std::string& sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end() && !found->second.lent) {
        found->second.lent = true;
        return Statement(found->second.stmt, db_, &found->second.lent);
    }
    // Reaching this point with an entry found means that its statement is lent out. Only a first
    // use is stored, and only that one gets the persistent hint, which tells SQLite the handle
    // will be kept for long.
    const bool cache_it = found == statements_.end();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), cache_it ? SQLITE_PREPARE_PERSISTENT : 0,
                           &stmt, nullptr) != SQLITE_OK) {
        // The message is taken before the finalize call, which could change the connection's error
        // state.
        ErrorText error = sqlite_failure_text(db_);
        sqlite3_finalize(stmt);
        return make_error(std::move(error));
    }
    // SQLite reports success with a null handle for text holding no statement, such as blanks or a
    // lone comment.
    if (stmt == nullptr) return make_error("empty SQL statement");
    if (!cache_it) return Statement(stmt, db_, nullptr);  // the cached one is out: this one is the borrower's own
    auto& entry = statements_.emplace(sql, CachedStatement{stmt, true}).first->second;
    return Statement(stmt, db_, &entry.lent);
}

Status CacheDb::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        ErrorText error = sqlite_failure_text(db_);
        // SQLite's own words, unless they stand for a damaged file or a full disk, which are named
        // with what to do about them.
        if (!database_unreadable(db_) && !error.is(ErrorKind::DiskFull) && message != nullptr)
            error = error.reworded(message);
        sqlite3_free(message);
        return make_error(std::move(error));
    }
    return {};
}

std::string CacheDb::last_error() const { return sqlite3_errmsg(db_); }

void CacheDb::release_memory() { (void)sqlite3_db_release_memory(db_); }

std::string unreadable_cache_text(const std::filesystem::path& path, std::string_view reason) {
    return fmt::format("The mail cache {} could not be read: {}. To rebuild it, run `qel storage purge-all`, then "
                       "`qel sync`.",
                       path.string(), reason);
}

std::string unusable_cache_text(const std::filesystem::path& path, std::string_view reason) {
    return fmt::format("The mail cache {} could not be read: {}.", path.string(), reason);
}

bool database_unreadable(sqlite3* db) {
    // The low byte is the primary code, so extended codes count too: SQLITE_CORRUPT_INDEX is 779,
    // and 779 & 0xff is 11, SQLITE_CORRUPT.
    const int code = sqlite3_errcode(db) & 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

std::string disk_full_advice() {
    return "Free some space on that disk (`qel storage prune-bodies --older-than 30d` removes the cached bodies of older "
           "messages), or set QEL_CACHE_DIR to a directory on a larger disk.";
}

std::string disk_full_text(std::string_view reason) {
    return fmt::format("the disk holding the mail cache is full ({}). {}", reason, disk_full_advice());
}

ErrorText sqlite_failure_text(sqlite3* db) {
    if (!database_unreadable(db)) {
        if ((sqlite3_errcode(db) & 0xff) == SQLITE_FULL)
            return ErrorText(disk_full_text(sqlite3_errmsg(db)), ErrorKind::DiskFull);
        return ErrorText(sqlite3_errmsg(db));
    }
    const char* file = sqlite3_db_filename(db, "main");
    return ErrorText(unreadable_cache_text(file != nullptr ? file : "", sqlite3_errmsg(db)), ErrorKind::CacheUnreadable);
}

// NULL stays NULL, as with the built-in function; numbers are lowered as their text form.
static void unicode_lower(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string text(bytes != nullptr ? bytes : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Pure ASCII takes the short path and never needs ICU loaded. The bytes C3 89 ("É") go to ICU
    // and become "é", whereas a lone C3 followed by "A" is invalid UTF-8 and only the "A" changes.
    if (ascii || !base::is_valid_utf8(text)) {
        text = base::ascii_lowered(text);
    } else {
        if (auto loaded = unicode::icu::load(); !loaded) {
            // Without ICU the running query fails with the loader's message rather than comparing
            // half-lowered text.
            sqlite3_result_error(context, loaded.error().c_str(), -1);
            return;
        }
        text = unicode::to_lower(text);
    }
    sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void register_unicode_lower(sqlite3* db) {
    (void)sqlite3_create_function_v2(db, "lower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                     &unicode_lower, nullptr, nullptr, nullptr);
}

Result<std::unique_ptr<Transaction>> Transaction::begin(CacheDb& db) {
    // Autocommit is off while a transaction is open, and SQLite refuses a BEGIN inside another.
    // Savepoints may share the name "nested" because RELEASE and ROLLBACK TO act on the newest
    // one, so inner transactions must end before outer ones.
    if (sqlite3_get_autocommit(db.handle()) == 0) {
        auto status = db.exec("SAVEPOINT nested");
        if (!status) return make_error(status.error());
        return std::make_unique<Transaction>(db, true);
    }
    // IMMEDIATE, not DEFERRED: a deferred transaction that reads first and writes later fails at
    // once with SQLITE_BUSY (the busy timeout does not apply) when another process committed in
    // between. Taking the write lock up front makes it wait for the other writer instead. Readers
    // in other processes are not blocked in WAL mode.
    auto status = db.exec("BEGIN IMMEDIATE");
    if (!status) return make_error(status.error());
    return std::make_unique<Transaction>(db);
}

int busy_timeout_ms() {
    constexpr int kLongest = 24 * 60 * 60 * 1000;
    const char* text = std::getenv("QEL_CACHE_BUSY_TIMEOUT_MS");
    if (text == nullptr) return kBusyTimeoutMs;
    const std::string_view digits(text);
    int value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text has to be a number: "250" gives 250, while "5000ms" stops at the "m" and
    // falls back to the default, as do an empty value, "0", and a number too large for int.
    if (error != std::errc() || end != digits.data() + digits.size() || value < 1 || value > kLongest)
        return kBusyTimeoutMs;
    return value;
}

Result<std::unique_ptr<Transaction>> Transaction::begin_if_free(CacheDb& db, std::chrono::milliseconds wait) {
    // Inside an open transaction this becomes a savepoint and `wait` plays no part.
    if (sqlite3_get_autocommit(db.handle()) == 0) return begin(db);
    sqlite3_busy_timeout(db.handle(), static_cast<int>(wait.count()));
    auto status = db.exec("BEGIN IMMEDIATE");
    // The code is saved before the timeout is restored, as that call may overwrite it. The restore
    // precedes every return below, so later statements wait the usual time again.
    const int code = sqlite3_errcode(db.handle());
    sqlite3_busy_timeout(db.handle(), busy_timeout_ms());
    if (status) return std::make_unique<Transaction>(db);
    // A held lock is a success carrying a null pointer, so callers must test the pointer as well
    // as the result. Other failures remain errors.
    if ((code & 0xff) == SQLITE_BUSY) return std::unique_ptr<Transaction>();
    return make_error(status.error());
}

Transaction::~Transaction() {
    if (!open_) return;
    if (nested_) {
        // Undo this savepoint's writes only; the outer transaction stays open. If SQLite already
        // rolled the whole transaction back (a failed statement can), there is nothing to undo.
        if (sqlite3_get_autocommit(db_.handle()) == 0) (void)db_.exec("ROLLBACK TO nested; RELEASE nested");
        return;
    }
    (void)db_.exec("ROLLBACK");
}

// Releasing a savepoint only merges its writes into the outer transaction; they reach the disk
// when that one commits, and are lost if it rolls back.
Status Transaction::commit() {
    auto status = db_.exec(nested_ ? "RELEASE nested" : "COMMIT");
    if (!status) {
        // A failed COMMIT may leave the transaction open; the destructor rolls it back.
        if (sqlite3_get_autocommit(db_.handle()) != 0) open_ = false;
        return status;
    }
    open_ = false;
    return {};
}

}  // namespace qel::cache
