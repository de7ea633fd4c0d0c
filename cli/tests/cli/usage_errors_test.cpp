// Command lines the parser refuses: each gives a usage error report with the right message,
// the usage line of the command where it was found, and a near-match tip where one exists.

#include <gtest/gtest.h>

#include <string>

#include "cli_test_support.hpp"

namespace qel::cli {
namespace {

using test::parse_line;

// One refused command line with the parts of its report that matter. Message and tip are matched
// as substrings, so a row may hold just the half of a message it cares about.
struct ErrorCase {
    const char* line;
    const char* message;  // the "error: ..." part, expected as a substring
    const char* tip;      // expected tip, or "" for none
};

// Checks one refused line from the kind of outcome down to the closing hint. A failed ASSERT
// returns from this helper only, so the loop in the calling test still goes on with its next row,
// and the printed command line tells which row went wrong.
void expect_usage_error(const ErrorCase& c) {
    ParseOutcome outcome = parse_line(c.line);
    ASSERT_EQ(outcome.kind, ParseOutcome::Kind::UsageError) << c.line;
    // With position 0, rfind can match at the very start or not at all, which makes this a
    // starts-with test.
    EXPECT_EQ(outcome.text.rfind("error: ", 0), 0u) << outcome.text;
    EXPECT_NE(outcome.text.find(c.message), std::string::npos) << c.line << "\n" << outcome.text;
    if (*c.tip != '\0') {
        EXPECT_NE(outcome.text.find(std::string("tip: ") + c.tip), std::string::npos) << c.line << "\n" << outcome.text;
    } else {
        // An empty tip is a check too: it rules out the tips that begin with "a similar". The tips
        // about a leading '--' are worded differently and are not covered here.
        EXPECT_EQ(outcome.text.find("tip: a similar"), std::string::npos) << c.line << "\n" << outcome.text;
    }
    // The two leading newlines require a blank line between the report and its closing hint.
    EXPECT_NE(outcome.text.find("\n\nFor more information, try '--help'.\n"), std::string::npos) << outcome.text;
}

TEST(UsageErrors, UnknownCommandsAndOptionsSuggestNearMatches) {
    // Suggestions depend on the level where parsing stopped: 'shwo' is compared with the
    // subcommands of account and gives 'show', while 'welcome --json' gets no tip although list
    // has a --json. A word counts as unexpected once the positional places are filled: in 'read 1
    // 2' the 1 becomes the UID and the 2 is reported. An unknown option whose name without dashes
    // is a subcommand, as in '--list', gets the tip to drop the dashes, and this works below
    // account as well.
    const ErrorCase cases[] = {
        {"lst", "unrecognized subcommand 'lst'", "a similar subcommand exists: 'list'"},
        {"serach x", "unrecognized subcommand 'serach'", "a similar subcommand exists: 'search'"},
        {"acount", "unrecognized subcommand 'acount'", "a similar subcommand exists: 'account'"},
        {"xyzzy", "unrecognized subcommand 'xyzzy'", ""},
        {"account shwo w", "unrecognized subcommand 'shwo'", "a similar subcommand exists: 'show'"},
        {"storage prun", "unrecognized subcommand 'prun'", "a similar subcommand exists: 'prune-bodies'"},
        {"list --foldr x", "unexpected argument '--foldr' found", "a similar argument exists: '--folder'"},
        {"list --jsn", "unexpected argument '--jsn' found", "a similar argument exists: '--json'"},
        {"--acount w list", "unexpected argument '--acount' found", "a similar argument exists: '--account'"},
        {"sync --all-acounts", "unexpected argument '--all-acounts' found",
         "a similar argument exists: '--all-accounts'"},
        {"welcome --json", "unexpected argument '--json' found", ""},
        {"list -V", "unexpected argument '-V' found", ""},
        {"list --version", "unexpected argument '--version' found", ""},
        {"list -x", "unexpected argument '-x' found", ""},
        {"list extra", "unexpected argument 'extra' found", ""},
        {"read 1 2", "unexpected argument '2' found", ""},
        {"storage status extra", "unexpected argument 'extra' found", ""},
        {"help nope", "unrecognized subcommand 'nope'", ""},
        {"--list", "unexpected argument '--list' found", "subcommand 'list' exists; to use it, remove leading '--'"},
        {"account --show w", "unexpected argument '--show' found", "subcommand 'show' exists"},
    };
    for (const auto& c : cases) expect_usage_error(c);
}

TEST(UsageErrors, Conflicts) {
    // The message names the option typed first, then the one that clashed with it: 'sync -a work
    // --all-accounts' starts with --account, and the reverse order starts with --all-accounts.
    // Short forms are reported by their long name with the placeholder of that command, so -n
    // appears as '--number <N>' under sync, where list shows '--number <NUMBER>'. An unrelated
    // option in between, like -y in 'flag 42 --unread -y --read', does not hide the clash.
    const ErrorCase cases[] = {
        {"read 42 --raw --json", "the argument '--raw' cannot be used with '--json'", ""},
        {"read 42 --html --raw", "the argument '--html' cannot be used with '--raw'", ""},
        {"search -f INBOX --all-folders", "the argument '--folder <FOLDER>' cannot be used with '--all-folders'", ""},
        {"search --include-spam -f INBOX", "the argument '--include-spam' cannot be used with '--folder <FOLDER>'", ""},
        {"sync --uid 42 -n 5", "the argument '--uid <UID>...' cannot be used with '--number <N>'", ""},
        {"sync --uid 42 --all-folders", "cannot be used with '--all-folders'", ""},
        {"sync --fill-missing --refresh-flags", "the argument '--fill-missing' cannot be used with '--refresh-flags'",
         ""},
        {"sync --headers-only --refresh-flags", "the argument '--headers-only' cannot be used with '--refresh-flags'",
         ""},
        {"sync -f INBOX --all-folders", "cannot be used with '--all-folders'", ""},
        {"sync --all-accounts --uid 1", "the argument '--all-accounts' cannot be used with '--uid <UID>...'", ""},
        {"sync --all-accounts -a work", "the argument '--all-accounts' cannot be used with '--account <ACCOUNT>'", ""},
        {"sync -a work --all-accounts", "the argument '--account <ACCOUNT>' cannot be used with '--all-accounts'", ""},
        {"storage --all-accounts -a work", "cannot be used with '--account <ACCOUNT>'", ""},
        {"storage status --all-accounts -a work", "cannot be used with '--account <ACCOUNT>'", ""},
        {"storage purge-all --all-accounts --account=w", "cannot be used with '--account <ACCOUNT>'", ""},
        {"storage prune-bodies --orphans-only --all", "the argument '--orphans-only' cannot be used with '--all'", ""},
        {"storage prune-bodies --orphans-only --older-than 30d", "cannot be used with '--older-than <DURATION>'", ""},
        {"storage prune-bodies --orphans-only --keep-latest 5", "cannot be used with '--keep-latest <N>'", ""},
        {"storage prune-bodies --older-than 30d --orphans-only",
         "the argument '--older-than <DURATION>' cannot be used with '--orphans-only'", ""},
        {"storage prune-bodies --all --older-than 30d", "the argument '--all' cannot be used with '--older-than", ""},
        {"flag 42 --read --unread", "the argument '--read' cannot be used with '--unread'", ""},
        {"flag 42 --unread -y --read", "the argument '--unread' cannot be used with '--read'", ""},
        {"flag 42 --star --unstar", "the argument '--star' cannot be used with '--unstar'", ""},
    };
    for (const auto& c : cases) expect_usage_error(c);
}

// --all-accounts clashes with --account only when both stand at the same level. In 'storage -a
// work status --all-accounts' the account belongs to storage and the other option to status, so
// the line passes, while 'storage --all-accounts -a work' in the conflict table is refused.
TEST(UsageErrors, AllAccountsWithAccountGivenAboveTheCommandPasses) {
    for (const char* line : {"-a work sync --all-accounts", "-a work storage status --all-accounts",
                             "-a work storage --all-accounts", "storage -a work status --all-accounts"}) {
        ParseOutcome outcome = parse_line(line);
        EXPECT_EQ(outcome.kind, ParseOutcome::Kind::Command) << line << "\n" << outcome.text;
        // The account name is kept in the globals next to --all-accounts, so whoever runs the
        // command receives both and has to decide which one counts.
        EXPECT_EQ(outcome.parsed.globals.account, "work") << line;
    }
}

TEST(UsageErrors, CombinationsTheParserLeavesToHandlers) {
    // These lines mark the outer edge of the conflict rules. For prune-bodies, --all is refused
    // with --older-than but accepted with --keep-latest; for read, --html is refused with --raw
    // but accepted with --json. Adding a conflict to the parser for one of these pairs turns a
    // line here into a usage error.
    for (const char* line : {"read 42 --html --json", "sync --uid 42 -f Archive --headers-only", "flag 42 --read --unstar",
                             "storage prune-bodies --all --keep-latest 5", "storage prune-bodies --all --include-unread --dry-run",
                             "conversations --all-folders -f X --exclude-newsletters --newsletters-only",
                             "reply 1 --all -t x", "search --all-folders --include-spam"}) {
        ParseOutcome outcome = parse_line(line);
        EXPECT_EQ(outcome.kind, ParseOutcome::Kind::Command) << line << "\n" << outcome.text;
    }
}

TEST(UsageErrors, RepeatsAtOneLevel) {
    // Repeats are counted by option and not by spelling: '-u --unread' is the same option twice,
    // reported under its main name --unread-only, and '-y --yes' is reported as --yes. A switch
    // without a value is refused the second time just like an option with one, even though the
    // repeat would change nothing.
    const ErrorCase cases[] = {
        {"--debug --debug list", "the argument '--debug' cannot be used multiple times", ""},
        {"list --debug --debug", "the argument '--debug' cannot be used multiple times", ""},
        {"list -n 1 -n 2", "the argument '--number <NUMBER>' cannot be used multiple times", ""},
        {"list -u --unread", "the argument '--unread-only' cannot be used multiple times", ""},
        {"account delete work --json --json", "the argument '--json' cannot be used multiple times", ""},
        {"-a x -a y", "the argument '--account <ACCOUNT>' cannot be used multiple times", ""},
        {"account show w -y --yes", "the argument '--yes' cannot be used multiple times", ""},
    };
    for (const auto& c : cases) expect_usage_error(c);
}

TEST(UsageErrors, MissingAndBadValues) {
    // In 'read --attachment 1 42' both numbers go to --attachment, which takes several values, so
    // nothing is left for <UID>. Fixed value sets are compared with exact case, but a wrong
    // capital still earns a tip: 'Unread' is refused and 'unread' suggested, while 'size' is too
    // far from each choice. A switch such as --json takes no value, so '--json=1' is an error and
    // the 1 is not ignored.
    const ErrorCase cases[] = {
        {"read", "the following required arguments were not provided:\n  <UID>", ""},
        {"delete", "required arguments were not provided:\n  <UID>", ""},
        {"reply", "<UID>", ""},
        {"read --attachment 1 42", "required arguments were not provided:\n  <UID>", ""},
        {"account add", "required arguments were not provided:\n  <ACCOUNT_NAME>", ""},
        {"account autodiscover", "<EMAIL>", ""},
        // flag needs something to change; -y does not stand for one.
        {"flag 42 -y", "You must specify at least one flag to change (--read, --unread, --star, or --unstar)", ""},
        {"-y flag 42 -f Archive", "You must specify at least one flag to change", ""},
        {"list -f", "a value is required for '--folder <FOLDER>' but none was supplied", ""},
        {"send -A", "a value is required for '--attach <ATTACHMENTS>' but none was supplied", ""},
        {"sync --uid", "a value is required for '--uid <UID>...' but none was supplied", ""},
        {"account edit work --oauth2", "a value is required for '--oauth2 <OAUTH2>'", ""},
        {"account edit work --oauth2 yes", "invalid value 'yes' for '--oauth2 <OAUTH2>'\n  [possible values: true, false]",
         ""},
        {"senders --sort Unread", "invalid value 'Unread' for '--sort <SORT>'\n  [possible values: recent, unread, count]",
         "a similar value exists: 'unread'"},
        {"senders --sort size", "invalid value 'size' for '--sort <SORT>'", ""},
        {"senders --sort Count", "[possible values: recent, unread, count]", "a similar value exists: 'count'"},
        {"feedback idea", "invalid value 'idea' for '[CATEGORY]'\n  [possible values: bug, feature, complaint, praise, general]",
         ""},
        {"fb Bug", "invalid value 'Bug' for '[CATEGORY]'", "a similar value exists: 'bug'"},
        {"list --json=1", "unexpected value '1' for '--json' found; no more were expected", ""},
    };
    for (const auto& c : cases) expect_usage_error(c);
}

TEST(UsageErrors, WholeNumbersAreDecimalWithTheirDetails) {
    // A separate word that starts with '-' is not taken as a value, so '--timeout -5' lacks one,
    // while '--timeout=-5' hands -5 to the number parser, which rejects the sign. Each option has
    // its own limit: 4294967296 is one above the 32-bit maximum for list -n and the UID, 65536 one
    // above the 16-bit maximum for a port, and 18446744073709551616 one above the 64-bit maximum
    // for --keep-latest. Lists are split at commas before parsing, so '42,' ends in an empty
    // number.
    const ErrorCase cases[] = {
        {"--timeout abc list", "invalid value 'abc' for '--timeout <TIMEOUT>': invalid digit found in string", ""},
        {"--timeout=-5 list", "invalid value '-5' for '--timeout <TIMEOUT>': invalid digit found in string", ""},
        {"--timeout -5 list", "a value is required for '--timeout <TIMEOUT>'", ""},
        {"list -n 4294967296", "invalid value '4294967296' for '--number <NUMBER>': number too large to fit in target type",
         ""},
        {"list -n -1", "a value is required for '--number <NUMBER>'", ""},
        {"list --number=-1", "'--number <NUMBER>': invalid digit found in string", ""},
        {"list -n 0x10", "invalid digit found in string", ""},
        {"list -n 1e3", "invalid digit found in string", ""},
        {"list -n \" 5\"", "invalid digit found in string", ""},
        {"list -n +", "invalid digit found in string", ""},
        {"list -n ++5", "invalid digit found in string", ""},
        {"list -n=", "'--number <NUMBER>': cannot parse integer from empty string", ""},
        {"read \"\"", "invalid value '' for '<UID>': cannot parse integer from empty string", ""},
        {"read 4294967296", "number too large to fit in target type", ""},
        {"sync --uid 42,x", "invalid value 'x' for '--uid <UID>...': invalid digit found in string", ""},
        {"sync --uid 42,", "cannot parse integer from empty string", ""},
        {"storage prune-bodies --keep-latest -1", "a value is required for '--keep-latest <N>'", ""},
        {"storage prune-bodies --keep-latest x", "invalid digit found in string", ""},
        {"storage prune-bodies --keep-latest 18446744073709551616", "number too large to fit in target type", ""},
        {"account add w --imap-port 65536", "number too large to fit in target type", ""},
        {"conversations -n 18446744073709551616", "number too large to fit in target type", ""},
        {"account add w --timeout 99999999999999999999", "number too large to fit in target type", ""},
    };
    for (const auto& c : cases) expect_usage_error(c);
}

TEST(UsageErrors, ReportCarriesTheUsageOfTheCommandWhereItWasFound) {
    // The usage line belongs to the deepest command reached before the error: 'account nope' shows
    // the usage of account, and 'lst' that of the program itself. An alias is shown under the full
    // name, so 'storage prune' reports prune-bodies.
    const std::pair<const char*, const char*> cases[] = {
        {"lst", "Usage: qel [OPTIONS] [COMMAND]"},
        {"read", "Usage: qel read [OPTIONS] <UID>"},
        {"search -f a --all-folders", "Usage: qel search [OPTIONS] [QUERY]"},
        {"account add", "Usage: qel account add [OPTIONS] <ACCOUNT_NAME> [EMAIL]"},
        {"account nope", "Usage: qel account [OPTIONS] [COMMAND]"},
        {"storage prune --all --older-than 1d", "Usage: qel storage prune-bodies [OPTIONS]"},
    };
    for (const auto& [line, usage] : cases) {
        ParseOutcome outcome = parse_line(line);
        // This ASSERT stands in the test body, so unlike one in expect_usage_error it ends the
        // whole table at the first line that parses.
        ASSERT_EQ(outcome.kind, ParseOutcome::Kind::UsageError) << line;
        // The newlines on both sides make the usage fill a whole line; without them a longer usage
        // with the same beginning would match too.
        EXPECT_NE(outcome.text.find(std::string("\n") + usage + "\n"), std::string::npos) << outcome.text;
    }
}

TEST(UsageErrors, InvalidUtf8IsRefused) {
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text. The vector goes straight to the
    // parser, past the line splitting of parse_line.
    ParseOutcome outcome = parse_command_line({"list", "-f", std::string("\xff\xfe")});
    ASSERT_EQ(outcome.kind, ParseOutcome::Kind::UsageError);
    EXPECT_NE(outcome.text.find("invalid UTF-8"), std::string::npos);
}

}  // namespace
}  // namespace qel::cli
