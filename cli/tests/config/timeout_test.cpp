/*
 * Checks that the timeout comes from QEL_TIMEOUT if that is a positive whole number, else from the
 * account if that is not zero, else is 15.
 */
#include "config/timeout.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace qel::config {
namespace {

TEST(ResolveTimeout, EnvironmentThenAccountThenDefault) {
    // The account's 5 or 7 differs from the default 15, so the result shows which source was used.
    // A leading plus or zeros are accepted; a trailing space is not.
    const struct {
        std::optional<std::string> env;
        std::optional<uint64_t> account;
        long long expected;
    } cases[] = {
        {"30", std::nullopt, 30},   {"+30", 5, 30},          {"0030", 5, 30},
        {"30 ", 5, 5},              {"30s", 5, 5},           {"-30", 5, 5},
        {"+", 5, 5},                {"0", 5, 5},             {"", 5, 5},
        {"++3", std::nullopt, 15},  {std::nullopt, 0, 15},   {std::nullopt, std::nullopt, 15},
        {"18446744073709551616", 7, 7},  // above the 64-bit range: not a number
        {"\xd9\xa3", 7, 7},              // a non-ASCII digit
    };
    for (const auto& c : cases) {
        test::ScopedEnv env("QEL_TIMEOUT", c.env);
        EmailConfig account;
        account.timeout = c.account;
        EXPECT_EQ(resolve_timeout(account).count(), c.expected) << c.env.value_or("<unset>");
    }
    // The largest 64-bit value is still a number. Turned into a signed count unchecked it would
    // become -1 and fail here.
    test::ScopedEnv env("QEL_TIMEOUT", "18446744073709551615");
    EXPECT_GT(resolve_timeout(EmailConfig{}).count(), 1'000'000'000'000LL);
}

}  // namespace
}  // namespace qel::config
