#include "qel_cli/process.hpp"

#include <ctime>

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
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

Result<CapturedOutput> run_child(const AppRef& app, const ChildCommand& command, const std::string& display,
                                 CallType call_type) {
    const std::string type(call_type_name(call_type));
    emit_telemetry(app, TelemetryEvent{display, 0, true, format_telemetry_timestamp(), "start", type});

    const auto started = std::chrono::steady_clock::now();
    auto output = run_captured(command);
    const std::uint64_t duration_ms = whole_milliseconds(std::chrono::steady_clock::now() - started);
    const std::string end_timestamp = format_telemetry_timestamp();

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

    if (!output) return make_error(fmt::format("Failed to run qel: {}", output.error()));
    return output;
}

}  // namespace

namespace {

// With --json, qel writes a failure of its start (an account that is not configured, a config it
// cannot read) as one object on standard output, {"error": <text>, "status": "error"}, and
// nothing on standard error: its text is the failure's.
std::string json_error_text(const std::string& out) {
    const auto open = out.find('{');
    if (open == std::string::npos) return {};
    const auto parsed = nlohmann::json::parse(out.substr(open), nullptr, false);
    if (!parsed.is_object()) return {};
    const auto status = parsed.find("status");
    const auto error = parsed.find("error");
    if (status == parsed.end() || *status != "error" || error == parsed.end() || !error->is_string()) return {};
    return trimmed(error->get<std::string>());
}

}  // namespace

std::string cli_failure_text(const CapturedOutput& output) {
    std::string message = trimmed(utf8_lossy(output.stderr_bytes));
    if (message.empty()) message = json_error_text(utf8_lossy(output.stdout_bytes));
    if (message.empty())
        message = output.exit_code < 0 ? std::string("qel was stopped by a signal")
                                       : fmt::format("qel exited with status {}", output.exit_code);
    return message;
}

Result<CapturedOutput> run_cli(const AppRef& app, const ChildCommand& command, const std::string& display,
                               CallType call_type) {
    auto output = run_child(app, command, display, call_type);
    if (output && output->exit_code != 0) return make_error(cli_failure_text(*output));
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
