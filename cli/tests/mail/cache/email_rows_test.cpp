#include "mail/cache/email_rows.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tuple>

#include "cache_fixture.hpp"
#include "mail/cache/body_files.hpp"
#include "mail/cache/change_mark.hpp"
#include "mail/cache/folder_state.hpp"

using namespace qel::cache;
using qel::mail::EmailSummary;
using qel::test::CacheTest;

namespace {

EmailSummary email(uint32_t uid, int64_t timestamp, std::string sender = "Alice <alice@example.com>",
                   bool read = false) {
    EmailSummary e;
    e.uid = uid;
    e.subject = "Subject " + std::to_string(uid);
    e.sender = std::move(sender);
    e.sender_email = "alice@example.com";
    e.timestamp = timestamp;
    e.read = read;
    return e;
}

std::vector<uint32_t> uids_of(const std::vector<EmailSummary>& emails) {
    std::vector<uint32_t> uids;
    for (const auto& e : emails) uids.push_back(e.uid);
    return uids;
}

}  // namespace

TEST_F(CacheTest, ListCachedHeadersOrdersAndFilters) {
    auto db = open();
    std::vector<EmailSummary> batch = {
        email(1, 100, "Bob Builder <bob@x.org>"), email(2, 300, "Bob Builder <bob@x.org>", true),
        email(3, 200, "Robert <robert@x.org>"),   email(4, 200, "BOBBY <b@y.org>"),
        email(5, 50, "\xC3\x89lodie <carol@x.org>"),      email(6, 400, "Ann <ann@x.org>"),
    };
    batch[0].sender_email = "bob@x.org";
    batch[5].list_unsubscribe = "";
    ASSERT_EQ(*upsert_cached_headers(db, kKey, "INBOX", batch), 6u);
    ASSERT_EQ(*upsert_cached_headers(db, kKey, "Other", {email(1, 999)}), 1u);

    struct Case {
        uint32_t limit;
        bool unread;
        std::optional<std::string> filter;
        std::vector<uint32_t> expected;
    } cases[] = {
        {10, false, std::nullopt, {6, 2, 4, 3, 1, 5}},  // same date: higher UID first
        {2, false, std::nullopt, {6, 2}},
        {10, true, std::string("  Bob  "), {4, 1}},  // unread, sender or address contains "bob"
        {10, false, std::string("   "), {6, 2, 4, 3, 1, 5}},
        {10, false, std::string("x.ORG"), {6, 2, 3, 1, 5}},
        {10, false, std::string("nobody"), {}},
        {10, false, std::string("\xC3\x89LODIE"), {5}},  // "ÉLODIE" matches "Élodie" in any case
        {10, false, std::string("b_b"), {}},               // "_" and "%" are no wildcards
        {10, false, std::string("r%t"), {}},
    };
    for (const auto& c : cases) {
        auto rows = list_cached_headers(db, "INBOX", c.limit, c.unread, c.filter);
        ASSERT_TRUE(rows.ok()) << rows.error();
        EXPECT_EQ(uids_of(*rows), c.expected) << c.filter.value_or("(none)");
    }
    auto rows = *list_cached_headers(db, "INBOX", 1, false, std::nullopt);
    EXPECT_EQ(rows[0].folder, "INBOX");
    EXPECT_TRUE(rows[0].is_newsletter);  // an empty List-Unsubscribe still marks a newsletter

    // The sender list's reader: the listing's rows, in its order, with what the list shows of each.
    for (uint32_t limit : {10u, 3u, 0u}) {
        auto listed = *list_cached_headers(db, "INBOX", limit, false, std::nullopt);
        std::vector<EmailSummary> read;
        auto count = for_each_sender_row(db, "INBOX", limit, [&](const EmailSummary& e) { read.push_back(e); });
        ASSERT_TRUE(count.ok()) << count.error();
        EXPECT_EQ(*count, listed.size());
        ASSERT_EQ(uids_of(read), uids_of(listed)) << limit;
        for (size_t i = 0; i < read.size(); ++i) {
            const auto& a = read[i];
            const auto& b = listed[i];
            EXPECT_EQ(std::tie(a.subject, a.sender, a.sender_email, a.timestamp, a.read, a.is_newsletter),
                      std::tie(b.subject, b.sender, b.sender_email, b.timestamp, b.read, b.is_newsletter))
                << a.uid;
        }
    }
}

