// The list command's layouts, and a run against a real cache offline.

#include "commands/list.hpp"

#include <gtest/gtest.h>

#include "commands/capture_stdout.hpp"
#include "mail/cache/cache_fixture.hpp"
#include "mail/cache/email_rows.hpp"
#include "terminal/terminal.hpp"

using namespace qel;
using commands::ListView;

namespace {

// Checks how email summaries are laid out as a decorated table, a plain table and JSON, then runs
// the list command offline on a real cache. Small builders supply the rows and the view settings.
// Decorated output is cut into lines so that header, rows and footer can be checked one by one,
// while plain and JSON output is compared mostly as whole strings. The last test must store its
// headers before it runs the command, whose captured output it then searches.
mail::EmailSummary row(uint32_t uid, std::string subject, std::string sender = "Ann <ann@example.com>", bool read = true,
                       bool starred = false, bool newsletter = false) {
    mail::EmailSummary s;
    s.uid = uid;
    s.subject = std::move(subject);
    s.sender = std::move(sender);
    s.read = read;
    s.starred = starred;
    s.is_newsletter = newsletter;
    if (newsletter) s.list_unsubscribe = "<mailto:u@example.com>";
    return s;  // timestamp 0: the date columns show "-"
}

// The plain table prints "(default)" after both account and folder for this view. The number is
// the row limit: footers change once the row count reaches it.
ListView view(uint32_t number) {
    return ListView{"work", "me@example.com", "", true, "INBOX", true, number};
}

// A blank line comes back as an empty string, and the newline that ends the text adds no element:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

TEST(ListLayout, SubjectColumnWidth) {
    struct Case {
        unsigned widest;
        unsigned terminal;
        unsigned uid_width;
        unsigned expected;
    };
    // The width follows the widest subject but stays between a floor of 24 and what the terminal
    // leaves. A subject of 30 at 120 columns gets 30, one of 100 at 200 columns is held to 62, and
    // the floor of 24 applies even on a 40-column terminal.
    for (const auto& c : std::vector<Case>{{10, 80, 3, 24}, {100, 80, 3, 24}, {100, 200, 3, 62}, {30, 120, 3, 30},
                                           {23, 300, 3, 24}, {40, 40, 6, 24}}) {
        std::vector<mail::EmailSummary> rows{row(1, std::string(c.widest, 's'))};
        EXPECT_EQ(commands::subject_column_width(rows, c.terminal, c.uid_width), c.expected)
            << c.widest << " " << c.terminal;
    }
}

TEST(ListLayout, DecoratedTableColumnsAndFooters) {
    // The six-digit UID sets the width of its column, so 7 is padded to six cells. The
    // 40-character sender is too long for its column and is cut to 25 characters plus "...".
    std::vector<mail::EmailSummary> rows{
        row(123456, "A subject", std::string(40, 'x'), false, true, true),
        row(7, "Line\nbreak and \x1b]0;title\x07 escape"),
    };
    auto text = commands::render_list_decorated(rows, view(10), 80, false);
    auto l = lines(text);
    // Header, column titles, two rows and footer. The newline inside the second subject would make
    // a sixth line if it got through.
    ASSERT_EQ(l.size(), 5u) << text;
    EXPECT_EQ(l[0], "\u256d\u2500 work (me@example.com) \u00b7 INBOX");
    EXPECT_EQ(l[1], "   UID  STATUS  SENDER                        SUBJECT                   DATE");
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_EQ(l[2].rfind("123456  \u25cf \u2605 \u00a7  ", 0), 0u) << l[2];
    EXPECT_NE(l[2].find(std::string(25, 'x') + "...  A subject"), std::string::npos) << l[2];
    EXPECT_EQ(l[3].substr(0, 6), "     7");
    EXPECT_EQ(l[3].find('\x1b'), std::string::npos) << "escape sequences from mail never reach the terminal";
    EXPECT_NE(l[3].find("Line break and"), std::string::npos);
    EXPECT_EQ(l[4], "\u2570\u2500 2 emails");

    EXPECT_EQ(lines(commands::render_list_decorated({row(1, "x")}, view(10), 80, false)).back(), "\u2570\u2500 1 email");
    // One row with a limit of 1 means there may be more mail, so the footer offers -n. The same
    // row under a limit of 10 gets the bare count.
    EXPECT_EQ(lines(commands::render_list_decorated({row(1, "x")}, view(1), 80, false)).back(),
              "\u2570\u2500 Showing latest 1 emails \u00b7 Use -n to expand");
    EXPECT_EQ(commands::render_list_decorated({}, view(10), 80, false),
              "\u256d\u2500 work (me@example.com) \u00b7 INBOX\n\u2570\u2500 No emails found\n");

    // With colour the header is a badge and the footer grey.
    auto coloured = commands::render_list_decorated({row(1, "x")}, view(10), 80, true);
    EXPECT_NE(coloured.find("\x1b[48;5;236;38;5;248mUID  STATUS"), std::string::npos);
}

TEST(ListLayout, DecoratedRowsFitAnEightyColumnTerminal) {
    // Four-digit UIDs and long subjects at 80 columns: no line may reach the 81st column, or the
    // terminal wraps every row. The last cell of a line carries no padding.
    std::vector<mail::EmailSummary> rows{row(1234, std::string(90, 's')), row(9999, "short")};
    for (const auto& line : lines(commands::render_list_decorated(rows, view(10), 80, false))) {
        // The width is counted in terminal cells, because the status marks and box characters take
        // several bytes each.
        EXPECT_LE(terminal::display_width(line), 80u) << line;
        EXPECT_NE(line.back(), ' ') << line;
    }
}

TEST(ListLayout, PlainTable) {
    EXPECT_EQ(commands::render_list_plain({}, view(10)),
              "Account: work (me@example.com) (default)\nFolder:  INBOX (default)\n\nNo emails found.\n");

    // The plain table cuts the 60-character subject to 47 plus "...", 50 cells in all. The sender
    // column is as wide as the longer sender.
    std::vector<mail::EmailSummary> rows{row(42, "Hello", "Ann <ann@example.com>", false, true, true),
                                         row(7, std::string(60, 's'), "Bob", true)};
    auto text = commands::render_list_plain(rows, view(10));
    EXPECT_EQ(text,
              "Account: work (me@example.com) (default)\n"
              "Folder:  INBOX (default)\n"
              "Showing: Latest 2 emails. Use -n option to display more.\n"
              "\n"
              "UID  Status   Sender                 Subject                                             Date\n"
              "42    \u25cf \u2605 \U0001F4F0  Ann <ann@example.com>  Hello                                               -\n"
              "7     \u25cb       Bob                    " +
                  std::string(47, 's') + "...  -\n");
    EXPECT_NE(commands::render_list_plain({row(1, "x")}, view(10)).find("Latest 1 email. Use"), std::string::npos);
}

TEST(ListLayout, JsonOfNoRowsIsAnEmptyArray) { EXPECT_EQ(commands::render_list_json({}), "[]"); }

class ListCommandTest : public test::CacheTest {};

TEST_F(ListCommandTest, OfflineReadsTheCacheNewestFirstAndUnreadOnly) {
    {
        // The handle lives in this block only, so it is gone before the command reads the cache.
        auto db = open();
        auto a = row(1, "Zebra mail");
        a.timestamp = 1000;
        a.read = false;
        auto b = row(2, "Yak mail");
        b.timestamp = 2000;
        // The older mail is stored first, so newest-first output can't simply be the order of
        // insertion.
        ASSERT_TRUE(cache::upsert_cached_headers(db, kKey, "INBOX", {a, b}).ok());
    }
    // Turns colour off by the usual convention, which keeps escape sequences out of the searched
    // text.
    test::ScopedEnv env("NO_COLOR", "1");
    config::EmailConfig account;
    account.name = "work";
    // This must be the key the headers were stored under, or the command would find no rows.
    account.username = kKey;

    auto [st, text] = test::run_captured([&] {
        return commands::run_list_command("INBOX", 10, false, std::nullopt, false, account, "work", true, true, false,
                                          true, false);
    });
    ASSERT_TRUE(st.ok()) << st.error();
    ASSERT_NE(text.find("Yak mail"), std::string::npos) << text;
    EXPECT_LT(text.find("Yak mail"), text.find("Zebra mail"));

    // Only the third argument differs from the first run. It asks for unread mail, so the read
    // "Yak mail" drops out.
    auto [unread_st, only] = test::run_captured([&] {
        return commands::run_list_command("INBOX", 10, true, std::nullopt, false, account, "work", true, true, false,
                                          true, false);
    });
    ASSERT_TRUE(unread_st.ok()) << unread_st.error();
    EXPECT_NE(only.find("Zebra mail"), std::string::npos);
    EXPECT_EQ(only.find("Yak mail"), std::string::npos);
}
