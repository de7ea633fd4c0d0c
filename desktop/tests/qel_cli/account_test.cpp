/*
 * Checks adding, deleting and verifying mail accounts and changing their passwords through the qel
 * program, from the page's input to the reply text. The first tests cover the steps that need no
 * process: reading the input, building the command and parsing the answer. The fixture tests then
 * run the whole path against a FakeQel, which answers by matching arguments, and inspect its
 * recorded calls, the app's events and the log. A password run waits for qel to end. An OAuth2 run
 * returns on the first answer line, and if that is a pending one, a background watcher reports the
 * outcome later as an oauth2-account-result event.
 */
#include "qel_cli/account.hpp"

#include <gmock/gmock.h>

#include <fstream>
#include <utility>

#include "bridge_fixture.hpp"

namespace nuvra::qel_cli {
namespace {

using test::answer;
using test::Args;
using test::FakeRule;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The blanks around the password are there on purpose: tests use them to show that it reaches qel
// unchanged, while name and email are trimmed.
AddAccountInput password_input(std::string name = "work", std::string email = "me@x.org") {
    AddAccountInput in;
    in.name = std::move(name);
    in.email = std::move(email);
    in.password = std::string(" s3cret pass ");
    return in;
}

TEST(AccountInput, Reading) {
    // A null password or smtp_port reads as not set, and the unknown key "other" is ignored.
    auto in = extract_add_account_input(std::string(
        R"({"name":"w","email":"e@x","password":null,"oauth2":true,"imap_port":993,"smtp_port":null,"other":[1]})"));
    ASSERT_TRUE(in) << in.error();
    EXPECT_TRUE(in->oauth2);
    EXPECT_EQ(in->imap_port, 993);
    EXPECT_FALSE(in->smtp_port);
    // Refused here are a missing or null email, null for the oauth2 flag, ports outside 0 to 65535
    // or with a fraction, and a key given twice. Null is therefore fine for optional fields but
    // not for the flag.
    for (const char* bad : {R"({"name":"w"})", R"({"name":"w","email":null})", R"({"name":"w","email":"e","oauth2":null})",
                            R"({"name":"w","email":"e","imap_port":65536})", R"({"name":"w","email":"e","imap_port":-1})",
                            R"({"name":"w","email":"e","smtp_port":1.5})", R"({"name":"w","name":"v","email":"e"})"}) {
        auto r = extract_add_account_input(std::string(bad));
        ASSERT_FALSE(r) << bad;
        EXPECT_THAT(r.error(), StartsWith("invalid args `input` for command `add_account`: ")) << bad;
    }
    EXPECT_THAT(extract_add_account_input(std::nullopt).error(), HasSubstr("input"));
    // A port out of range is named with its range, in the words the wizard uses.
    for (auto [bad, said] : {std::pair{R"({"name":"w","email":"e","imap_port":127431})",
                                       "the IMAP port must be a whole number from 0 to 65535, not 127431"},
                             std::pair{R"({"name":"w","email":"e","smtp_port":"587"})",
                                       "the SMTP port must be a whole number from 0 to 65535, not \"587\""},
                             std::pair{R"({"name":"w","email":"e","smtp_port":-25})",
                                       "the SMTP port must be a whole number from 0 to 65535, not -25"}}) {
        // The refused value is quoted as it came in. The port "587" keeps its quotes in the
        // message, because it is refused for being a string although the number would be in range.
        auto r = extract_add_account_input(std::string(bad));
        ASSERT_FALSE(r) << bad;
        EXPECT_THAT(r.error(), HasSubstr(said)) << r.error();
    }
}

TEST(AccountAddArgs, PasswordGoesToStandardInputOnly) {
    AddAccountInput in = password_input(" work ", " me@x.org ");
    // A blank host and port 0 both count as not given, so no IMAP option appears in the expected
    // arguments.
    in.imap_host = std::string("  ");
    in.imap_port = 0;
    in.smtp_host = std::string(" smtp.x.org ");
    in.smtp_port = 465;
    in.is_default = true;
    in.skip_verify = true;
    const auto command = build_account_add_command("/bin/qel", in);
    // The "--" ends the options, so a name that begins with a dash, such as the "-" used in
    // AddWithPassword, is still read as a name.
    EXPECT_EQ(command.args, (Args{"account", "add", "--password-stdin", "--smtp-host=smtp.x.org", "--smtp-port", "465",
                                  "--default", "--no-verify", "--json", "-y", "--", "work", "me@x.org"}));
    // One newline is added to end the line. The password's own blanks stay, since trimming them
    // would send a different password.
    EXPECT_EQ(command.stdin_data, std::string(" s3cret pass \n"));
    // The password is still set in the input, but OAuth2 takes precedence: --oauth2 stands where
    // --password-stdin was, and nothing is sent on standard input.
    in.oauth2 = true;
    const auto oauth = build_account_add_command("/bin/qel", in);
    EXPECT_EQ(oauth.args[2], "--oauth2");
    EXPECT_FALSE(oauth.stdin_data);
}

TEST(AccountAnswer, Lines) {
    // Plain text before the JSON line is skipped. The reply takes name, email and the default flag
    // from the request, so the account "other" in the answer does not show up in it.
    auto created = parse_account_add_answer("Discovering...\n{\"status\":\"created\",\"account\":\"other\"}\n", "work",
                                            "me@x", true);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(encode_account_result_reply(*created),
              R"({"success":true,"message":"Account \"work\" added successfully","status":"created",)"
              R"("account":{"name":"work","email":"me@x","default":true},"verification_uri":null,"user_code":null})");