TEST_F(CacheTest, UpsertKeepsWhatARefetchDoesNotKnow) {
    auto db = open();
    EmailSummary first = email(7, 100);
    first.to = "me@x.org";
    first.list_unsubscribe = "<mailto:u@x>";
    first.message_id = "<m@x>";
    first.thread_id = "th_000000000001";
    ASSERT_EQ(*upsert_cached_headers(db, kKey, "INBOX", {first}), 1u);
    ASSERT_TRUE(write_cached_body(kKey, "INBOX", 7, "body").ok());

    EmailSummary again = email(7, 200, "New <n@x>", true);
    again.starred = true;
    ASSERT_EQ(*upsert_cached_headers(db, kKey, "INBOX", {again}), 0u);  // updated, not new
    auto row = (*list_cached_headers(db, "INBOX", 1, false, std::nullopt))[0];
    EXPECT_EQ(row.timestamp, 200);
    EXPECT_EQ(row.sender, "New <n@x>");
    EXPECT_TRUE(row.read && row.starred);
    EXPECT_EQ(row.to, "me@x.org");          // kept
    EXPECT_EQ(row.message_id, "<m@x>");     // kept
    EXPECT_EQ(row.thread_id, "th_000000000001");
    EXPECT_FALSE(row.list_unsubscribe);     // cleared by the re-fetch
    EXPECT_TRUE(cached_body_exists(db, kKey, "INBOX", 7));  // file on disk set has_body

    // A missing (or empty) file never lowers a stored body marker.
    write_text(cached_body_path(kKey, "INBOX", 7), "");
    ASSERT_TRUE(upsert_cached_headers(db, kKey, "INBOX", {again}).ok());
    EXPECT_FALSE(cached_body_exists(db, kKey, "INBOX", 7));  // empty file counts as missing
    ASSERT_TRUE(write_cached_body(kKey, "INBOX", 7, "body").ok());
    EXPECT_TRUE(cached_body_exists(db, kKey, "INBOX", 7));
    std::filesystem::remove(cached_body_path(kKey, "INBOX", 7));
    EXPECT_FALSE(cached_body_exists(db, kKey, "INBOX", 7));

    // An empty list still commits and reports no new rows.
    EXPECT_EQ(*upsert_cached_headers(db, kKey, "INBOX", {}), 0u);
}

