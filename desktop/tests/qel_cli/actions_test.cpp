/*
 * Checks how send, reply, forward, flag and delete requests turn into qel command lines, and what
 * a run hands back: message, warning, error and the drafts it removed. The ActionArgs tests call
 * the builders alone; the Actions tests run against a fake qel with scripted answers and then read
 * the argument lists, log lines and events left behind. The FailureDrafts tests chain runs: a
 * failed one names a draft file, and a later successful run of the same message removes it. What
 * is remembered between those runs belongs to the process, so a test that ties it to a file must
 * untie it again.
 */
#include "qel_cli/actions.hpp"

#include <gmock/gmock.h>

#include <cstdlib>
#include <fstream>

#include "base/file_read.hpp"
#include "bridge_fixture.hpp"
#include "qel_cli/failure_drafts.hpp"

namespace nuvra::qel_cli {
namespace {

using test::answer;
using test::Args;

// Addresses, account and attachment paths lose their outer blanks and a blank subject becomes
// empty, but the body goes through untouched, newline included. A blank cc gives no --cc, and the
// two blank attachments vanish, so four entries give two --attach arguments.
TEST(ActionArgs, Send) {
    SendRequest r;
    r.to = " bob@x.org ";
    r.subject = "  ";
    r.body = "  Hi there\n";
    r.cc = std::string("   ");
    r.bcc = std::string(" c@x ");
    r.account = std::string(" work ");
    r.attachments = std::vector<std::string>{" /tmp/a b.pdf ", "", "   ", "/tmp/c"};
    const auto line = build_send_args(r);
    // --account comes ahead of the subcommand. Each value is joined to its option with "=", so a
    // path with a blank in it stays one argument.
    EXPECT_EQ(line.args(), (Args{"--account=work", "send", "--to=bob@x.org", "--subject=", "--body=  Hi there\n", "-y",
                                 "--bcc=c@x", "--attach=/tmp/a b.pdf", "--attach=/tmp/c"}));
    // addresses, subjects, bodies and attachment paths are shown only by their length
    EXPECT_EQ(line.display(), "qel --account=work send --to=<9 chars> --subject=<0 chars> --body=<11 chars> -y "
                              "--bcc=<3 chars> --attach=<12 chars> --attach=<6 chars>");
}

// An empty body still gives "--body=", so a reply passes the option even with nothing to say; a
// forward leaves it out.
TEST(ActionArgs, Reply) {
    ReplyRequest r;
    r.uid = 12;
    r.body = "";
    r.reply_all = true;
    r.folder = std::string(" Archive ");
    EXPECT_EQ(build_reply_args(r).args(), (Args{"reply", "12", "--body=", "-y", "--all", "--folder=Archive"}));
    // The same request is used again, so the folder set above is still there: --to now stands
    // where --all stood, ahead of --folder.
    r.to = std::string(" x@y ");
    r.reply_all = false;
    r.attachments = std::vector<std::string>{"f"};
    EXPECT_EQ(build_reply_args(r).args(),
              (Args{"reply", "12", "--body=", "-y", "--to=x@y", "--folder=Archive", "--attach=f"}));
}

// A forward's body is a note and is trimmed, "  note \n" to "note", where send keeps the blanks.
// The empty subject gives no --subject, where send would pass "--subject=".
TEST(ActionArgs, Forward) {
    ForwardRequest r;
    r.uid = 3;
    r.to = " z@x ";
    r.body = std::string("  note \n");
    r.subject = std::string("");
    r.folder = std::string(" Archive ");
    r.no_attachments = true;
    r.as_attachment = true;
    EXPECT_EQ(build_forward_args(r).args(), (Args{"forward", "3", "--to=z@x", "-y", "--body=note", "--folder=Archive",
                                                  "--no-attachments", "--as-attachment"}));
    r.body = std::string("");
    // Index 4 held --body=note before; the arguments ahead of it are forward, 3, --to and -y, so
    // the folder moves up into its place.
    EXPECT_EQ(build_forward_args(r).args()[4], "--folder=Archive");  // an empty body gives no --body at all
}

// Gives the shared fixture a suite name of its own; qel, app, logs, commands() and argvs() used
// below are inherited from it, and FailureDrafts builds on it in turn.
class Actions : public test::BridgeTest {};

// Blank space around the output goes, while the line break inside it stays. When qel prints
// nothing, the action supplies its own sentence, a different one for send, reply and forward.
TEST_F(Actions, SendShowsTrimmedOutputOrTheDefaultText) {
    qel.add(answer({"--subject=one"}, "\n  Connecting...\nEmail sent successfully to b@x\n\n"));
    // With no words to match, this entry answers the runs the first one does not: the send with
    // subject "other", the reply and the forward.
    qel.add(answer({}, ""));
    SendRequest r;
    r.to = "b@x";
    r.subject = "one";
    r.body = "two words";
    auto a = run_send(app, r);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->message, "Connecting...\nEmail sent successfully to b@x");
    EXPECT_EQ(a->warning, "");
    EXPECT_EQ(commands()[0], "qel send --to=<3 chars> --subject=<3 chars> --body=<9 chars> -y");
    EXPECT_EQ(app->events()[0].payload["call_type"], "SYNC");
    r.subject = "other";
    EXPECT_EQ(run_send(app, r)->message, "Email sent successfully");
    ReplyRequest reply;
    reply.uid = 1;
    // A null app is accepted: the run still happens and returns its text.
    EXPECT_EQ(run_reply(nullptr, reply)->message, "Reply sent successfully");
    ForwardRequest fwd;
    fwd.uid = 1;
    EXPECT_EQ(run_forward(nullptr, fwd)->message, "Email forwarded successfully");
}

// A message that went out while qel warned on standard error (its Sent copy kept in a file
// instead): the warning reaches the page beside the text, never dropped.
TEST_F(Actions, WarningOfASuccessfulRunIsKept) {
    const std::string warning = "Warning: the copy could not be saved in 'Sent' (Could not connect to IMAP); it is kept in "
                                "/home/u/.local/share/qel/sent/1.eml";
    // The warning arrives in terminal colour codes with two line breaks after it; the comparison
    // below is with the bare text, so both must be stripped.
    qel.add(answer({"reply"}, "Email sent successfully to b@x.\n", 0, "\x1b[33m" + warning + "\x1b[0m\n\n"));
    qel.add(answer({"forward"}, "", 0, " \n"));
    ReplyRequest reply;
    reply.uid = 7;
    reply.body = "hi";
    auto sent = run_reply(app, reply);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(sent->message, "Email sent successfully to b@x.");
    EXPECT_EQ(sent->warning, warning);
    // With a warning the page gets an object; without one, as at the end of this test, it gets a
    // plain JSON string. A reader of this encoding has to accept both shapes.
    EXPECT_EQ(encode_sent_message(*sent),
              R"({"message":"Email sent successfully to b@x.","warning":")" + warning + R"("})");
    ForwardRequest fwd;
    fwd.uid = 7;
    fwd.to = "c@x";
    auto quiet = run_forward(app, fwd);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->warning, "");  // blank standard error is no warning
    EXPECT_EQ(encode_sent_message(*quiet), R"("Email forwarded successfully")");
}

