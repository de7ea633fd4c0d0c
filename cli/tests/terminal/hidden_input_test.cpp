#include "terminal/hidden_input.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace term = qel::terminal;

namespace {

// Feeds the bytes, then the end of input (or a read failure when `fail_with` is set).
struct Script {
    explicit Script(std::string b, int fail = 0) : bytes(std::move(b)), fail_with(fail) {}
    std::string bytes;
    int fail_with = 0;
    size_t pos = 0;
    std::string echoed;
    bool echo_fails = false;

    term::HiddenKeySource source() {
        return term::HiddenKeySource{
            [this](int& error) {
                if (pos < bytes.size()) return static_cast<int>(static_cast<unsigned char>(bytes[pos++]));
                if (fail_with != 0) {
                    error = fail_with;
                    return -2;
                }
                return -1;
            },
            [this](std::string_view text) {
                if (echo_fails) {
                    errno = EIO;
                    return false;
                }
                echoed += text;
                return true;
            },
        };
    }
};

}  // namespace

TEST(HiddenInput, KeyLoop) {
    struct Case {
        std::string keys;
        std::string result;
        std::string echo;
    } cases[] = {
        {"ab\x7f" "c\r", "ac", "**\b \b*\n"},
        {"ab\bc\n", "ac", "**\b \b*\n"},
        {"a b\r", "a b", "* *\n"},                        // a space shows as itself
        {"\x7fx\r", "x", "*\n"},                          // backspace on nothing writes nothing
        {"abc\x15z\r", "z", "***\b \b\b \b\b \b*\n"},     // Ctrl-U, then typing goes on
        {"a\tb\r", "ab", "**\n"},                         // TAB is dropped silently
        {"\xC3\xA9\xF0\x9F\x98\x80\r", "\xC3\xA9\xF0\x9F\x98\x80", "**\n"},  // one * per character
        {"a\x1b[Ab\r", "ab", "**\n"},                     // arrow key: nothing
        {"a\x1bOPb\r", "ab", "**\n"},                     // F1 in application mode
        {"a\x1b[1;5Cb\r", "ab", "**\n"},                  // Ctrl-arrow with parameters
        {"a\x1bxb\r", "ab", "**\n"},                      // ESC and the byte after it are dropped
        {"", "", "\n"},                                   // end of input is Enter
        {"pw", "pw", "**\n"},                             // ... also after some characters
        {"a\x04" "b", "a", "*\n"},                        // Ctrl-D ends the input
        {"\xC3(x\r", "(x", "**\n"},                       // broken sequence: the byte counts alone
        {"\xC2\x85x\r", "x", "*\n"},                      // C1 control from two bytes: dropped
        {"\xE0\x80\x80x\r", "x", "*\n"},                  // overlong form: dropped
        {"\x80\xFFx\r", "x", "*\n"},                      // stray bytes: dropped
    };
    for (const auto& c : cases) {
        Script s{c.keys};
        auto result = term::run_hidden_key_loop(s.source());
        ASSERT_TRUE(result.ok()) << c.keys;
        EXPECT_EQ(*result, c.result) << c.keys;
        EXPECT_EQ(s.echoed, c.echo) << c.keys;
    }
}

TEST(HiddenInput, InterruptionAndErrors) {
    Script interrupted{"se\x03" "cret\r"};
    auto r = term::run_hidden_key_loop(interrupted.source());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(term::is_input_interrupted(r.error()));
    EXPECT_EQ(r.error(), "Operation interrupted by user");
    EXPECT_EQ(interrupted.echoed, "**^C\n");

    Script broken{"ab", EIO};
    auto failed = term::run_hidden_key_loop(broken.source());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Input/output error (os error 5)");

    Script echo_fails{"ab\r"};
    echo_fails.echo_fails = true;
    EXPECT_FALSE(term::run_hidden_key_loop(echo_fails.source()).ok());
}
