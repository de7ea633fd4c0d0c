/*
 * Checks how cached messages are grouped into conversations, filtered, rendered as text and
 * printed as JSON. The fixture fills one account's cache with a few messages; the tests then build
 * a list from the open database and hand it to the renderer, or run the whole command and capture
 * what it prints. Building a list also writes thread ids back into the cache, so a listing is not
 * purely a read, and one test watches when those writes happen. The expected orders follow from
 * the seeded timestamps, so a change to the seed has to be carried through to the tests.
 */
#include "commands/conversations.hpp"

#include <gtest/gtest.h>

#include "commands/handlers.hpp"
#include "mail/cache/cache_fixture.hpp"
#include "mail/cache/email_rows.hpp"
#include "mail/store/cached_conversations.hpp"
#include "terminal/output_look.hpp"

// The decorated layout in colour on an 80-column terminal, and the plain layout of a pipe.
const qel::terminal::OutputLook kConsole{true, true, 80};
const qel::terminal::OutputLook kPipe = qel::terminal::plain_look();

using namespace qel::commands;
using qel::mail::EmailSummary;
using qel::store::build_conversations;
using qel::test::CacheTest;

namespace {

// Builds the row a mail server would have led to. The address is parsed out of `sender`, which is
// why that string is copied and not moved, and `reply_to` fills both threading headers, so a
// single id is enough to link a reply to its parent.
EmailSummary message(uint32_t uid, int64_t timestamp, std::string subject, std::string sender, std::string id,
                     std::optional<std::string> reply_to = std::nullopt) {
    EmailSummary e;
    e.uid = uid;
    e.timestamp = timestamp;
    e.subject = std::move(subject);
    e.sender = sender;
    e.sender_email = qel::mail::read_participant(sender).email;
    e.message_id = std::move(id);
    e.in_reply_to = reply_to;
    e.references = reply_to;
    return e;
}

class ConversationsTest : public CacheTest {
protected:
    qel::config::EmailConfig account;

    // Messages 1 and 2 are linked by the id <a1@x> and form one conversation, so the four INBOX
    // messages make three: "Old chat" (400), "Weekly" (300) and "Plans" (latest 200). Message 1 is
    // left unread while its reply is read and starred, which the filter tests depend on. User and
    // host must match the cache key, or the command test would find no rows.
    ConversationsTest() {
        account.name = "work";
        account.username = kAccountUser;
        account.imap_host = kAccountHost;
        auto db = open();
        auto a1 = message(1, 100, "Plans", "Alice <alice@x.org>", "<a1@x>");
        auto a2 = message(2, 200, "Re: Plans", "Bob <bob@y.org>", "<a2@x>", "<a1@x>");
        a2.starred = true;
        a2.read = true;
        auto n1 = message(3, 300, "Weekly", "News <news@l.org>", "<n1@l>");
        n1.list_unsubscribe = "<mailto:u@l.org>";
        n1.read = true;
        auto s1 = message(4, 400, "Old chat", "Carol <carol@z.org>", "<c1@z>");
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(qel::cache::upsert_cached_headers(db, kKey, "INBOX", {a1, a2, n1, s1}).ok());
        EXPECT_TRUE(qel::cache::upsert_cached_headers(db, kKey, "Trash",
                                                      {message(9, 500, "Deleted", "Dan <dan@d.org>", "<d@d>")})
                        .ok());
    }

    // Returns the subjects in list order, so one comparison checks the filter and the newest-first
    // order together. The thread appears as "Plans" although its latest message is called "Re:
    // Plans".
    std::vector<std::string> subjects(const ConversationQuery& query) {
        auto db = open();
        auto built = build_conversations(db, query);
        EXPECT_TRUE(built.ok()) << built.error();
        std::vector<std::string> out;
        for (const auto& c : built->conversations) out.push_back(c.subject);
        return out;
    }
};

using Subjects = std::vector<std::string>;

}  // namespace