// A body counts as cached by one rule whether a few UIDs are probed or many are checked against
// one listing of the folder: its row says so and its file is there with a byte in it (a crash can
// leave the name with no byte). An empty file or a lost one also takes the mark of the folder away
// once a reader has met it.
TEST_F(CacheTest, ABodyCountsOnlyWithItsBytesOnEveryPath) {
    auto db = open();
    std::vector<EmailSummary> rows;
    for (uint32_t uid = 1; uid <= 4; ++uid) rows.push_back(email(uid, uid));
    ASSERT_TRUE(upsert_cached_headers(db, kKey, "INBOX", rows).ok());
    for (uint32_t uid = 1; uid <= 4; ++uid) {
        ASSERT_TRUE(write_cached_body(kKey, "INBOX", uid, "body").ok());
        ASSERT_TRUE(mark_body_cached(db, "INBOX", uid).ok());
    }
    write_text(cached_body_path(kKey, "INBOX", 2), "");      // what a crash leaves
    std::filesystem::remove(cached_body_path(kKey, "INBOX", 3));  // removed by hand
    const std::vector<uint32_t> uids{1, 2, 3, 4};
    const std::vector<uint32_t> broken{2, 3};
    EXPECT_EQ(without_cached_bodies(db, kKey, "INBOX", uids), broken);  // one probe each
    EXPECT_EQ(without_cached_bodies(db, kKey, "INBOX", uids, nullptr, 0), broken);  // one listing
    FolderBodies known{marked_body_uids(db, "INBOX"), listed_folder_bodies(kKey, "INBOX")};
    EXPECT_EQ(without_cached_bodies(db, kKey, "INBOX", uids, &known), broken);

    ASSERT_TRUE(save_folder_state(db, "INBOX", 7, 5, 4, 0, 1).ok());
    const ChangeMark mark{50, 5, 4, 1, 4, body_dir_stamp(kKey, "INBOX")};
    ASSERT_TRUE(advance_change_mark(db, "INBOX", load_change_mark(db, "INBOX").value(), mark).value());
    EXPECT_EQ(load_vouching_mark(db, kKey, "INBOX").value().mark, mark);
    ASSERT_TRUE(unmark_lost_body(db, "INBOX", 2).ok());
    EXPECT_FALSE(load_change_mark(db, "INBOX").value().mark.has_value());
    EXPECT_EQ(without_cached_bodies(db, kKey, "INBOX", uids), broken);
}

TEST_F(CacheTest, UpsertIsAllOrNothing) {
    auto db = open();
    ASSERT_EQ(*upsert_cached_headers(db, kKey, "INBOX", {email(1, 1)}), 1u);
    ASSERT_TRUE(db.exec("CREATE TRIGGER refuse_three BEFORE INSERT ON emails WHEN NEW.uid = 3 "
                        "BEGIN SELECT RAISE(ABORT, 'uid three refused'); END;")
                    .ok());
    auto failed = upsert_cached_headers(db, kKey, "INBOX", {email(1, 5), email(2, 2), email(3, 3)});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Failed to insert email header UID 3: uid three refused");
    EXPECT_EQ(uids_of(*list_cached_headers(db, "INBOX", 10, false, std::nullopt)), std::vector<uint32_t>{1});
    EXPECT_EQ((*list_cached_headers(db, "INBOX", 10, false, std::nullopt))[0].timestamp, 1);
    // The connection is usable afterwards: no transaction was left open.
    ASSERT_TRUE(db.exec("DROP TRIGGER refuse_three").ok());
    EXPECT_EQ(*upsert_cached_headers(db, kKey, "INBOX", {email(1, 5), email(2, 2), email(3, 3)}), 2u);
}

TEST_F(CacheTest, UpsertOfThousandsRunsInOneTransaction) {
    auto db = open();
    std::vector<EmailSummary> batch;
    for (uint32_t uid = 1; uid <= 5000; ++uid) batch.push_back(email(uid, uid));
    auto inserted = upsert_cached_headers(db, kKey, "INBOX", batch);
    ASSERT_TRUE(inserted.ok()) << inserted.error();
    EXPECT_EQ(*inserted, 5000u);
    EXPECT_EQ(*max_cached_uid(db, "INBOX"), 5000u);
    EXPECT_EQ(*count_cached_unread(db, "INBOX"), 5000u);
    EXPECT_EQ(*list_cached_uids(db, "INBOX", 3u), (std::vector<uint32_t>{5000, 4999, 4998}));
    EXPECT_EQ(list_cached_uids(db, "INBOX", std::nullopt)->size(), 5000u);
    EXPECT_FALSE(max_cached_uid(db, "Empty")->has_value());
}

