/*
 * Provides the fixture that runs account commands without a network, a terminal or the user's own
 * configuration. SetUp writes a file and loads it; a test then sets the scripted answers, calls
 * run(), and inspects the printed text, the recorded calls and the file. Each run builds a new
 * context whose callbacks read and write the fixture's fields, so an answer changed between runs
 * takes effect in the next one.
 */
#pragma once
// A configuration in a temporary directory and an account context whose output, input, hidden
// prompt, discovery, verification and sign-in are scripted, for running the account handlers.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/account_handlers.hpp"
#include "config/config_file.hpp"
#include "config/password.hpp"
#include "prompt_io_support.hpp"
#include "test_support.hpp"

namespace qel::test {

using Cmd = commands::AccountCommand;

// The two accounts differ on purpose: one has a plain password and no timeout, the other a
// password command, a timeout of 0 and capitals in its address. Tests append further tables to
// this text, so top-level keys must stay above the first table.
inline const char* const two_accounts = R"(default_account = "work"

[accounts.work]
imap_host = "imap.example.org"
imap_port = 993
smtp_host = "smtp.example.org"
smtp_port = 587
username = "me@example.org"
password = "secret"

[accounts.home]
imap_host = "imap.example.net"
imap_port = 993
smtp_host = "smtp.example.net"
smtp_port = 465
username = "Me@Example.NET"
password_cmd = "echo from-cmd"
timeout = 0
)";