    // "authenticated" is a step within the sign-in and not an outcome. With no final line after
    // it, the parse fails and quotes the output.
    auto only_auth = parse_account_add_answer("{\"status\":\"authenticated\"}", "w", "e", false);
    ASSERT_FALSE(only_auth);
    EXPECT_EQ(only_auth.error(), "Failed to parse JSON response from qel: {\"status\":\"authenticated\"}");

    // A failure reported by qel is still a parsed answer, not an error Result. With no error text
    // in it, a fixed message is filled in.
    auto plain_fail = parse_account_add_answer("{\"status\":\"failed\"}", "w", "e", false);
    EXPECT_EQ(plain_fail->message, "Account verification failed");
    // a device-code request that failed says "error" (the word differs from a failed sign-in)
    auto request_error = parse_account_add_answer(
        R"({"status":"error","account_name":"w","error":"Device code request failed (Status 400): invalid_client"})",
        "w", "e", false);
    ASSERT_TRUE(request_error) << request_error.error();
    // The reply says "failed" where qel said "error", so code that reads replies has one status
    // word for both kinds of failure.
    EXPECT_EQ(encode_account_result_reply(*request_error),
              R"({"success":false,"message":"Device code request failed (Status 400): invalid_client",)"
              R"("status":"failed","account":null,"verification_uri":null,"user_code":null})");

    auto imap_fail = parse_account_add_answer(
        R"({"status":"failed","error":"E","verification":{"imap":{"ok":false,"message":"M"},"smtp":{"ok":true,"message":"fine"}}})",
        "w", "e", false);
    // A server that passed is left out, so the SMTP text "fine" does not appear.
    EXPECT_EQ(imap_fail->message, "E\nIMAP: M");
    // The account being added is not saved: a line naming a command for it is left out.
    auto refused = parse_account_add_answer(
        R"({"status":"failed","error":"E","verification":{"imap":{"ok":false,"message":"M\n\nTo store a new password )"
        R"(for this account: qel account edit w --password-stdin"},"smtp":{"ok":false,"message":"N\n\nTo store a new )"
        R"(password for this account: qel account edit w --password-stdin\nTroubleshooting: T"}}})",
        "w", "e", false);
    // The blank lines go along with the command line, but text after it is kept: the SMTP message
    // shrinks from four lines to "N" and "Troubleshooting: T".
    EXPECT_EQ(refused->message, "E\nIMAP: M\nSMTP: N\nTroubleshooting: T");
    auto both_fail = parse_account_add_answer(
        R"({"status":"failed","error":"E","verification":{"imap":{"ok":false,"message":"M"},"smtp":{"ok":false,"message":"N"}}})",
        "w", "e", false);
    EXPECT_EQ(encode_account_result_reply(*both_fail),
              R"j({"success":false,"message":"E\nIMAP: M\nSMTP: N","status":"failed","account":null,)j"
              R"("verification_uri":null,"user_code":null})");

    auto pending = parse_account_add_answer(
        R"({"status":"pending_authorization","verification_uri":"https://login/device","user_code":"AB-CD"})", "w", "e",
        false);
    EXPECT_EQ(pending->message, "Device code authorization pending");
    EXPECT_EQ(pending->user_code, std::string("AB-CD"));
}

