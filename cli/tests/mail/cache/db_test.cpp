#include "mail/cache/db.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cache_fixture.hpp"
#include "mail/cache/body_files.hpp"
#include "mail/cache/change_mark.hpp"
#include "mail/cache/folder_state.hpp"
#include "mail/cache/thread_header_scan.hpp"
#include "mail/cache/email_rows.hpp"
#include "mail/cache/wal_checkpoint.hpp"

using namespace qel::cache;
using qel::test::CacheTest;

namespace {

std::vector<std::string> column_names(CacheDb& db, const char* table) {
    std::vector<std::string> names;
    auto info = db.prepare(std::string("PRAGMA table_info(") + table + ")");
    while (*info->step()) names.push_back(*info->column_text(1));
    return names;
}

// The name filter leaves out the sqlite_autoindex_ entries SQLite makes for primary keys. Sorting
// by name gives a fixed order to compare with kAllIndexes.
std::vector<std::string> index_names(CacheDb& db) {
    std::vector<std::string> names;
    auto q = db.prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name");
    while (*q->step()) names.push_back(*q->column_text(0));
    return names;
}

// Reads the first column of the first row both as an integer and as text, joined by a bar. A
// numeric setting shows twice, as in "5000|5000"; a word converts to 0, so the journal mode reads
// "0|wal".
std::string pragma_text(CacheDb& db, const char* pragma) {
    auto q = db.prepare(std::string("PRAGMA ") + pragma);
    EXPECT_TRUE(*q->step());
    return std::to_string(sqlite3_column_int64(q->raw(), 0)) + "|" +
           reinterpret_cast<const char*>(sqlite3_column_text(q->raw(), 0));
}

// Must stay in alphabetical order, because index_names sorts and the vectors are compared element
// by element. A fresh database and an upgraded one are both held to this list, so a new index
// belongs here too.
const std::vector<std::string> kAllIndexes = {
    "idx_emails_cc_recipients", "idx_emails_folder_date",     "idx_emails_folder_uid",   "idx_emails_folder_unread",
    "idx_emails_message_id",    "idx_emails_sender_email",    "idx_emails_thread_id",    "idx_emails_to_recipients"};

}  // namespace

