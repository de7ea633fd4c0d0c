/*
 * Wires the account commands to the real terminal, discovery, verification and sign-in code, and
 * supplies the printing and asking helpers built on that context. Output goes through print_line,
 * JSON included, so locking, fitting and flushing happen in one place. Confirmations and the
 * --password-stdin line both use the context's prompt streams, which makes the order in which a
 * handler calls them matter.
 */
#include "commands/account_context.hpp"

#include <nlohmann/json.hpp>

#include "config/oauth_device_flow.hpp"
#include "platform/terminal.hpp"
#include "terminal/hidden_input.hpp"
#include "terminal/message_text.hpp"
#include "terminal/stdin_reader.hpp"
#include "terminal/terminal.hpp"

namespace qel::commands {

AccountContext standard_account_context() {
    AccountContext ctx;
    ctx.out = stdout;
    ctx.prompt = confirm::standard_prompt_io();
    ctx.read_secret = [](std::string_view prompt) { return terminal::prompt_password(prompt); };
    ctx.discover = [](std::string_view email) { return autodiscover::autodiscover_settings(email); };
    ctx.verify = [](const config::EmailConfig& account) { return autodiscover::verify_account_settings(account); };
    ctx.sign_in = [](const std::string& name, const config::EmailConfig& account, bool json, bool announce) {
        return config::run_device_code_flow(name, account, json, announce);
    };
    ctx.token_status = [](const std::string& name, const config::EmailConfig& account) {
        return config::oauth_token_status(name, account);
    };
    ctx.interactive = [] { return platform::is_terminal(0); };
    return ctx;
}

// The newline is added before fitting, so the fitted text includes its line ending. The lock is
// held until the function returns and so covers the flush as well as the write.
void print_line(const AccountContext& ctx, std::string_view text) {
    // Tied to the process's own standard output: a context that writes to another stream, as a
    // test may, leaves this state alone.
    if (ctx.out == stdout) terminal::note_answer_written();
    terminal::StreamLock lock(ctx.out);
    terminal::write_text(ctx.out, terminal::fit_message(ctx.out, std::string(text) + "\n"));
    std::fflush(ctx.out);
}

std::string compact_json(const nlohmann::ordered_json& object) {
    // An indent of -1 gives one line, and line breaks inside strings are escaped, so one object
    // stays one line. The default error handler would throw on invalid UTF-8; this one substitutes
    // the replacement character.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void print_json_line(const AccountContext& ctx, const nlohmann::ordered_json& object) {
    print_line(ctx, compact_json(object));
}

bool ask_confirmation(const AccountContext& ctx, std::string_view question) {
    return confirm::confirm(ctx.prompt, question, false);
}

Result<std::string> read_password_line(const AccountContext& ctx) {
    std::string line;
    auto read = ctx.prompt.input->read_line(line);
    if (!read) return make_error("Failed to read the password from standard input: " + read.error());
    // A count of zero is the end of input, which is kept apart from a line that is merely empty.
    if (*read == 0) return make_error("No password on standard input (--password-stdin).");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Just the line ending is stripped: "pw \r\n" becomes "pw " with its space kept.
    return line;
}

Result<std::optional<std::string>> effective_password_option(const AccountContext& ctx,
                                                              const std::optional<std::string>& password,
                                                              bool password_stdin) {
    if (!password_stdin) return password;
    // Checked before reading, so the conflicting call consumes nothing from standard input.
    if (password) return make_error("Use either --password or --password-stdin, not both.");
    auto line = read_password_line(ctx);
    if (!line) return make_error(line.error());
    return std::optional<std::string>(std::move(*line));
}

Status declined_by_user(const AccountContext& ctx) {
    print_line(ctx, aborted_by_user);
    return {};
}

std::optional<Status> unless_confirmed(const AccountContext& ctx, std::string_view question, bool yes) {
    if (yes) return std::nullopt;
    // Two levels of result: no answer at all becomes an error, while an answer of no becomes a
    // success status through declined_by_user.
    auto answer = confirm::confirm_if_asked(ctx.prompt, question, false);
    if (!answer) return Status(confirm::unanswered_question(ctx.out));
    if (*answer) return std::nullopt;
    return declined_by_user(ctx);
}

}  // namespace qel::commands
