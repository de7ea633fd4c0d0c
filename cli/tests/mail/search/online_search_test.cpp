/*
 * Runs search_online from connection to logout against a scripted server, with a cache beside it.
 * A folder listing settles typed names; the folders are then selected and searched, and matching
 * cached rows join the result after the server confirms them. What the server reports is written
 * back to the cache. Replies carry running tags, so each script fixes the number and order of the
 * commands, and the commands sent collect in the fixture's written string.
 */
#include "mail/search/online_search.hpp"

#include <gtest/gtest.h>

#include "mail/cache/cache_fixture.hpp"
#include "mail/cache/email_rows.hpp"
#include "mail/imap/folder_names.hpp"
#include "mail/imap/scripted_transport.hpp"

using namespace qel::search;
using qel::mail::SearchCriteria;
using qel::mail::EmailSummary;
using qel::test::CacheTest;
using qel::test::ScriptedTransport;

namespace {

std::string literal(const std::string& text) { return "{" + std::to_string(text.size()) + "}\r\n" + text; }

// The first test relies on rows stored under kKey being found for the account set up here, so user
// and host must stay those of the cache fixture.
class OnlineSearchTest : public CacheTest {
protected:
    std::string written;
    qel::config::EmailConfig account;

    OnlineSearchTest() {
        account.username = kAccountUser;
        account.imap_host = kAccountHost;
    }

    // Each call of the connector makes a new client whose tags start again at A0001. The script is
    // captured by value but the fixture by pointer, so a connector must not outlive the fixture.
    // Tests that run several searches clear written in between, as the connections share it.
    SearchConnector server(std::string script) {
        return [this, script](const qel::config::EmailConfig&) -> qel::Result<std::unique_ptr<qel::imap::Client>> {
            return std::make_unique<qel::imap::Client>(std::make_unique<ScriptedTransport>(script, &written));
        };
    }

    static EmailSummary cached(uint32_t uid, int64_t timestamp, std::string subject, bool read = false) {
        EmailSummary e;
        e.uid = uid;
        e.timestamp = timestamp;
        e.subject = std::move(subject);
        e.sender = "a@x.org";
        e.sender_email = "a@x.org";
        e.read = read;
        return e;
    }
};

}  // namespace

