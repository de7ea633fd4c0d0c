// Adding, deleting and verifying accounts through `qel account ...`, and the OAuth2 add, which
// answers as soon as qel prints the device code and reports the outcome later as a window event.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qel_cli/app_handle.hpp"
#include "qel_cli/child_process.hpp"
#include "qel_cli/mailbox.hpp"
#include "qel_cli/result.hpp"

namespace nuvra::qel_cli {

struct AddAccountInput {
    std::string name;
    std::string email;
    std::optional<std::string> password;
    bool oauth2 = false;
    std::optional<std::string> imap_host;
    std::optional<std::uint16_t> imap_port;
    std::optional<std::string> smtp_host;
    std::optional<std::uint16_t> smtp_port;
    bool is_default = false;
    bool skip_verify = false;
};

// The `input` argument of add_account. The error names the key, the command and the reader's text.
Result<AddAccountInput> extract_add_account_input(const std::optional<std::string>& json_text);

struct AccountActionResult {
    bool success = false;
    std::string message;
    std::optional<std::string> status;
    std::optional<AccountItem> account;
    std::optional<std::string> verification_uri;
    std::optional<std::string> user_code;
    // A refusal's kind as qel named it (login_refused, ...); written only when qel gave one.
    std::optional<std::string> kind;
};

struct VerifyAccountResult {
    bool success = false;
    bool imap_ok = false;
    bool smtp_ok = false;
    std::string message;
};

std::string encode_account_result_reply(const AccountActionResult& result);
std::string encode_verify_result_reply(const VerifyAccountResult& result);

// The arguments of `qel account add`. The password never goes into them: with one, the
// arguments carry --password-stdin and `build_account_add_command` hands it over on stdin.
std::vector<std::string> build_account_add_args(const AddAccountInput& input);
ChildCommand build_account_add_command(const std::string& program, const AddAccountInput& input);

Result<AccountActionResult> parse_account_add_answer(std::string_view text, const std::string& name,
                                                     const std::string& email, bool is_default);

Result<AccountActionResult> run_add_account(const AppRef& app, const AddAccountInput& input);
// Gives qel a new password for an existing account: `qel account edit --password-stdin --json -y
// -- <name>`, the password on standard input (never an argument), qel checking it against the
// servers before it stores it. A refusal is an unsuccessful result with qel's reason.
ChildCommand build_password_change_command(const std::string& program, const std::string& account_name,
                                           const std::string& password);
Result<AccountActionResult> run_set_account_password(const AppRef& app, const std::string& account_name,
                                                     const std::string& password);
Result<AccountActionResult> run_delete_account(const AppRef& app, const std::string& account_name);
Result<VerifyAccountResult> run_verify_account(const AppRef& app, const std::string& account_name);

Result<AccountActionResult> run_oauth2_account_add(const ChildCommand& command, const std::vector<std::string>& args,
                                                   const std::string& program, const AppRef& app,
                                                   const std::string& name, const std::string& email, bool is_default);

// What the watcher of an OAuth2 add (a background task) takes over once the device code is pending.
struct OAuth2HandOver {
    std::unique_ptr<StreamingChild> child;
    AppRef app;
    std::string name;
    std::string email;
    bool is_default = false;
    std::string command_line;
    std::chrono::steady_clock::time_point started;
};
void watch_oauth2_account_add(OAuth2HandOver hand_over);

}  // namespace nuvra::qel_cli