// The error is qel's standard error with its line break trimmed. The command is recorded in the
// form that shows lengths, so the 137-character body appears as <137 chars> in both the log and
// the event.
TEST_F(Actions, FailureTextIsQelsTextAndTheLogKeepsNoSentText) {
    qel.add(answer({"send"}, "", 1, "SMTP refused\n"));
    SendRequest r;
    r.to = "carol@example.org";
    r.subject = "Quarterly figures";
    r.body = std::string(137, 'x');
    auto a = run_send(app, r);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "SMTP refused");
    const std::string shown = "qel send --to=<17 chars> --subject=<17 chars> --body=<137 chars> -y";
    // Only the start is compared, since what follows the bracket is not fixed by this test.
    EXPECT_THAT(logs.log().lines().back().message, ::testing::StartsWith("FAILED: " + shown + " ("));
    EXPECT_EQ(app->events().back().payload["command"], shown);
    // Goes through the whole log and not just the failure line, because a line written before the
    // run ended could give the text away as well.
    for (const auto& line : logs.log().lines()) {
        EXPECT_EQ(line.message.find("carol"), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find("Quarterly"), std::string::npos) << line.message;
        // The body is nothing but x, so an excerpt of four characters or more would be found here.
        EXPECT_EQ(line.message.find("xxxx"), std::string::npos) << line.message;
    }
}

