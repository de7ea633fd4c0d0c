// Log lines of the engine bridge. The desktop logger installs a sink; without one nothing is
// written. Every line of the bridge carries the target "qel" and the module path of its source.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace nuvra {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

struct LogRecord {
    LogLevel level;
    std::string_view target;
    std::string_view module_path;
    std::string_view message;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual bool enabled(LogLevel level, std::string_view target) const = 0;
    virtual void write(const LogRecord& record) = 0;
};

void set_log_sink(std::shared_ptr<LogSink> sink);
// The installed sink, or nothing.
std::shared_ptr<LogSink> log_sink();
// Writes one line with any target through the installed sink (the desktop's own lines).
void write_log(LogLevel level, std::string_view target, std::string_view module_path, std::string_view message);

namespace qel_cli {

inline constexpr std::string_view log_target = "qel";
inline constexpr std::string_view module_process = "app_lib::qel_cli::process";
inline constexpr std::string_view module_emails = "app_lib::qel_cli::emails";
inline constexpr std::string_view module_mailbox = "app_lib::qel_cli::mailbox";
inline constexpr std::string_view module_search = "app_lib::qel_cli::search";
inline constexpr std::string_view module_account = "app_lib::qel_cli::account";

// True when a line of this level with the target "qel" would be written; callers build costly
// messages only then.
bool log_enabled(LogLevel level);
void log_line(LogLevel level, std::string_view module_path, std::string_view message);

}  // namespace qel_cli
}  // namespace nuvra