class AccountRunners : public test::BridgeTest {};

TEST_F(AccountRunners, InputChecksRunNothing) {
    struct Case {
        AddAccountInput in;
        std::string error;
    };
    // Starts from a valid input and lets the case change one field, so the expected error can be
    // traced to that field.
    auto with = [](auto change) {
        AddAccountInput in = password_input();
        change(in);
        return in;
    };
    // A name of blanks gets the message for an empty name, not the one about characters. The bytes
    // C3 B6 are ö in UTF-8, so letters outside ASCII are refused. A blank password and an absent
    // one share a message, and a line break is refused because the password travels to qel as a
    // single line.
    Case cases[] = {
        {with([](auto& i) { i.name = "  "; }), "Account name cannot be empty"},
        {with([](auto& i) { i.name = "my work"; }), "Account name must contain only alphanumeric characters, dashes, or underscores"},
        {with([](auto& i) { i.name = "w\xC3\xB6rk"; }), "Account name must contain only alphanumeric characters, dashes, or underscores"},
        {with([](auto& i) { i.name = "work!"; }), "Account name must contain only alphanumeric characters, dashes, or underscores"},
        {with([](auto& i) { i.email = "nobody"; }), "Valid email address is required"},
        {with([](auto& i) { i.password = std::string("   "); }), "Password or App Password is required"},
        {with([](auto& i) { i.password.reset(); }), "Password or App Password is required"},
        {with([](auto& i) { i.password = std::string("a\nb"); }), "Password must not contain line breaks"},
    };
    for (const auto& c : cases) {
        auto r = run_add_account(app, c.in);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(qel.calls().empty());
    // Points the runners at a path where no program exists. TearDown resets this cache, so the
    // next test does not inherit it.
    store_cli_path("/nonexistent/qel");
    EXPECT_EQ(run_add_account(app, password_input()).error(), "qel CLI engine not found on system");
    EXPECT_EQ(run_delete_account(app, "w").error(), "qel CLI engine not found on system");
    EXPECT_EQ(run_verify_account(app, "w").error(), "qel CLI engine not found on system");
    // The missing program is noticed before a start event is sent, so the window does not show a
    // command that did not run.
    EXPECT_TRUE(app->events().empty());
}

TEST_F(AccountRunners, AddWithPassword) {
    qel.add(answer({"add"}, "{\"status\":\"created\",\"account\":\"work\"}\n"));
    // About the smallest values the checks let through: a name may consist of a dash, and the
    // address needs little more than an @.
    auto ok_names = password_input("-", "@");
    ASSERT_TRUE(run_add_account(nullptr, ok_names));
    auto r = run_add_account(app, password_input(" work ", " me@x.org "));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, std::string("created"));
    const auto calls = qel.calls();
    // Index 0 is the run without an app, so the run with the padded name and address is at index
    // 1. Both were trimmed on the way.
    EXPECT_EQ(calls[1].argv, (Args{"account", "add", "--password-stdin", "--json", "-y", "--", "work", "me@x.org"}));
    EXPECT_EQ(calls[1].stdin_text, " s3cret pass \n");
    // One entry, although qel ran twice: without an app there is no window to send an event to.
    // The text is a short form for display, without the options that are in argv.
    EXPECT_EQ(commands(), (Args{"qel account add work me@x.org"}));
    EXPECT_EQ(app->events()[0].payload["call_type"], "ACCOUNT");
    // The password is in no argument, log line or event.
    for (const auto& c : calls)
        for (const auto& a : c.argv) EXPECT_EQ(a.find("s3cret"), std::string::npos);
    for (const auto& l : logs.log().lines()) EXPECT_EQ(l.message.find("s3cret"), std::string::npos);
    for (const auto& e : app->events()) EXPECT_EQ(e.payload.dump().find("s3cret"), std::string::npos);
}

