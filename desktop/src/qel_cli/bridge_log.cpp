/*
 * Keeps one process-wide sink behind a mutex and hands log lines to it. Each call copies the
 * shared pointer under the lock and uses it after the lock is released, so a slow sink does not
 * block set_log_sink, and a replaced sink lives until the last call holding it returns.
 */
#include "qel_cli/bridge_log.hpp"

#include <mutex>

namespace nuvra {
namespace {

std::mutex sink_mutex;
std::shared_ptr<LogSink> current_sink;

std::shared_ptr<LogSink> sink() {
    std::lock_guard lock(sink_mutex);
    return current_sink;
}

}  // namespace

void set_log_sink(std::shared_ptr<LogSink> new_sink) {
    std::lock_guard lock(sink_mutex);
    current_sink = std::move(new_sink);
}

std::shared_ptr<LogSink> log_sink() { return sink(); }

void write_log(LogLevel level, std::string_view target, std::string_view module_path, std::string_view message) {
    auto s = sink();
    if (!s || !s->enabled(level, target)) return;
    // The record only holds views of the caller's text, so a sink that keeps a line past write
    // must copy it.
    s->write(LogRecord{level, target, module_path, message});
}

namespace qel_cli {

bool log_enabled(LogLevel level) {
    auto s = sink();
    return s && s->enabled(level, log_target);
}

void log_line(LogLevel level, std::string_view module_path, std::string_view message) {
    auto s = sink();
    if (!s || !s->enabled(level, log_target)) return;
    s->write(LogRecord{level, log_target, module_path, message});
}

}  // namespace qel_cli
}  // namespace nuvra
