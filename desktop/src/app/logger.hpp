// The desktop log: every line (Info and above) goes to the console as a coloured line with a date
// banner and icons, and to the file "nuvra.log" in the log directory as a plain line with a full
// timestamp. The file is rotated at 5,000,000 bytes, keeping 3 rotated files.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"
#include "qel_cli/bridge_log.hpp"
#include "qel_cli/result.hpp"

namespace nuvra::app {

// A local time of day with its date, fraction and UTC offset.
struct LocalTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    std::uint32_t nanos = 0;
    int utc_offset_s = 0;

    static LocalTime now();
};

std::string format_log_line_plain(const LocalTime& time, LogLevel level, std::string_view target,
                                  std::string_view message);

// The console formatter keeps the date of its last banner, so it is an object.
class ColoredFormatter {
public:
    std::string format(const LocalTime& time, LogLevel level, std::string_view target, std::string_view message,
                       bool color);

private:
    std::mutex mutex_;
    std::optional<std::array<int, 3>> last_date_;
};

// Appends lines to a file, rotating it before a line would take it past the size limit.
class RotatingLogFile {
public:
    static Result<std::unique_ptr<RotatingLogFile>> open(std::filesystem::path dir, std::string base_name,
                                                         std::uint64_t max_bytes = 5'000'000, std::size_t keep = 3);
    RotatingLogFile(const RotatingLogFile&) = delete;
    RotatingLogFile& operator=(const RotatingLogFile&) = delete;
    // `line` includes its line feed. Errors are not reported.
    void append(std::string_view line);
    std::filesystem::path path() const { return dir_ / (base_ + ".log"); }

private:
    RotatingLogFile() = default;
    void rotate();
    std::filesystem::path dir_;
    std::string base_;
    std::uint64_t max_bytes_ = 0;
    std::size_t keep_ = 0;
    qel::base::UniqueFd fd_;
    std::uint64_t size_ = 0;
};

class DesktopLog : public LogSink {
public:
    // `console` may be null (no console); the file is always written.
    DesktopLog(std::unique_ptr<RotatingLogFile> file, std::FILE* console);
    bool enabled(LogLevel level, std::string_view target) const override;
    void write(const LogRecord& record) override;

private:
    std::mutex write_mutex_;
    ColoredFormatter colored_;
    std::unique_ptr<RotatingLogFile> file_;
    std::FILE* console_;
};

// $XDG_DATA_HOME (or ~/.local/share), then the application identifier: the program's own 0700
// directory (the log and the web view's data live under it).
std::filesystem::path application_directory();
// The application directory, then "logs".
std::filesystem::path log_directory();
inline constexpr const char* application_identifier = "com.nuvra.desktop";

// Creates the log directory and file and installs the log for the whole process. Fails when
// either cannot be created or a log is already installed.
Status install_log_plugin(std::optional<std::filesystem::path> dir = std::nullopt, std::FILE* console = stdout);

}  // namespace nuvra::app
