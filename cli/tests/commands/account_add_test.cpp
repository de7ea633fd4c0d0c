// `qel account add`: the address, the servers, the secret's source, sign-in, the pre-flight
// check and the JSON lines a front end follows.

#include <nlohmann/json.hpp>

#include "account_test_support.hpp"
#include "crypto/password_cipher.hpp"

namespace qel::test {
namespace {

using nlohmann::json;

// Tests steer a run through members such as discovery, typed_secret, verify_passes and
// login_refusals, then read what happened from discovered_for, secret_prompts, verified and
// sign_ins. Those records grow over several runs in one test, whereas the output read back is that
// of the latest run. The third argument of run() turns on JSON mode.
class AccountAdd : public AccountCommandTest {
protected:
    // The address is filled in by default; std::nullopt leaves the positional address out, so that
    // another source or the question must supply it.
    Cmd::Add add(const std::string& name, std::optional<std::string> email = "me@example.test") {
        Cmd::Add a;
        a.account_name = name;
        a.email = std::move(email);
        return a;
    }
    // Each line has to be a JSON document of its own. json::parse throws on other text, so a
    // notice or prompt that slips into JSON mode fails the test.
    std::vector<json> json_lines() {
        std::vector<json> out;
        for (const auto& line : output_lines()) out.push_back(json::parse(line));
        return out;
    }
};

TEST_F(AccountAdd, ValidationFailures) {
    const std::string before = file_text();
    // A failure is reported twice: as the returned error and as a JSON line with the same text and
    // the account name.
    auto taken = run(Cmd{add("work")}, false, true);
    EXPECT_EQ(taken.error(), "Account 'work' already exists in configuration.");
    EXPECT_EQ(output(),
              R"({"status":"failed","error":"Account 'work' already exists in configuration.","account_name":"work"})"
              "\n");

    // A blank address leads to the question; the end of input gives an empty answer.
    for (std::optional<std::string> email : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
        auto empty = run(Cmd{add("new", email)}, false, true);
        EXPECT_EQ(empty.error(), "Email address cannot be empty.");
        const auto lines = output_lines();
        ASSERT_EQ(lines.size(), 1u);
        // The question ends without a newline, so it shares its line with the JSON that follows;
        // that is why the raw text is compared here and not parsed.
        EXPECT_EQ(lines[0],
                  R"(Enter email address for account 'new': {"status":"failed","error":"Email address cannot be empty.",)"
                  R"("account_name":"new"})");
    }
    // The address is settled before anything else happens: no discovery was tried and the file is
    // unchanged.
    EXPECT_TRUE(discovered_for.empty());
    EXPECT_EQ(file_text(), before);
}

TEST_F(AccountAdd, DiscoveryFailure) {
    discovery_error = "Could not automatically discover mail settings for domain 'example.test'. Please specify "
                      "--imap-host and --smtp-host manually.";
    Cmd::Add a = add("new", std::nullopt);
    a.email_flag = "  typed@example.test ";  // used when there is no positional address
    a.password = "pw";
    auto failed = run(Cmd{a}, false, true);
    // The reason gives the advice already: it is not given a second time.
    EXPECT_EQ(failed.error(), "Could not automatically discover settings for 'typed@example.test': " + discovery_error);
    const json line = json::parse(output());
    EXPECT_EQ(line["error"], "Could not automatically discover settings for 'typed@example.test': " + discovery_error);
    EXPECT_EQ(line["email"], "typed@example.test");
    // The suggested command carries the trimmed address but a <PWD> placeholder, so the password
    // given to the run is not repeated in the output.
    EXPECT_EQ(line["downstream_gui_dev_guide"]["step_2"],
              "Re-run 'qel account add new typed@example.test --imap-host <HOST> --smtp-host <HOST> --password <PWD> "
              "--json'.");
    EXPECT_EQ(discovered_for, std::vector<std::string>{"typed@example.test"});
}

// On a terminal a failed discovery asks for the servers, offering 993 and 587 (or the ports the
// options gave); without one, or in JSON mode, it ends with the advice as before.
TEST_F(AccountAdd, FailedDiscoveryOnATerminalAsksForTheServers) {
    discovery_error = "no autoconfiguration found";
    struct Case {
        const char* what;
        bool terminal;
        bool json;
        std::optional<uint16_t> smtp_port_option;
        std::string typed;
        std::string error;  // empty: added
        std::string imap;   // "host:port" stored
        std::string smtp;
    };
    // The typed text answers IMAP host, IMAP port, SMTP host and SMTP port in that order, one per
    // line. An empty port line accepts the offer, so "port option offered" stores 2525 without
    // typing it; an empty host has no default and ends the run. The last two rows supply valid
    // answers as well, to show that they are not used without a terminal or in JSON mode.
    const std::vector<Case> cases = {
        {"defaults offered", true, false, std::nullopt, "imap.mine.test\n\nsmtp.mine.test\n\n", "",
         "imap.mine.test:993", "smtp.mine.test:587"},
        {"ports typed", true, false, std::nullopt, "imap.mine.test\n1993\nsmtp.mine.test\n465\n", "",
         "imap.mine.test:1993", "smtp.mine.test:465"},
        {"port option offered", true, false, 2525, "imap.mine.test\n\nsmtp.mine.test\n\n", "",
         "imap.mine.test:993", "smtp.mine.test:2525"},
        {"no host", true, false, std::nullopt, "\n", "IMAP host cannot be empty.", "", ""},
        {"bad port", true, false, std::nullopt, "imap.mine.test\n99999\n",
         "Invalid IMAP port '99999': use a number from 1 to 65535.", "", ""},
        {"no terminal", false, false, std::nullopt, "imap.mine.test\n\nsmtp.mine.test\n\n",
         "Could not automatically discover settings for 'me@example.test': no autoconfiguration found. Please "
         "provide --imap-host and --smtp-host.",
         "", ""},
        {"json", true, true, std::nullopt, "imap.mine.test\n\nsmtp.mine.test\n\n",
         "Could not automatically discover settings for 'me@example.test': no autoconfiguration found. Please "
         "provide --imap-host and --smtp-host.",
         "", ""},
    };
    for (const auto& c : cases) {
        // Each row starts from a fresh file, since an account 'new' added by the row before would
        // be refused as already existing.
        load(two_accounts);
        interactive = c.terminal;
        Cmd::Add a = add("new");
        // With a password given and the check switched off, the server questions are all that
        // reads the typed text.
        a.password_plain = "pw";
        a.no_verify = true;
        a.smtp_port = c.smtp_port_option;
        auto result = run(Cmd{a}, false, c.json, false, c.typed);
        if (!c.error.empty()) {
            ASSERT_FALSE(result.ok()) << c.what;
            EXPECT_EQ(result.error(), c.error) << c.what;
            // A failed row must leave no half-entered account behind.
            EXPECT_FALSE(reload().accounts.contains("new")) << c.what;
            continue;
        }
        ASSERT_TRUE(result.ok()) << c.what << ": " << result.error();
        const config::EmailConfig stored = reload().accounts.at("new");
        EXPECT_EQ(stored.imap_host + ":" + std::to_string(stored.imap_port), c.imap) << c.what;
        EXPECT_EQ(stored.smtp_host + ":" + std::to_string(stored.smtp_port), c.smtp) << c.what;
        // The brackets show the port from the option where there is one, otherwise 587.
        const std::string offered = std::to_string(c.smtp_port_option.value_or(587));
        // Typed newlines are not part of the output, so the four questions and the final message
        // run together on one line.
        EXPECT_EQ(output(),
                  "Could not automatically discover settings for 'me@example.test': no autoconfiguration found.\n"
                  "Enter the server settings (press Enter to accept the value in brackets):\n"
                  "IMAP host: IMAP port [993]: SMTP host: SMTP port [" + offered + "]: "
                  "Account 'new' successfully added.\n")
            << c.what;
    }
}

TEST_F(AccountAdd, BothHostsSkipDiscovery) {
    Cmd::Add a = add("new");
    a.imap_host = "imap.example.test";
    a.smtp_host = "smtp.example.test";
    a.password_plain = "plain pw";
    a.no_verify = true;
    ASSERT_TRUE(run(Cmd{a}).ok());
    EXPECT_EQ(output(), "Account 'new' successfully added.\n");
    EXPECT_TRUE(discovered_for.empty());
    const config::EmailConfig stored = reload().accounts.at("new");
    // Without discovery the ports fall back to 993 and 587.
    EXPECT_EQ(stored.imap_port, 993);
    EXPECT_EQ(stored.smtp_port, 587);
    // password_plain is stored as typed in the password field, whereas a secret from the password
    // option ends up encrypted in password_enc.
    EXPECT_EQ(stored.password, "plain pw");
    EXPECT_FALSE(stored.oauth2);
    // Adding an account leaves an existing default alone.
    EXPECT_EQ(reload().default_account, "work");
}

TEST_F(AccountAdd, OneGivenHostReplacesTheDiscoveredOne) {
    discovery = discovered("imap.found.test", "smtp.found.test");
    Cmd::Add a = add("new");
    a.imap_host = "imap.mine.test";
    a.smtp_port = 2525;
    a.password_env_var = true;
    a.no_verify = true;
    ASSERT_TRUE(run(Cmd{a}).ok());
    // The notice shows what discovery found, not what is stored: the given IMAP host and SMTP port
    // replace imap.found.test and 465 in the saved account only.
    EXPECT_EQ(output_lines()[0],
              "Discovered connection settings via Mozilla ISPDB: IMAP imap.found.test:993, SMTP smtp.found.test:465");
    const config::EmailConfig stored = reload().accounts.at("new");
    EXPECT_EQ(stored.imap_host, "imap.mine.test");
    EXPECT_EQ(stored.smtp_host, "smtp.found.test");
    EXPECT_EQ(stored.smtp_port, 2525);
    // The password field holds this marker in place of a secret when the password is to come from
    // the environment.
    EXPECT_EQ(stored.password, "ENV_VARS");
}

TEST_F(AccountAdd, SecretSources) {
    // The variable QEL_PASS_<KEY> set (even empty): nothing is asked.
    discovery = discovered("imap.found.test", "smtp.found.test");
    // The account name becomes the variable's key in capitals with the dash turned into an
    // underscore: my-work is looked up as MY_WORK.
    env_.set("QEL_PASS_MY_WORK", "");
    Cmd::Add a = add("my-work");
    a.no_verify = true;
    ASSERT_TRUE(run(Cmd{a}).ok());
    EXPECT_TRUE(secret_prompts.empty());
    EXPECT_EQ(reload().accounts.at("my-work").password, "ENV_VARS");

    // A Gmail address: the notice once, the App Password question, blanks removed, encrypted.
    auto gmail = discovered("imap.gmail.com", "smtp.gmail.com");
    gmail.provider_note = "Gmail note";
    discovery = gmail;
    typed_secret = "abcd efgh ijkl mnop";
    a = add("g", "me@gmail.com");
    a.no_verify = true;
    ASSERT_TRUE(run(Cmd{a}).ok());
    EXPECT_EQ(secret_prompts, std::vector<std::string>{"Enter App Password for me@gmail.com: "});
    const std::string out = output();
    EXPECT_EQ(out.find("Notice: Gmail note\n"), out.rfind("Notice: "));  // printed once
    EXPECT_EQ(crypto::decrypt_password(*reload().accounts.at("g").password_enc).value(), "abcdefghijklmnop");

    // Typed blanks for an App Password are refused; an empty flag value is not.
    typed_secret = "   ";
    a = add("g2", "me@gmail.com");
    a.no_verify = true;
    EXPECT_EQ(run(Cmd{a}).error(), "App Password cannot be empty.");
    // No typed secret at all means end of input, which gives a read error instead of the complaint
    // about an empty password. Neither failure saves g2, so the name is still free for the last
    // run.
    typed_secret.reset();
    EXPECT_EQ(run(Cmd{a}).error(), "Failed to read App Password: end of input");
    a.password = "   ";
    ASSERT_TRUE(run(Cmd{a}).ok());
    EXPECT_EQ(crypto::decrypt_password(*reload().accounts.at("g2").password_enc).value(), "");
}

TEST_F(AccountAdd, OauthAccounts) {
    // No client id is given as an option, so the one stored below can only come from this
    // variable.
    env_.set("QEL_OAUTH_CLIENT_ID", "env-client");
    discovery = discovered("outlook.office365.com", "smtp-mail.outlook.com", true);
    Cmd::Add a = add("ms", "me@outlook.com");
    // Discovery marks this provider as OAuth, so the password is dropped: none of the three
    // password fields may be set afterwards.
    a.password = "ignored";
    a.tenant_id = "tenant";
    ASSERT_TRUE(run(Cmd{a}, false, true).ok());
    ASSERT_EQ(sign_ins.size(), 1u);
    EXPECT_TRUE(sign_ins[0].json);
    EXPECT_FALSE(sign_ins[0].announce);
    const auto lines = json_lines();
    // The order counts for a front end: it needs the pending line to show the sign-in before the
    // account is reported as created.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["status"], "pending_authorization");
    EXPECT_EQ(lines[1]["status"], "created");
    const config::EmailConfig stored = reload().accounts.at("ms");
    EXPECT_TRUE(stored.oauth2);
    EXPECT_FALSE(stored.password || stored.password_enc || stored.password_cmd);
    EXPECT_EQ(stored.client_id, "env-client");
    EXPECT_EQ(stored.tenant_id, "tenant");

    // A valid stored token skips the sign-in; --no-verify skips it and the check.
    token_status.authenticated = true;
    a = add("ms2", "me@outlook.com");
    ASSERT_TRUE(run(Cmd{a}, false, true).ok());
    // Still the one sign-in from the first account, and no pending line this time, just the
    // created one.
    EXPECT_EQ(sign_ins.size(), 1u);
    EXPECT_EQ(json_lines().size(), 1u);
    token_status.authenticated = false;
    a = add("ms3", "me@outlook.com");
    a.no_verify = true;
    // The earlier runs have already recorded checks, so the count is compared with its value
    // before this run and not with zero.
    const size_t checks = verified.size();
    ASSERT_TRUE(run(Cmd{a}, false, true).ok());
    EXPECT_EQ(sign_ins.size(), 1u);
    EXPECT_EQ(verified.size(), checks);

    sign_in_error = "Verification code expired. Please try again.";
    a = add("ms4", "me@outlook.com");
    // The reason from the sign-in is passed on word for word, and the account is not saved.
    EXPECT_EQ(run(Cmd{a}, false, true).error(), sign_in_error);
    EXPECT_FALSE(reload().accounts.contains("ms4"));
}

TEST_F(AccountAdd, PreflightFailurePrintsOneLineAndSavesNothing) {
    discovery = discovered("imap.found.test", "smtp.found.test");
    verify_passes = false;
    const std::string before = file_text();
    Cmd::Add a = add("new");
    a.password = "pw";
    auto failed = run(Cmd{a}, false, true);
    // The returned error carries the --no-verify advice, while the JSON line has a shorter text
    // and puts its advice into the guide steps.
    EXPECT_EQ(failed.error(), "Pre-flight verification failed. Check your settings or use --no-verify to add anyway.");
    const auto lines = json_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["error"], "Pre-flight verification failed for one or more services.");
    EXPECT_EQ(lines[0]["verification"]["imap"]["message"], "refused");
    EXPECT_EQ(lines[0]["downstream_gui_dev_guide"]["step_1"],
              "Inspect 'verification.imap' and 'verification.smtp' to display specific errors to the user.");
    EXPECT_EQ(file_text(), before);
    ASSERT_EQ(verified.size(), 1u);
    EXPECT_EQ(verified[0].name, "new");
    // The check runs on the complete account before it is saved, with the password already
    // encrypted, so it tests what would be stored.
    EXPECT_EQ(crypto::decrypt_password(*verified[0].password_enc).value(), "pw");

