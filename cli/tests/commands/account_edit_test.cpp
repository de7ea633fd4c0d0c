// `qel account edit`: options applied to a copy, credential rules, verification before saving.

#include <nlohmann/json.hpp>

#include "account_test_support.hpp"
#include "crypto/password_cipher.hpp"

namespace qel::test {
namespace {

// Exercises account edits from merged options to saved file. The helper builds a request that
// needs neither a question nor a server check, and each test switches back on the part it studies.
// An edit is expected to find the account, merge the given fields, settle which credential
// remains, verify unless told not to, and then save. Tests read the file again after a run, since
// a failed or declined edit must leave it byte for byte as it was.
class AccountEdit : public AccountCommandTest {
protected:
    Cmd::Edit edit(const std::string& name = "work") {
        Cmd::Edit e;
        e.account_name = name;
        e.yes = true;
        e.no_verify = true;
        return e;
    }
};

TEST_F(AccountEdit, NotFoundAndDeclined) {
    const std::string before = file_text();
    auto missing = run(Cmd{edit("nosuch")});
    EXPECT_EQ(missing.error(), "Account 'nosuch' not found in configuration.");
    Cmd::Edit e = edit();
    e.yes = false;
    e.imap_port = 143;
    // JSON mode does not suppress the question, and a refusal is printed as text with a successful
    // status.
    auto declined = run(Cmd{e}, false, true, false, "n\n");
    ASSERT_TRUE(declined.ok()) << declined.error();
    EXPECT_EQ(output(), "Are you sure you want to update account 'work'? [y/N]: Operation aborted by user.\n");
    EXPECT_EQ(file_text(), before);
    // Standard input ended and no terminal to ask on: nothing was declined, and nothing changes.
    auto unasked = run(Cmd{e}, false, true, false, "");
    ASSERT_FALSE(unasked.ok());
    EXPECT_EQ(unasked.error(), "No terminal to ask on, so nothing was changed. Add -y/--yes to confirm.");
    EXPECT_EQ(file_text(), before);
}

TEST_F(AccountEdit, FieldsAndJsonLine) {
    Cmd::Edit e = edit();
    e.email = "  new@example.org \t";
    // The leading blank is deliberate: the address is trimmed, but the host is stored and reported
    // as given.
    e.imap_host = " imap2.example.org";
    e.smtp_port = 2525;
    e.timeout = 30;
    e.client_id = "cid";
    ASSERT_TRUE(run(Cmd{e}, false, true).ok());
    // The line reports the merged account, so the unchanged IMAP port and SMTP host appear beside
    // the edited values.
    EXPECT_EQ(output(),
              R"({"status":"updated","account_name":"work","email":"new@example.org","imap_host":" imap2.example.org",)"
              R"("imap_port":993,"smtp_host":"smtp.example.org","smtp_port":2525})"
              "\n");
    const config::EmailConfig stored = reload().accounts.at("work");
    EXPECT_EQ(stored.username, "new@example.org");
    EXPECT_EQ(stored.timeout, 30u);
    EXPECT_EQ(stored.client_id, "cid");
    EXPECT_EQ(stored.password, "secret");  // untouched
    EXPECT_TRUE(verified.empty());

    e = edit();
    // An address that is blank after trimming counts as not given, so the stored one survives and
    // the edit still succeeds.
    e.email = "   ";
    ASSERT_TRUE(run(Cmd{e}).ok());
    EXPECT_EQ(output(), "Account 'work' updated successfully.\n");
    EXPECT_EQ(reload().accounts.at("work").username, "new@example.org");
}

TEST_F(AccountEdit, CredentialRules) {
    struct Case {
        const char* name;
        bool env_var;
        std::optional<std::string> cmd, plain, password;
        std::optional<std::string> want_password, want_cmd;
        bool want_enc;
    };
    // The options rank as environment variable, command, plain, then encrypted password. The first
    // case sets all four and the later ones drop the winner before them, so each row shows which
    // option takes over.
    const Case cases[] = {
        {"env var wins over everything", true, "c", "p", "pw", "ENV_VARS", {}, false},
        {"command", false, "pass show mail", "p", "pw", {}, "pass show mail", false},
        {"plain", false, {}, " p q ", "pw", " p q ", {}, false},
        {"encrypted", false, {}, {}, "pw", {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded again for each case, because the previous edit replaced the credential this one
        // starts from.
        load(two_accounts);
        Cmd::Edit e = edit("home");  // home had password_cmd
        e.password_env_var = c.env_var;
        e.password_cmd = c.cmd;
        e.password_plain = c.plain;
        e.password = c.password;
        ASSERT_TRUE(run(Cmd{e}).ok());
        // The winning credential replaces the old kind. Except in the command case, home's
        // original password_cmd must therefore be gone.
        const config::EmailConfig stored = reload().accounts.at("home");
        // A plain password keeps its blanks, as " p q " shows.
        EXPECT_EQ(stored.password, c.want_password);
        EXPECT_EQ(stored.password_cmd, c.want_cmd);
        EXPECT_EQ(stored.password_enc.has_value(), c.want_enc);
        if (c.want_enc) {
            // The encrypted text is checked by decrypting it instead of comparing it with a fixed
            // string.
            EXPECT_EQ(crypto::decrypt_password(*stored.password_enc).value(), "pw");
        }
    }
}

TEST_F(AccountEdit, AppPasswordsLoseTheirBlanksAndOauthKeepsSecrets) {
    Cmd::Edit e = edit();
    e.imap_host = "imap.gmail.com";  // the merged hosts decide the provider
    // Four groups of four letters with three blanks between them; 19 characters go in and 16 are
    // stored.
    e.password = "abcd efgh ijkl mnop";
    ASSERT_TRUE(run(Cmd{e}).ok());
    const auto enc = reload().accounts.at("work").password_enc;
    ASSERT_TRUE(enc.has_value());
    EXPECT_EQ(crypto::decrypt_password(*enc).value(), "abcdefghijklmnop");

    e = edit();
    e.oauth2 = true;
    ASSERT_TRUE(run(Cmd{e}).ok());
    EXPECT_TRUE(reload().accounts.at("work").oauth2);
    // Turning OAuth2 on leaves the encrypted password in place, so turning it off again does not
    // lose the credential.
    EXPECT_TRUE(reload().accounts.at("work").password_enc.has_value());
    e.oauth2 = false;
    ASSERT_TRUE(run(Cmd{e}).ok());
    EXPECT_FALSE(reload().accounts.at("work").oauth2);
}

TEST_F(AccountEdit, VerificationDecidesWhetherToSave) {
    const std::string before = file_text();
    Cmd::Edit e = edit();
    e.no_verify = false;
    e.imap_port = 143;
    // Makes the scripted IMAP check fail while SMTP still passes; one failure is enough to stop
    // the save.
    verify_passes = false;
    auto failed = run(Cmd{e}, false, true);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Pre-flight verification failed for updated settings. Use --no-verify to apply anyway.");
    EXPECT_EQ(output(), "");  // JSON mode prints nothing of the report
    EXPECT_EQ(file_text(), before);
    ASSERT_EQ(verified.size(), 1u);
    // Verification receives the merged settings, not the stored ones: port 143 is seen here
    // although the file still has 993.
    EXPECT_EQ(verified[0].imap_port, 143);
    EXPECT_EQ(verified[0].name, "work");

    verify_passes = true;
    ASSERT_TRUE(run(Cmd{e}).ok());
    const auto lines = output_lines();
    // Two heading lines, two lines between them and the verdict that are not compared here, the
    // verdict, and the final message.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Verifying updated settings with IMAP and SMTP servers...");
    EXPECT_EQ(lines[1], "Verifying account 'work' (me@example.org)...");
    EXPECT_EQ(lines[4], "Account verification succeeded.");
    EXPECT_EQ(lines[5], "Account 'work' updated successfully.");
    EXPECT_EQ(reload().accounts.at("work").imap_port, 143);
}

TEST_F(AccountEdit, PasswordFromStandardInput) {
    Cmd::Edit e = edit();
    e.yes = false;
    e.password_stdin = true;
    // The first line is the password, the second the answer to the question.
    ASSERT_TRUE(run(Cmd{e}, false, false, false, "s3cret pw\r\ny\n").ok());
    EXPECT_EQ(crypto::decrypt_password(*reload().accounts.at("work").password_enc).value(), "s3cret pw");

    e.password = "also";
    // Naming both sources is an error even though the input could supply a password and an answer.
    auto both = run(Cmd{e}, false, false, false, "x\ny\n");
    EXPECT_EQ(both.error(), "Use either --password or --password-stdin, not both.");
    e.password.reset();
    // Empty input gives the missing-password error, not the "no terminal" one, so the password is
    // read before the question is asked.
    auto none = run(Cmd{e});
    EXPECT_EQ(none.error(), "No password on standard input (--password-stdin).");
}

}  // namespace
}  // namespace qel::test
