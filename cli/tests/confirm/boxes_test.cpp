/*
 * Checks the boxes shown before a message is flagged, deleted or sent, and the yes or no questions
 * after them. The layout tests compare the text as pure functions build it, including counts, the
 * shortened preview and the replacement of control characters. The question tests feed scripted
 * lines and capture what is printed, with or without a fake terminal to turn to when the input
 * ends. An answer has three outcomes: yes, no, or no value when there was nobody to ask.
 */
#include "confirm/boxes.hpp"

#include <gtest/gtest.h>

#include "prompt_io_support.hpp"

namespace c = qel::confirm;
using qel::test::CapturedOutput;
using qel::test::FakeTerminal;
using qel::test::ScriptedInput;

namespace {

// The fields are set by position, with the subject before the date although the box prints them
// the other way round. With no lead or question of its own, a deletion uses the standard wording.
c::MessageBoxFields sample_message() {
    return c::MessageBoxFields{42, "INBOX", "Alice <alice@example.com>", "Lunch?", "Mar 03 14:05", {}, {}};
}

std::string numbered_lines(int count) {
    std::string body;
    // Each line ends in a newline, and that last newline does not count as a further empty line:
    // numbered_lines(15) is 15 lines.
    for (int i = 1; i <= count; ++i) body += "line " + std::to_string(i) + "\n";
    return body;
}

}  // namespace

TEST(Boxes, FlagAndDeleteLayouts) {
    EXPECT_EQ(c::flag_box_text(sample_message()),
              "\n"
              "======================= CONFIRM FLAG CHANGE =======================\n"
              "  Folder:   INBOX\n"
              "  UID:      42\n"
              "  From:     Alice <alice@example.com>\n"
              "  Date:     Mar 03 14:05\n"
              "  Subject:  Lunch?\n"
              "===================================================================\n");
    std::string del = c::delete_box_text(sample_message());
    EXPECT_EQ(del,
              "\n"
              "======================= CONFIRM DELETION =======================\n"
              "  You are about to delete the following email:\n"
              "  Folder:   INBOX\n"
              "  UID:      42\n"
              "  From:     Alice <alice@example.com>\n"
              "  Date:     Mar 03 14:05\n"
              "  Subject:  Lunch?\n"
              "=================================================================\n");
    // Title 64 wide, closing rule 65; the flag box is 67 and 67.
    EXPECT_EQ(std::string("======================= CONFIRM DELETION =======================").size(), 64u);
    // The newlines on both sides pin the length, since a longer rule would contain 65 signs as
    // well.
    EXPECT_NE(del.find("\n" + std::string(65, '=') + "\n"), std::string::npos);
}

TEST(Boxes, OutsideTextCannotDriveTheTerminal) {
    c::MessageBoxFields m = sample_message();
    // An escape sequence that clears the screen, a line break that would start a new line in the
    // box, and a lone byte that is not valid UTF-8.
    m.subject = "Hi\x1b[2J\r\nthere\x9b";
    m.folder = "Evil\x07";
    std::string text = c::flag_box_text(m);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // Each bad character becomes one U+FFFD, so the CR and LF give two. The rest of the escape
    // sequence, [2J, stays as plain text because without the escape character it has no effect.
    EXPECT_NE(text.find("  Subject:  Hi\xEF\xBF\xBD[2J\xEF\xBF\xBD\xEF\xBF\xBDthere\xEF\xBF\xBD\n"), std::string::npos);
    EXPECT_NE(text.find("  Folder:   Evil\xEF\xBF\xBD\n"), std::string::npos);
}

TEST(Boxes, FlagActionTexts) {
    // The first argument is the read state and the second the star; no value means that part stays
    // unchanged and is not mentioned. If both are given, they are joined with "and".
    EXPECT_EQ(c::flag_action_text(true, std::nullopt), "mark this email as Read");
    EXPECT_EQ(c::flag_action_text(false, std::nullopt), "mark this email as Unread");
    EXPECT_EQ(c::flag_action_text(std::nullopt, false), "unstar/unflag this email");
    EXPECT_EQ(c::flag_action_text(false, true), "mark this email as Unread and star/flag this email");
}

