/*
 * Exercises yes/no and free-text prompts against a scripted input, a captured output and a fake
 * terminal. A PromptIo ties the three together, so each test builds the fakes first and hands over
 * handles into them, and they have to live as long as the PromptIo does. Answers come from the
 * input, one line per question. For yes/no questions, only the end of that input sends the
 * question to the terminal, and without an answer there the default decides.
 */
#include "confirm/confirm.hpp"

#include <gtest/gtest.h>

#include "prompt_io_support.hpp"

namespace c = qel::confirm;
using qel::test::CapturedOutput;
using qel::test::FakeTerminal;
using qel::test::ScriptedInput;

// The default applies only to a blank line. Other text that is not y or yes means no, so "1\n"
// with a default of yes still gives false.
TEST(ConfirmAnswer, Decisions) {
    struct Case {
        const char* line;
        bool default_yes;
        bool expected;
    } cases[] = {
        {"Y\n", false, true},    {"YES\n", false, true},  {"  yes \n", false, true}, {"y", false, true},
        {"yes please\n", false, false}, {"ye\n", false, false}, {"n\n", true, false},  {"no\n", true, false},
        {"1\n", true, false},    {"yesss\n", true, false}, {"\n", false, false},     {"   \n", true, true},
        {"\r\n", true, true},
    };
    // Here c is the loop variable, yet c:: still finds the namespace, because lookup before ::
    // ignores variables.
    for (const auto& c : cases) EXPECT_EQ(c::decide_confirm_answer(c.line, c.default_yes), c.expected) << c.line;

    // Unlike the confirm answer this has three outcomes: a blank or unrecognised line gives
    // nullopt, neither yes nor no.
    EXPECT_EQ(c::decide_send_answer("Y\n"), true);
    EXPECT_EQ(c::decide_send_answer(" No "), false);
    EXPECT_EQ(c::decide_send_answer("\n"), std::nullopt);
    EXPECT_EQ(c::decide_send_answer("yes please"), std::nullopt);
}

TEST(Confirm, PipedAnswersAreTakenOneLinePerQuestion) {
    ScriptedInput input("y\nn\nleft over\n");
    CapturedOutput out;
    // The terminal would say yes, so the second answer can only be no if it came from the input.
    FakeTerminal tty("y\n");
    c::PromptIo io{&input.reader(), out.file(), tty.opener()};
    EXPECT_TRUE(c::confirm(io, "First? [y/N]: ", false));
    EXPECT_FALSE(c::confirm(io, "Second? [Y/n]: ", true));
    EXPECT_EQ(out.text(), "First? [y/N]: Second? [Y/n]: ");
    EXPECT_EQ(tty.times_opened(), 0);
    // The rest of the input is still there for the next reader.
    std::string line;
    ASSERT_TRUE(input.reader().read_line(line).ok());
    EXPECT_EQ(line, "left over\n");
}

TEST(Confirm, EndOfInputAsksTheTerminal) {
    ScriptedInput input("");
    CapturedOutput out;
    FakeTerminal tty(" YES \n");
    c::PromptIo io{&input.reader(), out.file(), tty.opener()};
    EXPECT_TRUE(c::confirm(io, "Go? [y/N]: ", false));
    EXPECT_EQ(out.text(), "");  // asked where it is answered, once
    EXPECT_EQ(tty.shown(), "Go? [y/N]: ");
}

TEST(Confirm, EndOfInputWithoutTerminalGivesTheDefault) {
    for (bool default_yes : {true, false}) {
        ScriptedInput input("");
        CapturedOutput out;
        c::PromptIo io{&input.reader(), out.file(), qel::test::no_terminal()};
        EXPECT_EQ(c::confirm(io, "Q: ", default_yes), default_yes);
    }
    // A terminal that has nothing to say gives the default too.
    ScriptedInput input("");
    CapturedOutput out;
    FakeTerminal tty("");
    c::PromptIo io{&input.reader(), out.file(), tty.opener()};
    EXPECT_TRUE(c::confirm(io, "Q [Y/n]: ", true));
}

TEST(PromptWithDefault, LabelsDefaultsAndTrimming) {
    // The blank line takes the first default and the padded line answers the second prompt, which
    // leaves nothing for Cc and Bcc.
    ScriptedInput input("\n  two words  \n");
    CapturedOutput out;
    c::PromptIo io{&input.reader(), out.file(), qel::test::no_terminal()};

    auto subject = c::prompt_with_default(io, "Subject", std::string("Hello"));
    ASSERT_TRUE(subject.ok());
    EXPECT_EQ(*subject, "Hello");
    auto to = c::prompt_with_default(io, "To", std::nullopt);
    ASSERT_TRUE(to.ok());
    EXPECT_EQ(*to, "two words");
    // End of input: the default, or the empty text, and no error.
    auto at_end = c::prompt_with_default(io, "Cc", std::string("x@y"));
    ASSERT_TRUE(at_end.ok());
    EXPECT_EQ(*at_end, "x@y");
    auto empty = c::prompt_with_default(io, "Bcc", std::nullopt);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, "");
    EXPECT_EQ(out.text(), "Subject [Hello]: To: Cc [x@y]: Bcc: ");
}

TEST(PromptWithDefault, DefaultFromAMessageIsShownSafelyAndReturnedUnchanged) {
    ScriptedInput input("\n");
    CapturedOutput out;
    c::PromptIo io{&input.reader(), out.file(), qel::test::no_terminal()};
    auto answer = c::prompt_with_default(io, "Subject", std::string("Re: \x1b]0;pwned\x07"));
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, "Re: \x1b]0;pwned\x07");
    // ESC and BEL each appear as U+FFFD (EF BF BD), so the default cannot drive the console.
    EXPECT_EQ(out.text(), "Subject [Re: \xEF\xBF\xBD]0;pwned\xEF\xBF\xBD]: ");
}
