// `qel account`: switch merging, delete, set-default, show and auth.

#include <nlohmann/json.hpp>

#include "account_test_support.hpp"

namespace qel::test {
namespace {

using nlohmann::json;

// Runs the account handlers through the fixture's scripted context and compares the exact text or
// JSON they print, the status they return and the configuration file they leave behind. A test
// passes a command plus the account-level json and yes switches to run(), then reads output() for
// that run and reload() or file_text() for what reached the disk. The later fixtures cover how
// credentials are described or revealed, and OAuth2 status and sign-in. Runs within one test share
// the file, so a deletion or new default affects the steps after it.
class AccountDispatch : public AccountCommandTest {};

// Switches can arrive at two levels: as the last arguments of run() for the account command, or as
// fields of the subcommand. Either one being set is enough, so the steps alternate between the
// two.
TEST_F(AccountDispatch, JsonAndYesSwitchesMerge) {
    // The account command's --json reaches the subcommand.
    ASSERT_TRUE(run(Cmd{Cmd::Show{"work", false, false, false}}, false, true).ok());
    EXPECT_EQ(json::parse(output())["account_name"], "work");
    ASSERT_TRUE(run(Cmd{Cmd::Show{"work", false, false, true}}).ok());
    EXPECT_EQ(json::parse(output())["password"], "********");

    // The global yes and the subcommand's own yes both skip the question.
    ASSERT_TRUE(run(Cmd{Cmd::Show{"work", true, false, false}}, false, false, true).ok());
    // The real password appears because reveal is set and the question was answered by the
    // account-level yes; no input was scripted, so asking would have found standard input at its
    // end.
    EXPECT_NE(output().find("Password:     secret\n"), std::string::npos) << output();
    ASSERT_TRUE(run(Cmd{Cmd::Delete{"home", true, false}}).ok());
    EXPECT_EQ(output(), "Account 'home' deleted successfully.\n");
    // Here both switches come from the account level while the subcommand's own fields stay false.
    ASSERT_TRUE(run(Cmd{Cmd::Delete{"work", false, false}}, false, true, true).ok());
    EXPECT_EQ(output(), "{\"status\":\"deleted\",\"account\":\"work\"}\n");
    EXPECT_TRUE(reload().accounts.empty());
    // With home deleted first, removing work leaves no account to become the default, so the
    // default falls back to "demo" even though the file has no such table.
    EXPECT_EQ(reload().default_account, "demo");
}

TEST_F(AccountDispatch, DeleteAsksAndKeepsTheFileOnNo) {
    const std::string before = file_text();
    // Account names are case sensitive, so "Work" does not match "work". The scripted "y" would
    // have confirmed a deletion, which shows that the existence check comes before the question.
    auto missing = run(Cmd{Cmd::Delete{"Work", false, false}}, false, false, false, "y\n");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Account 'Work' not found in configuration.");
    EXPECT_EQ(output(), "");  // nothing asked

    // An empty line takes the default shown as a capital N, and a longer word starting with n is
    // also a refusal.
    for (const char* answer : {"\n", "n\n", "nope\n"}) {
        // A "no" is not a failure, as for delete and flag: the status is 0.
        auto declined = run(Cmd{Cmd::Delete{"work", false, true}}, false, false, false, answer);
        ASSERT_TRUE(declined.ok()) << declined.error();
        // The question and the abort message share a line because the prompt ends without a
        // newline and the scripted answer is not echoed. The subcommand's json field is set, yet a
        // refusal is still reported as text.
        EXPECT_EQ(output(), "Are you sure you want to delete account 'work'? [y/N]: Operation aborted by user.\n");
        EXPECT_EQ(file_text(), before);
    }

    // The answer is matched without regard to case, and the whole word is accepted as well as the
    // letter.
    ASSERT_TRUE(run(Cmd{Cmd::Delete{"work", false, false}}, false, false, false, "YES\n").ok());
    auto after = reload();
    EXPECT_FALSE(after.accounts.contains("work"));
    EXPECT_EQ(after.default_account, "home");  // the default moved to the remaining account
}

TEST_F(AccountDispatch, SetDefault) {
    // "demo" is accepted although the loaded file has no table for it; other names must match a
    // configured account.
    ASSERT_TRUE(run(Cmd{Cmd::SetDefault{"demo", false}}).ok());
    EXPECT_EQ(output(), "Default account set to 'demo'.\n");
    EXPECT_EQ(reload().default_account, "demo");

    ASSERT_TRUE(run(Cmd{Cmd::SetDefault{"home", true}}).ok());
    EXPECT_EQ(output(), "{\"status\":\"updated\",\"default_account\":\"home\"}\n");

    auto unknown = run(Cmd{Cmd::SetDefault{"Home", false}});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "Account 'Home' not found in configuration.");
    // The refused name left the default from the previous step in the file.
    EXPECT_EQ(reload().default_account, "home");
}

TEST_F(AccountDispatch, NamesWithQuotesAreEscapedInJson) {
    // The single-quoted TOML key is a literal string, in which backslashes are not escapes. After
    // C++ unescaping, the file holds we"ird followed by two backslashes, and the account name is
    // those same characters.
    load(std::string(two_accounts) + "\n[accounts.'we\"ird\\\\']\nimap_host = \"h\"\nimap_port = 1\n"
                                     "smtp_host = \"h\"\nsmtp_port = 1\nusername = \"u\"\n");
    const std::string name = "we\"ird\\\\";
    // Checked first, so that a parsing difference is not mistaken for an escaping error in the
    // output.
    ASSERT_TRUE(config.accounts.contains(name));
    ASSERT_TRUE(run(Cmd{Cmd::SetDefault{name, true}}).ok());
    // Parsing the output and comparing the name proves the round trip: an unescaped quote would
    // make the JSON invalid, and an unescaped pair of backslashes would come back as one.
    EXPECT_EQ(json::parse(output())["default_account"], name);
}

class AccountShow : public AccountCommandTest {};

// Several credential fields can be set at once, and the text names the one that takes precedence:
// oauth2, then password_cmd, password_enc and password.
TEST_F(AccountShow, AuthMethodTexts) {
    struct Case {
        const char* fields;
        const char* method;
    };
    // A field counts once it is present, even when empty: an empty password_cmd still beats
    // password_enc, and an empty password is Plaintext rather than Unset. The environment markers
    // ignore case, so "Env" matches, but blanks are not trimmed, so " env" is an ordinary
    // password.
    const Case cases[] = {
        {"oauth2 = true\npassword = \"x\"", "OAuth2 (Microsoft Graph / Device Code)"},
        {"password_cmd = \"\"\npassword_enc = \"enc:v1:x\"", "Command Execution (password_cmd)"},
        {"password_enc = \"enc:v1:x\"\npassword = \"x\"", "Encrypted at rest (password_enc, AES-256-GCM)"},
        {"password = \"ENV_VARS\"", "Environment Variable (QEL_PASS_MY_WORK_)"},
        {"password = \"Env\"", "Environment Variable (QEL_PASS_MY_WORK_)"},
        {"password = \" env\"", "Plaintext (password in config.toml)"},
        {"password = \"\"", "Plaintext (password in config.toml)"},
        {"", "Unset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        // The case's fields go last so that they land inside the account's table, the last one
        // opened.
        load(std::string("default_account = \"\"\n[accounts.\"my-work!\"]\nimap_host = \"i\"\nimap_port = 1\nsmtp_host = \"s\"\n"
                         "smtp_port = 2\nusername = \"u\"\n") + c.fields + "\n");
        config::EmailConfig a = config.accounts.at("my-work!");
        // The variable name is built from the account name, so the copy needs its name before the
        // call. In "my-work!" the letters become capitals and the hyphen and exclamation mark each
        // become an underscore, giving MY_WORK_.
        a.name = "my-work!";
        EXPECT_EQ(commands::auth_method_text(a), c.method);
    }
}

TEST_F(AccountShow, TextAndJsonForms) {
    ASSERT_TRUE(run(Cmd{Cmd::Show{"home", false, false, false}}).ok());
    // The address keeps the capitals of the file, and a timeout of 0 is printed because the file
    // sets it. The command itself is not run for display; the password line is just the mask.
    EXPECT_EQ(output(),
              "Account:      home\n"
              "Email:        Me@Example.NET\n"
              "IMAP Server:  imap.example.net:993\n"
              "SMTP Server:  smtp.example.net:465\n"
              "Auth Method:  Command Execution (password_cmd)\n"
              "Password:     ********\n"
              "Timeout:      0s\n");
    ASSERT_TRUE(run(Cmd{Cmd::Show{"work", false, false, true}}).ok());
    // There is no timeout key because this account does not set one. The last raw string needs its
    // own delimiter: the text contains a closing parenthesis followed by a quote, which would end
    // a plain raw literal early.
    EXPECT_EQ(output(),
              R"({"account_name":"work","email":"me@example.org","default":true,"imap_host":"imap.example.org",)"
              R"("imap_port":993,"smtp_host":"smtp.example.org","smtp_port":587,)"
              R"x("auth_method":"Plaintext (password in config.toml)","oauth2":false,"password":"********"})x"
              "\n");
    EXPECT_EQ(output_lines().size(), 1u);

    auto missing = run(Cmd{Cmd::Show{"Work", false, false, false}});
    ASSERT_FALSE(missing.ok());
    // Show and auth say "is not found", while delete, set-default and edit say "not found"; these
    // exact texts are checked separately.
    EXPECT_EQ(missing.error(), "Account 'Work' is not found in configuration.");
}

TEST_F(AccountShow, RevealingThePassword) {
    // Asked in JSON mode too; "no" prints only the question.
    auto declined = run(Cmd{Cmd::Show{"work", true, false, true}}, false, false, false, "\n");
    ASSERT_TRUE(declined.ok()) << declined.error();
    EXPECT_EQ(output(),
              "Are you sure you want to reveal the password for account 'work'? [y/N]: Operation aborted by user.\n");

    // For this account, revealing runs password_cmd, so the value is what "echo from-cmd" prints,
    // without its trailing newline.
    ASSERT_TRUE(run(Cmd{Cmd::Show{"home", true, false, true}}, false, false, false, "y\n").ok());
    const auto lines = output_lines();
    ASSERT_EQ(lines.size(), 1u);  // the question has no newline of its own
    // The single line holds the question followed directly by the JSON object, so the test
    // searches for the end of the object instead of parsing the line.
    EXPECT_NE(lines[0].find(R"("password":"from-cmd","timeout":0})"), std::string::npos) << lines[0];

    load("default_account = \"\"\n[accounts.work]\nimap_host = \"i\"\nimap_port = 1\nsmtp_host = \"s\"\nsmtp_port = 2\nusername = \"u\"\n"
         "password = \"ENV_VARS\"\n");
    // SetUp removed QEL_PASS_WORK, so the lookup has nothing to return. The password is resolved
    // before anything is printed, which is why the output stays empty on this failure.
    auto unset = run(Cmd{Cmd::Show{"work", true, true, false}});
    ASSERT_FALSE(unset.ok());
    EXPECT_EQ(unset.error(),
              "Account 'work' specifies password = \"ENV_VARS\", but environment variable 'QEL_PASS_WORK' is not set.");
    EXPECT_EQ(output(), "");
    env_.set("QEL_PASS_WORK", "from-env");
    ASSERT_TRUE(run(Cmd{Cmd::Show{"work", true, true, true}}).ok());
    EXPECT_EQ(json::parse(output())["password"], "from-env");

    load("default_account = \"\"\n[accounts.ms]\nimap_host = \"i\"\nimap_port = 1\nsmtp_host = \"s\"\nsmtp_port = 2\nusername = \"u\"\n"
         "oauth2 = true\n");
    ASSERT_TRUE(run(Cmd{Cmd::Show{"ms", true, true, true}}).ok());
    // An OAuth2 account without a stored password is not an error when revealing; it shows a
    // placeholder instead.
    EXPECT_EQ(json::parse(output())["password"], "<unset>");
}

class AccountAuth : public AccountCommandTest {
protected:
    // The base SetUp must run first, because it writes its own two accounts to the same file.
    // Calling it after this load would overwrite the text and lose the OAuth2 account.
    void SetUp() override {
        AccountCommandTest::SetUp();
        load(std::string(two_accounts) + "\n[accounts.ms]\nimap_host = \"i\"\nimap_port = 1\nsmtp_host = \"s\"\n"
                                         "smtp_port = 2\nusername = \"me@outlook.com\"\noauth2 = true\n");
    }
};

TEST_F(AccountAuth, OnlyConfiguredOauthAccounts) {
    // Both the status query and the sign-in check the account first, so the errors are the same in
    // either mode.
    for (bool status : {false, true}) {
        auto r = run(Cmd{Cmd::Auth{"work", status, false}});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Account 'work' is not configured for OAuth2 authentication.");
        r = run(Cmd{Cmd::Auth{"nosuch", status, false}});
        EXPECT_EQ(r.error(), "Account 'nosuch' is not found in configuration.");
    }
    // The refusal happens before the sign-in callback is reached.
    EXPECT_TRUE(sign_ins.empty());
}

TEST_F(AccountAuth, StatusLines) {
    token_status = {};
    ASSERT_TRUE(run(Cmd{Cmd::Auth{"ms", true, false}}).ok());
    EXPECT_EQ(output(), "Account 'ms' has no OAuth2 token. Run 'qel account auth ms' to log in.\n");

    // A refresh token alone does not make the account authenticated, but it changes the message
    // from "no token" to "expired".
    token_status.has_refresh_token = true;
    ASSERT_TRUE(run(Cmd{Cmd::Auth{"ms", true, false}}).ok());
    EXPECT_EQ(output(), "Account 'ms' token is expired (refresh token present).\n");
    ASSERT_TRUE(run(Cmd{Cmd::Auth{"ms", true, false}}, false, true).ok());
    EXPECT_EQ(output(),
              R"({"account_name":"ms","authenticated":false,"expired":true,"has_refresh_token":true})"
              "\n");

    token_status.authenticated = true;
    // All three fields are set together because the valid message needs an authenticated,
    // unexpired token and prints its remaining seconds.
    token_status.expired = false;
    token_status.expires_in = 120;
    ASSERT_TRUE(run(Cmd{Cmd::Auth{"ms", true, false}}).ok());
    EXPECT_EQ(output(), "Account 'ms' has a valid OAuth2 token (expires in 120s).\n");
    // Asking for the status never starts a sign-in, whichever state the token is in.
    EXPECT_TRUE(sign_ins.empty());
}

TEST_F(AccountAuth, SignInAnnouncesItsResult) {
    ASSERT_TRUE(run(Cmd{Cmd::Auth{"ms", false, false}}, false, true).ok());
    ASSERT_EQ(sign_ins.size(), 1u);
    EXPECT_EQ(sign_ins[0].name, "ms");
    // The json value comes from the account-level switch, since the subcommand's own field is
    // false.
    EXPECT_TRUE(sign_ins[0].json);
    EXPECT_TRUE(sign_ins[0].announce);
    sign_in_error = "Verification code expired. Please try again.";
    auto failed = run(Cmd{Cmd::Auth{"ms", false, false}});
    ASSERT_FALSE(failed.ok());
    // The sign-in error is passed on word for word, without an added prefix.
    EXPECT_EQ(failed.error(), sign_in_error);
}

}  // namespace
}  // namespace qel::test
