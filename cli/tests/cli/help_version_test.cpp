// Help requests (-h, --help, the help subcommand) and version requests come back as texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_info.hpp"
#include "cli_test_support.hpp"
#include "constants.hpp"

namespace qel::cli {
namespace {

using test::parse_line;

// Help and version requests go through parse_line, and the tests examine the text it returns along
// with the outcome's kind, which tells short help from long help. Fixed layouts are compared as
// whole blocks, while single facts are looked up as substrings. Two further helpers cut structure
// out of a help text: one collects the names in its command list, the other measures where an
// example's comment begins. They depend on the exact indentation and blanks of the text, so a
// change of layout shows up in them as well.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The names listed under "Commands:" in a help text.
std::vector<std::string> command_names(const std::string& help) {
    std::vector<std::string> names;
    // Without the heading the result is empty, so a comparison with an expected list fails and
    // shows the difference.
    std::size_t at = help.find("Commands:\n");
    if (at == std::string::npos) return names;
    // Skips the ten characters of "Commands:\n" to reach the first listed line.
    at += 10;
    // The list ends at the first line not indented by two blanks, normally the empty line before
    // the next heading. A description wrapped onto an indented line of its own would be taken for
    // another entry, with an empty name.
    while (at < help.size() && help.compare(at, 2, "  ") == 0) {
        std::size_t end = help.find('\n', at);
        std::string line = help.substr(at + 2, end - at - 2);
        // The name runs up to the first blank, so "list           List emails in a folder" gives
        // "list".
        names.push_back(line.substr(0, line.find(' ')));
        at = end + 1;
    }
    return names;
}

TEST(Version, ShortAndLongForms) {
    const std::string version = build::version_text();
    ParseOutcome v = parse_line("-V");
    ASSERT_EQ(v.kind, ParseOutcome::Kind::Version);
    EXPECT_EQ(v.text, "qel " + version + "\n");

    ParseOutcome version_long = parse_line("--version");
    ASSERT_EQ(version_long.kind, ParseOutcome::Kind::Version);
    // The long form repeats the short form's line and adds the two links, with blanks after
    // "Privacy Policy:" to align them.
    EXPECT_EQ(version_long.text, "qel " + version + "\nTerms of Service: " + std::string(constants::terms_url) +
                                     "\nPrivacy Policy:   " + std::string(constants::privacy_url) + "\n");
    // Parsing ends at the request: later words are not looked at.
    EXPECT_EQ(parse_line("-V list --bogus").kind, ParseOutcome::Kind::Version);
}

TEST(Help, RootTemplate) {
    ParseOutcome h = parse_line("-h");
    ASSERT_EQ(h.kind, ParseOutcome::Kind::ShortHelp);
    // The text from parsing -h must be the same one that root_short_help() hands out directly.
    EXPECT_EQ(h.text, root_short_help());
    const std::string expected_head =
        "A Unix-philosophy CLI email client\n"
        "\n"
        "Usage: qel [OPTIONS] [COMMAND]\n"
        "\n"
        "Commands:\n"
        "  list           List emails in a folder\n";
    EXPECT_EQ(h.text.substr(0, expected_head.size()), expected_head);
    // The block runs on into the EXAMPLES heading, so it also proves that --version is the last
    // option and that nothing stands between the two sections.
    const std::string expected_options =
        "Options:\n"
        "  -a, --account <ACCOUNT>        Account profile to use from configuration\n"
        "  -y, --yes                      Skip confirmation prompts\n"
        "      --debug                    Print diagnostic and debug logging messages to stderr\n"
        "      --debug-file <DEBUG_FILE>  Write diagnostic and debug logging messages to specified file\n"
        "      --timeout <TIMEOUT>        Network socket timeout in seconds [default: 15]\n"
        "  -h, --help                     Print help\n"
        "  -V, --version                  Print version\n"
        "\n"
        "EXAMPLES:\n"
        "  qel list                       # List recent emails from INBOX\n";
    EXPECT_TRUE(contains(h.text, expected_options)) << h.text;
    EXPECT_TRUE(contains(h.text, "  help           Print this message or the help of the given subcommand(s)\n"));
    EXPECT_TRUE(contains(h.text, "  qel send -t me@x.example -s Hi # Send an email\n"));
    const std::string tail = "ONLINE RESOURCES:\n  Website: https://qel.example\n  Terms:   https://qel.example/terms\n"
                             "  Privacy: https://qel.example/privacy\n";
    // Cutting as many characters as the tail has from the end proves that the text stops there,
    // which a substring search would not.
    EXPECT_EQ(h.text.substr(h.text.size() - tail.size()), tail);
    // The root's commands are listed in dispatch order, aliases never.
    EXPECT_LT(h.text.find("  storage "), h.text.find("  send "));
    EXPECT_LT(h.text.find("  forward "), h.text.find("  flag "));
    // Comparing the whole list catches an added alias, a missing command or a changed order at
    // once.
    EXPECT_EQ(command_names(h.text),
              (std::vector<std::string>{"list", "conversations", "read", "search", "senders", "folders", "sync",
                                        "storage", "send", "reply", "forward", "flag", "delete", "account", "welcome",
                                        "update", "feedback", "help"}));

    ParseOutcome help_cmd = parse_line("help");
    ASSERT_EQ(help_cmd.kind, ParseOutcome::Kind::LongHelp);
    EXPECT_EQ(parse_line("--help").text, help_cmd.text);
}

TEST(Help, SubcommandLayout) {
    ParseOutcome h = parse_line("list -h");
    ASSERT_EQ(h.kind, ParseOutcome::Kind::ShortHelp);
    const std::string expected =
        "List emails in a folder\n"
        "\n"
        "Usage: qel list [OPTIONS]\n"
        "\n"
        "Options:\n"
        "  -f, --folder <FOLDER>          Folder to list [default: INBOX]\n"
        "  -n, --number <NUMBER>          Number of emails to list [default: 10]\n"
        "  -u, --unread-only              Show only unread emails\n"
        "      --json                     Output list in JSON format\n"
        "  -O, --offline                  Execute purely against local offline cache without network calls\n"
        "      --refresh                  Bypass local cache and force fresh fetch from server\n"
        "  -h, --help                     Print help (see more with '--help')\n"
        "\n"
        "Global Options:\n"
        "  -a, --account <ACCOUNT>        Account profile to use from configuration\n"
        "  -y, --yes                      Skip confirmation prompts\n"
        "      --debug                    Print diagnostic and debug logging messages to stderr\n"
        "      --debug-file <DEBUG_FILE>  Write diagnostic and debug logging messages to specified file\n"
        "      --timeout <TIMEOUT>        Network socket timeout in seconds [default: 15]\n"
        "\n"
        "EXAMPLES:\n"
        "  qel list                       # List latest 10 emails from INBOX\n"
        "  qel list -n 5                  # List latest 5 emails\n"
        "  qel list --unread-only         # List unread emails only\n"
        "  qel list -f Archive -n 20      # List 20 emails from Archive folder\n"
        "  qel list --json                # Output email list in JSON format\n";
    // The whole text is compared, so blanks, section order and the closing newline all count.
    EXPECT_EQ(h.text, expected);
    EXPECT_FALSE(contains(h.text, "Schema"));
    // The blank after "--unread" matters: without it the visible option --unread-only would match
    // and the check would fail.
    EXPECT_FALSE(contains(h.text, "--unread "));
}

TEST(Help, LongHelpAddsJsonSchemas) {
    struct Case {
        const char* line;
        const char* schema_part;
    };
    // The parts include their indentation, so a schema that moves to another column fails too. The
    // last row asks through the help subcommand and must get the long form, as --help does.
    const Case cases[] = {
        {"list --help", "          Schema: Array of objects containing:\n            - uid: u32\n"},
        {"conversations --help", "            - latest_uid: u32\n"},
        {"read --help", "            - body: String (plain text by default, or sanitized HTML when combined with --html)\n"},
        {"senders --help", "            - emails: Array of { uid: u32, timestamp: i64, subject: String, read: bool }\n"},
        {"folders --help", "          Example:\n            [\"INBOX\",\"Sent\",\"Drafts\",\"Trash\",\"Junk\"]\n"},
        {"account --help", "          Schema (with --default): Single object containing:\n"},
        {"help list", "          Schema: Array of objects containing:\n"},
    };
    for (const auto& c : cases) {
        ParseOutcome outcome = parse_line(c.line);
        ASSERT_EQ(outcome.kind, ParseOutcome::Kind::LongHelp) << c.line;
        EXPECT_TRUE(contains(outcome.text, c.schema_part)) << c.line << "\n" << outcome.text;
        // Long help points back to -h, while the short form of a subcommand points to --help.
        EXPECT_TRUE(contains(outcome.text, "Print help (see a summary with '-h')")) << c.line;
    }
    // The default sits in its own paragraph in the long form.
    EXPECT_TRUE(contains(parse_line("list --help").text, "          Number of emails to list\n\n          [default: 10]\n"));
    EXPECT_TRUE(contains(parse_line("account --help").text, R"([{"name":"demo","email":"demo@qel.example","default":true}])"));
}

TEST(Help, EveryLevelAndHelpSubcommand) {
    struct Case {
        const char* line;
        ParseOutcome::Kind kind;
        const char* usage;
    };
    // Aliases resolve to the full names in the usage line: "acc ls" shows "account list", "cache"
    // shows "storage" and "prune" shows "prune-bodies". "read --raw --help" gives no UID although
    // the usage requires one, so a help request must win over a missing argument.
    const Case cases[] = {
        {"account -h", ParseOutcome::Kind::ShortHelp, "Usage: qel account [OPTIONS] [COMMAND]"},
        {"account add -h", ParseOutcome::Kind::ShortHelp, "Usage: qel account add [OPTIONS] <ACCOUNT_NAME> [EMAIL]"},
        {"account help add", ParseOutcome::Kind::LongHelp, "Usage: qel account add [OPTIONS] <ACCOUNT_NAME> [EMAIL]"},
        {"help account add", ParseOutcome::Kind::LongHelp, "Usage: qel account add [OPTIONS] <ACCOUNT_NAME> [EMAIL]"},
        {"acc ls --help", ParseOutcome::Kind::LongHelp, "Usage: qel account list [OPTIONS]"},
        {"storage help prune", ParseOutcome::Kind::LongHelp, "Usage: qel storage prune-bodies [OPTIONS]"},
        {"help cache", ParseOutcome::Kind::LongHelp, "Usage: qel storage [OPTIONS] [COMMAND]"},
        {"read --raw --help", ParseOutcome::Kind::LongHelp, "Usage: qel read [OPTIONS] <UID>"},
        {"search -h", ParseOutcome::Kind::ShortHelp, "Usage: qel search [OPTIONS] [QUERY]"},
        {"feedback -h", ParseOutcome::Kind::ShortHelp, "Usage: qel feedback [OPTIONS] [CATEGORY]"},
        {"welcome --help", ParseOutcome::Kind::LongHelp, "Usage: qel welcome [OPTIONS]"},
    };
    for (const auto& c : cases) {
        ParseOutcome outcome = parse_line(c.line);
        ASSERT_EQ(outcome.kind, c.kind) << c.line << "\n" << outcome.text;
        // The newlines on both sides make the usage match a complete line, not the beginning of a
        // longer one.
        EXPECT_TRUE(contains(outcome.text, std::string("\n") + c.usage + "\n")) << c.line << "\n" << outcome.text;
    }
}

TEST(Help, AccountAndStorageListTheirSubcommandsWithoutAliases) {
    std::string account = parse_line("account -h").text;
    // The padding fits a name column two wider than the longest name: "autodiscover" has 12
    // letters, so "list" is followed by 10 blanks. In the root help "conversations" has 13, so
    // there "list" is followed by 11.
    EXPECT_TRUE(contains(account, "Commands:\n  list          List configured email accounts and their email addresses\n"));
    EXPECT_TRUE(contains(account, "  help          Print this message or the help of the given subcommand(s)\n"));
    EXPECT_TRUE(contains(account, "  qel account autodiscover user@gmail.com # Discover connection settings\n"));
    std::string storage = parse_line("storage -h").text;
    EXPECT_TRUE(contains(storage, "  prune-bodies  Evict cached message bodies"));
    EXPECT_EQ(command_names(account),
              (std::vector<std::string>{"list", "show", "add", "verify", "edit", "delete", "set-default",
                                        "autodiscover", "auth", "help"}));
    EXPECT_EQ(command_names(storage), (std::vector<std::string>{"status", "prune-bodies", "purge-all", "help"}));
    // prune-bodies names its aliases in its own examples block.
    EXPECT_TRUE(contains(parse_line("storage prune-bodies -h").text, "ALIASES:\n  qel storage prune\n  qel storage slim\n"));
}

TEST(Help, SharedIdsShowTheSubcommandsOwnHelp) {
    std::string show = parse_line("account show -h").text;
    EXPECT_TRUE(contains(show, "  -y, --yes                      Bypass confirmation prompt when revealing password\n"));
    // The subcommand's own wording replaces the global one; finding both would mean that --yes was
    // listed twice.
    EXPECT_FALSE(contains(show, "Skip confirmation prompts"));
    EXPECT_TRUE(contains(show, "Global Options:\n  -a, --account <ACCOUNT>"));
    std::string add = parse_line("account add -h").text;
    EXPECT_TRUE(contains(add, "Network socket timeout in seconds for this account [default: 15]"));
    // Both wordings begin with "Network socket timeout in seconds", so only what follows tells
    // them apart: "for this account" in the subcommand's option, the default straight away in the
    // global one.
    EXPECT_FALSE(contains(add, "--timeout <TIMEOUT>                Network socket timeout in seconds [default: 15]\n"));
}

// The 1-based column at which the comment of the example line beginning with `command` starts.
std::size_t comment_column(const std::string& help, const std::string& command) {
    // The leading newline ties the match to the start of a line, and the first such line is the
    // one measured.
    std::size_t at = help.find("\n" + command);
    // Zero cannot be a real column, since columns count from 1, so a missing example fails the
    // comparison.
    if (at == std::string::npos) return 0;
    std::size_t end = help.find('\n', at + 1);
    std::string line = help.substr(at + 1, end - at - 1);
    // The search finds the blank before "#", counted from 0. One step leads to the "#" and another
    // turns the index into a column: for "qel list" in the root help the blank is at index 32,
    // which gives 34.
    return line.find(" # ") + 2;
}

TEST(Help, ExampleBlocksKeepTheirCommentColumns) {
    struct Case {
        const char* line;
        const char* command;
        std::size_t column;
    };
    // The commands are prefixes, and their trailing blanks choose the line: "work" followed by
    // three blanks skips the examples that go on with an address. The expected column belongs to
    // each help text: 34 at the root, 53 for the account commands and 40 for forward.
    const Case cases[] = {
        {"-h", "  qel list ", 34},
        {"-h", "  qel send -t ", 34},
        {"-h", "  cat log.txt", 34},
        {"account add -h", "  qel account add work alice@example.com ", 53},
        {"account add -h", "  qel account add work alice@example.com --oauth2", 53},
        {"account add -h", "  qel account add work   ", 53},
        {"account verify -h", "  qel account verify work", 53},
        {"forward -h", "  qel forward 42 -t bob@example.com ", 40},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(comment_column(parse_line(c.line).text, c.command), c.column) << c.line << ": " << c.command;
    }
    // Commands that reach the column are followed by one blank.
    std::string add = parse_line("account add -h").text;
    // The command with --oauth2 is 49 characters long with its indent and gets three blanks to put
    // "#" in column 53. This one is 61 long, already past that point, so a single blank follows
    // and "#" lands in column 63.
    EXPECT_TRUE(contains(add, "  qel account add work alice@example.com --password secret123 # Add with encrypted password\n"));
    EXPECT_TRUE(contains(add, "  qel account add work alice@example.com --password-env-var # Read from QEL_PASS_WORK\n"));
    std::string senders = parse_line("senders -h").text;
    EXPECT_TRUE(contains(senders, "[default: recent] [possible values: recent, unread, count]"));
    // Only the three listed values may be shown; the spelling "unread-first" must stay out of the
    // help.
    EXPECT_FALSE(contains(senders, "unread-first"));
    std::string edit = parse_line("account edit -h").text;
    // For edit the option lists true and false as values, whereas the example for add gives
    // --oauth2 with no value.
    EXPECT_TRUE(contains(edit, "Enable or update OAuth2 authentication [possible values: true, false]"));
}

TEST(Help, HiddenOptionAliasesAreNeverShown) {
    struct Case {
        const char* line;
        const char* hidden;
    };
    // "--unread" is tried with a blank and with a newline, since a name can be followed by padding
    // or end its line, and either ending keeps --unread-only from matching. For search the roles
    // are reversed, and there --unread-only is the name that must not appear.
    const Case cases[] = {
        {"list --help", "--unread "},          {"list --help", "--unread\n"},
        {"conversations -h", "--starred "},    {"conversations -h", "--unread "},
        {"search -h", "--unread-only"},        {"search -h", "--flagged"},
        {"read -h", "--save-attachment "},     {"sync -h", "--incremental"},
        {"sync -h", "--fill "},                {"senders -h", "unread_first"},
    };
    for (const auto& c : cases) EXPECT_FALSE(contains(parse_line(c.line).text, c.hidden)) << c.line << ": " << c.hidden;
}

}  // namespace
}  // namespace qel::cli