// qel keeps a message it failed to send as draft_*.toml in its data directory and says where; the
// next run that sends the same message removes that file and says so, and nothing else is removed.
class FailureDrafts : public Actions {
protected:
    // Points qel's data directory into the temporary folder, so that the tests work on draft files
    // of their own. The directory has to exist before put() writes into it.
    void SetUp() override {
        Actions::SetUp();
        ::setenv("QEL_DATA_DIR", data.c_str(), 1);
        std::filesystem::create_directories(data);
    }
    // The environment is shared by the whole process: a variable left set would still name this
    // test's folder when the next test runs.
    void TearDown() override {
        ::unsetenv("QEL_DATA_DIR");
        Actions::TearDown();
    }
    // Writes a small file, replacing one already there, and returns its path for the later checks.
    // The parent directory must exist, since ofstream makes none.
    std::filesystem::path put(const std::filesystem::path& file) {
        std::ofstream(file) << "account = \"work\"\n";
        return file;
    }
    // A reply to message `uid` of the work account's INBOX.
    static ReplyRequest reply_to(std::uint32_t uid) {
        ReplyRequest r;
        r.uid = uid;
        r.body = "first try";
        r.folder = std::string("INBOX");
        r.account = std::string("work");
        return r;
    }
    // Imitates what qel prints on saving a draft. The path appears twice, once ending its own line
    // and once inside the suggested command; the sentence "Your draft was saved to" marks the one
    // to read.
    static std::string failure_output(const std::filesystem::path& shown) {
        return "Sending email (to b@x)...\nYour draft was saved to " + shown.string() +
               "\n\nTo send this draft, run:\n  qel send -a work -d " + shown.string() + "\n";
    }
    test::TempDir dir;
    // Built from dir, so it must stay declared after it. The blank in the name checks that a path
    // is read to the end of its line and not cut at the first space.
    std::filesystem::path data = dir.path() / "qel data";
};

// Two drafts lie in the directory but qel names just one, so the second shows that removal follows
// the name in the output and not a sweep over draft_*.toml.
TEST_F(FailureDrafts, ResendingTheSameReplyRemovesTheDraftQelNamed) {
    const auto draft = put(data / "draft_re_roadmap.toml");
    const auto other = put(data / "draft_re_other.toml");
    qel.add(answer({"reply", "5"}, failure_output(draft), 1, "Error sending email: Connection refused\n"));
    ReplyRequest r = reply_to(5);
    auto failed = run_reply(app, r);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Error sending email: Connection refused");
    EXPECT_TRUE(std::filesystem::exists(draft));

    // A second fake, for the time when sending works again: after use() the runs go to it and
    // succeed.
    test::FakeQel up;
    up.add(answer({"reply"}, "Email sent successfully.\n"));
    up.use();
    // Another message's reply leaves the draft alone.
    ReplyRequest elsewhere = r;
    // The uid is the sole difference from the failed reply, and it is enough to make this another
    // message.
    elsewhere.uid = 6;
    auto unrelated = run_reply(app, elsewhere);
    ASSERT_TRUE(unrelated);
    EXPECT_TRUE(unrelated->removed_drafts.empty());
    EXPECT_TRUE(std::filesystem::exists(draft));
    // The same reply, its text edited, goes out: qel's draft of it would send it a second time.
    r.body = "second try";
    auto sent = run_reply(app, r);
    ASSERT_TRUE(sent) << sent.error();
    // The list carries the bare file name, not the full path.
    EXPECT_EQ(sent->removed_drafts, (std::vector<std::string>{"draft_re_roadmap.toml"}));
    // A removed draft is enough to turn the answer into an object; the empty warning is left out
    // of it.
    EXPECT_EQ(encode_sent_message(*sent),
              R"({"message":"Email sent successfully.","removed_drafts":["draft_re_roadmap.toml"]})");
    EXPECT_FALSE(std::filesystem::exists(draft));
    EXPECT_TRUE(std::filesystem::exists(other));
    // Once only.
    EXPECT_TRUE(run_reply(app, r)->removed_drafts.empty());
}

