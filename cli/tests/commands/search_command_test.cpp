/*
 * Runs the search command on a small cache and checks the search text renderer on results built by
 * hand. The fixture fills the cache with four messages in three folders, and its helper captures
 * standard output around the command, so a test gets the status together with the printed text.
 * Dates are checked both through the command and by a direct call of the validator. The output
 * tests need no cache: they hand messages, searched folders and a heading straight to the
 * renderer, with the plain look and with the decorated one.
 */
#include "commands/search.hpp"

#include <gtest/gtest.h>

#include "commands/handlers.hpp"
#include "mail/cache/cache_fixture.hpp"
#include "mail/cache/email_rows.hpp"
#include "terminal/output_look.hpp"

// The decorated layout in colour on an 80-column terminal, and the plain layout of a pipe.
const qel::terminal::OutputLook kConsole{true, true, 80};
// A const at namespace scope is local to its source file, so another test file can define the same
// names without a clash when they are linked together.
const qel::terminal::OutputLook kPipe = qel::terminal::plain_look();

using namespace qel::commands;
using qel::mail::EmailSummary;
using qel::test::CacheTest;

namespace {

// No date is set, so a rendered row shows "-" as its date and the expected text does not depend on
// the clock.
EmailSummary email(uint32_t uid, std::string folder, std::string subject, bool read = true) {
    EmailSummary e;
    e.uid = uid;
    e.folder = std::move(folder);
    e.subject = std::move(subject);
    e.sender = "Ann <ann@x.org>";
    e.sender_email = "ann@x.org";
    e.read = read;
    return e;
}

// The command is given the account, not kKey, so the user name and host set here must lead it to
// the same cache that the constructor fills.
class SearchCommandTest : public CacheTest {
protected:
    qel::config::EmailConfig account;
    // Set for the life of the fixture, so that colour codes cannot split the strings the tests
    // look for.
    qel::test::ScopedEnv no_color{"NO_COLOR", "1"};

    SearchCommandTest() {
        account.name = "work";
        account.username = kAccountUser;
        account.imap_host = kAccountHost;
        auto db = open();
        // One subject in each folder contains "hello" and INBOX also has one that does not, so the
        // number of matches tells which folders were searched.
        EXPECT_TRUE(qel::cache::upsert_cached_headers(db, kKey, "INBOX", {email(1, "", "Hello"), email(2, "", "Other")}).ok());
        EXPECT_TRUE(qel::cache::upsert_cached_headers(db, kKey, "[Gmail]/Spam", {email(3, "", "Hello spam")}).ok());
        EXPECT_TRUE(qel::cache::upsert_cached_headers(db, kKey, "Trash", {email(4, "", "Hello trash")}).ok());
    }

    std::pair<qel::Status, std::string> run(const OptText& folder, bool all, bool spam, const SearchCriteria& c,
                                            bool json) {
        // The capture must start before the command and be read after it; a test can then also
        // require that a refused search printed nothing.
        testing::internal::CaptureStdout();
        auto status = run_search_command(folder, all, spam, c, 10, false, account, "work", true, json, true);
        return {status, testing::internal::GetCapturedStdout()};
    }
};

}  // namespace

TEST_F(SearchCommandTest, OfflineSearchPlansFoldersFromTheCache) {
    SearchCriteria hello;
    hello.subject = "hello";
    // Without a folder or a flag the search covers INBOX. The criterion is lower case and the
    // stored subject is "Hello", so the match ignores case.
    auto [status, out] = run(std::nullopt, false, false, hello, true);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(out.substr(0, 9), "[{\"uid\":1");
    EXPECT_EQ(out.back(), '\n');

    // The spam flag adds the spam folder to INBOX: uids 1 and 3 match, which gives the count of 2,
    // and the table gains a Folder column.
    auto spam = run(std::nullopt, false, true, hello, false);
    ASSERT_TRUE(spam.first.ok());
    EXPECT_NE(spam.second.find("Folders: INBOX, [Gmail]/Spam\nFilter:  Subject: 'hello'\n"), std::string::npos)
        << spam.second;
    EXPECT_NE(spam.second.find("Latest 2 matching emails."), std::string::npos);
    EXPECT_NE(spam.second.find("UID  Folder"), std::string::npos);

    // The all-folders flag wins over a folder name: "ignored" is not in the cache, yet it causes
    // no error and does not appear in the heading.
    auto all = run(std::string("ignored"), true, false, hello, false);
    EXPECT_NE(all.second.find("Folder:  All Folders\n"), std::string::npos) << all.second;
    EXPECT_NE(all.second.find("Latest 1 matching email."), std::string::npos);  // no spam, no trash

    SearchCriteria none;
    none.subject = "nothing";
    // No match still prints valid JSON, an empty array and a newline, instead of a sentence for
    // people.
    auto empty = run(std::nullopt, false, false, none, true);
    EXPECT_EQ(empty.second, "[]\n");

    auto missing = run(std::string("Nowhere"), false, false, {}, false);
    ASSERT_FALSE(missing.first.ok());
    EXPECT_EQ(missing.first.error(),
              "Folder 'Nowhere' does not exist in local cache. Run 'qel storage' to view cached folders.");
    EXPECT_EQ(missing.second, "");
}