TEST_F(CacheTest, ReconcileAndUpdateFlags) {
    auto db = open();
    ASSERT_TRUE(upsert_cached_headers(db, kKey, "INBOX", {email(1, 1), email(2, 2, "A <a@x>", true)}).ok());
    auto log = capture_debug_log();
    EXPECT_EQ(*reconcile_cached_flags(db, kKey, "INBOX", {{1, false, false}, {2, true, false}}), 0u);
    EXPECT_NE(read_text(log).find("checked 2 emails for account '" + std::string(kKey) +
                                  "', folder 'INBOX': all flags already up-to-date (0 changes)"),
              std::string::npos);
    EXPECT_EQ(*reconcile_cached_flags(db, kKey, "INBOX", {{1, true, true}, {2, true, false}, {99, true, true}}), 1u);
    EXPECT_EQ(*reconcile_cached_flags(db, kKey, "INBOX", {}), 0u);
    EXPECT_EQ(*get_cached_read_flag(db, "INBOX", 1), true);
    EXPECT_FALSE(get_cached_read_flag(db, "INBOX", 99)->has_value());

    ASSERT_TRUE(update_cached_flags(db, kKey, "INBOX", 1, false, std::nullopt).ok());
    ASSERT_TRUE(update_cached_flags(db, kKey, "INBOX", 1, std::nullopt, std::nullopt).ok());
    ASSERT_TRUE(update_cached_flags(db, kKey, "INBOX", 404, true, true).ok());  // no row: still success
    auto row = (*list_cached_headers(db, "INBOX", 10, false, std::nullopt))[1];
    EXPECT_EQ(row.uid, 1u);
    EXPECT_FALSE(row.read);
    EXPECT_TRUE(row.starred);
    EXPECT_EQ(*count_cached_unread(db, "INBOX"), 1u);
}

TEST_F(CacheTest, DeleteAndInvalidateRemoveRowsAndBodies) {
    auto db = open();
    ASSERT_TRUE(upsert_cached_headers(db, kKey, "INBOX", {email(1, 1), email(2, 2)}).ok());
    ASSERT_TRUE(upsert_cached_headers(db, kKey, "Sent", {email(1, 1)}).ok());
    ASSERT_TRUE(save_folder_state(db, "INBOX", 7, 3, 2, 2, 100).ok());
    for (const char* folder : {"INBOX", "Sent"}) ASSERT_TRUE(write_cached_body(kKey, folder, 1, "b").ok());
    ASSERT_TRUE(write_cached_body(kKey, "INBOX", 50, "orphan").ok());

    ASSERT_TRUE(delete_cached_email(db, kKey, "INBOX", 50).ok());  // no row, file still goes
    EXPECT_FALSE(std::filesystem::exists(cached_body_path(kKey, "INBOX", 50)));
    ASSERT_TRUE(delete_cached_email(db, kKey, "INBOX", 2).ok());
    EXPECT_FALSE(cached_email_exists(db, "INBOX", 2));
    EXPECT_TRUE(cached_email_exists(db, "INBOX", 1));

    ASSERT_TRUE(invalidate_cached_folder(db, kKey, "INBOX").ok());
    EXPECT_FALSE(cached_email_exists(db, "INBOX", 1));
    EXPECT_FALSE(std::filesystem::exists(folder_body_dir(kKey, "INBOX")));
    EXPECT_TRUE(cached_email_exists(db, "Sent", 1));  // other folders untouched
    EXPECT_TRUE(std::filesystem::exists(cached_body_path(kKey, "Sent", 1)));
    EXPECT_EQ((*get_folder_state(db, "INBOX"))->uidvalidity, 7u);  // the state row stays for the caller
    ASSERT_TRUE(invalidate_cached_folder(db, kKey, "Never synced").ok());
}

TEST_F(CacheTest, InvalidatingAHostileFolderNameRemovesOnlyItsOwnBodies) {
    auto db = open();
    for (const char* folder : {"INBOX", "..", "."}) {
        ASSERT_TRUE(upsert_cached_headers(db, kKey, folder, {email(1, 1)}).ok());
        ASSERT_TRUE(write_cached_body(kKey, folder, 1, "b").ok());
    }
    ASSERT_TRUE(invalidate_cached_folder(db, kKey, "..").ok());
    ASSERT_TRUE(invalidate_cached_folder(db, kKey, ".").ok());
    EXPECT_TRUE(std::filesystem::exists(account_cache_dir(kKey) / "cache.db"));
    EXPECT_EQ(read_cached_body(kKey, "INBOX", 1), "b");
}

