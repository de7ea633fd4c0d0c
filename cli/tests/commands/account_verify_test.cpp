// `qel account autodiscover` and `qel account verify`: printing discovered settings, choosing the
// account to verify, and the temporary account for an address.

#include <nlohmann/json.hpp>

#include "account_test_support.hpp"
#include "mail/autodiscover/provider_presets.hpp"

namespace qel::test {
namespace {

using nlohmann::json;

// Adds nothing to its base and only gives these tests a suite of their own. A test sets
// `discovery` or `discovery_error` to decide what discovery answers, runs the command, then reads
// the returned error, the printed text and `discovered_for`, which lists the addresses discovery
// was asked about.
class AccountAutodiscover : public AccountCommandTest {};

// The address is refused before discovery is asked, so `discovered_for` stays empty. Although the
// command's JSON flag is on, no failure object is printed, unlike the case of a failed discovery
// below.
TEST_F(AccountAutodiscover, BlankAddressPrintsNothing) {
    auto r = run(Cmd{Cmd::Autodiscover{"   ", true}});
    EXPECT_EQ(r.error(), "Email address cannot be empty.");
    EXPECT_EQ(output(), "");
    EXPECT_TRUE(discovered_for.empty());
}

TEST_F(AccountAutodiscover, FailureObject) {
    discovery_error = "nothing found";
    // The command's own flag is false here and the last argument of `run` asks for JSON, so either
    // switch is enough. The blanks around the address must be gone from both the message and the
    // object.
    auto r = run(Cmd{Cmd::Autodiscover{" me@example.test ", false}}, false, true);
    EXPECT_EQ(r.error(), "Could not automatically discover settings for 'me@example.test': nothing found. Please "
                         "provide --imap-host and --smtp-host.");
    EXPECT_EQ(output(),
              R"({"email":"me@example.test","discovered":false,"error":"nothing found","downstream_gui_dev_guide":)"
              R"({"action":"manual_server_entry","step_1":"Display manual connection configuration fields for IMAP and )"
              R"(SMTP hosts/ports.","step_2":"Run 'qel account add <NAME> me@example.test --imap-host <HOST> )"
              R"(--smtp-host <HOST> --password <PWD> --json'.","supported_actions":["manual_server_entry"]}})"
              "\n");
    // Without JSON the failure travels only in the returned error. The empty output also shows
    // that the text of the first run is not carried over.
    ASSERT_FALSE(run(Cmd{Cmd::Autodiscover{"me@example.test", false}}).ok());
    EXPECT_EQ(output(), "");
}

TEST_F(AccountAutodiscover, PresetNoteShownOnceInTextAndTwiceInJson) {
    auto s = discovered("imap.gmail.com", "smtp.gmail.com");
    s.method = autodiscover::DiscoveryMethod::Preset;
    s.domain = "gmail.com";
    // The note comes from the preset table itself, so rewording a preset does not break this test.
    // The Gmail preset must keep a note, because the optional is dereferenced here and again in
    // the expected text.
    s.provider_note = *autodiscover::match_provider_preset("me@gmail.com", {}, {}).note;
    discovery = s;
    ASSERT_TRUE(run(Cmd{Cmd::Autodiscover{"me@gmail.com", false}}).ok());
    EXPECT_EQ(output(),
              "Discovered connection settings for 'me@gmail.com' (via Provider Preset):\n"
              "  IMAP Server:      imap.gmail.com:993\n"
              "  SMTP Server:      smtp.gmail.com:465\n"
              "  OAuth2:           No\n"
              "  Auth Flow:        app_password\n"
              "  Credential Kind:  App Password\n"
              "  Notice:           " + *s.provider_note + "\n");

    ASSERT_TRUE(run(Cmd{Cmd::Autodiscover{"me@gmail.com", true}}).ok());
    // An ordered_json keeps the keys as they were printed, whereas plain json would sort them by
    // name and make the key order check at the end of this test meaningless.
    const auto j = nlohmann::ordered_json::parse(output());
    EXPECT_EQ(j["auth_note"], j["guidance"]);
    EXPECT_EQ(j["credential_kind"], "App Password");
    EXPECT_EQ(j["source"], "Provider Preset");
    const auto& guide = j["downstream_gui_dev_guide"];
    EXPECT_EQ(guide["auth_type"], "password");
    EXPECT_EQ(guide["step_1"], "Display a password input field labeled 'App Password'.");
    // The branding note belongs to the OAuth2 guide only; the next test expects it there.
    EXPECT_FALSE(guide.contains("branding_note"));
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"email", "domain", "imap_host", "imap_port", "smtp_host", "smtp_port",
                                              "oauth2", "auth_flow", "source", "auth_note", "guidance",
                                              "credential_kind", "downstream_gui_dev_guide"}));
}

