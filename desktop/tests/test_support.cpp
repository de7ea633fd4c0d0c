/*
 * Stands in for the external program and for the receivers of events and log lines, so tests can
 * script the one side and inspect the other. FakeQel writes an executable Python script plus a
 * JSON rule file; each run of the script reads the rules, appends its call to a JSONL file and
 * plays back the chosen steps. The test process and the script share nothing but files in one
 * directory, so calls are polled for. Events and log lines arrive inside the test process instead,
 * where a mutex guards them and a condition variable wakes waiting tests.
 */
#include "test_support.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "qel_cli/cli_locator.hpp"

namespace nuvra::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string
    // and holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "nuvra-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

// Standard output is played before standard error, and an empty text adds no step, so with both
// empty the run only exits with the code.
FakeRule answer(std::vector<std::string> when, std::string out, int exit_code, std::string err) {
    FakeRule rule;
    rule.when = std::move(when);
    if (!out.empty()) rule.steps.push_back({1, std::move(out), 0, {}});
    if (!err.empty()) rule.steps.push_back({2, std::move(err), 0, {}});
    rule.exit_code = exit_code;
    return rule;
}

namespace {

// Rules are tried in order and words must equal whole arguments, so a specific rule has to be
// added before a general one; an empty "when" matches every call. A "once" rule leaves a marker
// such as qel.r0.used, and later runs pass over it. The call is recorded after standard input
// reaches its end but before the steps play, so a test can see a call whose answer is still held
// back. With no matching rule the run is still recorded, then exits with 99.
constexpr const char* fake_script = R"PY(#!/usr/bin/python3
import json, os, signal, sys, time
here = os.path.dirname(os.path.abspath(__file__))
name = os.path.basename(__file__)
with open(os.path.join(here, name + ".rules.json")) as f:
    rules = json.load(f)
args = sys.argv[1:]
rule = None
for i, r in enumerate(rules):
    if all(w in args for w in r["when"]):
        if r["once"]:
            used = os.path.join(here, name + ".r%d.used" % i)
            if os.path.exists(used):
                continue
            open(used, "w").close()
        rule = r
        break
if rule is not None and rule["ignore_sigterm"]:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
data = b""
if rule is None or rule["read_stdin"]:
    data = sys.stdin.buffer.read()
with open(os.path.join(here, name + ".calls.jsonl"), "a") as f:
    f.write(json.dumps({"argv": args, "stdin": data.decode("utf-8", "replace"), "pid": os.getpid()}) + "\n")
if rule is None:
    sys.stderr.write("fake qel: no rule for " + " ".join(args))
    sys.exit(99)
for step in rule["steps"]:
    if step["sleep"] > 0:
        time.sleep(step["sleep"])
    if step["wait"]:
        deadline = time.monotonic() + 120
        while not os.path.exists(step["wait"]) and time.monotonic() < deadline:
            time.sleep(0.01)
    with open(os.path.join(here, step["file"]), "rb") as src:
        chunk = src.read()
    out = sys.stdout.buffer if step["fd"] == 1 else sys.stderr.buffer
    out.write(chunk)
    out.flush()
sys.exit(rule["exit"])
)PY";

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace

FakeQel::FakeQel(fs::path program_path) {
    if (program_path.empty()) {
        own_dir_ = std::make_unique<TempDir>();
        program_path = own_dir_->path() / "qel";
    }
    program_ = program_path;
    dir_ = program_.parent_path();
    fs::create_directories(dir_);
    write_file(program_, fake_script);
    ::chmod(program_.c_str(), 0755);
    // The script opens the rule file on every run, so it must exist even before the first add().
    write_rules();
}

void FakeQel::add(FakeRule rule) {
    rules_.push_back(std::move(rule));
    write_rules();
}

void FakeQel::write_rules() const {
    nlohmann::json rules = nlohmann::json::array();
    const std::string base = program_.filename().string();
    for (std::size_t r = 0; r < rules_.size(); ++r) {
        nlohmann::json steps = nlohmann::json::array();
        for (std::size_t s = 0; s < rules_[r].steps.size(); ++s) {
            // Step bytes go into files of their own, such as qel.r0s1 for the second step of the
            // first rule, because JSON text cannot carry output that is invalid UTF-8.
            const std::string file = base + ".r" + std::to_string(r) + "s" + std::to_string(s);
            write_file(dir_ / file, rules_[r].steps[s].bytes);
            steps.push_back({{"fd", rules_[r].steps[s].fd},
                             {"file", file},
                             {"sleep", rules_[r].steps[s].sleep_s},
                             {"wait", rules_[r].steps[s].wait_for_file}});
        }
        rules.push_back({{"when", rules_[r].when},
                         {"steps", steps},
                         {"exit", rules_[r].exit_code},
                         {"read_stdin", rules_[r].read_stdin},
                         {"ignore_sigterm", rules_[r].ignore_sigterm},
                         {"once", rules_[r].once}});
    }
    // Written last, so that the step files it names are already there.
    write_file(dir_ / (base + ".rules.json"), rules.dump());
}

void FakeQel::use() { qel_cli::store_cli_path(program_.string()); }

std::vector<FakeCall> FakeQel::calls() const {
    std::vector<FakeCall> out;
    std::ifstream in(dir_ / (program_.filename().string() + ".calls.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        // A line still being appended by a running script may not parse yet; it is skipped and
        // picked up by a later read.
        if (j.is_discarded()) continue;
        out.push_back({j["argv"].get<std::vector<std::string>>(), j["stdin"].get<std::string>(), j["pid"].get<pid_t>()});
    }
    return out;
}

std::vector<FakeCall> FakeQel::wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto c = calls();
        // On timeout this returns what has been recorded so far, so callers must check the size
        // before indexing.
        if (c.size() >= count || std::chrono::steady_clock::now() > deadline) return c;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool RecordingApp::emit(std::string_view event, const std::string& payload) {
    {
        std::lock_guard lock(mutex_);
        // A payload that is not valid JSON throws here. The ordered type keeps the keys in the
        // order they were sent.
        events_.push_back({std::string(event), nlohmann::ordered_json::parse(payload)});
    }
    changed_.notify_all();
    return true;
}

std::vector<RecordedEvent> RecordingApp::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordedEvent> RecordingApp::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so events that arrived earlier count too. After a
    // timeout the list may be shorter than `count`.
    changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    return events_;
}

void RecordingLog::write(const LogRecord& record) {
    {
        std::lock_guard lock(mutex_);
        lines_.push_back({record.level, std::string(record.target), std::string(record.module_path),
                          std::string(record.message)});
    }
    changed_.notify_all();
}

std::vector<RecordedLog> RecordingLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool RecordingLog::contains(LogLevel level, const std::string& message) const {
    std::lock_guard lock(mutex_);
    return contains_locked(level, message);
}

bool RecordingLog::wait_for(LogLevel level, const std::string& message, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return contains_locked(level, message); });
}

// The caller must hold mutex_. It is not recursive, so wait_for's predicate uses this rather than
// contains(), which would lock it again.
bool RecordingLog::contains_locked(LogLevel level, const std::string& message) const {
    for (const auto& l : lines_)
        if (l.level == level && l.message == message) return true;
    return false;
}

LogCapture::LogCapture() : log_(std::make_shared<RecordingLog>()) { set_log_sink(log_); }
// Passes null rather than an earlier sink, so ending a nested capture does not reinstate the outer
// one.
LogCapture::~LogCapture() { set_log_sink(nullptr); }

}  // namespace nuvra::test