TEST_F(CacheTest, ConversationSourceAndThreadIds) {
    auto db = open();
    for (const char* folder : {"INBOX", "Trash", "JUNK", "[Gmail]/Spam", "Junk-Mail", "Archive/Trash"})
        ASSERT_TRUE(upsert_cached_headers(db, kKey, folder, {email(1, 10)}).ok());
    ASSERT_TRUE(upsert_cached_headers(db, kKey, "INBOX", {email(2, 5)}).ok());

    auto folders_of = [](const std::vector<EmailSummary>& rows) {
        std::vector<std::string> names;
        for (const auto& r : rows) names.push_back(*r.folder);
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(folders_of(*load_conversation_source(db, std::nullopt, true)),
              (std::vector<std::string>{"Archive/Trash", "INBOX", "INBOX", "Junk-Mail"}));
    EXPECT_EQ(load_conversation_source(db, std::nullopt, false)->size(), 7u);
    auto inbox = *load_conversation_source(db, std::string("INBOX"), true);
    EXPECT_EQ(uids_of(inbox), (std::vector<uint32_t>{2, 1}));  // oldest first

    EXPECT_EQ(*update_thread_ids(db, {{"INBOX", 1, "th_a"}, {"INBOX", 77, "th_b"}}), 2u);
    EXPECT_EQ(*update_thread_ids(db, {}), 0u);
    inbox = *load_conversation_source(db, std::string("INBOX"), false);
    EXPECT_EQ(inbox[1].thread_id, "th_a");
    EXPECT_FALSE(inbox[0].thread_id.has_value());
}

TEST_F(CacheTest, UnreadableRowFailsTheWholeRead) {
    { auto db = open(); }
    raw_exec("INSERT INTO emails (folder_name, uid, subject, sender, sender_email, date_timestamp) "
             "VALUES ('INBOX', 1, 's', 'a', 'a', 1), ('INBOX', -4, 's', 'a', 'a', 2)");
    auto db = open();
    auto rows = list_cached_headers(db, "INBOX", 10, false, std::nullopt);
    ASSERT_FALSE(rows.ok());
    EXPECT_NE(rows.error().find("out of range"), std::string::npos) << rows.error();
    EXPECT_FALSE(load_conversation_source(db, std::nullopt, false).ok());
    EXPECT_FALSE(list_cached_uids(db, "INBOX", std::nullopt).ok());
}

// A write transaction holds the write lock from its start: a second process's commit can never
// slip in between its probe and its write (which would fail that write at once with SQLITE_BUSY).
TEST_F(CacheTest, WriteTransactionsTakeTheWriteLockUpFront) {
    auto db = open();
    auto transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction.ok()) << transaction.error();
    EXPECT_FALSE(cached_email_exists(db, "INBOX", 1));  // a read inside the transaction

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((account_cache_dir(kKey) / "cache.db").c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 50);
    int rc = sqlite3_exec(other,
                          "INSERT INTO folders (folder_name) VALUES ('from another process')", nullptr, nullptr,
                          nullptr);
    sqlite3_close(other);
    EXPECT_EQ(rc, SQLITE_BUSY);

    auto upsert = db.prepare("INSERT INTO folders (folder_name) VALUES ('mine')");
    EXPECT_TRUE(upsert->run().ok());
    EXPECT_TRUE((*transaction)->commit().ok());
}

