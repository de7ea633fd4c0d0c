/*
 * Turns account requests from the front-end into runs of the qel program and its output back into
 * answers. A request is read from JSON, checked, made into an argument list, and run. Adding with
 * a password waits for qel to exit; with OAuth2 the call returns at the first answer line, and a
 * pending one leaves the child to a background watcher that emits the final result as an event.
 * Two kinds of failure are kept apart: an error Result when no answer could be had, and an answer
 * with success false when qel refused.
 */
#include "qel_cli/account.hpp"

#include <memory>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qel_cli/background_tasks.hpp"
#include "qel_cli/bridge_log.hpp"
#include "qel_cli/cli_locator.hpp"
#include "qel_cli/json_reader.hpp"
#include "qel_cli/json_writer.hpp"
#include "qel_cli/process.hpp"
#include "qel_cli/text.hpp"

namespace nuvra::qel_cli {
namespace {

using Json = nlohmann::json;

// A port of the account: a whole number from 0 to 65535, or null. Any other value is refused in
// words that name the port and its range (the wizard's field, not the reader's type names).
Status read_port(JsonReader& v, std::optional<std::uint16_t>& out, std::string_view name) {
    // Null clears the port, so a value set earlier in `out` does not survive it.
    if (v.take_null()) {
        out.reset();
        return {};
    }
    // The value is checked as raw JSON text, so a quoted "993", -1, 99.5 and 1e3 all fail on a
    // character that is not a digit, and the message can show the input as it was written.
    std::string_view raw;
    if (auto st = v.capture_value(raw); !st) return st;
    std::uint32_t n = 0;
    // Five digits are enough for 65535 and keep the sum within 32 bits. 70000 passes the length
    // test and is refused by the range test below; a longer number is already refused here, so it
    // does not matter if its sum wraps.
    bool whole = !raw.empty() && raw.size() <= 5;
    for (char c : raw) {
        if (c < '0' || c > '9') whole = false;
        else n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (!whole || n > 0xFFFF)
        return v.error(fmt::format("the {} port must be a whole number from 0 to 65535, not {}", name, raw));
    out = static_cast<std::uint16_t>(n);
    return {};
}

// Each entry gives the key, whether it is required, and a reader that writes straight into `in`.
// Only name and email are marked required here; the rule that a password is needed without OAuth2
// is left to run_add_account.
Status read_add_account_input(JsonReader& reader, AddAccountInput& in) {
    return read_record(reader, "struct AddAccountInput",
                       {{"name", true, [&](JsonReader& v) { return v.read_string(in.name); }},
                        {"email", true, [&](JsonReader& v) { return v.read_string(in.email); }},
                        {"password", false, [&](JsonReader& v) { return v.read_opt_string(in.password); }},
                        {"oauth2", false, [&](JsonReader& v) { return v.read_bool(in.oauth2); }},
                        {"imap_host", false, [&](JsonReader& v) { return v.read_opt_string(in.imap_host); }},
                        {"imap_port", false, [&](JsonReader& v) { return read_port(v, in.imap_port, "IMAP"); }},
                        {"smtp_host", false, [&](JsonReader& v) { return v.read_opt_string(in.smtp_host); }},
                        {"smtp_port", false, [&](JsonReader& v) { return read_port(v, in.smtp_port, "SMTP"); }},
                        {"is_default", false, [&](JsonReader& v) { return v.read_bool(in.is_default); }},
                        {"skip_verify", false, [&](JsonReader& v) { return v.read_bool(in.skip_verify); }}});
}

bool valid_account_name_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// Returns a pointer into `object`, or null when it is not an object, lacks the key or holds
// something other than a string. The pointer is good only while `object` lives unchanged.
const Json* text_member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &*it;
}

// A server's answer to an account being added, without the lines that name a command for it
// ("qel account edit <name> --password-stdin"): the account is not saved, so such a command
// would only answer that it is not found. The blank lines they leave are dropped too.
std::string without_account_commands(std::string_view text) {
    // The kept lines are views into the caller's text; they are copied into `out` before
    // returning. Example: "Login refused", a blank line, "Run qel account edit work
    // --password-stdin" and a final line feed. The blank line is kept at first, then removed when
    // the command line is met, and the empty piece after the last line feed goes in the trailing
    // trim, leaving "Login refused".
    std::vector<std::string_view> kept;
    while (true) {
        // Without another line feed `lf` is npos, so substr takes the rest of the text and the
        // loop ends after handling it.
        const auto lf = text.find('\n');
        const std::string_view line = text.substr(0, lf);
        const bool names_command = line.find("qel account edit ") != std::string_view::npos ||
                                   line.find("qel account auth ") != std::string_view::npos;
        if (names_command) {
            if (!kept.empty() && trim(kept.back()).empty()) kept.pop_back();  // the blank line before it
        } else {
            kept.push_back(line);
        }
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    while (!kept.empty() && trim(kept.back()).empty()) kept.pop_back();
    // The separator is written only once `out` has text, so empty lines at the start add nothing.
    std::string out;
    for (const auto& line : kept) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

// Reads one line of qel's output. Blank text, text that is not JSON, a missing status and an
// unknown status all give nullopt rather than an error, which lets first_answer move on to the
// next line.
std::optional<AccountActionResult> answer_from_line(std::string_view raw_line, const std::string& name,
                                                    const std::string& email, bool is_default) {
    const std::string_view line = trim(raw_line);
    if (line.empty()) return std::nullopt;
    // With exceptions turned off, bad JSON comes back as a discarded value, so ordinary text among
    // the output lines costs no throw.
    const Json value = Json::parse(line, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    const Json* status = text_member(value, "status");
    if (!status) return std::nullopt;
    const std::string s = status->get<std::string>();
    AccountActionResult r;
    // qel reports a failed sign-in as "failed" and a device-code request that failed as "error".
    if (s == "failed" || s == "error") {
        const Json* error = text_member(value, "error");
        std::string message = error ? error->get<std::string>() : "Account verification failed";
        // Each server that refused follows on a line of its own ("IMAP: <its answer>"), so the
        // summary keeps its own punctuation and a long answer reads as written.
        if (const auto v = value.find("verification"); v != value.end() && v->is_object()) {
            // IMAP is listed before SMTP whatever the order in the JSON. With error "Sign-in
            // failed", imap {"ok":false,"message":"bad password"} and smtp ok true, the message
            // becomes "Sign-in failed", a line break, then "IMAP: bad password".
            for (const auto& [key, label] : {std::pair{"imap", "IMAP"}, std::pair{"smtp", "SMTP"}}) {
                const auto check = v->find(key);
                if (check == v->end() || !check->is_object()) continue;
                const Json* text = text_member(*check, "message");
                const auto ok = check->find("ok");
                // A server is quoted only when `ok` is an explicit false and a text message is
                // present; a missing or non-boolean `ok` adds no line.
                if (text && ok != check->end() && ok->is_boolean() && !ok->get<bool>())
                    message = fmt::format("{}\n{}: {}", message, label, without_account_commands(text->get<std::string>()));
            }
        }
        r.success = false;
        r.message = std::move(message);
        // Both failing statuses leave here as "failed", so callers and the front-end have one
        // value to test.
        r.status = "failed";
        return r;
    }
    if (s == "pending_authorization") {
        // Pending counts as success because the request itself was accepted.
        // run_oauth2_account_add tells it from a finished account by the status, not by this flag.
        r.success = true;
        r.message = "Device code authorization pending";
        r.status = "pending_authorization";
        if (const Json* uri = text_member(value, "verification_uri")) r.verification_uri = uri->get<std::string>();
        if (const Json* code = text_member(value, "user_code")) r.user_code = code->get<std::string>();
        return r;
    }
    if (s == "created") {
        r.success = true;
        r.message = fmt::format("Account \"{}\" added successfully", name);
        r.status = "created";
        // The account item is built from the name, email and default flag passed in by the caller;
        // qel's line supplies only the status.
        r.account = AccountItem{name, email, is_default};
        return r;
    }
    return std::nullopt;
}

// The first line of `text` that is an answer; with `preflight_only`, only a failure that carries
// the pre-flight check's report.
std::optional<AccountActionResult> first_answer(std::string_view text, const std::string& name, const std::string& email,
                                                bool is_default, bool preflight_only) {
    // Walks the output line by line and stops at the first usable answer, so text printed before
    // it is passed over and anything after it is not looked at.
    std::string_view rest = text;
    while (true) {
        const auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Bad JSON or a value that is not an object does not contain the key, so such lines are
        // simply not wanted in pre-flight mode.
        const bool wanted = !preflight_only || Json::parse(line, nullptr, false).contains("verification");
        if (auto answer = wanted ? answer_from_line(line, name, email, is_default) : std::nullopt) {
            // In pre-flight mode a successful answer is skipped and the search goes on: the caller
            // uses this mode after a non-zero exit, where a line reporting success must not become
            // the result.
            if (!preflight_only || !answer->success) return answer;
        }
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    return std::nullopt;
}

// The level is tested before formatting, so a disabled level costs no string building. Failures go
// to Warn with the answer's message, successes to Info without it.
void log_outcome(const std::string& command_line, std::uint64_t duration_ms, const AccountActionResult& answer) {
    if (answer.success) {
        if (log_enabled(LogLevel::Info))
            log_line(LogLevel::Info, module_account, fmt::format("{} ({}ms) [ACCOUNT]", command_line, duration_ms));
    } else if (log_enabled(LogLevel::Warn)) {
        log_line(LogLevel::Warn, module_account,
                 fmt::format("FAILED: {} ({}ms) [ACCOUNT] -> {}", command_line, duration_ms, answer.message));
    }
}

// Sends the closing event of a run whose "start" event went out earlier. The command line is the
// same text in both.
void emit_closing(const AppRef& app, const std::string& command_line, std::uint64_t duration_ms, bool success) {
    emit_telemetry(app, TelemetryEvent{command_line, duration_ms, success, format_telemetry_timestamp(),
                                       success ? "done" : "failed", "ACCOUNT"});
}

// Builds a refusal that travels as a normal value, unlike make_error, so the front-end receives a
// full answer with a status and a message.
AccountActionResult failed_answer(std::string message) {
    AccountActionResult r;
    r.success = false;
    r.message = std::move(message);
    r.status = "failed";
    return r;
}

// The steady clock is used so that a change of the system time during a long sign-in cannot
// distort the duration.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started) {
    return whole_milliseconds(std::chrono::steady_clock::now() - started);
}

}  // namespace

// An absent `input` and a malformed one both give an error that names the argument and the
// command; the reader's own reason is appended in the second case.
Result<AddAccountInput> extract_add_account_input(const std::optional<std::string>& json_text) {
    if (!json_text)
        return make_error("invalid args `input` for command `add_account`: command add_account missing required key input");
    auto input = read_whole<AddAccountInput>(*json_text, read_add_account_input);
    if (!input) return make_error(fmt::format("invalid args `input` for command `add_account`: {}", input.error()));
    return input;
}

std::string encode_account_result_reply(const AccountActionResult& r) {
    OrderedJson j;
    j["success"] = r.success;
    j["message"] = r.message;
    j["status"] = optional_value(r.status);
    j["account"] = r.account ? to_json(*r.account) : OrderedJson(nullptr);
    j["verification_uri"] = optional_value(r.verification_uri);
    j["user_code"] = optional_value(r.user_code);
    // `kind` is left out of the object when it is not set, whereas `account` is written as null. A
    // reader of the reply must accept a missing `kind` key.
    if (r.kind) j["kind"] = *r.kind;
    return dump_compact(j);
}

std::string encode_verify_result_reply(const VerifyAccountResult& r) {
    OrderedJson j;
    j["success"] = r.success;
    j["imap_ok"] = r.imap_ok;
    j["smtp_ok"] = r.smtp_ok;
    j["message"] = r.message;
    return dump_compact(j);
}

std::vector<std::string> build_account_add_args(const AddAccountInput& in) {
    std::vector<std::string> args = {"account", "add"};
    // OAuth2 wins when a password is given as well: --password-stdin is then not passed, and
    // build_account_add_command uses the same condition so that no password is supplied either.
    if (in.oauth2) {
        args.push_back("--oauth2");
    } else if (in.password) {
        args.push_back("--password-stdin");
    }
    // The value is joined to its option with "=", so a host that begins with "-" cannot be read as
    // an option of its own. A blank host is treated as not given.
    auto host = [&](const char* option, const std::optional<std::string>& value) {
        if (!value) return;
        if (std::string h = trimmed(*value); !h.empty()) args.push_back(std::string(option) + "=" + h);
    };
    // Port 0 passes read_port but is treated here like null: the option is left out.
    auto port = [&](const char* option, const std::optional<std::uint16_t>& value) {
        if (value && *value != 0) args.insert(args.end(), {option, std::to_string(*value)});
    };
    host("--imap-host", in.imap_host);
    port("--imap-port", in.imap_port);
    host("--smtp-host", in.smtp_host);
    port("--smtp-port", in.smtp_port);
    if (in.is_default) args.push_back("--default");
    if (in.skip_verify) args.push_back("--no-verify");
    args.push_back("--json");
    args.push_back("-y");
    // Typed names go after "--", so one that begins with "-" stays a name, never an option.
    args.insert(args.end(), {"--", trimmed(in.name), trimmed(in.email)});
    return args;
}

ChildCommand build_account_add_command(const std::string& program, const AddAccountInput& input) {
    ChildCommand command{program, build_account_add_args(input), std::nullopt};
    // This condition must match the one that adds --password-stdin, so that the option and the
    // data are present together. The line feed ends the line that carries the password.
    if (!input.oauth2 && input.password) command.stdin_data = *input.password + "\n";
    return command;
}

// Gives an error only when no line of the text is an answer. A line with status "failed" is still
// a value, so callers must look at `success` as well.
Result<AccountActionResult> parse_account_add_answer(std::string_view text, const std::string& name,
                                                     const std::string& email, bool is_default) {
    if (auto answer = first_answer(text, name, email, is_default, false)) return *answer;
    return make_error(fmt::format("Failed to parse JSON response from qel: {}", text));
}

// Input is checked before the program is looked up or started, so a bad field is reported without
// a run. The trimmed name and email are used for both the command and the answer.
Result<AccountActionResult> run_add_account(const AppRef& app, const AddAccountInput& input) {
    const std::string name = trimmed(input.name);
    if (name.empty()) return make_error("Account name cannot be empty");
    // Only ASCII letters, digits, "-" and "_" pass; the bytes of an accented letter are refused
    // one by one like any other character.
    for (char c : name) {
        if (!valid_account_name_char(c))
            return make_error("Account name must contain only alphanumeric characters, dashes, or underscores");
    }
    const std::string email = trimmed(input.email);
    if (email.find('@') == std::string::npos) return make_error("Valid email address is required");
    // Trimming serves only to detect a blank password. The password is sent as typed, with its
    // leading and trailing spaces.
    if (!input.oauth2 && (!input.password || trim(*input.password).empty()))
        return make_error("Password or App Password is required");
    // The password travels as the first line of qel's standard input; a line break inside it
    // would cut it short there.
    if (!input.oauth2 && input.password->find_first_of("\r\n") != std::string::npos)
        return make_error("Password must not contain line breaks");

    const std::string program = cached_cli_path();
    if (!cli_present(program)) return make_error("qel CLI engine not found on system");
    ChildCommand command = build_account_add_command(program, input);

    // The OAuth2 flow is split off here because its answer is needed while qel is still running,
    // whereas the call below returns after the exit.
    if (input.oauth2)
        return run_oauth2_account_add(command, command.args, program, app, name, email, input.is_default);

    // The text shown for this run holds only the name and email, not the options or the password.
    const std::string display = fmt::format("qel account add {} {}", name, email);
    // This variant hands back the run even when the exit code is not zero, which is needed to read
    // the pre-flight report from standard output below.
    auto run = run_cli_any_exit(app, command, display, CallType::Account);
    if (!run) return make_error(fmt::format("Execution failed: {}", run.error()));
    const std::string out = utf8_lossy(run->stdout_bytes);
    if (run->exit_code != 0) {
        // A failed pre-flight check prints a line naming each server's answer before qel exits
        // with status 1: that line says why, its closing error only that it failed.
        if (auto checked = first_answer(out, name, email, input.is_default, true)) return *checked;
        return make_error(fmt::format("Execution failed: {}", cli_failure_text(*run)));
    }
    return parse_account_add_answer(out, name, email, input.is_default);
}

// The options stand before "--" and the account name after it, so a name starting with "-" is not
// taken for an option. The password goes to standard input as one line.
ChildCommand build_password_change_command(const std::string& program, const std::string& account_name,
                                           const std::string& password) {
    return ChildCommand{program,
                        {"account", "edit", "--password-stdin", "--json", "-y", "--", trimmed(account_name)},
                        password + "\n"};
}

Result<AccountActionResult> run_set_account_password(const AppRef& app, const std::string& account_name,
                                                     const std::string& password) {
    // Works on the trimmed name but keeps the password as typed. Line breaks are refused because
    // the password is sent as a single line.
    const std::string name = trimmed(account_name);
    if (name.empty()) return make_error("Account name cannot be empty");
    if (trim(password).empty()) return make_error("Password or App Password is required");
    if (password.find_first_of("\r\n") != std::string::npos) return make_error("Password must not contain line breaks");
    const std::string program = cached_cli_path();
    if (!cli_present(program)) return make_error("qel CLI engine not found on system");
    auto run = run_cli_any_exit(app, build_password_change_command(program, name, password),
                                fmt::format("qel account edit {} --password-stdin", name), CallType::Account);
    if (!run) return make_error(fmt::format("Execution failed: {}", run.error()));
    // A non-zero exit becomes an answer with success false, not an error, so that the failure's
    // kind can reach the front-end along with its text.
    if (run->exit_code != 0) {
        const CliFailure failure = cli_failure(*run);
        // The text is cut from the hint onward: "Login refused. Use --no-verify to skip" becomes
        // "Login refused."
        std::string message = failure.text;
        // The way round a failed check that qel suggests is a terminal's, not the window's.
        if (const auto hint = message.find(" Use --no-verify"); hint != std::string::npos) message.erase(hint);
        AccountActionResult answer = failed_answer(std::move(message));
        // An empty kind is left unset, so encode_account_result_reply omits the key instead of
        // sending an empty string.
        if (!failure.kind.empty()) answer.kind = failure.kind;
        return answer;
    }
    // Reaching this point needs only exit code 0; qel's JSON output is not read for a password
    // change.
    AccountActionResult r;
    r.success = true;
    r.message = fmt::format("Password of \"{}\" updated", name);
    r.status = "updated";
    return r;
}

Result<AccountActionResult> run_delete_account(const AppRef& app, const std::string& account_name) {
    const std::string program = cached_cli_path();
    if (!cli_present(program)) return make_error("qel CLI engine not found on system");
    auto run = run_cli(app, ChildCommand{program, {"account", "delete", "-y", "--", account_name}, std::nullopt},
                       fmt::format("qel account delete {}", account_name), CallType::Account);
    if (!run) return make_error(fmt::format("Execution failed: {}", run.error()));
    // The answer rests on run_cli having returned a run; the output of the delete command is not
    // examined.
    AccountActionResult r;
    r.success = true;
    r.message = fmt::format("Account \"{}\" removed successfully", account_name);
    r.status = "deleted";
    return r;
}

Result<VerifyAccountResult> run_verify_account(const AppRef& app, const std::string& account_name) {
    const std::string program = cached_cli_path();
    if (!cli_present(program)) return make_error("qel CLI engine not found on system");
    auto run = run_cli(app, ChildCommand{program, {"account", "verify", "--json", "--", account_name}, std::nullopt},
                       fmt::format("qel account verify {}", account_name), CallType::Account);
    if (!run) return make_error(fmt::format("Execution failed: {}", run.error()));
    const Json value = Json::parse(utf8_lossy(run->stdout_bytes), nullptr, false);
    VerifyAccountResult r;
    if (value.is_discarded()) {
        r.success = r.imap_ok = r.smtp_ok = true;
        r.message = "Verification completed";
        return r;
    }
    // A missing key, a value that is not a boolean and an object of the wrong type all count as
    // false, so a service passes only on an explicit true.
    auto flag = [](const Json& object, const char* key) {
        if (!object.is_object()) return false;
        const auto it = object.find(key);
        return it != object.end() && it->is_boolean() && it->get<bool>();
    };
    auto service = [&](const char* key, bool& ok) {
        const auto it = value.is_object() ? value.find(key) : value.end();
        if (it == value.end()) {
            ok = false;
            return std::string("OK");
        }
        ok = flag(*it, "ok");
        const Json* text = text_member(*it, "message");
        return text ? text->get<std::string>() : std::string("OK");
    };
    // The overall result is taken from qel's own "all_passed", not worked out from the two
    // services.
    r.success = flag(value, "all_passed");
    // Both calls are made even when everything passed, because they also fill `imap_ok` and
    // `smtp_ok`. On failure the texts are joined, for example "IMAP: bad password, SMTP: ready".
    const std::string imap_text = service("imap", r.imap_ok);
    const std::string smtp_text = service("smtp", r.smtp_ok);
    r.message = r.success ? "All services verified successfully" : fmt::format("IMAP: {}, SMTP: {}", imap_text, smtp_text);
    return r;
}

// Starts qel and blocks until its first non-blank line. That line decides the path: a settled
// answer is closed here, after the child has exited, while a pending one passes the child to
// watch_oauth2_account_add and returns at once.
Result<AccountActionResult> run_oauth2_account_add(const ChildCommand& command, const std::vector<std::string>& args,
                                                   const std::string& program, const AppRef& app,
                                                   const std::string& name, const std::string& email, bool is_default) {
    // The parts are joined with plain spaces and no quoting; the result serves logs and telemetry,
    // while the child is launched from the separate arguments.
    std::string command_line = program;
    for (const auto& a : args) command_line += " " + a;
    const auto started = std::chrono::steady_clock::now();
    const std::string start_timestamp = format_telemetry_timestamp();
    if (log_enabled(LogLevel::Info))
        log_line(LogLevel::Info, module_account, fmt::format("START: {} [ACCOUNT]", command_line));
    // The start event carries duration 0 and success true as placeholders; the real values come
    // with the closing event.
    emit_telemetry(app, TelemetryEvent{command_line, 0, true, start_timestamp, "start", "ACCOUNT"});

    ChildCommand launch{command.program, args, std::nullopt};
    auto started_child = StreamingChild::start(launch);
    if (!started_child) return make_error(fmt::format("Failed to launch qel OAuth2 flow: {}", started_child.error()));
    std::unique_ptr<StreamingChild> child = std::move(started_child).value();

    // Stays empty when output ends before any text was printed, which is the case handled right
    // after the loop.
    std::optional<std::string> first_line;
    for (;;) {
        auto line = child->read_line();
        if (line.status == StreamingChild::LineStatus::End) break;
        if (line.status == StreamingChild::LineStatus::Error)
            return make_error(fmt::format("Failed reading OAuth2 stdout: {}", line.text));
        std::string text = trimmed(line.text);
        if (text.empty()) continue;
        first_line = std::move(text);
        break;
    }

    if (!first_line) {
        // With no line on standard output, standard error is the remaining source for a reason.
        // The exit code goes into the message only when that text is blank.
        const std::string stderr_text = child->collect_stderr();
        auto code = child->wait();
        if (!code) return make_error(fmt::format("Failed waiting for qel process: {}", code.error()));
        const std::uint64_t duration_ms = elapsed_ms(started);
        std::string message = trimmed(stderr_text);
        if (message.empty()) message = fmt::format("OAuth2 process exited before authorization with code {}", *code);
        if (log_enabled(LogLevel::Warn))
            log_line(LogLevel::Warn, module_account,
                     fmt::format("FAILED: {} ({}ms) [ACCOUNT] -> {}", command_line, duration_ms, message));
        emit_closing(app, command_line, duration_ms, false);
        return failed_answer(std::move(message));
    }

    if (log_enabled(LogLevel::Info))
        log_line(LogLevel::Info, module_account, fmt::format("OAUTH2 RESPONSE (Line 1): {}", *first_line));
    auto answer = parse_account_add_answer(*first_line, name, email, is_default);
    if (!answer) return answer;

    // No closing event is sent on this path: the run is still open, and the watcher logs and
    // closes it when the child is done.
    if (answer->status == "pending_authorization") {
        // The watcher ends with the child: closing the program ends the child.
        auto hand_over = std::make_shared<OAuth2HandOver>(
            OAuth2HandOver{std::move(child), app, name, email, is_default, command_line, started});
        // The hand-over owns the child through a move-only pointer; holding it in a shared_ptr
        // keeps the lambda copyable. The task moves the contents out, so it must run only once.
        auto watching = background_tasks().start([hand_over] { watch_oauth2_account_add(std::move(*hand_over)); });
        if (!watching) return make_error(fmt::format("Failed to start OAuth2 watcher: {}", watching.error()));
        // The front-end gets the address and code now, while the final outcome arrives later as an
        // event.
        return answer;
    }

    (void)child->wait();
    // Measured after the wait, so the duration covers the child's whole run and not just the time
    // to its first line.
    const std::uint64_t duration_ms = elapsed_ms(started);
    log_outcome(command_line, duration_ms, *answer);
    emit_closing(app, command_line, duration_ms, answer->success);
    return answer;
}

// Takes over the child and the start time, so the duration reported at the end includes the part
// spent before the hand-over. There is no caller waiting: the result leaves through the log,
// telemetry and the event.
void watch_oauth2_account_add(OAuth2HandOver h) {
    std::optional<AccountActionResult> answer;
    for (;;) {
        auto line = h.child->read_line();
        if (line.status == StreamingChild::LineStatus::End) break;
        if (line.status == StreamingChild::LineStatus::Error) continue;
        std::string text = trimmed(line.text);
        if (text.empty()) continue;
        if (log_enabled(LogLevel::Info))
            log_line(LogLevel::Info, module_account, fmt::format("OAUTH2 RESPONSE (Stream): {}", text));
        // A line that is not an answer is logged above and then passed over; the first one that
        // parses ends the reading.
        if (auto parsed = parse_account_add_answer(text, h.name, h.email, h.is_default)) {
            answer = std::move(parsed).value();
            break;
        }
    }
    // Reading is finished here, either at the end of output or at the answer, so standard output
    // is closed before standard error is collected and the child is waited for.
    h.child->close_stdout();
    const std::string stderr_text = trimmed(h.child->collect_stderr());
    if (!stderr_text.empty() && log_enabled(LogLevel::Warn))
        log_line(LogLevel::Warn, module_account, fmt::format("OAUTH2 STDERR: {}", stderr_text));
    auto code = h.child->wait();
    const std::uint64_t duration_ms = elapsed_ms(h.started);
    // Without an answer the reason is chosen in order: the text on standard error, then a general
    // message if waiting failed, then the exit code. When an answer exists, standard error is only
    // logged and does not alter it.
    if (!answer) {
        if (!stderr_text.empty()) answer = failed_answer(stderr_text);
        else if (!code) answer = failed_answer("OAuth2 authorization failed unexpectedly.");
        else answer = failed_answer(fmt::format("OAuth2 authorization ended without result (exit {})", *code));
    }
    log_outcome(h.command_line, duration_ms, *answer);
    // The outcome is logged even without an app; telemetry and the result event need one. An
    // exception from encoding or emitting the result is dropped, as the outcome is already logged
    // and nobody is waiting for a return value.
    if (h.app) {
        emit_closing(h.app, h.command_line, duration_ms, answer->success);
        try {
            (void)h.app->emit(oauth2_result_event_name, encode_account_result_reply(*answer));
        } catch (...) {
        }
    }
}

}  // namespace nuvra::qel_cli