TEST_F(CacheTest, OpenCreatesPrivateDatabaseWithSchemaAndSettings) {
    auto db = open();
    EXPECT_FALSE(db.in_memory());
    auto dir = account_cache_dir(kKey);
    EXPECT_EQ(db.path(), std::filesystem::absolute(dir / "cache.db"));
    // The comparison covers order as well as names, so a column added to the schema has to be
    // added here at the same position.
    EXPECT_EQ(column_names(db, "folders"),
              (std::vector<std::string>{"folder_name", "uidvalidity", "uidnext", "total_messages", "unread_messages",
                                        "last_synced_timestamp", "modseq", "modseq_uidnext", "modseq_exists",
                                        "modseq_lowest_uid", "modseq_window", "mark_generation", "window_lowest_uid",
                                        "window_size", "modseq_bodies"}));
    EXPECT_EQ(column_names(db, "emails"),
              (std::vector<std::string>{"folder_name", "uid", "subject", "sender", "sender_email", "date_timestamp",
                                        "read", "starred", "has_body", "list_unsubscribe", "to_recipients",
                                        "cc_recipients", "message_id", "in_reply_to", "references_header",
                                        "thread_id"}));
    EXPECT_EQ(index_names(db), kAllIndexes);
    EXPECT_EQ(pragma_text(db, "journal_mode"), "0|wal");
    EXPECT_EQ(pragma_text(db, "busy_timeout"), "5000|5000");
    // Level 1 is NORMAL: in WAL mode SQLite then syncs at checkpoints and not at each commit.
    EXPECT_EQ(pragma_text(db, "synchronous"), "1|1");
    EXPECT_EQ(pragma_text(db, "foreign_keys"), "1|1");

    // Write something so the WAL files exist, then check every file and directory is private.
    ASSERT_TRUE(save_folder_name(db, {"INBOX"}).ok());
    // The connection is still open here, which keeps the -wal and -shm files in place to be looked
    // at.
    for (const auto& name : {"cache.db", "cache.db-wal", "cache.db-shm"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
        // The mask drops the file type bits, leaving the permissions to match exactly: a group or
        // other bit fails the test, and so does a missing owner bit.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CacheTest, BusyTimeoutComesFromTheEnvironmentWhenSane) {
    const struct {
        std::optional<std::string> env;
        // The accepted range runs from 1 to 86400000 ms, which is 24 hours; 0 and 86400001 fall
        // just outside and give the default of 5000. The whole string has to be the number, so
        // "10s" and " 10" are refused, and a value too large to parse gives the default as well.
        int expected;
    } cases[] = {
        {std::nullopt, 5000}, {"600000", 600000}, {"1", 1},       {"86400000", 86400000},
        {"86400001", 5000},   {"0", 5000},        {"-5", 5000},   {"", 5000},
        {"10s", 5000},        {" 10", 5000},      {"99999999999999999999", 5000},
    };
    for (const auto& c : cases) {
        qel::test::ScopedEnv env("QEL_CACHE_BUSY_TIMEOUT_MS", c.env);
        EXPECT_EQ(busy_timeout_ms(), c.expected) << c.env.value_or("<unset>");
    }
    // Every connection the cache opens waits that long.
    qel::test::ScopedEnv env("QEL_CACHE_BUSY_TIMEOUT_MS", "600000");
    // The variable is set before this open, as the timeout is applied when the connection is made.
    auto db = open();
    EXPECT_EQ(pragma_text(db, "busy_timeout"), "600000|600000");
}

// A sync that reconciles many flags commits a few thousand pages at once: they stay in the log,
// also when the cache is closed (no copy into the database file and its flushes at the end of a
// command), a reopened cache reads them from there, and the next sync's checkpoint copies them
// while another connection is open.
TEST_F(CacheTest, LargeCommitStaysInTheLogUntilTheNextCheckpoint) {
    const auto db_file = account_cache_dir(kKey) / "cache.db";
    const auto log_file = account_cache_dir(kKey) / "cache.db-wal";
    // Makes UIDs 1 to 2500, each with a subject of 3000 characters, so about 7.5 million bytes go
    // in with one commit. The read flag is left to its column default of 0, which the later count
    // depends on.
    const char* insert =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
            "INSERT INTO emails (folder_name, uid, subject, sender, sender_email, date_timestamp) "
            "SELECT 'INBOX', i, printf('%.3000c', 'x'), 'A', 'a@x', i FROM n;";
    uintmax_t before = 0;
    {
        auto db = open();
        ASSERT_TRUE(db.exec("SELECT 1;").ok());
        // Taken once the schema is there and before the large commit, so growth seen later can
        // only come from the rows.
        before = std::filesystem::file_size(db_file);
        ASSERT_TRUE(db.exec(insert).ok());
        // Marks the even UIDs, 1250 of the 2500, in a second commit that must stay in the log too.
        ASSERT_TRUE(db.exec("UPDATE emails SET read = 1 WHERE uid % 2 = 0;").ok());
    }
    // The block above has closed the only connection. SQLite by default checkpoints and deletes
    // the log at the last close, so an unchanged size covers the close as well as the two commits.
    EXPECT_EQ(std::filesystem::file_size(db_file), before) << "a commit was copied into the database file";
    // The subjects alone take 7,500,000 bytes, so a log larger than that still holds the inserted
    // rows.
    EXPECT_GT(std::filesystem::file_size(log_file), 2500u * 3000u);
    // Returns the number of rows and how many are read. The step is checked with EXPECT_TRUE
    // because the ASSERT macros return without a value and cannot be used in a function that
    // returns one.
    auto counts = [](CacheDb& db) {
        auto q = db.prepare("SELECT COUNT(*), SUM(read) FROM emails WHERE folder_name = 'INBOX'");
        EXPECT_TRUE(*q->step());
        return std::pair(sqlite3_column_int64(q->raw(), 0), sqlite3_column_int64(q->raw(), 1));
    };
    const std::pair<sqlite3_int64, sqlite3_int64> kWritten(2500, 1250);
    auto db = open();
    EXPECT_EQ(counts(db), kWritten);
    { const BackgroundCheckpoint checkpoint(db_file); }
    // The checkpoint object has already been destroyed at the end of its own block, and this size
    // check relies on the copy being finished by then. The connection db stayed open throughout.
    EXPECT_GT(std::filesystem::file_size(db_file), 2500u * 3000u);
    ASSERT_TRUE(db.exec("UPDATE emails SET starred = 1 WHERE uid = 1;").ok());  // the log starts over
    EXPECT_EQ(counts(db), kWritten);
    EXPECT_EQ(pragma_text(db, "integrity_check"), "0|ok");
}

// A cache.db removed by hand (to start the cache anew) leaves its log behind; the new database
// must not take that log's pages for its own.
TEST_F(CacheTest, LogOfARemovedDatabaseIsNotReadIntoANewOne) {
    const auto db_file = account_cache_dir(kKey) / "cache.db";
    {
        auto db = open();
        ASSERT_TRUE(upsert_cached_headers(db, kKey, "INBOX", {[] {
                        qel::mail::EmailSummary e;
                        e.uid = 7;
                        e.subject = "old";
                        return e;
                    }()}).ok());
    }
    // Guards the premise: without a log left over from the closed connection, the rest of the test
    // would pass without proving anything.
    ASSERT_TRUE(std::filesystem::exists(account_cache_dir(kKey) / "cache.db-wal"));
    // Removes the main file only, leaving the log with the pages of UID 7 beside the path where
    // the next open makes a new database.
    std::filesystem::remove(db_file);
    auto db = open();
    EXPECT_EQ(pragma_text(db, "integrity_check"), "0|ok");
    auto rows = list_cached_headers(db, "INBOX", 10, false, std::nullopt);
    ASSERT_TRUE(rows.ok()) << rows.error();
    EXPECT_TRUE(rows->empty());
}

TEST_F(CacheTest, UpgradesOlderSchemaInPlace) {
    // raw_exec opens the file with plain sqlite3_open, which does not create directories.
    std::filesystem::create_directories(account_cache_dir(kKey));
    // The older layout: emails still has a date column and lacks the recipient, unsubscribe and
    // threading columns, folders has only its first six columns, and the folder-and-UID index
    // carries no flags.
    raw_exec(
        "CREATE TABLE emails (folder_name TEXT NOT NULL, uid INTEGER NOT NULL, subject TEXT NOT NULL, "
        "sender TEXT NOT NULL, sender_email TEXT NOT NULL, date TEXT, date_timestamp INTEGER NOT NULL, "
        "read INTEGER NOT NULL DEFAULT 0, starred INTEGER NOT NULL DEFAULT 0, has_body INTEGER NOT NULL DEFAULT 0, "
        "PRIMARY KEY (folder_name, uid));"
        "CREATE INDEX idx_emails_folder_uid ON emails(folder_name, uid DESC);"
        "INSERT INTO emails VALUES ('INBOX', 7, 'Old', 'A', 'a@x', 'Mon', 100, 1, 0, 0);"
        "CREATE TABLE folders (folder_name TEXT PRIMARY KEY, uidvalidity INTEGER NOT NULL DEFAULT 0, "
        "uidnext INTEGER NOT NULL DEFAULT 0, total_messages INTEGER NOT NULL DEFAULT 0, "
        "unread_messages INTEGER NOT NULL DEFAULT 0, last_synced_timestamp INTEGER NOT NULL DEFAULT 0);"
        "INSERT INTO folders VALUES ('INBOX', 42, 8, 1, 0, 1700000000);");
    {
        auto db = open();
        // The folder state is kept; the folder has no change mark until a sync leaves one.
        auto state = get_folder_state(db, "INBOX");
        ASSERT_TRUE(state.ok() && *state) << (state.ok() ? "no row" : state.error());
        EXPECT_EQ(**state, (FolderState{"INBOX", 42, 8, 1, 0, 1700000000}));
        auto mark = load_change_mark(db, "INBOX");
        ASSERT_TRUE(mark.ok()) << mark.error();
        EXPECT_FALSE(mark->mark.has_value());
        // Takes the state loaded just above, so the load has to come first. The inner value()
        // tells whether the mark was really stored, apart from the call having worked.
        ASSERT_TRUE(advance_change_mark(db, "INBOX", *mark, ChangeMark{900, 8, 1, 7, 1}).value());
        EXPECT_EQ(load_change_mark(db, "INBOX")->mark, (ChangeMark{900, 8, 1, 7, 1}));
        auto columns = column_names(db, "emails");
        // The old date column must be gone. With it removed and the missing ones added, emails has
        // the same 16 columns as a fresh database.
        EXPECT_EQ(std::count(columns.begin(), columns.end(), "date"), 0);
        EXPECT_EQ(columns.size(), 16u);
        EXPECT_EQ(index_names(db), kAllIndexes);
        auto rows = list_cached_headers(db, "INBOX", 10, false, std::nullopt);
        ASSERT_TRUE(rows.ok()) << rows.error();
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ((*rows)[0].subject, "Old");
        // Columns added by the upgrade read as no value for old rows, not as an empty string.
        EXPECT_FALSE((*rows)[0].to.has_value());
        EXPECT_FALSE((*rows)[0].thread_id.has_value());
        // The folder-and-UID index was rebuilt with the flags, and a re-sync's state query is
        // answered from it alone.
        auto plan = db.prepare("EXPLAIN QUERY PLAN SELECT uid, read, starred, has_body FROM emails "
                               "WHERE folder_name = 'INBOX' ORDER BY uid");
        ASSERT_TRUE(*plan->step());
        // Column 3 of a query plan row is its description. The word COVERING matters: it means the
        // flags come from the index without a visit to the table, which an index on folder and UID
        // alone could not give.
        EXPECT_NE(plan->column_text(3)->find("COVERING INDEX idx_emails_folder_uid"), std::string::npos)
            << *plan->column_text(3);
        auto flags = list_cached_flags(db, "INBOX");
        ASSERT_TRUE(flags.ok()) << flags.error();
        ASSERT_EQ(flags->size(), 1u);
        EXPECT_EQ((*flags)[0].uid, 7u);
        EXPECT_TRUE((*flags)[0].read);
    }
    // A second open of the now current database changes neither the schema nor any row.
    auto schema_version = [&] {
        auto db = open();
        auto q = db.prepare("PRAGMA schema_version");
        (void)q->step();
        return sqlite3_column_int64(q->raw(), 0);
    };
    // SQLite raises schema_version at each schema change, so equal numbers from two separate opens
    // show that the later one altered no table or index.
    auto before = schema_version();
    EXPECT_EQ(schema_version(), before);
}

TEST_F(CacheTest, FallsBackToMemoryWhenDiskCacheIsUnusable) {
    // The cache root is a plain file, so no account directory can be made under it.
    write_text(temp_.path() / "cache", "not a directory");
    // Capturing starts before open(), or the line about the fallback would not reach the file. The
    // log sits beside the cache path, so the blocked root does not affect it.
    auto log = capture_debug_log();
    auto db = open();
    EXPECT_TRUE(db.in_memory());
    EXPECT_NE(db.fallback_reason().find("Failed to create cache directory"), std::string::npos);
    EXPECT_NE(read_text(log).find("falling back to in-memory SQLite store"), std::string::npos);
    // It works, and nothing of it persists.
    ASSERT_TRUE(save_folder_state(db, "INBOX", 1, 2, 3, 4, 5).ok());
    EXPECT_TRUE(get_folder_state(db, "INBOX")->has_value());
    // The first store is still open at this point, so the missing row also shows that two
    // in-memory caches of one account share nothing.
    auto again = open();
    EXPECT_FALSE(get_folder_state(again, "INBOX")->has_value());
}

TEST_F(CacheTest, CorruptDatabaseFileFallsBackToMemory) {
    // Here the directory is usable and only the file is bad: 4096 bytes without the SQLite header,
    // which SQLite refuses as not being a database.
    write_text(account_cache_dir(kKey) / "cache.db", std::string(4096, 'Z'));
    auto db = open();
    EXPECT_TRUE(db.in_memory());
    EXPECT_FALSE(db.fallback_reason().empty());
}

TEST(CacheVersion, RejectsSqliteOlderThan335) {
    // SQLite packs its version as major * 1000000 + minor * 1000 + patch, so 3035000 is 3.35.0,
    // the lowest accepted, and 3034001 must be shown as 3.34.1 in the error.
    EXPECT_TRUE(check_sqlite_version(3035000).ok());
    EXPECT_TRUE(check_sqlite_version(3040001).ok());
    auto old = check_sqlite_version(3034001);
    ASSERT_FALSE(old.ok());
    EXPECT_NE(old.error().find("3.35.0 or newer"), std::string::npos);
    EXPECT_NE(old.error().find("3.34.1"), std::string::npos);
}

TEST_F(CacheTest, StatementCacheReusesPreparedStatementsAndResetsThem) {
    auto db = open();
    sqlite3_stmt* first = nullptr;
    {
        auto q = db.prepare("SELECT ?1");
        ASSERT_TRUE(q->bind(int64_t{5}).ok());
        ASSERT_TRUE(*q->step());  // left mid-result on purpose
        first = q->raw();
    }
    // The first borrower went out of scope with its block, which gave the statement back; the same
    // SQL text now gets the same pointer.
    auto q = db.prepare("SELECT ?1");
    EXPECT_EQ(q->raw(), first);
    // A statement that had not been reset would carry on after its single row and report the end
    // here instead of a row.
    ASSERT_TRUE(*q->step());
    EXPECT_EQ(sqlite3_column_type(q->raw(), 0), SQLITE_NULL);  // bindings were cleared
}

TEST_F(CacheTest, StatementStillBorrowedIsNeverLentAgain) {
    auto db = open();
    ASSERT_TRUE(db.exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2), (3);").ok());
    const std::string sql = "SELECT x FROM t ORDER BY x";
    std::vector<int64_t> outer_rows;
    sqlite3_stmt* cached = nullptr;
    {
        auto outer = db.prepare(sql);
        ASSERT_TRUE(outer.ok());
        // The first borrower gets the statement the cache keeps; its pointer is what the later
        // borrowers are compared with.
        cached = outer->raw();
        for (;;) {
            auto row = outer->step();
            ASSERT_TRUE(row.ok());
            if (!*row) break;
            outer_rows.push_back(*outer->column_i64(0));
            // The same query inside the loop gets its own cursor and reads all rows itself.
            auto inner = db.prepare(sql);
            ASSERT_TRUE(inner.ok());
            // Sharing the pointer would let the inner loop reset and run the outer cursor, and the
            // outer loop would lose its place among the three rows.
            EXPECT_NE(inner->raw(), cached);
            int inner_count = 0;
            while (*inner->step()) ++inner_count;
            EXPECT_EQ(inner_count, 3);
        }
    }
    EXPECT_EQ(outer_rows, (std::vector<int64_t>{1, 2, 3}));
    // Back in the cache once returned; the inner statements were the borrowers' own.
    auto again = db.prepare(sql);
    EXPECT_EQ(again->raw(), cached);
    // again still holds the cached statement, so a second borrower in the same scope must get
    // another one.
    auto nested = db.prepare(sql);
    EXPECT_NE(nested->raw(), cached);
}

TEST_F(CacheTest, ColumnReadsAreRangeChecked) {
    auto db = open();
    // Each value sits on an edge: -1 and 4294967296 lie just outside 32 unsigned bits and
    // 4294967295 is the largest that fits, while 2147483648 is one more than a signed 32-bit
    // integer holds.
    auto q = db.prepare("SELECT -1, 4294967296, NULL, 'text', 2147483648, 4294967295");
    ASSERT_TRUE(*q->step());
    EXPECT_FALSE(q->column_u32(0).ok());
    EXPECT_FALSE(q->column_u32(1).ok());
    EXPECT_FALSE(q->column_u32(2).ok());
    EXPECT_FALSE(q->column_i64(3).ok());
    EXPECT_FALSE(q->column_i32(4).ok());
    EXPECT_FALSE(q->column_text(2).ok());
    // The row has six columns, so index 99 has to come back as an error; SQLite itself leaves such
    // a read undefined.
    EXPECT_FALSE(q->column_text(99).ok());
    EXPECT_EQ(*q->column_u32(5), 4294967295u);
    // The optional read succeeds on NULL and yields no value, where the plain text read of the
    // same column fails.
    EXPECT_EQ(q->column_optional_text(2)->has_value(), false);
    EXPECT_NE(q->column_u32(2).error().find("Null"), std::string::npos);
}

TEST_F(CacheTest, NewestFiftyListingUsesFolderDateIndex) {
    auto db = open();
    auto plan = db.prepare(
        "EXPLAIN QUERY PLAN SELECT folder_name, uid, subject, sender, sender_email, date_timestamp, read, starred, "
        "list_unsubscribe, to_recipients, cc_recipients, message_id, in_reply_to, references_header, thread_id\n"
        "FROM emails WHERE folder_name = ?1 ORDER BY date_timestamp DESC, uid DESC LIMIT ?2");
    ASSERT_TRUE(plan.ok()) << plan.error();
    // Joins the description of each plan step, so the check does not depend on which step names
    // the index. The parameters can stay unbound, as EXPLAIN QUERY PLAN does not run the query.
    std::string details;
    while (*plan->step()) details += *plan->column_text(3) + "\n";
    EXPECT_NE(details.find("idx_emails_folder_date"), std::string::npos) << details;
}

namespace {
// Ignores its input, so it succeeds on bodies the built-in scanner refuses. The upper-case name
// and the padded value make the backfill match names without regard to case and trim what it
// stores.
std::optional<std::vector<HeaderField>> fake_parser(std::string_view) {
    return std::vector<HeaderField>{{"MESSAGE-ID", " <from-plugged-parser@x> "}};
}
}  // namespace

// Backfill of threading headers from bodies, one row per case.
TEST_F(CacheTest, BackfillsThreadingHeadersFromBodies) {
    struct Case {
        uint32_t uid;
        std::optional<std::string> body;  // none: no body file
        std::optional<std::string> message_id, in_reply_to, references;
    };
    // UID 2 has a blank first Message-ID, so the next one counts. UID 3 has a folded References
    // header, joined with a single space, and no Message-ID, so one is synthesized. UID 4 has a
    // line without a colon, which makes the whole block unreadable and leaves the row without any
    // id.
    const std::vector<Case> cases = {
        {1, std::nullopt, synthesized_message_id(1, "INBOX"), std::nullopt, std::nullopt},
        {2, "Message-ID:   \r\nMessage-Id: <second@x>\r\nSubject: s\r\n\r\nbody", "<second@x>", std::nullopt,
         std::nullopt},
        {3, "In-Reply-To: <parent@x>\nReferences: <root@x>\n <parent@x>\n\nbody", synthesized_message_id(3, "INBOX"),
         "<parent@x>", "<root@x> <parent@x>"},
        {4, "this is not a header line\n\nbody", std::nullopt, std::nullopt, std::nullopt},
        {5, "", synthesized_message_id(5, "INBOX"), std::nullopt, std::nullopt},  // empty file = no body
    };
    {
        auto db = open();
        for (const auto& c : cases) {
            qel::mail::EmailSummary email;
            email.uid = c.uid;
            ASSERT_TRUE(upsert_cached_headers(db, kKey, "INBOX", {email}).ok());
            // Each row is marked as having a body, also UID 1, which gets no file: the backfill
            // has to cope with a flag the disk does not bear out.
            ASSERT_TRUE(mark_body_cached(db, "INBOX", c.uid).ok());
            if (c.body) write_text(cached_body_path(kKey, "INBOX", c.uid), *c.body);
        }
    }
    auto log = capture_debug_log();
    auto db = open();
    // UIDs 1, 2, 3 and 5 make the four; a synthesized id counts as done, the unreadable UID 4 does
    // not.
    EXPECT_NE(read_text(log).find("backfilled threading headers for 4 messages"), std::string::npos);
    auto rows = load_conversation_source(db, std::string("INBOX"), false);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), cases.size());
    // Pairs rows with cases by position, which relies on the rows coming back in ascending UID
    // order, as the cases are listed.
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ((*rows)[i].message_id, cases[i].message_id) << cases[i].uid;
        EXPECT_EQ((*rows)[i].in_reply_to, cases[i].in_reply_to) << cases[i].uid;
        EXPECT_EQ((*rows)[i].references, cases[i].references) << cases[i].uid;
    }
    EXPECT_EQ(synthesized_message_id(1, "INBOX"), "<synthesized.1.INBOX@local.qel.invalid>");
    // The unreadable one is not counted and is tried again at every open; the others are done.
    EXPECT_EQ(*backfill_thread_headers(db, kKey), 0u);
    set_thread_header_parser(&fake_parser);
    // Only UID 4 is still pending, and the plugged parser accepts it, so exactly one row is
    // filled.
    EXPECT_EQ(*backfill_thread_headers(db, kKey), 1u);
    set_thread_header_parser(nullptr);
}