// GoogleTest creates a new object for each test, so scripts and records start fresh there. Within
// a test the record vectors keep growing over several runs.
class AccountCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("QEL_CONFIG_DIR", dir_.path().string());
        // Variables from the developer's shell could change passwords, OAuth2 settings or
        // timeouts, so these are removed before the configuration is read.
        for (const char* name : {"QEL_PASS_WORK", "QEL_PASS_HOME", "QEL_PASS_NEW", "QEL_PASS_MY_WORK",
                                 "QEL_OAUTH_CLIENT_ID", "QEL_OAUTH_TENANT_ID", "QEL_TIMEOUT"}) {
            env_.set(name, std::nullopt);
        }
        load(two_accounts);
    }

    // Writes the configuration text and reads it as start-up would.
    void load(const std::string& text) {
        { std::ofstream(path()) << text; }
        // The stream above is a temporary that closes at the end of its statement, so the text is
        // flushed before this read.
        auto read = config::read_config_file(path());
        // A failed assertion here leaves only load(), not the calling test, and the previous
        // config stays in place.
        ASSERT_TRUE(read.ok()) << read.error();
        config = std::move(read).value();
    }

    std::filesystem::path path() const { return dir_.path() / "config.toml"; }
    std::string file_text() const {
        std::ifstream in(path());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Reads from disk rather than returning the config member, so it shows what was actually
    // saved. The file must parse.
    config::AppConfig reload() const { return std::move(config::read_config_file(path())).value(); }

    // Runs the dispatcher with `stdin_text` as standard input.
    Status run(const Cmd& command, bool default_flag = false, bool json = false, bool yes = false,
               const std::string& stdin_text = "") {
        return run_optional(command, default_flag, json, yes, stdin_text);
    }
    // Takes an optional command so that a test can also run the account command with no
    // subcommand.
    Status run_optional(const std::optional<Cmd>& command, bool default_flag, bool json, bool yes,
                        const std::string& stdin_text) {
        // Input and capture are replaced before the context borrows from them. They are members so
        // that they outlive the call, and output() therefore covers the latest run alone.
        input_ = std::make_unique<ScriptedInput>(stdin_text);
        out_ = std::make_unique<CapturedOutput>();
        commands::AccountContext ctx;
        ctx.out = out_->file();
        // Questions go to the same file as results, which lets tests check their order. With no
        // terminal to fall back on, answers can come just from the scripted input.
        ctx.prompt = confirm::PromptIo{&input_->reader(), out_->file(), no_terminal()};
        ctx.read_secret = [this](std::string_view prompt) -> Result<std::string> {
            secret_prompts.emplace_back(prompt);
            terminal::write_text(out_->file(), prompt);
            // The prompt is recorded and printed even when no secret is scripted; that case acts
            // as end of input.
            if (!typed_secret) return make_error("end of input");
            return *typed_secret;
        };
        ctx.discover = [this](std::string_view email) -> Result<autodiscover::DiscoveredSettings> {
            discovered_for.emplace_back(email);
            if (!discovery) return make_error(discovery_error);
            autodiscover::DiscoveredSettings s = *discovery;
            // The address asked for replaces whatever the scripted settings hold.
            s.email = std::string(email);
            return s;
        };
        ctx.verify = [this](const config::EmailConfig& account) {
            verified.push_back(account);
            autodiscover::VerificationReport r;
            r.account_name = account.name;
            r.email = account.username;
            r.imap = {verify_passes, account.imap_host, account.imap_port, verify_passes ? "ok" : "refused", 3};
            r.smtp = {true, account.smtp_host, account.smtp_port, "ok", 4};
            // Refusals are used up one per check and override verify_passes. With a value of 2,
            // the first two checks fail and the third follows verify_passes.
            if (login_refusals > 0) {  // the IMAP server refuses the password, as a session says so
                --login_refusals;
                r.imap = {false, account.imap_host, account.imap_port,
                          "LOGIN failed" + config::credential_fix_hint(account), 3, true};
            }
            // Computed last so that it takes a refused login into account.
            r.all_passed = r.imap.ok && r.smtp.ok;
            return r;
        };
        ctx.sign_in = [this](const std::string& name, const config::EmailConfig& account, bool json_mode,
                             bool announce) -> Result<std::string> {
            sign_ins.push_back({name, account.username, json_mode, announce});
            // Written before the error is considered, so a failing sign-in in JSON mode still
            // leaves this line in the output.
            if (json_mode) terminal::write_text(out_->file(), "{\"status\":\"pending_authorization\"}\n");
            if (!sign_in_error.empty()) return make_error(sign_in_error);
            return std::string("token");
        };
        ctx.token_status = [this](const std::string& name, const config::EmailConfig&) {
            config::OAuthTokenStatus s = token_status;
            s.account_name = name;
            return s;
        };
        ctx.interactive = [this] { return interactive; };
        return commands::run_account_command_with(ctx, config, command, default_flag, json, yes);
    }

    // Needs an earlier run, as there is no capture before the first one.
    std::string output() { return out_->text(); }
    std::vector<std::string> output_lines() {
        std::vector<std::string> lines;
        std::istringstream in(output());
        // A final newline adds no empty entry, while blank lines inside the text are kept.
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    struct SignIn {
        std::string name;
        std::string email;
        bool json;
        bool announce;
    };

    // It shares its name with the namespace; before a double colon, lookup ignores variables, so
    // both uses work here.
    config::AppConfig config;
    std::optional<std::string> typed_secret;
    std::optional<autodiscover::DiscoveredSettings> discovery;
    std::string discovery_error = "no settings";
    bool verify_passes = true;
    int login_refusals = 0;    // checks that fail as a refused login before they pass
    bool interactive = false;  // a person at a terminal answers the questions
    std::string sign_in_error;
    config::OAuthTokenStatus token_status;

    std::vector<std::string> secret_prompts;
    std::vector<std::string> discovered_for;
    std::vector<config::EmailConfig> verified;
    std::vector<SignIn> sign_ins;

    TempDir dir_;
    ScopedEnv env_;

private:
    std::unique_ptr<ScriptedInput> input_;
    std::unique_ptr<CapturedOutput> out_;
};

// Discovery's answer for a provider without a preset.
inline autodiscover::DiscoveredSettings discovered(const std::string& imap, const std::string& smtp,
                                                   bool oauth2 = false) {
    // The address is left unset because the discover callback fills it in.
    autodiscover::DiscoveredSettings s;
    s.domain = "example.test";
    s.imap_host = imap;
    s.imap_port = 993;
    s.smtp_host = smtp;
    s.smtp_port = 465;
    s.oauth2 = oauth2;
    s.method = autodiscover::DiscoveryMethod::Ispdb;
    return s;
}

}  // namespace qel::test