TEST_F(SearchCommandTest, UnreadableDatesAreRefused) {
    SearchCriteria c;
    c.since = "yesterday";
    auto [status, out] = run(std::nullopt, false, false, c, true);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find("--since"), std::string::npos);
    EXPECT_EQ(out, "");
    // With a readable --since the error can only come from --before. The two accepted values show
    // both date forms, year first and day-month-year with a month name.
    c.since = "2024-03-05";
    c.before = "soon";
    EXPECT_NE(check_search_dates(c).error().find("--before: 'soon'"), std::string::npos);
    c.before = "05-Mar-2025";
    EXPECT_TRUE(check_search_dates(c).ok());
}

TEST(SearchOutput, FilterTextAndLayouts) {
    SearchCriteria c;
    // No criteria gives no value instead of an empty string, so a heading can leave the filter
    // out.
    EXPECT_EQ(search_filter_text(c), std::nullopt);
    c.sender = "  bob ";
    c.unread = true;
    c.query = "q";
    c.larger = "5M";
    // The parts come in a fixed order, not in the order of assignment: the query leads though it
    // was set third. The sender keeps its blanks inside the quotes.
    EXPECT_EQ(search_filter_text(c), "Query: 'q', Sender: '  bob ', Unread only, Larger: 5M");

    SearchOutcome one{{email(7, "INBOX", "Hi", false)}, {"INBOX"}, std::nullopt};
    SearchHeading heading{"work", "me@x.org", "", true};
    EXPECT_EQ(render_search_results(one, {}, 10, heading, kPipe),
              "Account: work (me@x.org) (default)\n"
              "Folder:  INBOX\n"
              "Showing: Latest 1 matching email. Use -n option to display more.\n"
              "\n"
              "UID  Status   Sender           Subject  Date\n"
              "7     \xE2\x97\x8F       Ann <ann@x.org>  Hi       -\n");

    // An empty result keeps the account and folder lines but drops the "Showing" line and the
    // table.
    SearchOutcome none{{}, {"INBOX"}, std::nullopt};
    EXPECT_EQ(render_search_results(none, {}, 10, heading, kPipe),
              "Account: work (me@x.org) (default)\nFolder:  INBOX\n\nNo emails found matching search criteria.\n");

    SearchOutcome two{{email(1234, "Entw&APw-rfe", std::string(80, 's')), email(5, "INBOX", "x")},
                      {"INBOX", "Entw&APw-rfe"}, std::nullopt};
    // The limit of 2 equals the number of results, so more may exist and the footer suggests -n.
    // With a limit of 10 the same two results are known to be complete and are just counted.
    std::string console = render_search_results(two, c, 2, heading, kConsole);
    EXPECT_NE(console.find("work (me@x.org) \xC2\xB7 INBOX, Entw\xC3\xBCrfe \xC2\xB7 Query: 'q'"), std::string::npos)
        << console;
    // The folder column is as wide as the widest name shown (Entwürfe), not its stored form.
    EXPECT_NE(console.find(" UID  FOLDER    STATUS  SENDER"), std::string::npos) << console;
    EXPECT_NE(console.find("1234  Entw\xC3\xBCrfe"), std::string::npos);
    EXPECT_NE(console.find(std::string(17, 's') + "..."), std::string::npos);  // subject column of 20
    EXPECT_NE(console.find("Showing latest 2 emails \xC2\xB7 Use -n to expand"), std::string::npos);
    EXPECT_NE(render_search_results(two, c, 10, heading, kConsole).find("2 emails"), std::string::npos);
    // The last cell of a line is not padded.
    for (size_t start = 0, end; start < console.size(); start = end + 1) {
        end = console.find('\n', start);
        std::string line = console.substr(start, end - start);
        EXPECT_TRUE(line.empty() || line.back() != ' ') << "[" << line << "]";
    }
}