// The memory kept in a file outlives the process: a program started later (here: the file read
// again) removes the draft when the message goes out, and never a draft changed since.
TEST_F(FailureDrafts, ARestartedProgramStillRemovesTheDraftOnlyWhileItIsUnchanged) {
    // Nothing here creates the profile folder, yet the file is read back below, so keeping the
    // memory has to make the folder too.
    const auto store = dir.path() / "profile" / "failure-drafts";
    keep_failure_drafts_in(store);
    // A destructor does the untying because a failed ASSERT returns from the test early; a plain
    // call at the end would then be skipped and later tests would go on writing to this file.
    struct Forget {
        ~Forget() { keep_failure_drafts_in({}); }  // the memory is the process's: back to memory only
    } forget;
    const auto draft = put(data / "draft_re_roadmap.toml");
    const auto edited = put(data / "draft_re_plan.toml");
    qel.add(answer({"reply", "5"}, failure_output(draft), 1, "Error sending email: Connection refused\n"));
    qel.add(answer({"reply", "6"}, failure_output(edited), 1, "Error sending email: Connection refused\n"));
    const ReplyRequest r = reply_to(5);
    const ReplyRequest other = reply_to(6);
    ASSERT_FALSE(run_reply(app, r));
    ASSERT_FALSE(run_reply(app, other));
    // Nothing of the message (recipients, subject, folder) is written in clear.
    const std::string kept = *qel::base::read_whole_file(store);
    EXPECT_EQ(kept.find("INBOX"), std::string::npos) << kept;
    // The draft's file name, unlike the folder, does stand in the file as plain text.
    EXPECT_NE(kept.find("draft_re_roadmap.toml"), std::string::npos) << kept;

    // The user edits one draft by hand; the program starts again and both replies go out.
    std::ofstream(edited, std::ios::app) << "body = \"my own words\"\n";
    // Naming the same file again loads it afresh. The edit came after the failure was recorded, so
    // the draft on disk no longer matches what was remembered.
    keep_failure_drafts_in(store);
    test::FakeQel up;
    up.add(answer({"reply"}, "Email sent successfully.\n"));
    up.use();
    EXPECT_EQ(run_reply(app, r)->removed_drafts, (std::vector<std::string>{"draft_re_roadmap.toml"}));
    // The reply itself went out; the edited file stays because it now holds words that exist
    // nowhere else.
    EXPECT_TRUE(run_reply(app, other)->removed_drafts.empty());
    EXPECT_FALSE(std::filesystem::exists(draft));
    EXPECT_TRUE(std::filesystem::exists(edited));

    // A damaged store is read as far as it makes sense and never stops a send.
    std::ofstream(store) << "not\ta line\nx\n\t\t/\n";
    keep_failure_drafts_in(store);
    EXPECT_TRUE(run_reply(app, r)->removed_drafts.empty());
    // The unusable lines are not carried along: after the send the store is empty.
    EXPECT_EQ(*qel::base::read_whole_file(store), "");
}