TEST_F(AccountAutodiscover, GuidanceFromHostsAndOauthGuide) {
    // A custom domain whose discovered host is a provider's: guidance, no notice.
    discovery = discovered("imap.mail.me.com", "smtp.mail.me.com");
    ASSERT_TRUE(run(Cmd{Cmd::Autodiscover{"me@custom.test", false}}).ok());
    EXPECT_NE(output().find("  Guidance:         iCloud requires"), std::string::npos) << output();
    EXPECT_EQ(output().find("Notice:"), std::string::npos);

    // The third argument switches the discovered settings to OAuth2. The flow then becomes the
    // device code one, `auth_note` disappears, and the guide gains a fourth step and a branding
    // note that mentions the client id variable.
    discovery = discovered("outlook.office365.com", "smtp.office365.com", true);
    ASSERT_TRUE(run(Cmd{Cmd::Autodiscover{"me@corp.test", true}}).ok());
    const json j = json::parse(output());
    EXPECT_EQ(j["auth_flow"], "oauth2_device_code");
    EXPECT_FALSE(j.contains("auth_note"));
    EXPECT_EQ(j["downstream_gui_dev_guide"]["auth_type"], "oauth2");
    EXPECT_TRUE(j["downstream_gui_dev_guide"].contains("step_4"));
    EXPECT_NE(j["downstream_gui_dev_guide"]["branding_note"].get<std::string>().find("QEL_OAUTH_CLIENT_ID"),
              std::string::npos);
}

// Fixture for the verify command. Instead of contacting a server, the tests look at `verified`,
// which collects the account settings handed to each check, in order, and grows with every run
// until it is cleared.
class AccountVerify : public AccountCommandTest {
protected:
    // Sets only the target and leaves the other options at their defaults, so a test spells out
    // just the options it is about. With nullopt the command has to find the account by other
    // means.
    Cmd::Verify verify(std::optional<std::string> target) {
        Cmd::Verify v;
        v.target = std::move(target);
        return v;
    }
};

// The third account is appended to the shared configuration with "home" as its user name, so the
// target "home" fits two accounts. Expecting the name "home" rather than "third" proves that keys
// are searched before addresses.
TEST_F(AccountVerify, ChoosingTheAccount) {
    // "home" is a key and also another account's address: the key wins.
    load(std::string(two_accounts) + "\n[accounts.third]\nimap_host = \"i\"\nimap_port = 1\nsmtp_host = \"s\"\n"
                                     "smtp_port = 2\nusername = \"home\"\n");
    struct Case {
        std::optional<std::string> target;
        const char* verified_name;
    };
    const Case cases[] = {
        {"home", "home"},
        {"ME@EXAMPLE.ORG", "work"},  // by address, ignoring ASCII case
        {std::nullopt, "work"},      // the default account
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.value_or("(none)"));
        // Earlier cases would otherwise still be in the list, and the size check below could not
        // show that exactly one account was verified per run.
        verified.clear();
        ASSERT_TRUE(run(Cmd{verify(c.target)}).ok());
        ASSERT_EQ(verified.size(), 1u);
        EXPECT_EQ(verified[0].name, c.verified_name);
    }
}

TEST_F(AccountVerify, Errors) {
    // "nosuch" is neither a key nor shaped like an address, and no hosts were given, so no
    // temporary account can be made from it.
    auto word = run(Cmd{verify("nosuch")});
    EXPECT_EQ(word.error(),
              "Account 'nosuch' is not found in configuration, and does not appear to be a valid email address.");
    load("default_account = \"\"\n[accounts]\n");
    EXPECT_EQ(run(Cmd{verify(std::nullopt)}).error(),
              "No account specified to verify. Provide a configured account name (e.g. 'work') or an email address.");
    load("default_account = \"demo\"\n[accounts]\n");
    EXPECT_EQ(run(Cmd{verify(std::nullopt)}).error(), "Default account 'demo' is not found in configuration.");
    // Covers all the runs above: each error is found while choosing the account, before a check
    // starts.
    EXPECT_TRUE(verified.empty());
}

// For an account named by its key, the password and time-out given on the command line replace the
// stored ones, but the host does not: the configured "imap.example.org" is used, not
// "ignored.example".
TEST_F(AccountVerify, OptionsOnConfiguredAccounts) {
    Cmd::Verify v = verify("work");
    v.password = "given";
    v.timeout = 7;
    v.imap_host = "ignored.example";
    ASSERT_TRUE(run(Cmd{v}).ok());
    ASSERT_EQ(verified.size(), 1u);
    EXPECT_EQ(verified[0].password, "given");
    EXPECT_EQ(verified[0].timeout, 7u);
    EXPECT_EQ(verified[0].imap_host, "imap.example.org");

    // For the default account the password is ignored, the time-out is not.
    v.target.reset();
    // The same options are used again with only the target removed, so the difference in password
    // comes from the way the account was chosen. `verified` is not cleared, hence index 1.
    ASSERT_TRUE(run(Cmd{v}).ok());
    EXPECT_EQ(verified[1].password, "secret");
    EXPECT_EQ(verified[1].timeout, 7u);
    // The configuration is read again from disk to show that "given" from the first run was used
    // for that run only and never saved.
    EXPECT_EQ(reload().accounts.at("work").password, "secret");
}