TEST_F(ConversationsTest, FiltersScopesAndLimits) {
    ConversationQuery q;
    EXPECT_EQ(subjects(q), (Subjects{"Old chat", "Weekly", "Plans"}));  // trash left out
    q.all_folders = true;
    EXPECT_EQ(subjects(q), (Subjects{"Deleted", "Old chat", "Weekly", "Plans"}));
    q = {};
    q.folder = "Trash";
    EXPECT_EQ(subjects(q), (Subjects{"Deleted"}));
    q = {};
    // The participant is trimmed and compared without regard to case, and one matching sender is
    // enough to list the whole thread.
    q.participant = "  BOB ";
    EXPECT_EQ(subjects(q), (Subjects{"Plans"}));
    // A participant of blanks only counts as no filter, so all three conversations come back.
    q.participant = "   ";
    EXPECT_EQ(subjects(q).size(), 3u);
    q = {};
    // A conversation is unread as soon as one of its messages is: "Plans" stays because of message
    // 1, although message 2 has been read.
    q.unread_only = true;
    EXPECT_EQ(subjects(q), (Subjects{"Old chat", "Plans"}));
    // `q` is not reset, so both filters act. "Plans" passes with message 1 unread and message 2
    // starred, which shows that the conditions are judged per conversation and need not meet in
    // one message.
    q.starred_only = true;
    EXPECT_EQ(subjects(q), (Subjects{"Plans"}));
    q = {};
    q.newsletters_only = true;
    EXPECT_EQ(subjects(q), (Subjects{"Weekly"}));
    q.exclude_newsletters = true;  // both: only the exclusion acts
    EXPECT_EQ(subjects(q), (Subjects{"Old chat", "Plans"}));
    q = {};
    q.number = 1;
    EXPECT_EQ(subjects(q), (Subjects{"Old chat"}));
    q = {};
    // `scan` limits messages before grouping, while `number` limits finished conversations. The
    // two newest are those at 400 and 300; the one at 500 lies in Trash and does not use up a
    // place.
    q.scan = 2;  // the two newest messages only
    EXPECT_EQ(subjects(q), (Subjects{"Old chat", "Weekly"}));
    // Zero means no limit for either value, not an empty list.
    q.number = 0;
    q.scan = 0;
    EXPECT_EQ(subjects(q).size(), 3u);
}

TEST_F(ConversationsTest, ThreadIdsAreStoredAndOutputsRender) {
    ConversationQuery q;
    q.show_all = true;
    auto db = open();
    auto built = build_conversations(db, q);
    ASSERT_TRUE(built.ok());
    // Four INBOX messages were read; the one in Trash is not counted.
    EXPECT_EQ(built->scanned, 4u);
    // Read back from the cache and not from `built`, to show that the ids were stored.
    auto stored = *qel::cache::list_cached_headers(db, "INBOX", 10, false, std::nullopt);
    for (const auto& e : stored) EXPECT_TRUE(e.thread_id && e.thread_id->starts_with("th_")) << e.uid;

    ConversationsView view{"work", "me@x.org", "", true};
    std::string plain = render_conversations(*built, q, view, kPipe);
    EXPECT_NE(plain.find("Account: work (me@x.org) (default)\nConversations: active mailboxes (excluding Trash/Spam)\n"
                         "Showing: Latest 3 conversations (scanned 4 emails). Use -n or -s to display more.\n\n"
                         "Thread ID        Participants"),
              std::string::npos)
        << plain;
    EXPECT_NE(plain.find("  \xE2\x94\x9C\xE2\x94\x80 \xE2\x97\x8F   "), std::string::npos) << plain;  // unread, first
    // Message 2 is read, starred and the last of its thread, so its line differs from that of
    // message 1 in all three markers.
    EXPECT_NE(plain.find("  \xE2\x94\x94\xE2\x94\x80 \xE2\x97\x8B \xE2\x98\x85    [INBOX #2]"), std::string::npos)
        << plain;
    EXPECT_NE(plain.find("\xF0\x9F\x93\xB0 [INBOX #3]"), std::string::npos) << plain;

    // Changed only after the list was built: the renderer names the participant exactly as typed,
    // blanks included, and does not filter again, so three conversations remain.
    q.participant = " x ";
    std::string console = render_conversations(*built, q, view, kConsole);
    EXPECT_NE(console.find("work (me@x.org) \xC2\xB7 Conversations \xC2\xB7 With:  x "), std::string::npos) << console;
    EXPECT_NE(console.find("3 conversations from 4 scanned emails \xC2\xB7 2 unread"), std::string::npos) << console;
    EXPECT_NE(console.find("Alice, Bob"), std::string::npos);

    ConversationList empty;
    EXPECT_NE(render_conversations(empty, {}, view, kPipe).find("\n\nNo conversations found.\n"), std::string::npos);
    EXPECT_NE(render_conversations(empty, {}, view, kConsole).find("No conversations found"), std::string::npos);
}