// A path taken from program output leads to a deletion later, so it must pass on name, place and
// kind: a draft_*.toml that exists, is no symbolic link and lies in the data directory.
TEST_F(FailureDrafts, OnlyADraftFileInQelsDataDirectoryIsEverRemembered) {
    const auto home = dir.path() / "home";
    std::filesystem::create_directories(home / "share");
    const auto outside = put(dir.path() / "draft_re_x.toml");
    const auto not_a_draft = put(data / "config.toml");
    const auto beside = put(home / "share" / "draft_re_x.toml");
    std::filesystem::create_symlink(outside, data / "draft_re_link.toml");
    const auto in_data = put(data / "draft_re_x.toml");
    struct Case {
        std::string shown;
        bool accepted;
    };
    // Paths are judged by where they lead. "qel data/../qel data" comes back inside and is
    // accepted, while "sub/../.." climbs out to the file held in outside and is refused. The
    // "~/share" file exists, but not in the data directory given here.
    const Case cases[] = {
        {in_data.string(), true},
        {(data / ".." / "qel data" / "draft_re_x.toml").string(), true},
        {outside.string(), false},
        {not_a_draft.string(), false},
        {(data / "draft_re_link.toml").string(), false},
        {(data / "draft_re_missing.toml").string(), false},
        {"~/share/draft_re_x.toml", false},
        {(data / "sub" / ".." / ".." / "draft_re_x.toml").string(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_draft_file(c.shown, data, home).has_value(), c.accepted) << c.shown;
    // "~/" is the home folder, as qel prints a path under it.
    EXPECT_EQ(failure_draft_file("~/share/draft_re_x.toml", home / "share", home), beside);
    // The sentence may follow other text on its line. The path ends before the carriage return,
    // keeps its blank, and its "~" is not expanded yet.
    EXPECT_EQ(draft_path_in_output("Sending aborted. Your draft was saved to ~/d/draft_a b.toml\r\n\nTo send"),
              std::optional<std::string>("~/d/draft_a b.toml"));
    EXPECT_EQ(draft_path_in_output("(Failed to save draft: disk full)\n"), std::nullopt);

    // A failure whose output names a file outside the data directory: a later send removes nothing.
    qel.add(answer({"send"}, failure_output(outside), 1, "Error sending email: refused\n"));
    SendRequest s;
    s.to = "b@x";
    s.subject = "Hello";
    s.body = "x";
    ASSERT_FALSE(run_send(app, s));
    test::FakeQel up;
    up.add(answer({"send"}, ""));
    up.use();
    EXPECT_TRUE(run_send(app, s)->removed_drafts.empty());
    EXPECT_TRUE(std::filesystem::exists(outside));
}

// The flag word is matched without regard to case, yet the message repeats it as given. The folder
// is passed with its blanks, unlike in send, reply and forward, and the shown command puts it in
// quotes.
TEST_F(Actions, FlagWordsAndDisplay) {
    qel.add(answer({"flag"}, "whatever"));
    auto r = run_flag(app, 8, "Star", std::string(" Archive "), std::string("work"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Flag Star applied to email 8");
    EXPECT_EQ(argvs()[0], (Args{"--account=work", "flag", "8", "-y", "--star", "--folder= Archive "}));
    EXPECT_EQ(commands()[0], "qel --account=work flag 8 -y --star --folder=\" Archive \"");
    EXPECT_EQ(app->events()[0].payload["call_type"], "ASYNC");
    EXPECT_TRUE(run_flag(nullptr, 8, "READ", std::nullopt, std::nullopt));
    EXPECT_EQ(argvs()[1], (Args{"flag", "8", "-y", "--read"}));

    // Case is forgiven but blanks are not: the word is lowered to " read" and refused, and the
    // error shows the lowered form.
    auto bad = run_flag(app, 8, " Read", std::nullopt, std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Invalid flag type: ' read'. Must be read, unread, star, or unstar");
    // Still the two runs from above: a bad word is refused before qel starts. The two events both
    // come from the first run, as the second had no app.
    EXPECT_EQ(qel.calls().size(), 2u);
    EXPECT_EQ(app->events().size(), 2u);
}

// The answer is built from the uid, whatever qel prints. The quotes around the folder belong to
// the shown command; the argument itself has none.
TEST_F(Actions, DeleteIgnoresOutput) {
    qel.add(answer({"delete"}, "Moved to Trash"));
    auto r = run_delete(app, 4, std::string("Sent Items"), std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "Email 4 deleted successfully");
    EXPECT_EQ(argvs()[0], (Args{"delete", "4", "-y", "--folder=Sent Items"}));
    EXPECT_EQ(commands()[0], "qel delete 4 -y --folder=\"Sent Items\"");
}

TEST(PickFiles, CancelGivesEmptyListAndPathsBecomeText) {
    struct Dialog : FileDialog {
        std::optional<std::vector<std::string>> answer;
        // Starts with a value so that a title passed as nullopt can be told from a dialog that was
        // not called.
        std::optional<std::string> seen_title = std::string("unset");
        std::optional<std::vector<std::string>> pick_files(const std::optional<std::string>& title) override {
            seen_title = title;
            return answer;
        }
    } dialog;
    EXPECT_TRUE(pick_files_dialog(dialog, std::nullopt).empty());
    EXPECT_FALSE(dialog.seen_title);  // no title of our own
    // The byte FF cannot occur in UTF-8, so it comes back as the replacement character U+FFFD, the
    // bytes EF BF BD, and the result is valid text.
    dialog.answer = std::vector<std::string>{"/b/x.pdf", "/a/\xFFy"};
    EXPECT_EQ(pick_files_dialog(dialog, std::string("Attach")), (Args{"/b/x.pdf", "/a/\xEF\xBF\xBDy"}));
    EXPECT_EQ(dialog.seen_title, std::string("Attach"));
}

}  // namespace
}  // namespace nuvra::qel_cli