TEST_F(CacheTest, BackfillUsesThePluggedHeaderParser) {
    {
        auto db = open();
        qel::mail::EmailSummary email;
        email.uid = 9;
        ASSERT_TRUE(upsert_cached_headers(db, kKey, "INBOX", {email}).ok());
        ASSERT_TRUE(mark_body_cached(db, "INBOX", 9).ok());
        write_text(cached_body_path(kKey, "INBOX", 9), "garbage");
    }
    // Plugged in before open(), because the backfill runs there. The body has no colon, so the
    // built-in scanner would have left the row without an id.
    set_thread_header_parser(&fake_parser);
    auto db = open();
    set_thread_header_parser(nullptr);
    auto rows = load_conversation_source(db, std::nullopt, false);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].message_id, "<from-plugged-parser@x>");
}

TEST(HeaderBlockScanner, ReadsFieldsAndRejectsGarbage) {
    // The empty line ends the block, so C is not read and two fields remain. The value of A keeps
    // its leading space and the tab of the continuation line; only the line break between them is
    // dropped.
    auto fields = scan_thread_headers("A: 1\r\n\tcont\r\nB:2\r\n\r\nC: not a header");
    ASSERT_TRUE(fields.has_value());
    ASSERT_EQ(fields->size(), 2u);
    EXPECT_EQ((*fields)[0].value, " 1\tcont");
    EXPECT_EQ((*fields)[1].name, "B");
    // An empty block counts as unreadable here, although the backfill gives an empty body file a
    // synthesized id. The others fail on a continuation with nothing before it, a missing colon,
    // an empty name and a space inside a name.
    for (const char* bad : {"", " leading continuation\n\n", "no colon\n\n", ": empty name\n\n", "Bad Name: x\n\n"})
        EXPECT_FALSE(scan_thread_headers(bad).has_value()) << bad;
}
