// Argument vectors built at random from the words of the command line (and broken variants of
// them) always give one of the four outcomes, each non-command outcome with its text.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command_line.hpp"

namespace qel::cli {
namespace {

TEST(ParserRobustness, RandomArgumentVectorsNeverBreakTheParser) {
    const std::vector<std::string> vocabulary{
        "list", "ls", "read", "search", "sync", "storage", "prune", "status", "account", "add", "edit", "help",
        "feedback", "bug", "-", "--", "-a", "-y", "-n", "-f", "-uO", "-yaw", "--uid", "1,2", "42", "+5", "-5",
        "--json", "--json=1", "--folder=", "--attachment", "--oauth2", "true", "--sort", "unread-first", "--all",
        "--orphans-only", "--all-accounts", "--timeout", "18446744073709551616", "-h", "--help", "-V", "x", "",
        "\xc3\xa9", "\xff", "--=", "-=", "---", "-n="};
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> args;
        std::size_t count = next() % 8;
        for (std::size_t i = 0; i < count; ++i) args.push_back(vocabulary[next() % vocabulary.size()]);
        ParseOutcome outcome = parse_command_line(args);
        if (outcome.kind != ParseOutcome::Kind::Command) {
            ASSERT_FALSE(outcome.text.empty());
            ASSERT_EQ(outcome.text.back(), '\n');
        }
    }
}

}  // namespace
}  // namespace qel::cli
