// Test helpers for the engine bridge: a fake qel program that answers from canned rules and
// records every call, and recording stand-ins for the window and the logger.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_cli/app_handle.hpp"
#include "qel_cli/bridge_log.hpp"

namespace nuvra::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// One step of a fake run: after `sleep_s` seconds, and once `wait_for_file` exists when set
// (a test releases the run by creating it; after two minutes the run goes on anyway), write
// `bytes` to standard output (fd 1) or standard error (fd 2).
struct FakeStep {
    int fd = 1;
    std::string bytes;
    double sleep_s = 0;
    std::string wait_for_file{};
};

// The first rule whose `when` words all occur among the arguments answers the call.
struct FakeRule {
    std::vector<std::string> when;
    std::vector<FakeStep> steps;
    int exit_code = 0;
    bool read_stdin = true;  // false where the child's standard input is inherited
    bool ignore_sigterm = false;  // from before the call is recorded
    bool once = false;  // answers the first matching call only
};

FakeRule answer(std::vector<std::string> when, std::string out, int exit_code = 0, std::string err = "");

struct FakeCall {
    std::vector<std::string> argv;  // without the program
    std::string stdin_text;
    pid_t pid = -1;
};

class FakeQel {
public:
    // Writes the fake into `program_path` (a new temporary directory when empty).
    explicit FakeQel(std::filesystem::path program_path = {});
    void add(FakeRule rule);
    // Makes the bridge run this fake.
    void use();
    std::string path() const { return program_.string(); }
    std::vector<FakeCall> calls() const;
    // Waits up to `timeout` for at least `count` calls.
    std::vector<FakeCall> wait_for_calls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void write_rules() const;
    std::unique_ptr<TempDir> own_dir_;
    std::filesystem::path dir_;
    std::filesystem::path program_;
    std::vector<FakeRule> rules_;
};

struct RecordedEvent {
    std::string name;
    nlohmann::ordered_json payload;
};

class RecordingApp : public AppHandle {
public:
    bool emit(std::string_view event, const std::string& payload) override;
    std::vector<RecordedEvent> events() const;
    std::vector<RecordedEvent> wait_for_events(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

struct RecordedLog {
    LogLevel level;
    std::string target;
    std::string module;
    std::string message;
};

class RecordingLog : public LogSink {
public:
    bool enabled(LogLevel, std::string_view) const override { return true; }
    void write(const LogRecord& record) override;
    std::vector<RecordedLog> lines() const;
    bool contains(LogLevel level, const std::string& message) const;
    // Waits until the line is written (true) or the time is up (false).
    bool wait_for(LogLevel level, const std::string& message,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    bool contains_locked(LogLevel level, const std::string& message) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedLog> lines_;
};

// Installs a recording logger for the life of the object.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    RecordingLog& log() { return *log_; }

private:
    std::shared_ptr<RecordingLog> log_;
};

}  // namespace nuvra::test