TEST(Boxes, FlagAndDeleteQuestions) {
    using Answer = std::optional<bool>;
    // One line for each of the three questions answered below: y for the flag, an empty line for
    // the first deletion, n for the one for good. After that the input is used up, which the last
    // checks rely on.
    ScriptedInput input("y\n\nn\n");
    CapturedOutput out;
    // Holds a pointer to the reader, so the input has to outlive it.
    c::PromptIo io{&input.reader(), out.file(), qel::test::no_terminal()};
    EXPECT_EQ(c::confirm_flag_change(io, sample_message(), std::nullopt, false), Answer(true));
    EXPECT_EQ(c::confirm_delete(io, sample_message()), Answer(false));  // empty answer: the default no
    std::string text = out.text();
    // The newline after the prompt is the first character of the delete box. The typed answer is
    // not part of the captured output.
    EXPECT_NE(text.find("=\nAre you sure you want to unstar/unflag this email? [y/N]: \n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("=\nAre you sure you want to delete this email? [y/N]: "));
    // A delete for good says so in its box and its question.
    c::MessageBoxFields for_good = sample_message();
    for_good.lead = "This account has no Trash folder: the following email will be deleted for good.";
    for_good.question = "Are you sure you want to delete this email for good? [y/N]: ";
    EXPECT_EQ(c::confirm_delete(io, for_good), Answer(false));
    EXPECT_TRUE(out.text().ends_with("CONFIRM DELETION =======================\n"
                                     "  This account has no Trash folder: the following email will be deleted for "
                                     "good.\n  Folder:   INBOX\n  UID:      42\n  From:     Alice <alice@example.com>\n"
                                     "  Date:     Mar 03 14:05\n  Subject:  Lunch?\n" +
                                     std::string(65, '=') +
                                     "\nAre you sure you want to delete this email for good? [y/N]: "));
    // At the end of input without a terminal nobody can answer: neither yes nor no, and neither
    // the box nor the question is written.
    const std::string answered = out.text();
    EXPECT_EQ(c::confirm_delete(io, sample_message()), std::nullopt);
    EXPECT_EQ(c::confirm_flag_change(io, sample_message(), true, std::nullopt), std::nullopt);
    EXPECT_EQ(c::confirm_delete(io, for_good), std::nullopt);
    EXPECT_EQ(c::confirm_if_asked(io, "Go on? [y/N]: ", false), std::nullopt);
    EXPECT_EQ(out.text(), answered);
}

TEST(SendBox, Layout) {
    // The Cc is blank, so its line is left out; the Bcc has content and is printed with its
    // spaces. The 18 characters are 5 for Hello, 2 for CR and LF, 10 for the second line with the
    // accented letter counted once, and 1 for the last newline. The preview drops the CR.
    c::ProposedEmail email{"me@example.com", "you@example.com", std::string_view("   "), std::string_view(" b@x "),
                           "Hi", {"/tmp/a.txt", "b.pdf"}, "Hello\r\nthere caf\xC3\xA9\n"};
    EXPECT_EQ(c::send_box_text(email),
              "\n"
              "======================= PROPOSED EMAIL DETAILS =======================\n"
              "  From:     me@example.com\n"
              "  To:       you@example.com\n"
              "  Bcc:       b@x \n"
              "  Subject:  Hi\n"
              "  Attachments: /tmp/a.txt, b.pdf\n"
              "  Content:  2 line(s), 3 word(s), 18 character(s)\n"
              "  \n"
              "  --- Body Preview ---\n"
              "    Hello\n"
              "    there caf\xC3\xA9\n"
              "======================================================================\n"
              "(Tip: Answering 'n' will save your message as a draft)\n");
}

TEST(SendBox, BodyCountsAndPreview) {
    // A last line counts even without a newline, and CR and LF count as two characters. In the
    // last row the wide space U+3000 separates two words and is one character: 2 + 6 + 1 + 3 + 2 =
    // 14.
    struct Case {
        std::string body;
        size_t lines, words, chars;
    } cases[] = {
        {"", 0, 0, 0},
        {"\n", 1, 0, 1},
        {"two\nwords", 2, 2, 9},
        {"a\r\nb\r\n", 2, 2, 6},
        {"  spaced\u3000out  ", 1, 2, 14},
    };
    for (const auto& c : cases) {
        auto s = c::body_stats(c.body);
        EXPECT_EQ(s.lines, c.lines) << c.body;
        EXPECT_EQ(s.words, c.words) << c.body;
        EXPECT_EQ(s.characters, c.chars) << c.body;
    }

    // An empty To still gets its line, while missing Cc, Bcc and attachments get none.
    c::ProposedEmail email{"a", "", std::nullopt, std::nullopt, "s", {}, ""};
    std::string empty = c::send_box_text(email);
    EXPECT_NE(empty.find("  To:       \n"), std::string::npos);
    EXPECT_NE(empty.find("  Content:  0 line(s), 0 word(s), 0 character(s)\n  \n  --- Body Preview ---\n    (Empty Body)\n"),
              std::string::npos);
    EXPECT_EQ(empty.find("Attachments"), std::string::npos);

    // Fifteen lines is the longest body shown whole.
    std::string fifteen = numbered_lines(15);
    email.body = fifteen;
    std::string whole = c::send_box_text(email);
    EXPECT_NE(whole.find("    line 15\n===="), std::string::npos);
    EXPECT_EQ(whole.find("truncated"), std::string::npos);

    std::string sixteen = numbered_lines(16);
    email.body = sixteen;
    std::string cut = c::send_box_text(email);
    // One line more and the preview falls back to the first 10, so the note speaks of 16 - 10 = 6
    // lines, not of the single line over the limit.
    EXPECT_NE(cut.find("    line 10\n    ... (remaining 6 lines truncated) ...\n===="), std::string::npos);
    EXPECT_EQ(cut.find("line 11"), std::string::npos);
}

TEST(SendBox, QuestionLoop) {
    {
        ScriptedInput input("maybe\ny\n");
        CapturedOutput out;
        c::PromptIo io{&input.reader(), out.file(), qel::test::no_terminal()};
        EXPECT_EQ(c::ask_send_question(io), std::optional<bool>(true));
        EXPECT_EQ(out.text(),
                  "Send email now? [y/n]: Please answer 'y' (yes) or 'n' (no).\nSend email now? [y/n]: ");
    }
    {
        // Unlike the y/N questions, this one has no default: an empty answer gets the hint and the
        // question comes again.
        ScriptedInput input("\nN\n");
        CapturedOutput out;
        c::PromptIo io{&input.reader(), out.file(), qel::test::no_terminal()};
        EXPECT_EQ(c::ask_send_question(io), std::optional<bool>(false));
        EXPECT_NE(out.text().find("Please answer"), std::string::npos);
    }
    {
        ScriptedInput input("YES\n");
        CapturedOutput out;
        c::PromptIo io{&input.reader(), out.file(), qel::test::no_terminal()};
        EXPECT_EQ(c::ask_send_question(io), std::optional<bool>(true));
    }
    {
        // End of input and no terminal: nobody answered.
        ScriptedInput input("");
        CapturedOutput out;
        c::PromptIo io{&input.reader(), out.file(), qel::test::no_terminal()};
        EXPECT_EQ(c::ask_send_question(io), std::nullopt);
        EXPECT_EQ(out.text(), "");  // a question nobody can answer is not asked
        // The same holds one level up: the box with the details is not printed either.
        EXPECT_EQ(c::confirm_send(io, {"a", "b@example.org", std::nullopt, std::nullopt, "s", {}, "body"}), std::nullopt);
        EXPECT_EQ(out.text(), "");
    }
    {
        // End of input: the terminal is asked until it gives y, yes, n or no.
        ScriptedInput input("what\n");
        CapturedOutput out;
        // The unusable "what" is followed by the end of input, so the question moves to the
        // terminal. There "later" is refused by the same rule, and the terminal shows its own copy
        // of the question and the hint.
        FakeTerminal tty("later\nyes\n");
        c::PromptIo io{&input.reader(), out.file(), tty.opener()};
        EXPECT_EQ(c::ask_send_question(io), std::optional<bool>(true));
        EXPECT_EQ(tty.shown(),
                  "Send email now? [y/n]: Please answer 'y' (yes) or 'n' (no).\nSend email now? [y/n]: ");
    }
    {
        FakeTerminal tty("hmm\n");  // the device ends without an answer
        ScriptedInput input("");
        CapturedOutput out;
        c::PromptIo io{&input.reader(), out.file(), tty.opener()};
        // Here a terminal was opened and asked, so its end counts as a no and not as a missing
        // answer.
        EXPECT_EQ(c::ask_send_question(io), std::optional<bool>(false));
    }
}
