/*
 * Checks where an account's password comes from: an environment variable first, then the output of
 * a command, then an encrypted value, then the plain text field. The key test covers how an
 * account name becomes part of the variable's name. The resolution tests fill an account, set or
 * unset QEL_PASS_WORK around the call and compare the result as text built by outcome(). The last
 * test goes through the sources one after another with debug logging on and compares the whole
 * log.
 */
#include "config/password.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "crypto/password_cipher.hpp"
#include "platform/debug_log.hpp"
#include "test_support.hpp"

namespace qel::config {
namespace {

using test::ScopedEnv;
using test::TempDir;

EmailConfig account_named(const std::string& name) {
    EmailConfig account;
    account.name = name;
    account.username = name + "@example.com";
    return account;
}

TEST(PasswordEnvKey, KeyFormOfAccountNames) {
    // A character that is not an ASCII letter or digit becomes one underscore, counted by code
    // point and not by byte: the two-byte letter in the second name gives a single _, and so does
    // the four-byte emoji.
    const std::pair<std::string, std::string> cases[] = {
        {"work-mail", "WORK_MAIL"}, {"B\xc3\xbcro 2", "B_RO_2"}, {"a.b_c", "A_B_C"},
        {"Zz09", "ZZ09"},           {"\xf0\x9f\x93\xae", "_"},   {"", ""},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(make_password_env_key(name), key) << name;
    std::string out = "QEL_PASS_";
    // The helper appends to the string it is given, so the prefix stays in front of the converted
    // name.
    push_env_key_chars("x y", out);
    EXPECT_EQ(out, "QEL_PASS_X_Y");
}

// Outcome of one resolution, written as text for table comparisons.
std::string outcome(const Result<std::optional<std::string>>& result) {
    // The error has to be ruled out first, since only a good result holds an optional to look
    // into. The brackets make outer spaces visible and keep an empty password, "password: []",
    // apart from "none".
    if (!result.ok()) return "error: " + result.error();
    if (!*result) return "none";
    return "password: [" + **result + "]";
}

TEST(ResolvePassword, SourcesInOrderWithEveryErrorText) {
    TempDir dir;
    // Only the command of the first row would create this file, so its absence at the end shows
    // that the command was not started.
    const std::string marker = (dir / "ran").string();
    // Encrypted at run time because the value is bound to the machine, so a fixed ciphertext in
    // the table could not be expected to decrypt elsewhere.
    const std::string good_enc = *crypto::encrypt_password("from-enc");
    // Rows often fill a lower source as well, to show whether resolution stops or moves on. A
    // failing command or a bad encrypted value is an error even with a plain password present,
    // while blank ones are skipped. Empty output from a command that succeeds is a real, empty
    // password, but an empty plain field gives "none".
    const struct {
        const char* what;
        std::optional<std::string> env;
        std::optional<std::string> cmd;
        std::optional<std::string> enc;
        std::optional<std::string> plain;
        // Error texts are compared in full. The command is quoted as configured and its stderr is
        // trimmed, so a killed command that wrote nothing ends in a bare ": ". Marker words match
        // in any letter case but are repeated as the user wrote them.
        std::string expected;
    } cases[] = {
        {"env wins over all", "env-secret", "touch " + marker, good_enc, "plain", "password: [env-secret]"},
        {"env value untrimmed", " spaced ", std::nullopt, std::nullopt, std::nullopt, "password: [ spaced ]"},
        {"empty env counts as unset", "", std::nullopt, std::nullopt, "plain", "password: [plain]"},
        {"command output, CRLF removed", std::nullopt, "printf 'word\\r\\n'", good_enc, "plain", "password: [word]"},
        {"trailing space kept", std::nullopt, "printf ' lead and space \\n\\n'", std::nullopt, std::nullopt,
         "password: [ lead and space ]"},
        {"mixed line ends all removed", std::nullopt, "printf 'x\\n\\r\\n\\r'", std::nullopt, std::nullopt, "password: [x]"},
        {"empty output is an empty password", std::nullopt, "true", std::nullopt, "plain", "password: []"},
        {"command trimmed", std::nullopt, "  printf abc  \n", std::nullopt, std::nullopt, "password: [abc]"},
        {"invalid output bytes replaced", std::nullopt, "printf 'a\\377b'", std::nullopt, std::nullopt,
         "password: [a\xEF\xBF\xBD" "b]"},
        {"failing command", std::nullopt, "echo '  bad things  ' >&2; exit 1", good_enc, "plain",
         "error: password_cmd 'echo '  bad things  ' >&2; exit 1' for account 'work' exited with status exit code: 1: "
         "bad things"},
        {"killed command", std::nullopt, "kill -TERM $$", std::nullopt, std::nullopt,
         "error: password_cmd 'kill -TERM $$' for account 'work' exited with status signal: 15 (SIGTERM): "},
        {"blank command skipped", std::nullopt, " \t ", good_enc, std::nullopt, "password: [from-enc]"},
        {"encrypted value", std::nullopt, std::nullopt, "  " + good_enc + "\n", "plain", "password: [from-enc]"},
        {"invalid encrypted value beats plain", std::nullopt, std::nullopt, "enc:v2:abc", "plain",
         "error: Failed to decrypt password for account 'work': Invalid encrypted payload format: expected prefix "
         "'enc:v1:'"},
        {"blank encrypted skipped", std::nullopt, std::nullopt, "  ", "plain", "password: [plain]"},
        {"plain password untrimmed", std::nullopt, std::nullopt, std::nullopt, " pw ", "password: [ pw ]"},
        {"no password", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "none"},
        {"empty password", std::nullopt, std::nullopt, std::nullopt, "", "none"},
        {"ENV_VARS marker", std::nullopt, std::nullopt, std::nullopt, "ENV_VARS",
         "error: Account 'work' specifies password = \"ENV_VARS\", but environment variable 'QEL_PASS_WORK' is not set."},
        {"Env marker", "", std::nullopt, std::nullopt, "Env",
         "error: Account 'work' specifies password = \"Env\", but environment variable 'QEL_PASS_WORK' is not set."},
        {"eNv_VaR marker", std::nullopt, std::nullopt, std::nullopt, "eNv_VaR",
         "error: Account 'work' specifies password = \"eNv_VaR\", but environment variable 'QEL_PASS_WORK' is not "
         "set."},
        {"marker with a space is plain", std::nullopt, std::nullopt, std::nullopt, " env", "password: [ env]"},
    };
    for (const auto& c : cases) {
        // Lives for one row only, so a value set for one case cannot win in the next.
        ScopedEnv env("QEL_PASS_WORK", c.env);
        EmailConfig account = account_named("work");
        account.password_cmd = c.cmd;
        account.password_enc = c.enc;
        account.password = c.plain;
        EXPECT_EQ(outcome(resolve_password(account)), c.expected) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the command ran although the variable was set";
}

TEST(ResolvePassword, EnvironmentVariableNotValidUtf8CountsAsUnset) {
    // These bytes can't occur in UTF-8. The password is a marker word so that the ignored variable
    // shows up as an error instead of as some other password.
    ScopedEnv env("QEL_PASS_WORK", "\xff\xfe");
    EmailConfig account = account_named("work");
    account.password = "env";
    EXPECT_EQ(outcome(resolve_password(account)),
              "error: Account 'work' specifies password = \"env\", but environment variable 'QEL_PASS_WORK' is not set.");
}

TEST(ResolvePassword, DebugLogNamesSourcesNeverSecrets) {
    TempDir dir;
    const auto log = dir / "debug.log";
    platform::reset_debug_log_for_tests();
    {
        // Both variables are unset while logging starts, so that the environment of the test run
        // cannot change where the log goes or whether it is on.
        ScopedEnv env("QEL_DEBUG", std::nullopt);
        env.set("QEL_LOG_FILE", std::nullopt);
        platform::init_debug_log(false, log.string());
    }
    EmailConfig account = account_named("work");
    {
        // The block ends before the next step because the variable would otherwise win over the
        // command.
        ScopedEnv env("QEL_PASS_WORK", "S3cret-env");
        (void)resolve_password(account);
    }
    account.password_cmd = "printf S3cret-cmd";
    (void)resolve_password(account);
    // Each source is cleared before a lower one is tried, since the higher one would be used and
    // the expected log line would be missing.
    account.password_cmd.reset();
    account.password_enc = *crypto::encrypt_password("S3cret-enc");
    (void)resolve_password(account);
    account.password_enc.reset();
    account.password = "S3cret-plain";
    (void)resolve_password(account);
    platform::reset_debug_log_for_tests();

    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    // Comparing the whole text, not searching it, means that a secret printed anywhere would fail
    // the test. Four resolutions give exactly four lines.
    EXPECT_EQ(text.str(),
              "[DEBUG] [config] resolved password for 'work' from environment variable QEL_PASS_WORK\n"
              "[DEBUG] [config] executing password_cmd for 'work'\n"
              "[DEBUG] [config] decrypting machine-bound password for 'work'\n"
              "[DEBUG] [config] resolved plaintext password for 'work'\n");
}

}  // namespace
}  // namespace qel::config