    // Text mode: the testing line and the report, then the error.
    ASSERT_FALSE(run(Cmd{a}).ok());
    const auto text = output_lines();
    // The first line is the discovery notice, so the testing line comes second.
    EXPECT_EQ(text[1], "Testing connection to IMAP and SMTP servers...");
    EXPECT_EQ(text.back(), "Account verification failed.");
}

// A password typed at the prompt that the server refuses is asked for again (three tries in all),
// the other answers kept; the report names no command for the account, which is not saved yet.
TEST_F(AccountAdd, RefusedTypedPasswordIsAskedAgain) {
    discovery = discovered("imap.found.test", "smtp.found.test");
    typed_secret = "typed";
    // The first login is refused and the second passes, which explains the two questions and two
    // checks below.
    login_refusals = 1;
    ASSERT_TRUE(run(Cmd{add("new")}).ok()) << output();
    EXPECT_EQ(secret_prompts.size(), 2u);
    ASSERT_EQ(verified.size(), 2u);
    EXPECT_EQ(verified[1].imap_host, "imap.found.test");
    EXPECT_EQ(discovered_for.size(), 1u);  // discovery is not asked again
    EXPECT_NE(output().find("The server refused the password (try 2 of 3)."), std::string::npos) << output();
    EXPECT_EQ(output().find("qel account edit"), std::string::npos) << output();
    EXPECT_NE(file_text().find("[accounts.new]"), std::string::npos);

    // Three refusals: no fourth question, nothing saved.
    login_refusals = 3;
    // The prompts of the first part must go, or the count of three would include them.
    secret_prompts.clear();
    ASSERT_FALSE(run(Cmd{add("other")}).ok());
    EXPECT_EQ(secret_prompts.size(), 3u);
    EXPECT_EQ(file_text().find("[accounts.other]"), std::string::npos);

    // A password from an option, or a run with --json, is not asked for: one check, then the error.
    for (bool as_json : {false, true}) {
        login_refusals = 1;
        secret_prompts.clear();
        verified.clear();
        Cmd::Add given = add(as_json ? "third" : "fourth");
        if (!as_json) given.password = "pw";
        ASSERT_FALSE(run(Cmd{given}, false, as_json).ok());
        EXPECT_EQ(verified.size(), 1u) << as_json;
        EXPECT_EQ(secret_prompts.size(), as_json ? 1u : 0u) << as_json;
        EXPECT_EQ(output().find("qel account edit"), std::string::npos) << output();
    }
}

TEST_F(AccountAdd, CreatedLineReportsTheDefault) {
    // The default names demo, but no account is configured. The first account added takes over the
    // default, the second does not, and the third gets it through the explicit option.
    load("default_account = \"demo\"\n[accounts]\n");
    Cmd::Add a = add("first");
    a.imap_host = "i.example.test";
    a.smtp_host = "s.example.test";
    a.password_cmd = "pass show mail";
    ASSERT_TRUE(run(Cmd{a}, false, true, false).ok());
    EXPECT_EQ(output(),
              R"({"status":"created","account_name":"first","email":"me@example.test","default":true,)"
              R"("imap_host":"i.example.test","imap_port":993,"smtp_host":"s.example.test","smtp_port":587})"
              "\n");
    a.account_name = "second";
    ASSERT_TRUE(run(Cmd{a}, false, true, false).ok());
    EXPECT_EQ(json::parse(output())["default"], false);
    a.account_name = "third";
    a.default_ = true;
    ASSERT_TRUE(run(Cmd{a}, false, true, false).ok());
    EXPECT_EQ(json::parse(output())["default"], true);
    EXPECT_EQ(reload().default_account, "third");
    // The command is stored as text, to fetch the password later, and not replaced by its result.
    EXPECT_EQ(reload().accounts.at("second").password_cmd, "pass show mail");
}

TEST_F(AccountAdd, PasswordFromStandardInputComesFirst) {
    Cmd::Add a = add("new", std::nullopt);
    a.imap_host = "i.example.test";
    a.smtp_host = "s.example.test";
    a.password_stdin = true;
    a.no_verify = true;
    // The first line of the input is the password and the second answers the address question.
    // Reading them the other way round would store "pw from pipe" as the username.
    ASSERT_TRUE(run(Cmd{a}, false, false, false, "pw from pipe\nme@example.test\n").ok());
    const config::EmailConfig stored = reload().accounts.at("new");
    EXPECT_EQ(stored.username, "me@example.test");
    EXPECT_EQ(crypto::decrypt_password(*stored.password_enc).value(), "pw from pipe");
}

TEST_F(AccountAdd, QuotesAndBackslashesAreEscaped) {
    Cmd::Add a = add("we\"ird\\", "a\"b\\@example.test");
    a.imap_host = "i.example.test";
    a.smtp_host = "s.example.test";
    a.password = "pw";
    // The failed check yields a single JSON line and saves nothing, so this test is about the
    // escaping in the JSON alone.
    verify_passes = false;
    ASSERT_FALSE(run(Cmd{a}, false, true).ok());
    const json line = json::parse(output());
    // Parsing the line undoes the escaping, so name and address must come back exactly as given.
    EXPECT_EQ(line["account_name"], "we\"ird\\");
    EXPECT_EQ(line["email"], "a\"b\\@example.test");
}

}  // namespace
}  // namespace qel::test
