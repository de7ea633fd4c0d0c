// The feedback command's questions and its chain of delivery routes.

#include <stdio.h>

#include <deque>
#include <map>

#include <gtest/gtest.h>

#include "commands/feedback.hpp"

namespace qel::commands {
namespace {

using commands::FeedbackCategory;

// Fakes for every outside service; records what the command did.
struct Harness {
    // The defaults describe a run without a terminal in which mail is accepted, the form fails and
    // a draft can be saved, so a test sets only the fields in which its case differs.
    bool terminal = false;
    std::string menu_answer;
    // What the editor hands back: either the saved text or an error. The empty string stands for a
    // user who wrote nothing.
    Result<std::string> edited = std::string();
    std::deque<bool> answers;                  // confirmations, in order; default yes when empty
    std::map<std::string, std::string> failing;  // account name -> send error
    // The form fails unless a test sets Status{}, so a mail route that breaks unexpectedly cannot
    // be hidden by a later success through the form.
    Status form = make_error("form down");
    Result<std::filesystem::path> draft = std::filesystem::path("/cfg/feedback_draft.txt");

    // Everything from here down is filled by run(). The vectors that grow by push_back are not
    // cleared between runs, so use a new Harness for each run, as the tests below do.
    std::vector<std::string> questions;
    std::vector<std::string> sent_via;
    // One entry per opening of the editor, holding the text it was opened with; an empty vector
    // means that the editor was not opened.
    std::vector<std::string> edit_initial;
    // These hold the last attempt only: a later send overwrites them, and a failed send fills them
    // as well.
    std::string subject, body;
    // Category, message and system info, in that order. It stays empty when the form route was not
    // reached, and tests rely on that.
    std::vector<std::string> form_args;
    std::vector<std::string> draft_args;
    std::string out, err;

