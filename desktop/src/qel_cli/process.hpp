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

// Why a run of qel failed. `text` is what the user is told, never the command line: the text of
// the JSON error object qel wrote on standard output (--json), else its standard error (trimmed),
// else "qel exited with status <n>" when it said nothing. `report`, when qel wrote that object,
// is {"kind": <its kind, "other" when it named none>, and its folder, account, uid and path when
// given}: what the window decides on, handed on as it came.
struct CliFailure {
    std::string text;
    std::string kind;  // the report's kind; empty without a report
    std::string report;
    // The error the bridge passes on: the text, its report noted for the running thread.
    qel::ErrorText error() const;
};
CliFailure cli_failure(const CapturedOutput& output);

// The bridge's errors are texts. The report of a failure qel gave is noted for the thread that ran
// qel, under the failure's text, so that the reply to the window, built on the same thread from an
// error that carries that text unchanged, hands on its kind. A text reworded on the way names no
// report. forget_failure_reports clears the thread's notes (before and after each command).
std::string failure_report(const std::string& text);
void forget_failure_reports();

// Runs the child (standard input empty unless the command carries data for it). `display` is the
// command line as the log and the telemetry show it (free text masked, see CommandLine). On
// success the captured output. The error is cli_failure's (its text and report), or "Failed to
// run qel: <system error>" when it could not start.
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
std::string cli_failure_text(const CapturedOutput& output);  // cli_failure(output).text

}  // namespace nuvra::qel_cli
