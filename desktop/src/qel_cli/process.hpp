// One run of qel as a child process: start it, wait for it, capture its output, time it, log it
// and report it to the window as the `qel-telemetry` event before and after the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qel_cli/app_handle.hpp"
#include "qel_cli/child_process.hpp"
#include "qel_cli/command_line.hpp"
#include "qel_cli/result.hpp"

namespace nuvra::qel_cli {

// The kind of run, shown in the log line and carried by both telemetry events.
enum class CallType { Sync, Async, Search, Account };
std::string_view call_type_name(CallType type);

struct TelemetryEvent {
    std::string command;
    std::uint64_t duration_ms = 0;
    bool success = true;
    std::string timestamp;
    std::string stage;  // "start", "done" or "failed"
    std::string call_type;
};

// The compact JSON payload, keys in the order of the record.
std::string telemetry_event_json(const TelemetryEvent& event);
void emit_telemetry(const AppRef& app, const TelemetryEvent& event);

// Local time as YYYY-MM-DD HH:MM:SS.
std::string format_telemetry_timestamp();

// Whole milliseconds of a duration, truncated.
std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed);

// Runs the child (standard input empty unless the command carries data for it). `display` is the
// command line as the log and the telemetry show it (free text masked, see CommandLine). On
// success the captured output. The error is what the user is told, never the command line:
// qel's standard error (trimmed), else the text of the JSON error object it wrote on standard
// output (--json: a failure of its start), "qel exited with status <n>" when it said nothing, or
// "Failed to run qel: <system error>" when it could not start.
Result<CapturedOutput> run_cli(const AppRef& app, const ChildCommand& command, const std::string& display,
                               CallType call_type);
// The same for a command line built with CommandLine, run with `program`.
Result<CapturedOutput> run_cli(const AppRef& app, const std::string& program, const CommandLine& line,
                               CallType call_type);

// The same run, but a child that exits with another code than 0 still gives its output: for
// commands whose failure comes with a result of its own on standard output (a sync with failed
// folders). The exit code is in the output; cli_failure_text is the error run_cli would give.
Result<CapturedOutput> run_cli_any_exit(const AppRef& app, const std::string& program, const CommandLine& line,
                                        CallType call_type);
Result<CapturedOutput> run_cli_any_exit(const AppRef& app, const ChildCommand& command, const std::string& display,
                                        CallType call_type);
std::string cli_failure_text(const CapturedOutput& output);

}  // namespace nuvra::qel_cli