TEST_F(ConversationsTest, TreeLinesNameEachMessagesFolderInBothLayouts) {
    // A reply kept in Sent has UID 1 like the thread's first message in INBOX: the tree must say
    // which folder each UID belongs to.
    {
        auto db = open();
        // The reply at 150 falls between the two INBOX messages at 100 and 200 and joins their
        // thread through <a1@x>.
        ASSERT_TRUE(qel::cache::upsert_cached_headers(
                        db, kKey, "Sent", {message(1, 150, "Re: Plans", "Me <me@x.org>", "<s1@x>", "<a1@x>")})
                        .ok());
    }
    ConversationQuery q;
    q.show_all = true;
    auto db = open();
    auto built = build_conversations(db, q);
    ASSERT_TRUE(built.ok()) << built.error();
    ConversationsView view{"work", "me@x.org", "", true};
    for (bool color : {false, true}) {
        std::string text = render_conversations(*built, q, view, qel::terminal::OutputLook{color, color, 80});
        for (const char* place : {"[INBOX #1]", "[Sent #1]", "[INBOX #2]"})
            EXPECT_NE(text.find(place), std::string::npos) << place << "\n" << text;
        // A bare number without its folder would leave the two messages with UID 1 impossible to
        // tell apart.
        EXPECT_EQ(text.find(" #1 "), std::string::npos) << text;
    }
}

TEST_F(ConversationsTest, OfflineCommandPrintsJson) {
    testing::internal::CaptureStdout();
    auto status = run_conversations_command(std::nullopt, false, std::nullopt, 1, 100, false, false, false, false, false,
                                            false, account, "work", true, true, true, false);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(status.ok()) << status.error();
    // The fifteen characters are the opening [{" (3), the key thread_id (9) and the ":" before the
    // value (3); the id itself is not compared.
    EXPECT_EQ(out.substr(0, 15), "[{\"thread_id\":\"");
    EXPECT_NE(out.find("\"subject\":\"Old chat\""), std::string::npos);
    EXPECT_EQ(out.find("\"messages\""), std::string::npos);

    // An account with nothing cached is no error: the output is an empty array, so a script can
    // always parse it.
    qel::config::EmailConfig fresh;
    fresh.username = "nobody@example.com";
    testing::internal::CaptureStdout();
    status = run_conversations_command(std::nullopt, false, std::nullopt, 10, 100, false, false, false, false, false,
                                       false, fresh, "other", true, true, true, false);
    EXPECT_TRUE(status.ok());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[]\n");
}

TEST_F(ConversationsTest, OnlyChangedThreadIdsAreWritten) {
    {
        // The first listing stores the missing ids, so that the next one has nothing to write.
        auto db = open();
        ASSERT_TRUE(build_conversations(db, {}).ok());
    }
    // A second listing finds every id stored: it writes nothing, so another process holding
    // the write lock does not hold it up.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((qel::cache::account_cache_dir(kKey) / "cache.db").c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without changing anything. Readers may go
    // on, but a second writer would be refused, so a needless update in the listing below would
    // make it fail.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        auto db = open();
        EXPECT_TRUE(build_conversations(db, {}).ok());
    }
    // The lock has to be released before the next step, which does need to write.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // Clears one id only, as for a message that no listing has seen yet; the next build must fill
    // it in.
    raw_exec("UPDATE emails SET thread_id = NULL WHERE uid = 2");
    auto db = open();
    ASSERT_TRUE(build_conversations(db, {}).ok());
    auto rows = *qel::cache::list_cached_headers(db, "INBOX", 10, false, std::nullopt);
    for (const auto& e : rows) EXPECT_TRUE(e.thread_id.has_value()) << e.uid;
}