TEST_F(AccountVerify, ReportAndStatus) {
    verify_passes = false;
    // A failed check is still a complete report: the JSON is printed and the command returns an
    // error as well, so a caller gets both the details and a failing status.
    auto r = run(Cmd{verify("work")}, false, true);
    EXPECT_EQ(r.error(), "Account verification failed for one or more services.");
    const json j = json::parse(output());
    EXPECT_EQ(j["all_passed"], false);
    EXPECT_EQ(j["account_name"], "work");
    ASSERT_FALSE(run(Cmd{verify("work")}).ok());
    EXPECT_EQ(output_lines().back(), "Account verification failed.");
}

TEST_F(AccountVerify, AdhocAccounts) {
    // Both hosts: no discovery, default ports, the plain password wins over --password.
    Cmd::Verify v = verify(" new@example.test ");
    // With both hosts present nothing needs looking up. The trimmed address becomes both name and
    // user name, and the SMTP port falls back to 587, not the 465 that discovered settings carry.
    v.imap_host = "imap.example.test";
    v.smtp_host = "smtp.example.test";
    v.password = "p2";
    v.password_plain = "p1";
    ASSERT_TRUE(run(Cmd{v}).ok());
    ASSERT_EQ(verified.size(), 1u);
    const config::EmailConfig a = verified[0];
    EXPECT_EQ(a.name, "new@example.test");
    EXPECT_EQ(a.username, "new@example.test");
    EXPECT_EQ(a.imap_port, 993);
    EXPECT_EQ(a.smtp_port, 587);
    EXPECT_EQ(a.password, "p1");
    EXPECT_TRUE(discovered_for.empty());

    // A word with both hosts is an address too.
    v.target = "plainword";
    ASSERT_TRUE(run(Cmd{v}).ok());
    EXPECT_EQ(verified.back().username, "plainword");

    // One host: discovery runs and fills the rest; a failure is the command's error.
    v = verify("new@example.test");
    // Building a new command drops the hosts set earlier, and only a port is given, so discovery
    // has to supply the hosts. The explicit 2525 must survive it, because options outrank
    // discovered values.
    v.smtp_port = 2525;
    v.password = "pw";
    discovery = discovered("imap.found.test", "smtp.found.test");
    ASSERT_TRUE(run(Cmd{v}).ok());
    EXPECT_EQ(verified.back().imap_host, "imap.found.test");
    EXPECT_EQ(verified.back().smtp_port, 2525);
    discovery.reset();
    EXPECT_EQ(run(Cmd{v}).error(),
              "Could not automatically discover settings for 'new@example.test': no settings. Please provide "
              "--imap-host and --smtp-host.");
}

TEST_F(AccountVerify, AdhocCredentials) {
    Cmd::Verify v = verify(std::nullopt);
    v.email = "me@gmail.com";
    v.imap_host = "imap.gmail.com";
    v.smtp_host = "smtp.gmail.com";
    env_.set("QEL_PASS_ME_GMAIL_COM", "x");

    // JSON mode needs the password on the command line, even when the variable is set.
    EXPECT_EQ(run(Cmd{v}, false, true).error(),
              "App Password must be provided via --password for ad-hoc verification in JSON mode.");
    ASSERT_TRUE(run(Cmd{v}).ok());
    // The account carries the marker "ENV_VARS" and not the variable's value "x", and nobody is
    // prompted.
    EXPECT_EQ(verified.back().password, "ENV_VARS");
    EXPECT_TRUE(secret_prompts.empty());

    env_.set("QEL_PASS_ME_GMAIL_COM", std::nullopt);
    // With the variable gone the user is asked. Blanks are removed from an App Password, inner
    // ones too, so "abcd efgh" becomes "abcdefgh", and an entry of nothing but blanks ends up
    // empty and is refused.
    typed_secret = "abcd efgh";
    ASSERT_TRUE(run(Cmd{v}).ok());
    EXPECT_EQ(secret_prompts.back(), "Enter App Password for me@gmail.com: ");
    EXPECT_EQ(verified.back().password, "abcdefgh");
    typed_secret = " \t ";
    EXPECT_EQ(run(Cmd{v}).error(), "App Password cannot be empty.");

    // An OAuth2 account is never asked; the client comes from the environment.
    env_.set("QEL_OAUTH_CLIENT_ID", "cid");
    v.oauth2 = true;
    secret_prompts.clear();
    // This JSON run has no --password and still succeeds, because the password rule above does not
    // apply to OAuth2.
    ASSERT_TRUE(run(Cmd{v}, false, true).ok());
    EXPECT_TRUE(secret_prompts.empty());
    EXPECT_FALSE(verified.back().password.has_value());
    EXPECT_EQ(verified.back().client_id, "cid");

    // The desktop's form: the password on standard input, in JSON mode.
    v.oauth2 = false;
    v.password_stdin = true;
    // The last argument is the text on standard input. Both the inner blank and the line feed are
    // dropped, so "ab cd\n" gives "abcd", and JSON mode accepts this in place of --password.
    ASSERT_TRUE(run(Cmd{v}, false, true, false, "ab cd\n").ok());
    EXPECT_EQ(verified.back().password, "abcd");
}

}  // namespace
}  // namespace qel::test