TEST_F(AccountRunners, AddFailures) {
    // The answer has no verification part, so with exit code 1 the error is built from standard
    // error and the "exists" in the JSON is not used.
    qel.add(answer({"add"}, "{\"status\":\"failed\",\"error\":\"exists\"}\n", 1,
                   "Account 'work' already exists in configuration.\n"));
    auto r = run_add_account(nullptr, password_input());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Execution failed: Account 'work' already exists in configuration.");
    // A failed pre-flight check: each server's answer, not qel's closing error, is the message.
    test::FakeQel preflight;
    preflight.add(answer({"add"},
                         "{\"status\":\"failed\",\"error\":\"Pre-flight verification failed for one or more services.\","
                         "\"verification\":{\"imap\":{\"ok\":false,\"message\":\"[AUTHENTICATIONFAILED] Authentication failed.\"},"
                         "\"smtp\":{\"ok\":false,\"message\":\"535 5.7.8 Error: authentication failed\"}}}\n",
                         1, "Pre-flight verification failed. Check your settings or use --no-verify to add anyway.\n"));
    // Switches the runners to this second fake, so the rules added to qel above no longer apply.
    preflight.use();
    auto checked = run_add_account(nullptr, password_input());
    // qel exits with 1 here as well, but the verification details make this a normal result with
    // success false instead of an error.
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_FALSE(checked->success);
    EXPECT_EQ(checked->status, std::string("failed"));
    // one line per refusing server after the summary, never "services.:"
    EXPECT_EQ(checked->message, "Pre-flight verification failed for one or more services.\nIMAP: [AUTHENTICATIONFAILED] "
                                "Authentication failed.\nSMTP: 535 5.7.8 Error: authentication failed");
    test::FakeQel silent;
    // The empty word list lets this rule answer whatever the arguments are. Exit code 0 is not
    // enough for success: without a JSON answer the run is an error.
    silent.add(answer({}, "Account added.\n"));
    silent.use();
    EXPECT_EQ(run_add_account(nullptr, password_input()).error(), "Failed to parse JSON response from qel: Account added.\n");
}

TEST_F(AccountRunners, Delete) {
    // The rule for the empty name is added first, because the plain delete rule below would fit
    // that call too.
    qel.add(answer({"delete", ""}, "", 1, "Account '' not found in configuration."));
    qel.add(answer({"delete"}, "Deleted."));
    // Deleting passes the name on exactly as given, blanks included, unlike adding, which trims
    // it. An empty name is not stopped here either; qel refuses it, as the last check shows.
    auto r = run_delete_account(app, " old ");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(encode_account_result_reply(*r),
              R"({"success":true,"message":"Account \" old \" removed successfully","status":"deleted","account":null,)"
              R"("verification_uri":null,"user_code":null})");
    EXPECT_EQ(argvs()[0], (Args{"account", "delete", "-y", "--", " old "}));
    EXPECT_EQ(commands()[0], "qel account delete  old ");
    EXPECT_EQ(run_delete_account(nullptr, "").error(),
              "Execution failed: Account '' not found in configuration.");
}

// A new password goes to qel on standard input, checked by qel before it stores it.
TEST_F(AccountRunners, PasswordChange) {
    // The narrower rule comes first, since the general edit rule also fits a call for "bad".
    qel.add(answer({"edit", "bad"}, "", 1,
                   "Error: Pre-flight verification failed for updated settings. Use --no-verify to apply anyway.\n"));
    qel.add(answer({"edit"}, "{\"status\":\"updated\",\"account_name\":\"work\"}\n"));
    // The name is trimmed but the password is not: " work " arrives as "work", while "n3w pass "
    // keeps its last blank and gets a newline.
    auto r = run_set_account_password(app, " work ", "n3w pass ");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->status, std::string("updated"));
    const auto calls = qel.calls();
    EXPECT_EQ(calls[0].argv, (Args{"account", "edit", "--password-stdin", "--json", "-y", "--", "work"}));
    EXPECT_EQ(calls[0].stdin_text, "n3w pass \n");
    // The displayed command names the --password-stdin option but not the password, which the
    // checks below also look for in log lines and events.
    EXPECT_EQ(commands(), (Args{"qel account edit work --password-stdin"}));
    // A rejected password is a normal result with success false, so the caller has to look at
    // success and not just at whether there was an error.
    auto refused = run_set_account_password(app, "bad", "wrong");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->success);
    // The sentence about --no-verify is cut from qel's text; it names a command-line option that
    // this call does not offer.
    EXPECT_EQ(refused->message, "Error: Pre-flight verification failed for updated settings.");
    for (const auto& l : logs.log().lines()) EXPECT_EQ(l.message.find("n3w"), std::string::npos);
    for (const auto& e : app->events()) EXPECT_EQ(e.payload.dump().find("n3w"), std::string::npos);
    // Bad input runs nothing.
    EXPECT_EQ(run_set_account_password(app, " ", "x").error(), "Account name cannot be empty");
    EXPECT_EQ(run_set_account_password(app, "w", "  ").error(), "Password or App Password is required");
    EXPECT_EQ(run_set_account_password(app, "w", "a\rb").error(), "Password must not contain line breaks");
    EXPECT_EQ(qel.calls().size(), 2u);
}

