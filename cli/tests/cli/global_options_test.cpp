// The five global options are accepted before or after any subcommand, at any depth; ids that
// subcommands share with them (`yes`, `timeout`) carry one value, the deepest given winning.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "cli_test_support.hpp"

namespace qel::cli {
namespace {

using test::parse_line;

// Each test feeds command lines to parse_line and reads the result from outcome.parsed. The global
// values are read from parsed.globals. For the ids that subcommands share, the same value is also
// looked up in the record of the chosen subcommand, reached through the parsed.command variant and
// then the command held inside it. The outcome's kind is asserted before anything else is read,
// because the command is dereferenced afterwards.
struct GlobalCase {
    const char* line;
    std::optional<std::string> account;
    bool yes;
    bool debug;
    std::optional<std::string> debug_file;
    std::optional<std::uint64_t> timeout;
};

TEST(GlobalOptions, AcceptedAtEveryLevel) {
    // "+030" must be read as decimal 30, not as octal 24, and 18446744073709551615 is the largest
    // value a 64-bit unsigned integer holds. "-yaw" splits into -y and -a with the value "w". The
    // row without a subcommand still has to come back as a Command.
    const GlobalCase cases[] = {
        {"-a work list", "work", false, false, std::nullopt, std::nullopt},
        {"list -a work", "work", false, false, std::nullopt, std::nullopt},
        {"list --account=work", "work", false, false, std::nullopt, std::nullopt},
        {"--yes delete 4", std::nullopt, true, false, std::nullopt, std::nullopt},
        {"delete 4 -y", std::nullopt, true, false, std::nullopt, std::nullopt},
        {"--timeout 0 list", std::nullopt, false, false, std::nullopt, 0u},
        {"--timeout +030 list", std::nullopt, false, false, std::nullopt, 30u},
        {"--timeout 18446744073709551615", std::nullopt, false, false, std::nullopt, 18446744073709551615u},
        {"list --debug --debug-file /tmp/d.log", std::nullopt, false, true, "/tmp/d.log", std::nullopt},
        {"storage prune-bodies --all -a w --debug --timeout 7", "w", false, true, std::nullopt, 7u},
        {"account show work -a w -y", "w", true, false, std::nullopt, std::nullopt},
        {"-a one list -a two", "two", false, false, std::nullopt, std::nullopt},
        {"--debug list --debug", std::nullopt, false, true, std::nullopt, std::nullopt},
        {"-yaw list", "w", true, false, std::nullopt, std::nullopt},
        {"welcome -y", std::nullopt, true, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ParseOutcome outcome = parse_line(c.line);
        ASSERT_EQ(outcome.kind, ParseOutcome::Kind::Command) << c.line << "\n" << outcome.text;
        const GlobalOptions& g = outcome.parsed.globals;
        // Optionals are compared as a whole, so std::nullopt demands that the option stayed unset.
        // "--timeout 0" therefore differs from no timeout, and the default of 15 named in the help
        // must not appear here.
        EXPECT_EQ(g.account, c.account) << c.line;
        EXPECT_EQ(g.yes, c.yes) << c.line;
        EXPECT_EQ(g.debug, c.debug) << c.line;
        EXPECT_EQ(g.debug_file, c.debug_file) << c.line;
        EXPECT_EQ(g.timeout, c.timeout) << c.line;
    }
}

TEST(GlobalOptions, SharedYesReachesRecordAndGlobal) {
    struct Case {
        const char* line;
        bool yes;
    };
    const Case cases[] = {
        {"account show work", false},
        {"-y account show work", true},
        {"account -y show work", true},
        {"account show work -y", true},
        {"-y account delete work", true},
        {"account delete work --yes", true},
        {"-y account edit work", true},
    };
    for (const auto& c : cases) {
        ParseOutcome outcome = parse_line(c.line);
        ASSERT_EQ(outcome.kind, ParseOutcome::Kind::Command) << c.line << "\n" << outcome.text;
        EXPECT_EQ(outcome.parsed.globals.yes, c.yes) << c.line;
        const auto& account = std::get<AccountOptions>(*outcome.parsed.command);
        bool record_yes = std::visit(
            [](const auto& sub) {
                // The visitor is instantiated for each subcommand record, including those with no
                // `yes` field, which fall through to false. Both returns must deduce the same
                // type, so `yes` has to be a plain bool.
                if constexpr (requires { sub.yes; }) return sub.yes;
                return false;
            },
            account.command->value);
        EXPECT_EQ(record_yes, c.yes) << c.line;
    }

    for (const char* line : {"-y storage purge-all", "storage purge-all -y", "-y storage prune-bodies --all",
                             "storage -y prune --all"}) {
        ParseOutcome outcome = parse_line(line);
        ASSERT_EQ(outcome.kind, ParseOutcome::Kind::Command) << line << "\n" << outcome.text;
        EXPECT_TRUE(outcome.parsed.globals.yes) << line;
        const auto& storage = std::get<StorageOptions>(*outcome.parsed.command);
        bool record_yes = std::visit(
            [](const auto& sub) {
                if constexpr (requires { sub.yes; }) return sub.yes;
                return false;
            },
            storage.command->value);
        EXPECT_TRUE(record_yes) << line;
    }
}

TEST(GlobalOptions, SharedTimeoutDeepestWins) {
    struct Case {
        const char* line;
        std::optional<std::uint64_t> timeout;
    };
    // With 10 at the root and 30 after the subcommand, both the globals and the record must hold
    // 30; a result of 10 would mean that the outer value had won.
    const Case cases[] = {
        {"account add work", std::nullopt},
        {"--timeout 30 account add work", 30u},
        {"account add work --timeout 30", 30u},
        {"--timeout 10 account add work --timeout 30", 30u},
        {"--timeout 10 account verify --timeout 20", 20u},
        {"account --timeout 5 edit work", 5u},
    };
    for (const auto& c : cases) {
        ParseOutcome outcome = parse_line(c.line);
        ASSERT_EQ(outcome.kind, ParseOutcome::Kind::Command) << c.line << "\n" << outcome.text;
        EXPECT_EQ(outcome.parsed.globals.timeout, c.timeout) << c.line;
        const auto& account = std::get<AccountOptions>(*outcome.parsed.command);
        auto record_timeout = std::visit(
            [](const auto& sub) -> std::optional<std::uint64_t> {
                // The explicit return type is needed because std::nullopt and the field have
                // different types, which deduction would reject.
                if constexpr (requires { sub.timeout; }) return sub.timeout;
                return std::nullopt;
            },
            account.command->value);
        // The row without --timeout expects an empty record too, so the default is not filled in
        // during parsing.
        EXPECT_EQ(record_timeout, c.timeout) << c.line;
    }
}

}  // namespace
}  // namespace qel::cli