TEST_F(OnlineSearchTest, MergesServerResultsWithVerifiedCachedMatches) {
    {
        // The block closes this handle before the search, which gets no database passed in and
        // opens the cache itself.
        auto db = open();
        ASSERT_TRUE(qel::cache::upsert_cached_headers(
                        db, kKey, "INBOX",
                        {cached(1, 100, "Lunch old"), cached(2, 150, "Lunch gone")})
                        .ok());
    }
    // Five minutes past midnight on 1 January 1970 is timestamp 300, the value expected below.
    const std::string header = "Date: Thu, 01 Jan 1970 00:05:00 +0000\r\nSubject: Lunch\r\nFrom: a@x.org\r\n\r\n";
    // A0001 is the listing, A0002 to A0007 belong to INBOX, A0008 and A0009 to Archive, and A0010
    // is the logout. One more command in the search shifts every later tag.
    std::string script =
        "* LIST () \"/\" INBOX\r\n* LIST () \"/\" Archive\r\nA0001 OK\r\n"       // resolving "archive"
        "* 3 EXISTS\r\nA0002 OK [READ-WRITE] INBOX\r\n* SEARCH 3\r\nA0003 OK\r\n"  // INBOX
        "* 3 FETCH (UID 3)\r\nA0004 OK\r\n"  // the result is there: its row through the sync's stream
        "* 3 FETCH (UID 3 FLAGS () BODY[HEADER] " + literal(header) + ")\r\nA0005 OK\r\n"
        "* 1 FETCH (UID 1)\r\nA0006 OK\r\n"  // cached extras 2 and 1: 2 is gone
        "* 1 FETCH (UID 1 FLAGS (\\Seen))\r\nA0007 OK\r\n"
        "* 0 EXISTS\r\nA0008 OK [READ-WRITE] Archive\r\n* SEARCH\r\nA0009 OK\r\n"
        "* BYE bye\r\nA0010 OK\r\n";
    SearchCriteria c;
    c.subject = "lunch";
    // Empty parts of the typed list fall away, and "archive" takes the server's spelling. The two
    // flags stand for all folders and for spam.
    auto result = search_online(account, std::string(" INBOX , ,archive"), false, false, c, 5, server(script));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->folders, (std::vector<std::string>{"INBOX", "Archive"}));
    // Three mails match "lunch", but the server no longer holds UID 2, so that cached row is
    // dropped.
    ASSERT_EQ(result->emails.size(), 2u);
    EXPECT_EQ(result->emails[0].uid, 3u);
    EXPECT_EQ(result->emails[0].timestamp, 300);
    EXPECT_EQ(result->emails[1].uid, 1u);
    EXPECT_TRUE(result->emails[1].read);  // the server's flags win
    // The server is asked which cached UIDs it still holds before any is named.
    EXPECT_NE(written.find("A0005 UID FETCH 3 (UID FLAGS BODY.PEEK[HEADER])\r\n"), std::string::npos) << written;
    // The range 1:2 asks only which UIDs exist. UID 1 alone comes back, so flags are fetched for
    // it alone.
    EXPECT_NE(written.find("A0006 UID FETCH 1:2 (UID)\r\nA0007 UID FETCH 1 (UID FLAGS)\r\n"), std::string::npos)
        << written;
    EXPECT_NE(written.find("A0010 LOGOUT\r\n"), std::string::npos);

    auto db = open();
    EXPECT_EQ(*qel::cache::get_cached_read_flag(db, "INBOX", 1), std::optional<bool>(true));  // written back
    EXPECT_FALSE(qel::cache::cached_email_exists(db, "INBOX", 2));  // gone from the server: from the cache too
    EXPECT_TRUE(qel::cache::cached_email_exists(db, "INBOX", 3));   // the server's result is kept

    // With --unread the now-read cached match is left out.
    written.clear();
    c.unread = true;
    // With no folder typed the search goes straight to INBOX, so there is no listing and A0001
    // answers the SELECT. The presence reply names only UID 1, so the row kept for UID 3 cannot
    // enter the result either.
    std::string unread_script =
        "* 3 EXISTS\r\nA0001 OK\r\n* SEARCH\r\nA0002 OK\r\n* 1 FETCH (UID 1)\r\nA0003 OK\r\n"
        "* 1 FETCH (UID 1 FLAGS (\\Seen))\r\nA0004 OK\r\nA0005 OK\r\n";
    {
        auto unread_db = open();
        // The first search stored UID 1 as read, which would rule it out before the server is
        // asked. Set back to unread it is a candidate again, and the server's \Seen has to remove
        // it.
        ASSERT_TRUE(qel::cache::update_cached_flags(unread_db, kKey, "INBOX", 1, false, std::nullopt).ok());
    }
    auto unread = search_online(account, std::nullopt, false, false, c, 5, server(unread_script));
    ASSERT_TRUE(unread.ok()) << unread.error();
    EXPECT_TRUE(unread->emails.empty());
}

TEST_F(OnlineSearchTest, MissingFolderFailsAfterLogout) {
    // The listing lacks the name and the next command is refused with NO. The logout is still sent
    // before the error is returned.
    std::string script = "* LIST () \"/\" INBOX\r\nA0001 OK\r\nA0002 NO no such mailbox\r\n* BYE\r\nA0003 OK\r\n";
    auto result = search_online(account, std::string("Nope"), false, false, {}, 5, server(script));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Folder 'Nope' does not exist on this account. Run 'qel folders' to view available folders.");
    EXPECT_TRUE(result.error().is(qel::ErrorKind::FolderMissing));
    EXPECT_NE(written.find("A0003 LOGOUT"), std::string::npos);
}

