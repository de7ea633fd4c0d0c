/*
 * Runs qel once per call and turns the outcome into captured output or an error text. The run_cli
 * variants all pass through run_child, which emits the start event, blocks in run_captured, logs,
 * and emits the done or failed event. run_cli also turns a nonzero exit into an error through
 * cli_failure, which prefers the JSON object on standard output and falls back on standard error.
 * CliFailure::error notes that object's report in a thread-local list, so failure_report finds it
 * only on the same thread, until forget_failure_reports or newer failures push it out.
 */
#include "qel_cli/process.hpp"

#include <ctime>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "qel_cli/bridge_log.hpp"
#include "qel_cli/running_children.hpp"
#include "qel_cli/text.hpp"

namespace nuvra::qel_cli {

std::string_view call_type_name(CallType type) {
    switch (type) {
        case CallType::Sync: return "SYNC";
        case CallType::Async: return "ASYNC";
        case CallType::Search: return "SEARCH";
        case CallType::Account: return "ACCOUNT";
    }
    return "SYNC";
}

std::string telemetry_event_json(const TelemetryEvent& event) {
    nlohmann::ordered_json j;
    j["command"] = event.command;
    j["duration_ms"] = event.duration_ms;
    j["success"] = event.success;
    j["timestamp"] = event.timestamp;
    j["stage"] = event.stage;
    j["call_type"] = event.call_type;
    // The replace handler swaps invalid UTF-8 for a replacement character; with the default
    // handler dump would throw on a command line holding such bytes.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void emit_telemetry(const AppRef& app, const TelemetryEvent& event) {
    if (!app) return;
    try {
        (void)app->emit(telemetry_event_name, telemetry_event_json(event));
    } catch (...) {
        // A window that cannot take the event changes nothing about the run.
    }
}

std::string format_telemetry_timestamp() {
    const auto now = static_cast<std::time_t>(qel::base::unix_now());
    std::tm local{};
    // localtime_r fills the buffer given to it, so threads that format times at once do not share
    // one.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // A negative duration is held at 0, because the cast to unsigned would turn -1 into a huge
    // number.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

Result<CapturedOutput> run_child(const AppRef& app, const ChildCommand& command, const std::string& display,
                                 CallType call_type) {
    const std::string type(call_type_name(call_type));
    // Nothing has failed yet, so the start event carries success true and a duration of 0.
    emit_telemetry(app, TelemetryEvent{display, 0, true, format_telemetry_timestamp(), "start", type});

    const auto started = std::chrono::steady_clock::now();
    auto output = run_captured(command);
    const std::uint64_t duration_ms = whole_milliseconds(std::chrono::steady_clock::now() - started);
    const std::string end_timestamp = format_telemetry_timestamp();

    // ok() is tested first because there is no exit code to read when the child could not start.
    const bool success = output.ok() && output->exit_code == 0;
    if (success) {
        if (log_enabled(LogLevel::Info))
            log_line(LogLevel::Info, module_process, fmt::format("{} ({}ms) [{}]", display, duration_ms, type));
    } else if (running_children().closing()) {
        // Ended (or never started) because the program is closing: nothing went wrong with it.
        if (log_enabled(LogLevel::Info))
            log_line(LogLevel::Info, module_process,
                     fmt::format("STOPPED: {} ({}ms) [{}]: Nuvra was closing", display, duration_ms, type));
    } else if (log_enabled(LogLevel::Warn)) {
        log_line(LogLevel::Warn, module_process, fmt::format("FAILED: {} ({}ms) [{}]", display, duration_ms, type));
    }
    emit_telemetry(app, TelemetryEvent{display, duration_ms, success, end_timestamp, success ? "done" : "failed", type});

    // Only a run that gave no output becomes an error here; a nonzero exit stays in the output for
    // the caller to judge.
    if (!output) return make_error(fmt::format("Failed to run qel: {}", output.error()));
    return output;
}

}  // namespace

namespace {

// Under --json qel writes every failure as one object on standard output:
// {"status":"error","kind":<kind>,"error":<text>,"cause":<its first line>} with the fields that
// name what failed. Older
// builds give no kind: the failure is then of kind "other".
constexpr std::string_view failure_fields[] = {"folder", "account", "uid", "path", "cause"};

std::optional<CliFailure> json_failure(const std::string& out) {
    const auto open = out.find('{');
    if (open == std::string::npos) return std::nullopt;
    // Parses without exceptions: bad JSON gives a discarded value, which is_object refuses. Text
    // before the first brace is skipped, but text after the object makes the parse fail.
    const auto parsed = nlohmann::json::parse(out.substr(open), nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    const auto status = parsed.find("status");
    const auto error = parsed.find("error");
    if (status == parsed.end() || *status != "error" || error == parsed.end() || !error->is_string())
        return std::nullopt;
    CliFailure failure;
    failure.text = trimmed(error->get<std::string>());
    nlohmann::ordered_json report;
    const auto kind = parsed.find("kind");
    // A missing, empty or non-string kind becomes "other": {"status":"error","error":"No such
    // folder","folder":"Work","uid":7} gives the report {"kind":"other","folder":"Work","uid":7}.
    failure.kind = kind != parsed.end() && kind->is_string() && !kind->get<std::string>().empty()
                       ? kind->get<std::string>()
                       : std::string("other");
    report["kind"] = failure.kind;
    for (const auto field : failure_fields) {
        const auto value = parsed.find(field);
        // A field of another type, such as null or a negative number, is left out of the report.
        if (value != parsed.end() && (value->is_string() || value->is_number_unsigned())) report[std::string(field)] = *value;
    }
    failure.report = report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return failure;
}

}  // namespace

CliFailure cli_failure(const CapturedOutput& output) {
    // The object is the failure's own account: standard error may hold notes of the steps before
    // it (the cache read while the server was out of reach).
    if (auto reported = json_failure(utf8_lossy(output.stdout_bytes)); reported && !reported->text.empty())
        return *std::move(reported);
    CliFailure failure;
    failure.text = trimmed(utf8_lossy(output.stderr_bytes));
    // A negative exit code stands for an end by signal; exit code 3 with nothing on standard error
    // gives "qel exited with status 3".
    if (failure.text.empty())
        failure.text = output.exit_code < 0 ? std::string("qel was stopped by a signal")
                                            : fmt::format("qel exited with status {}", output.exit_code);
    return failure;
}

namespace {
// A thread that runs qel outside a command (a background mark-read) keeps only the latest few.
constexpr std::size_t most_noted_reports = 16;
// Pairs of failure text and report, oldest first. Being per thread, the list needs no lock.
thread_local std::vector<std::pair<std::string, std::string>> noted_reports;
}  // namespace

qel::ErrorText CliFailure::error() const {
    if (!report.empty()) {
        // Drops the oldest note once there are 16, so adding the new one leaves 16 again.
        if (noted_reports.size() >= most_noted_reports) noted_reports.erase(noted_reports.begin());
        noted_reports.emplace_back(text, report);
    }
    return qel::ErrorText(text);
}

std::string failure_report(const std::string& text) {
    // Searches from the newest, so when two failures share a text the later report wins.
    for (auto it = noted_reports.rbegin(); it != noted_reports.rend(); ++it)
        if (it->first == text) return it->second;
    return {};
}

void forget_failure_reports() { noted_reports.clear(); }

std::string cli_failure_text(const CapturedOutput& output) { return cli_failure(output).text; }

Result<CapturedOutput> run_cli(const AppRef& app, const ChildCommand& command, const std::string& display,
                               CallType call_type) {
    auto output = run_child(app, command, display, call_type);
    // Goes through error() and not the bare text, since that call notes the report for
    // failure_report.
    if (output && output->exit_code != 0) return make_error(cli_failure(*output).error());
    return output;
}

Result<CapturedOutput> run_cli(const AppRef& app, const std::string& program, const CommandLine& line,
                               CallType call_type) {
    return run_cli(app, ChildCommand{program, line.args(), std::nullopt}, line.display(), call_type);
}

Result<CapturedOutput> run_cli_any_exit(const AppRef& app, const std::string& program, const CommandLine& line,
                                        CallType call_type) {
    return run_child(app, ChildCommand{program, line.args(), std::nullopt}, line.display(), call_type);
}

Result<CapturedOutput> run_cli_any_exit(const AppRef& app, const ChildCommand& command, const std::string& display,
                                        CallType call_type) {
    return run_child(app, command, display, call_type);
}

}  // namespace nuvra::qel_cli