// A write transaction begun inside another is a savepoint: without its commit only its own rows
// go; committed, they wait for the outer commit (and go with an outer rollback).
TEST_F(CacheTest, NestedTransactionsAreSavepoints) {
    auto db = open();
    auto count = [&] {
        auto q = db.prepare("SELECT COUNT(*) FROM folders");
        EXPECT_TRUE(q && q->step().ok());
        auto value = q->column_i32(0);
        return value ? *value : -1;
    };
    auto insert = [&](const char* name) {
        auto q = db.prepare(std::string("INSERT INTO folders (folder_name) VALUES ('") + name + "')");
        EXPECT_TRUE(q->run().ok());
    };
    {
        auto outer = Transaction::begin(db);
        ASSERT_TRUE(outer.ok()) << outer.error();
        insert("a");
        {
            auto inner = Transaction::begin(db);
            ASSERT_TRUE(inner.ok()) << inner.error();
            insert("b");
        }  // not committed: "b" is undone, "a" stays
        {
            auto inner = Transaction::begin(db);
            insert("c");
            ASSERT_TRUE((*inner)->commit().ok());
        }
        EXPECT_EQ(count(), 2);
        ASSERT_TRUE((*outer)->commit().ok());
    }
    EXPECT_EQ(count(), 2);
    {
        auto outer = Transaction::begin(db);
        auto inner = Transaction::begin(db);
        insert("d");
        ASSERT_TRUE((*inner)->commit().ok());
    }  // the outer rollback takes the committed savepoint with it
    EXPECT_EQ(count(), 2);
}

// Two processes writing batches into one cache at once both succeed: each write transaction
// waits for the other's instead of failing.
TEST_F(CacheTest, ConcurrentWritersFromTwoProcessesBothSucceed) {
    { auto db = open(); }
    auto write_batches = [&](const char* folder) {
        auto db = open();
        for (uint32_t batch = 0; batch < 20; ++batch) {
            std::vector<EmailSummary> emails;
            for (uint32_t i = 1; i <= 100; ++i) emails.push_back(email(batch * 100 + i, i));
            (void)list_cached_headers(db, folder, 50, false, std::nullopt);
            if (!upsert_cached_headers(db, kKey, folder, emails).ok()) return false;
            if (!reconcile_cached_flags(db, kKey, folder, {{batch * 100 + 1, true, true}}).ok()) return false;
        }
        return true;
    };
    pid_t child = ::fork();
    if (child == 0) ::_exit(write_batches("A") ? 0 : 1);
    bool parent_ok = write_batches("B");
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(parent_ok);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto db = open();
    EXPECT_EQ(list_cached_uids(db, "A", std::nullopt)->size(), 2000u);
    EXPECT_EQ(list_cached_uids(db, "B", std::nullopt)->size(), 2000u);
}

// The repair check runs after every window sync: it finds the rows stored without any header, in
// UID order, and it does not walk the folder's other rows to do so.
TEST_F(CacheTest, HeaderlessRowsAreFoundWithoutWalkingTheFolder) {
    auto db = open();
    std::vector<EmailSummary> batch;
    for (uint32_t uid = 1; uid <= 20000; ++uid) batch.push_back(email(uid, 1000 + uid));
    for (uint32_t uid : {19000u, 7u, 12000u}) {
        EmailSummary& e = batch[uid - 1];
        e.subject.clear();
        e.sender.clear();
        e.sender_email.clear();
        e.timestamp = 0;
    }
    batch[500].subject.clear();  // a message without a subject is no headerless row
    batch[500].timestamp = 0;
    ASSERT_EQ(*upsert_cached_headers(db, kKey, "INBOX", batch), 20000u);

    int steps = 0;
    sqlite3_progress_handler(
        db.handle(), 100, [](void* count) { return ++*static_cast<int*>(count), 0; }, &steps);
    auto found = list_headerless_uids(db, "INBOX", 2);
    sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, (std::vector<uint32_t>{7, 12000}));
    EXPECT_LT(steps, 50) << "about " << steps * 100 << " virtual machine steps for 4 candidate rows";
}
