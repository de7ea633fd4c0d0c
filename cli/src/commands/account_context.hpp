#pragma once
// What the account subcommands do outside their own logic (output, questions, hidden input,
// discovery, verification, sign-in), gathered so tests can run every handler without a
// terminal or a network. `standard_account_context()` wires the real ones.

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "config/tokens.hpp"
#include "confirm/confirm.hpp"
#include "mail/autodiscover/discovery.hpp"
#include "mail/autodiscover/verification.hpp"

namespace qel::commands {

struct AccountContext {
    FILE* out = stdout;      // results, JSON lines and questions
    confirm::PromptIo prompt;  // yes/no questions, the address question, --password-stdin
    std::function<Result<std::string>(std::string_view prompt)> read_secret;
    std::function<Result<autodiscover::DiscoveredSettings>(std::string_view email)> discover;
    std::function<autodiscover::VerificationReport(const config::EmailConfig&)> verify;
    // The device-code sign-in: account name, account, JSON mode, announce success.
    std::function<Result<std::string>(const std::string&, const config::EmailConfig&, bool, bool)> sign_in;
    std::function<config::OAuthTokenStatus(const std::string&, const config::EmailConfig&)> token_status;
    // Whether a person answers at a terminal (standard input is one): then missing settings are
    // asked for instead of ending the command.
    std::function<bool()> interactive;
};

AccountContext standard_account_context();

// Writes the text and a newline, and flushes, so a program reading line by line sees it at once.
void print_line(const AccountContext& ctx, std::string_view text);
// The object as one compact line (invalid UTF-8 replaced rather than failing).
void print_json_line(const AccountContext& ctx, const nlohmann::ordered_json& object);
std::string compact_json(const nlohmann::ordered_json& object);

// Asks a yes/no question (default no) through the context.
bool ask_confirmation(const AccountContext& ctx, std::string_view question);

// The password handed over by --password-stdin: the next line of standard input without its
// line ending. Errors when the input is at its end or cannot be read.
Result<std::string> read_password_line(const AccountContext& ctx);

// The --password value a command works with: the option's, or the line from standard input when
// --password-stdin is given; both at once is an error.
Result<std::optional<std::string>> effective_password_option(const AccountContext& ctx,
                                                              const std::optional<std::string>& password,
                                                              bool password_stdin);

inline constexpr std::string_view aborted_by_user = "Operation aborted by user.";

// A declined confirmation: "Operation aborted by user." on the output, and success, as for the
// other commands that ask (nothing failed; the person said no).
Status declined_by_user(const AccountContext& ctx);

// A question --yes did not answer: none to go on once the person said yes; declined_by_user
// when they said no; an error naming -y/--yes when standard input ended and no terminal was
// there to ask on (nothing was declined then).
std::optional<Status> unless_confirmed(const AccountContext& ctx, std::string_view question, bool yes);

}  // namespace qel::commands
