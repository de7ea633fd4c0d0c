/*
 * Checks the lines printed around lists and the hints added to "not found" errors, as exact
 * strings. In most helpers the first argument chooses between plain text and terminal colours, and
 * the tests pair both so that the wording stays in step. The last two tests belong together: one
 * fixes which hint fits which options, the other when an error text earns a hint at all.
 */
#include "commands/helpers/list_framing.hpp"

#include <gtest/gtest.h>

namespace h = qel::commands;

// An empty mode text leaves no brackets and no extra space. The default mark comes last, after the
// mode.
TEST(ListFraming, AccountLine) {
    EXPECT_EQ(h::account_line_text(false, "work", "me@example.com", "", true), "Account: work (me@example.com) (default)");
    EXPECT_EQ(h::account_line_text(false, "demo", "demo@qel.example", "DEMO", true),
              "Account: demo (demo@qel.example) [DEMO MODE] (default)");
    EXPECT_EQ(h::account_line_text(true, "demo", "d@x", "DEMO", true),
              "\x1b[2mAccount:\x1b[0m \x1b[1mdemo\x1b[0m \x1b[2m(d@x)\x1b[0m \x1b[1;33m[DEMO MODE]\x1b[0m "
              "\x1b[2m(default)\x1b[0m");
}

// A filter or sort without a value drops its whole line rather than printing an empty one. In the
// last case both control bytes, the escape and the bell, turn into U+FFFD while the harmless
// characters between them stay.
TEST(ListFraming, FilterLines) {
    EXPECT_EQ(h::list_filters_text(false, "INBOX", true, std::nullopt, std::nullopt), "Folder:  INBOX (default)\n");
    EXPECT_EQ(h::list_filters_text(false, "Sent", false, std::string("bob"), std::string("Most recent first")),
              "Folder:  Sent\nFilter:  Sender matching 'bob'\nSort:    Most recent first\n");
    EXPECT_EQ(h::list_filters_text(true, "INBOX", true, std::string("bob"), std::string("count")),
              "\x1b[2mFolder:\x1b[0m  \x1b[1mINBOX\x1b[0m \x1b[2m(default)\x1b[0m\n"
              "\x1b[2mFilter:\x1b[0m  Sender matching '\x1b[33mbob\x1b[0m'\n"
              "\x1b[2mSort:\x1b[0m    \x1b[2mcount\x1b[0m\n");
    // A server's folder name cannot carry escape sequences to the terminal.
    EXPECT_EQ(h::list_filters_text(false, "X\x1b]0;t\x07", false, std::nullopt, std::nullopt),
              "Folder:  X\xEF\xBF\xBD]0;t\xEF\xBF\xBD\n");
}

// The plain form keeps the text as it is. The coloured form first cuts the "Use -n" advice and
// trailing dots, then shows the rest only if it mentions what was scanned; otherwise just an empty
// line remains.
TEST(ListFraming, ShowingLine) {
    const std::string senders = "Top 3 senders scanned from last 100 emails. Use -n and -s options for more.";
    EXPECT_EQ(h::showing_line_text(false, senders), "Showing: " + senders + "\n\n");
    EXPECT_EQ(h::showing_line_text(true, senders), "\x1b[90mTop 3 senders scanned from last 100 emails\x1b[0m\n\n");
    EXPECT_EQ(h::showing_line_text(true, "Latest 10 emails. Use -n option to display more."), "\n");
    EXPECT_EQ(h::showing_line_text(true, "5 scanned emails..."), "\x1b[90m5 scanned emails\x1b[0m\n\n");
    // The word "scanned" occurs only in the advice, so the text has to be cut before the word is
    // looked for.
    EXPECT_EQ(h::showing_line_text(true, "Latest. Use -n to see what was scanned"), "\n");
}

// Details are joined with a middle dot, and an absent second detail leaves no dangling separator.
// An empty mode is left out together with its brackets.
TEST(ListFraming, SectionHeaderAndFooter) {
    EXPECT_EQ(h::section_header_text(false, "Inbox", "demo", "DEMO", "10 emails", std::nullopt),
              "\u256D\u2500 Inbox (demo) [DEMO] \u00B7 10 emails");
    EXPECT_EQ(h::section_header_text(true, "Inbox", "work", "", "a", std::string("b")),
              "\x1b[90m\u256D\u2500 Inbox (work) \u00B7 a \u00B7 b\x1b[0m");
    EXPECT_EQ(h::footer_text(false, "3 more"), "\u2570\u2500 3 more");
    EXPECT_EQ(h::footer_text(true, "3 more"), "\x1b[90m\u2570\u2500 3 more\x1b[0m");
}

// The hint names only options the user has not given yet. With both folder and account given there
// is nothing left to suggest, so it is empty.
TEST(ListFraming, NotFoundHints) {
    struct Case {
        bool folder_given, account_absent;
        std::string hint;
    } cases[] = {
        {false, true,
         "\nHint: If the email is in another folder or account, specify them (e.g., -f Sent, or -a/--account <name>)."},
        {true, true, "\nHint: If the email is in another account, specify it with the -a/--account option."},
        {false, false, "\nHint: If the email is in another folder, specify it with the -f/--folder option (e.g., -f Sent)."},
        {true, false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(h::not_found_hint(c.folder_given, c.account_absent), c.hint);
}

TEST(ListFraming, ExplainNotFound) {
    // "NOT FOUND" matches regardless of case. The server's wording is then replaced by a sentence
    // with UID, account and folder, and the hint is appended.
    EXPECT_EQ(h::explain_not_found("Error", "Message NOT FOUND on server", 7, "work", "INBOX", false, true),
              "Error: Email with UID 7 not found in account 'work', folder 'INBOX'\nHint: If the email is in another "
              "folder or account, specify them (e.g., -f Sent, or -a/--account <name>).");
    EXPECT_EQ(h::explain_not_found("Error reading email", "Connection reset", 7, "work", "Sent", true, false),
              "Error reading email: Connection reset");
    // A failure to connect, or to trust the server, says nothing of other folders or accounts.
    for (const char* failure : {"Timed out", "Connection to 127.0.0.1:9 timed out after 10s",
                                "TLS handshake failed: certificate verify failed: Hostname mismatch"}) {
        // The folder is not given and the account is absent, the combination with the longest
        // hint, so a hint added by mistake would show here.
        EXPECT_EQ(h::explain_not_found("Error reading email", failure, 7, "work", "INBOX", false, true),
                  std::string("Error reading email: ") + failure);
    }
    // The offline message already names the UID and the folder, so it is kept and only the hint is
    // added. An empty prefix must not leave a leading colon.
    EXPECT_EQ(h::explain_not_found("", "Email UID 1 in folder 'INBOX' is not available in local cache (offline mode).",
                                   1, "w", "INBOX", false, false),
              "Email UID 1 in folder 'INBOX' is not available in local cache (offline mode).\nHint: If the email is in "
              "another folder, specify it with the -f/--folder option (e.g., -f Sent).");
}