    // Builds a configuration with the other accounts and the selected one, connects the fakes to
    // the fields above, runs the command once and keeps its two output streams as strings. The
    // lambdas capture locals and this by reference, so the services must not outlive the call.
    Status run(const FeedbackRequest& request, const std::string& selected, std::vector<std::string> others = {}) {
        config::AppConfig app;
        for (const auto& name : others) {
            config::EmailConfig account;
            account.username = name + "@example.org";
            account.name = "stale";  // the command names the copy after its table key
            app.accounts[name] = account;
        }
        config::EmailConfig account;
        account.name = selected;
        // Written after the other accounts, so the selected account wins if its name is also among
        // them. Only its name is set, because the questions that show an address concern the other
        // accounts.
        app.accounts[selected] = account;

        // open_memstream keeps the addresses of these variables and updates them when the stream
        // is flushed or closed, so they have to outlive both streams.
        char* out_buf = nullptr;
        char* err_buf = nullptr;
        size_t out_size = 0, err_size = 0;
        FeedbackServices s;
        s.out = ::open_memstream(&out_buf, &out_size);
        s.err = ::open_memstream(&err_buf, &err_size);
        s.stdin_is_terminal = [&] { return terminal; };
        s.read_menu_answer = [&] { return menu_answer; };
        s.edit = [&](const std::string& initial) {
            edit_initial.push_back(initial);
            return edited;
        };
        s.confirm = [&](std::string_view question, bool default_yes) {
            // Checked inside the fake so that it covers every question in all tests: pressing
            // Enter has to mean yes, matching the [Y/n] shown in the texts.
            EXPECT_TRUE(default_yes);
            questions.emplace_back(question);
            // With no scripted answers left the user agrees. A test must therefore queue answers
            // up to the last "no" it needs; {true, false} declines the second question and accepts
            // the ones after it.
            if (answers.empty()) return true;
            bool answer = answers.front();
            answers.pop_front();
            return answer;
        };
        s.send_mail = [&](const config::EmailConfig& via, const std::string& to, const std::string& subj,
                          const std::string& text) -> Status {
            EXPECT_EQ(to, "feedback@qel.example");
            // Recorded before the failure lookup, so sent_via lists attempts in order, not
            // successes.
            sent_via.push_back(via.name);
            subject = subj;
            body = text;
            // Only accounts named in the map fail; any other name reaches the plain success below.
            if (auto it = failing.find(via.name); it != failing.end()) return make_error(it->second);
            return {};
        };
        s.submit_form = [&](std::string_view c, std::string_view m, std::string_view i) {
            form_args = {std::string(c), std::string(m), std::string(i)};
            return form;
        };
        s.save_draft = [&](std::string_view c, std::string_view m, std::string_view i) {
            draft_args = {std::string(c), std::string(m), std::string(i)};
            return draft;
        };
        // A fixed marker in place of real diagnostics, so that whole bodies can be compared on any
        // machine.
        s.system_info = [] { return std::string("SYSINFO"); };
        // The account is passed as a reference into the same table that the command receives as
        // app, so the selected account is also one of the accounts it can see while looking for
        // alternatives.
        Status result = run_feedback(request, app.accounts[selected], app, s);
        // Closing flushes the stream and settles the buffer pointer and size. Copying before this
        // point could miss output or read a stale pointer.
        std::fclose(s.out);
        std::fclose(s.err);
        out.assign(out_buf, out_size);
        err.assign(err_buf, err_size);
        // After fclose the buffers belong to the caller, and they come from malloc, so free
        // releases them once the strings hold their copies.
        std::free(out_buf);
        std::free(err_buf);
        return result;
    }
};

// The first output in each run whose whole text is compared, also when the run is then aborted or
// cancelled.
const std::string title = "\x1b[1;36mqel Feedback Submission\x1b[0m\n";

// The shortest path: the selected account accepts the mail, so one sending line and one success
// line follow the title, and nothing goes to the error stream.
TEST(Feedback, GivenEverythingWithYesTheFirstWorkingRouteEndsIt) {
    Harness h;
    auto result = h.run({FeedbackCategory::Bug, "It crashed\nwhen syncing", false, true, false}, "work");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(h.out, title + "\x1b[90mSending feedback via account 'work'...\x1b[0m\n"
                             "\x1b[1;32m[OK] Feedback sent successfully! Thank you for helping improve qel.\x1b[0m\n");
    EXPECT_EQ(h.err, "");
    EXPECT_TRUE(h.questions.empty());
    // The subject takes only the first line of the message, while the body below keeps both lines.
    EXPECT_EQ(h.subject, "[qel Feedback][Bug Report] It crashed");
    EXPECT_EQ(h.body, "Category: Bug Report\n\n--- Feedback Message ---\nIt crashed\nwhen syncing\n\n"
                      "--- System Info ---\nSYSINFO");
}

// Without a terminal nobody can answer, so a missing category becomes General Feedback and the
// mail goes out without a confirmation, although the request does not set the flag that the
// previous test uses for yes.
TEST(Feedback, WithoutATerminalNoMenuAndNoQuestions) {
    Harness h;
    ASSERT_TRUE(h.run({std::nullopt, "hi", false, false, false}, "work").ok());
    EXPECT_EQ(h.out.find("Select feedback category"), std::string::npos);
    EXPECT_TRUE(h.questions.empty());
    EXPECT_EQ(h.subject, "[qel Feedback][General Feedback] hi");

    Harness blank;
    // Three spaces count as no message. With a terminal this would open the editor; without one it
    // has to end in an error that names the option to use.
    auto result = blank.run({FeedbackCategory::Bug, "   ", false, true, false}, "work");
    EXPECT_EQ(result.error(), "Error: Feedback message cannot be empty in non-interactive mode. Use -m/--message.");
    EXPECT_TRUE(blank.edit_initial.empty());
}

// Only a single digit from 1 to 5, with surrounding whitespace ignored, picks a category: " 3 \n"
// gives Complaint. Empty, out-of-range and non-numeric answers fall back to General, and "12" is
// not read as a 1 with something after it.
TEST(Feedback, MenuAnswers) {
    const std::pair<const char*, FeedbackCategory> cases[] = {
        {"1", FeedbackCategory::Bug},       {" 3 \n", FeedbackCategory::Complaint}, {"4", FeedbackCategory::Praise},
        {"5", FeedbackCategory::General},   {"", FeedbackCategory::General},        {"7", FeedbackCategory::General},
        {"0", FeedbackCategory::General},   {"12", FeedbackCategory::General},      {"bug", FeedbackCategory::General},
    };
    // The answer is streamed into the failure message because all cases share this one line.
    for (const auto& [answer, category] : cases) EXPECT_EQ(category_from_menu_answer(answer), category) << answer;

    Harness h;
    h.terminal = true;
    h.menu_answer = "2\n";
    ASSERT_TRUE(h.run({std::nullopt, "idea", false, true, false}, "work").ok());
    // The first grey sequence starts the "Sending feedback" line, so cutting there leaves just the
    // title and the menu. The title itself uses another colour code and does not end the cut
    // early.
    EXPECT_EQ(h.out.substr(0, h.out.find("\x1b[90m")),
              title + "Select feedback category:\n  1) Bug Report\n  2) Feature Request\n  3) Complaint\n"
                      "  4) Praise\n  5) General Feedback\nEnter choice [1-5, default: 5]: ");
    EXPECT_EQ(h.subject, "[qel Feedback][Feature Request] idea");
}

// A message of blanks counts as missing, so the editor opens. Lines with '#' in the first column
// are dropped, then whitespace around the whole text is trimmed. "  # indented stays" survives the
// first step because of its indent and loses that indent in the second, since it has become the
// first line with text.
TEST(Feedback, EditorTextLosesCommentLinesAndOuterBlankLines) {
    Harness h;
    h.terminal = true;
    h.edited = std::string("# Category: Praise\r\n\n  # indented stays\nGreat tool\n#gone\n\n");
    ASSERT_TRUE(h.run({FeedbackCategory::Praise, " \t", false, true, false}, "work").ok());
    ASSERT_EQ(h.edit_initial.size(), 1u);
    // The prefilled lines start with '#' themselves, so a user who leaves them in place does not
    // send them.
    EXPECT_EQ(h.edit_initial[0],
              "# Category: Praise\n# Enter your feedback below. Lines starting with '#' will be ignored.");
    EXPECT_NE(h.body.find("--- Feedback Message ---\n# indented stays\nGreat tool\n\n"), std::string::npos);
    EXPECT_EQ(h.subject, "[qel Feedback][Praise] Great tool");  // the indented "#" line is no subject

    // Text that is empty once the comment lines are gone ends the run with success, not an error:
    // the user chose to write nothing. No route is tried.
    Harness empty;
    empty.terminal = true;
    empty.edited = std::string("# only comments\n\n");
    ASSERT_TRUE(empty.run({FeedbackCategory::Praise, std::nullopt, false, true, false}, "work").ok());
    EXPECT_EQ(empty.out, title + "Aborted: Feedback message is empty.\n");
    EXPECT_TRUE(empty.sent_via.empty());

    // An editor that fails is different from an empty text: its error becomes the result of the
    // command, word for word.
    Harness broken;
    broken.terminal = true;
    broken.edited = make_error("Editor 'nano' failed: exit code: 1");
    EXPECT_EQ(broken.run({FeedbackCategory::Bug, std::nullopt, false, true, false}, "work").error(),
              "Editor 'nano' failed: exit code: 1");
}

// The subject is the first line that is neither blank nor starts with '#', trimmed. The limit is
// 60 characters including the dots: 70 times 'x' becomes 57 of them plus "...". When no line
// qualifies, a fixed text is used.
TEST(Feedback, SubjectLine) {
    const std::string long_line(70, 'x');
    EXPECT_EQ(feedback_subject_line("\n  \n  " + long_line + "  \nrest"), std::string(57, 'x') + "...");
    EXPECT_EQ(feedback_subject_line("# a\n   \n#b"), "Feedback Submission");
    EXPECT_EQ(feedback_subject_line("  hello  "), "hello");
}

// On a terminal the summary comes before the question. The preview is limited to 80 characters, so
// 100 times 'm' shows as 77 plus "...". Declining is a success, and no mail is attempted.
TEST(Feedback, SummaryAndDeclinedConfirmation) {
    Harness h;
    h.terminal = true;
    h.answers = {false};
    ASSERT_TRUE(h.run({FeedbackCategory::Complaint, std::string(100, 'm'), false, false, false}, "work").ok());
    EXPECT_EQ(h.out, title + "\nFeedback Summary:\n  Recipient: feedback@qel.example\n  Category:  Complaint\n"
                             "  Account:   work\n  Message:   " +
                         std::string(77, 'm') + "...\n\nFeedback cancelled.\n");
    EXPECT_EQ(h.questions, std::vector<std::string>{"Send feedback to qel maintainers? [Y/n]: "});
    EXPECT_TRUE(h.sent_via.empty());
}

// After the selected account fails, the others follow without questions, because there is no
// terminal. "demo" lies between two tried accounts in the table and is still passed over.
TEST(Feedback, OtherAccountsInTableOrderNeverDemo) {
    Harness h;
    h.failing = {{"work", "SMTP refused"}, {"alpha", "bad password"}};
    ASSERT_TRUE(h.run({FeedbackCategory::Bug, "x", false, true, false}, "work", {"alpha", "demo", "zeta"}).ok());
    EXPECT_EQ(h.sent_via, (std::vector<std::string>{"work", "alpha", "zeta"}));
    // The whole error stream is compared, so there is one warning per failed account, and the
    // first one uses its own wording for the primary account.
    EXPECT_EQ(h.err, "\x1b[33m[WARN] Failed to send feedback via primary account 'work': SMTP refused\x1b[0m\n"
                     "\x1b[33m[WARN] Failed sending via account 'alpha': bad password\x1b[0m\n");
    EXPECT_TRUE(h.out.ends_with("\x1b[90mSending feedback via account 'zeta'...\x1b[0m\n"
                                "\x1b[1;32m[OK] Feedback sent successfully using account 'zeta'! Thank you for "
                                "helping improve qel.\x1b[0m\n"));
    // A success through another account ends the chain before the form.
    EXPECT_TRUE(h.form_args.empty());
}

// Each further account needs its own consent, and the question shows its address so the user can
// tell which identity would be used. Refusing alpha skips only alpha; the chain goes on to zeta.
TEST(Feedback, OnATerminalEachOtherAccountIsOffered) {
    Harness h;
    h.terminal = true;
    h.failing = {{"work", "down"}};
    h.answers = {true, false, true};  // send; skip alpha; try zeta
    ASSERT_TRUE(h.run({FeedbackCategory::Bug, "x", false, false, false}, "work", {"alpha", "zeta"}).ok());
    EXPECT_EQ(h.questions, (std::vector<std::string>{"Send feedback to qel maintainers? [Y/n]: ",
                                                     "Try using account 'alpha' (alpha@example.org)? [Y/n]: ",
                                                     "Try using account 'zeta' (zeta@example.org)? [Y/n]: "}));
    EXPECT_NE(h.out.find("Skipping account 'alpha'.\n"), std::string::npos);
    EXPECT_EQ(h.sent_via, (std::vector<std::string>{"work", "zeta"}));
}

// For the demo account no mail is attempted, neither through it nor through another account, and
// the form is the first route. The form has to be set to succeed here, since the default fails.
TEST(Feedback, DemoGoesStraightToTheForm) {
    Harness h;
    h.form = Status{};
    ASSERT_TRUE(h.run({FeedbackCategory::Praise, "nice", true, true, true}, "demo").ok());
    EXPECT_EQ(h.out, title + "\x1b[90m[DEMO MODE] Account 'demo' is a local sandbox.\x1b[0m\n"
                             "\x1b[36m[+] Attempting fallback submission via Google Forms HTTP service...\x1b[0m\n"
                             "\x1b[1;32m[OK] Feedback submitted successfully via Google Forms HTTP service! Thank you "
                             "for helping improve qel.\x1b[0m\n");
    EXPECT_TRUE(h.sent_via.empty());
    // The form still receives its third value when the user leaves the diagnostics out: a fixed
    // sentence replaces them.
    EXPECT_EQ(h.form_args, (std::vector<std::string>{"Praise", "nice", "(System diagnostic info omitted by user)"}));
}

// The last resort in order: mail fails, the form fails, a draft is saved, and the full text is
// printed for copying. The command still returns an error, because saving a draft is not a
// delivery.
TEST(Feedback, EverythingFailingKeepsADraftAndPrintsTheMessage) {
    Harness h;
    h.failing = {{"work", "down"}};
    auto result = h.run({FeedbackCategory::Bug, "lost?", false, true, false}, "work");
    EXPECT_EQ(result.error(), "Failed to deliver feedback via SMTP and Google Forms HTTP fallback.");
    // The draft gets the same three parts as the form, with the category as its label.
    EXPECT_EQ(h.draft_args, (std::vector<std::string>{"Bug Report", "lost?", "SYSINFO"}));
    EXPECT_TRUE(h.out.ends_with("\x1b[1;33m[+] Saved feedback draft to /cfg/feedback_draft.txt\x1b[0m\n\n"
                                "\x1b[1mFeedback Content (Copy and send to feedback@qel.example):\x1b[0m\n"
                                "Category: Bug Report\n\n--- Feedback Message ---\nlost?\n\n--- System Info ---\n"
                                "SYSINFO\n"));
    // Only the end is compared, because the warning about the account "work" comes first on this
    // stream.
    EXPECT_TRUE(h.err.ends_with("\x1b[33m[WARN] Google Forms HTTP submission failed: form down\x1b[0m\n"));

    // A draft that cannot be saved adds a line to the error stream but does not stop the printing
    // of the message, which is then the user's only copy.
    Harness no_draft;
    no_draft.failing = {{"work", "down"}};
    no_draft.draft = make_error("Failed to save draft to /x: Permission denied");
    EXPECT_FALSE(no_draft.run({FeedbackCategory::Bug, "lost?", false, true, false}, "work").ok());
    EXPECT_TRUE(no_draft.err.ends_with("Failed saving draft: Failed to save draft to /x: Permission denied\n"));
    EXPECT_NE(no_draft.out.find("Feedback Content (Copy and send to"), std::string::npos);
}

// The error text of a mail server is printed inside a warning. Its clear-screen sequence must not
// reach the terminal, while its readable words, also those after a line break, must stay visible.
TEST(Feedback, ServerTextsInWarningsCannotSteerTheTerminal) {
    Harness h;
    h.failing = {{"work", "554 no\x1b[2J\nsecond line"}};
    h.form = Status{};
    ASSERT_TRUE(h.run({FeedbackCategory::Bug, "x", false, true, false}, "work").ok());
    // The search is for the whole sequence and not for a lone escape byte, since the warning's own
    // colours contain that byte.
    EXPECT_EQ(h.err.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(h.err.find("second line"), std::string::npos);
}

}  // namespace
}  // namespace qel::commands