TEST_F(AccountRunners, Verify) {
    // When all_passed is false, the message lists both servers, the passing one included, unlike
    // the message for adding an account. A flag has to be JSON true to count, so "yes" and 1 read
    // as false. Output that is not one JSON value, such as plain text or "{} {}", counts as
    // verified because qel exited with 0.
    struct Case {
        std::string output;
        std::string reply;
    } cases[] = {
        {R"({"all_passed":true,"imap":{"ok":true},"smtp":{"ok":true}})",
         R"({"success":true,"imap_ok":true,"smtp_ok":true,"message":"All services verified successfully"})"},
        {R"({"all_passed":false,"imap":{"ok":false,"message":"bad login"},"smtp":{"ok":true,"message":"fine"}})",
         R"({"success":false,"imap_ok":false,"smtp_ok":true,"message":"IMAP: bad login, SMTP: fine"})"},
        {R"({"all_passed":"yes","smtp":{"ok":1}})",
         R"({"success":false,"imap_ok":false,"smtp_ok":false,"message":"IMAP: OK, SMTP: OK"})"},
        {"Verified.\n", R"({"success":true,"imap_ok":true,"smtp_ok":true,"message":"Verification completed"})"},
        {"{} {}", R"({"success":true,"imap_ok":true,"smtp_ok":true,"message":"Verification completed"})"},
    };
    for (const auto& c : cases) {
        // A new fake per case keeps its rule and its call list separate, so calls()[0] is the run
        // of this case.
        test::FakeQel fake;
        fake.add(answer({"verify"}, c.output));
        fake.use();
        auto r = run_verify_account(nullptr, "work");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(encode_verify_result_reply(*r), c.reply) << c.output;
        EXPECT_EQ(fake.calls()[0].argv, (Args{"account", "verify", "--json", "--", "work"}));
    }
    // The fakes from the loop are destroyed by now, so the runners are pointed back at the
    // fixture's qel before it is used.
    qel.use();
    // The exit code outranks the output: "{}" is valid JSON, but exit code 1 makes this an error
    // with the text from standard error.
    qel.add(answer({"verify"}, "{}", 1, "Account verification failed for one or more services."));
    EXPECT_EQ(run_verify_account(app, "work").error(),
              "Execution failed: Account verification failed for one or more services.");
}

// Sign-in runs, where qel prints its answers over time. Tests describe that output as steps and
// then compare what the call returns with what arrives afterwards as events and log lines.
class OAuth2Add : public test::BridgeTest {
protected:
    AddAccountInput input() {
        AddAccountInput in;
        in.name = " work ";
        in.email = " me@outlook.com ";
        in.oauth2 = true;
        in.is_default = true;
        return in;
    }
    // A step gives the stream (1 is standard output, 2 standard error), the text, a delay in
    // seconds and, optionally, a file the fake waits for. Reading standard input is switched off
    // because an OAuth2 run sends no password there.
    static FakeRule streamed(std::vector<test::FakeStep> steps, int exit_code = 0) {
        FakeRule rule;
        rule.when = {"add"};
        rule.steps = std::move(steps);
        rule.exit_code = exit_code;
        rule.read_stdin = false;
        return rule;
    }
    static constexpr const char* pending =
        R"({"status":"pending_authorization","account_name":"work","verification_uri":"https://microsoft.com/devicelogin","user_code":"XY12"})";
};