TEST_F(OnlineSearchTest, AllFoldersSkipsSpecialFoldersAndFailingOnes) {
    // [Gmail] cannot be selected, Bin and [Gmail]/Everything drop out by their marks and Junk by
    // its name. The script holds no reply for "work", which differs from "Work" only in case.
    std::string script =
        "* LIST (\\Noselect) \"/\" \"[Gmail]\"\r\n* LIST () \"/\" INBOX\r\n* LIST (\\Trash) \"/\" Bin\r\n"
        "* LIST (\\All) \"/\" \"[Gmail]/Everything\"\r\n* LIST () \"/\" Junk\r\n* LIST () \"/\" Work\r\n"
        "* LIST () \"/\" work\r\nA0001 OK\r\n"
        "* 1 EXISTS\r\nA0002 OK\r\n* SEARCH\r\nA0003 OK\r\n"  // INBOX
        "A0004 NO [NONEXISTENT] gone\r\n"                     // Work fails: skipped
        "A0005 OK\r\n";
    // The typed name plays no part when all folders are asked for, and a folder that fails does
    // not fail the search.
    auto result = search_online(account, std::string("ignored"), true, false, {}, 5, server(script));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->folders, (std::vector<std::string>{"All Folders"}));
    EXPECT_NE(written.find("A0004 SELECT \"Work\""), std::string::npos) << written;
    EXPECT_EQ(written.find("Junk"), std::string::npos);
    EXPECT_EQ(written.find("Bin"), std::string::npos);
}

TEST(OnlineSearchFolders, SplitFolderList) {
    // A list of nothing but blanks falls back to INBOX instead of giving no folder.
    EXPECT_EQ(qel::imap::typed_folder_list(" , ,"), (std::vector<std::string>{"INBOX"}));
    EXPECT_EQ(qel::imap::typed_folder_list("a, b ,c"), (std::vector<std::string>{"a", "b", "c"}));
}

// One LIST per search, whatever the number of names typed or spam folders found.
size_t list_commands(const std::string& written) {
    size_t lists = 0;
    // The spaces around the word keep it from matching inside a longer word, and going on from at
    // + 1 avoids counting the same place twice.
    for (size_t at = written.find(" LIST "); at != std::string::npos; at = written.find(" LIST ", at + 1)) ++lists;
    return lists;
}

TEST_F(OnlineSearchTest, SentAndSpamShortcutsUseTheServersNames) {
    // Two folders count as spam here: Bulk carries the \Junk mark and Spam has the name. The sent
    // folder is known by its mark.
    const std::string listing =
        "* LIST () \"/\" INBOX\r\n* LIST (\\Sent) \"/\" \"Gesendete Objekte\"\r\n* LIST (\\Junk) \"/\" Bulk\r\n"
        "* LIST () \"/\" Spam\r\n* LIST () \"/\" Projects\r\nA0001 OK\r\n";
    std::string sent_script = listing + "* 0 EXISTS\r\nA0002 OK\r\n* SEARCH\r\nA0003 OK\r\nA0004 OK\r\n";
    auto sent = search_online(account, std::string("sent"), false, false, {}, 5, server(sent_script));
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_EQ(sent->folders, (std::vector<std::string>{"Gesendete Objekte"}));
    EXPECT_EQ(list_commands(written), 1u) << written;

    // Two commands for each folder and one logout make seven replies, A0002 to A0008. An empty
    // search result needs no fetch.
    const std::string three_folders =
        "* 0 EXISTS\r\nA0002 OK\r\n* SEARCH\r\nA0003 OK\r\n"
        "* 0 EXISTS\r\nA0004 OK\r\n* SEARCH\r\nA0005 OK\r\n"
        "* 0 EXISTS\r\nA0006 OK\r\n* SEARCH\r\nA0007 OK\r\nA0008 OK\r\n";
    written.clear();
    auto spam = search_online(account, std::nullopt, false, true, {}, 5, server(listing + three_folders));
    ASSERT_TRUE(spam.ok()) << spam.error();
    // The spam shortcut adds its folders to INBOX rather than replacing it.
    EXPECT_EQ(spam->folders, (std::vector<std::string>{"INBOX", "Bulk", "Spam"}));
    EXPECT_EQ(list_commands(written), 1u) << written;

    written.clear();
    auto typed = search_online(account, std::string("sent, projects, inbox"), false, false, {}, 5,
                               server(listing + three_folders));
    ASSERT_TRUE(typed.ok()) << typed.error();
    // The typed order is kept although the listing has INBOX first, and each name comes back as
    // the server spells it.
    EXPECT_EQ(typed->folders, (std::vector<std::string>{"Gesendete Objekte", "Projects", "INBOX"}));
    EXPECT_EQ(list_commands(written), 1u) << written;
}