TEST_F(OAuth2Add, PendingAnswerComesAtOnceAndTheResultLater) {
    // The rest of the flow is held back until the test releases it: the pending answer must come
    // back while it is.
    test::TempDir gate;
    const auto release = gate.path() / "release";
    // The blank lines at the start must be skipped to reach the first answer. The second step
    // brings an intermediate status and a line that is not JSON; neither may end the watch before
    // "created" arrives.
    qel.add(streamed({{1, "\n  \n" + std::string(pending) + "\n", 0},
                      {1, "{\"status\":\"authenticated\"}\nnot json\n", 1.5, release.string()},
                      {1, "{\"status\":\"created\"}\n", 0},
                      {2, "note on stderr\n", 0}}));
    auto r = run_add_account(app, input());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(app->events().size(), 1u);  // only the start: the flow has not finished
    // Creating the file lets the fake go on to its second step. A run_add_account that waited for
    // the whole flow could not have reached this line in the normal way.
    std::ofstream(release) << "go";
    EXPECT_EQ(r->status, std::string("pending_authorization"));
    EXPECT_EQ(r->verification_uri, std::string("https://microsoft.com/devicelogin"));
    EXPECT_EQ(r->user_code, std::string("XY12"));

    const auto events = app->wait_for_events(3);
    ASSERT_EQ(events.size(), 3u);
    // For OAuth2 the event holds the full command with path and options, not the short text of a
    // password run. Name and address are trimmed in it.
    const std::string line = qel.path() + " account add --oauth2 --default --json -y -- work me@outlook.com";
    EXPECT_EQ(events[0].payload["command"], line);
    EXPECT_EQ(events[0].payload["stage"], "start");
    EXPECT_EQ(events[1].name, "qel-telemetry");
    EXPECT_EQ(events[1].payload["stage"], "done");
    EXPECT_EQ(events[1].payload["call_type"], "ACCOUNT");
    // The duration covers the whole flow up to the end of qel, so it includes the 1.5 second step
    // and not just the time to the first answer.
    EXPECT_GE(events[1].payload["duration_ms"].get<std::uint64_t>(), 1500u);
    EXPECT_EQ(events[2].name, "oauth2-account-result");
    EXPECT_EQ(events[2].payload.dump(),
              R"({"success":true,"message":"Account \"work\" added successfully","status":"created",)"
              R"("account":{"name":"work","email":"me@outlook.com","default":true},"verification_uri":null,"user_code":null})");
    // This waits because the three events do not tell whether standard error has been read and
    // logged yet.
    EXPECT_TRUE(logs.log().wait_for(LogLevel::Warn, "OAUTH2 STDERR: note on stderr"));
    EXPECT_TRUE(logs.log().contains(LogLevel::Info, "START: " + line + " [ACCOUNT]"));
    EXPECT_TRUE(logs.log().contains(LogLevel::Info, "OAUTH2 RESPONSE (Line 1): " + std::string(pending)));
    EXPECT_TRUE(logs.log().contains(LogLevel::Info, "OAUTH2 RESPONSE (Stream): {\"status\":\"authenticated\"}"));
    EXPECT_TRUE(logs.log().contains(LogLevel::Warn, "OAUTH2 STDERR: note on stderr"));
}

TEST_F(OAuth2Add, ThreadWithoutFinalAnswerUsesStandardError) {
    // The output ends after the pending line and the exit code is 1, so the watcher has no final
    // answer to report. It sends the trimmed text from standard error as the failure message.
    qel.add(streamed({{1, std::string(pending) + "\n", 0}, {2, "  token request failed \n", 0.1}}, 1));
    auto r = run_add_account(app, input());
    ASSERT_TRUE(r) << r.error();
    const auto events = app->wait_for_events(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].payload["stage"], "failed");
    EXPECT_EQ(events[2].payload["message"], "token request failed");
    EXPECT_EQ(events[2].payload["status"], "failed");
}

TEST_F(OAuth2Add, ThreadWithoutAnyOutputReportsTheExitCode) {
    // With neither a final answer nor anything on standard error, the exit code is the last thing
    // left to report, so the 4 ends up in the message.
    qel.add(streamed({{1, std::string(pending) + "\n", 0}}, 4));
    ASSERT_TRUE(run_add_account(app, input()));
    const auto events = app->wait_for_events(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].payload["message"], "OAuth2 authorization ended without result (exit 4)");
}

TEST_F(OAuth2Add, FirstLineIsAFinalAnswer) {
    // This rule needs the word "later" and is added before the general one, which would fit the
    // later run as well.
    auto later_pending = streamed({{1, std::string(pending) + "\n{\"status\":\"created\"}\n", 0}});
    later_pending.when = {"add", "later"};
    qel.add(later_pending);
    // The newline is a separate literal because a raw string would keep \n as two characters. The
    // two literals are joined into one.
    qel.add(streamed({{1, R"({"status":"failed","error":"Could not discover settings"})" "\n", 0}}, 1));
    auto r = run_add_account(app, input());
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->message, "Could not discover settings");
    const auto events = app->events();
    ASSERT_EQ(events.size(), 2u);  // start and the closing event, no oauth2-account-result
    EXPECT_EQ(events[1].payload["stage"], "failed");
    // No watcher for a final answer. One would start before the run returns; a later pending
    // run's watcher, awaited here, reports after it.
    auto later = input();
    later.name = "later";
    ASSERT_TRUE(run_add_account(app, later));
    // Two events come from the first run and three from the later one: start, closing event and
    // result. A stray result from the first run would shift the last entry.
    const auto all = app->wait_for_events(5);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[4].name, "oauth2-account-result");
    EXPECT_EQ(all[4].payload["account"]["name"], "later");
}

TEST_F(OAuth2Add, FailedDeviceCodeRequestIsAFailureWithItsText) {
    // The status "error" is turned into "failed" on the streamed path too, just as
    // parse_account_add_answer does it. The exit code 1 does not turn the answer into an error
    // Result.
    qel.add(streamed({{1, R"({"status":"error","account_name":"work","error":"HTTP request failed: timed out"})" "\n", 0}},
                     1));
    auto r = run_add_account(app, input());
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->status, std::string("failed"));
    EXPECT_EQ(r->message, "HTTP request failed: timed out");
    EXPECT_EQ(app->events().back().payload["stage"], "failed");
}

TEST_F(OAuth2Add, NoOutputAtAll) {
    // No steps means that qel ends without printing anything. The caller still gets a result with
    // a message, and the two events are the start and the closing one.
    qel.add(streamed({}, 1));
    auto r = run_add_account(app, input());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->message, "OAuth2 process exited before authorization with code 1");
    EXPECT_EQ(app->events().size(), 2u);
    test::FakeQel noisy;
    // Text on standard error is preferred to the message with the exit code, and it is trimmed
    // from "\n boom \n" to "boom".
    noisy.add(streamed({{2, "\n boom \n", 0}}, 1));
    noisy.use();
    EXPECT_EQ(run_add_account(nullptr, input())->message, "boom");
}

TEST_F(OAuth2Add, FirstLineNotAnAnswerIsAnError) {
    // The first line that is not blank has to be the answer. The pending line after it is not
    // searched for, unlike in a password run, where text before the JSON is skipped.
    qel.add(streamed({{1, "Starting sign-in\n" + std::string(pending) + "\n", 0}}));
    auto r = run_add_account(app, input());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to parse JSON response from qel: Starting sign-in");
    EXPECT_EQ(app->events().size(), 1u);  // the start event only
}

TEST_F(OAuth2Add, WithoutApplicationHandle) {
    qel.add(streamed({{1, std::string(pending) + "\n{\"status\":\"created\"}\n", 0}}));
    // Without an app the later result cannot be sent as an event, but the watcher still reads the
    // output to the end and logs it.
    auto r = run_add_account(nullptr, input());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, std::string("pending_authorization"));
    const std::string done = "OAUTH2 RESPONSE (Stream): {\"status\":\"created\"}";
    // The call returned on the pending line, so the second line may not be logged yet and the test
    // has to wait for it.
    EXPECT_TRUE(logs.log().wait_for(LogLevel::Info, done));
}

}  // namespace
}  // namespace nuvra::qel_cli
