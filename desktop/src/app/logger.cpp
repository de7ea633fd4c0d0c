/*
 * Turns each log record into a styled console line and a plain file line, and writes both under
 * one lock. install_log_plugin opens the file and installs the sink once per process; records then
 * arrive through DesktopLog::write, which drops those below Info, formats the rest and appends
 * them. RotatingLogFile has no lock of its own and relies on the sink's, while ColoredFormatter
 * locks its banner date itself because it runs before the sink's lock is taken.
 */
#include "app/logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "base/errno_text.hpp"
#include "base/utf8.hpp"
#include "platform/env.hpp"

namespace nuvra::app {

namespace {

constexpr std::string_view esc_dim = "\x1b[2m";
constexpr std::string_view esc_grey = "\x1b[90m";
constexpr std::string_view esc_reset = "\x1b[0m";
constexpr std::string_view esc_sync = "\x1b[94m";
constexpr std::string_view esc_async = "\x1b[33m";

// Compared whole and with regard to case against the first word of a "state" message.
constexpr std::string_view state_words[] = {"CLI",        "Sync",       "Flag",        "Action",
                                            "Account",    "Senders",    "Folders",     "Selection",
                                            "SortOrder",  "Navigation", "PinStorage",  "ViewDensity",
                                            "EmailBubble", "StreamFilter", "ForwardModal", "HtmlEmailViewer"};

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "ERROR";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Info: return "INFO";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Trace: return "TRACE";
    }
    // Reached only by a value outside the enumerators.
    return "INFO";
}

// The fraction takes the shortest of 3, 6 or 9 digits that loses nothing, and is left out at zero:
// 120,000,000 ns gives ".120", 250,000 ns gives ".000250".
std::string rfc3339(const LocalTime& t) {
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
    if (t.nanos != 0) {
        if (t.nanos % 1'000'000 == 0)
            out += fmt::format(".{:03}", t.nanos / 1'000'000);
        else if (t.nanos % 1'000 == 0)
            out += fmt::format(".{:06}", t.nanos / 1'000);
        else
            out += fmt::format(".{:09}", t.nanos);
    }
    const int off = t.utc_offset_s;
    // The sign is taken off first, since division and remainder would otherwise both come out
    // negative: -12600 s gives "-03:30".
    const int abs_off = off < 0 ? -off : off;
    out += fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', abs_off / 3600, (abs_off % 3600) / 60);
    return out;
}

// Pads to `width` code points.
std::string pad_right(std::string_view text, std::size_t width) {
    // Counting bytes would pad text outside ASCII too little. Longer text is kept whole, not cut.
    const std::size_t points = qel::base::count_code_points(text);
    std::string out(text);
    if (points < width) out.append(width - points, ' ');
    return out;
}

std::string_view ltrim_ws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    return s;
}

struct Style {
    std::string_view colour;
    std::string_view icon;
};

// The level decides alone for everything but Info; only Info lines are told apart by category.
Style style_of(LogLevel level, std::string_view category, std::string_view message) {
    switch (level) {
        case LogLevel::Error: return {"\x1b[91m", "✖"};
        case LogLevel::Warn: return {"\x1b[93m", "⚠"};
        case LogLevel::Debug:
        case LogLevel::Trace: return {"\x1b[90m", "·"};
        case LogLevel::Info: break;
    }
    // Needs the message as it was logged: rewrite_message replaces the upper-case tag looked for
    // here.
    if (category == "qel")
        return message.find(" [ASYNC]") != std::string_view::npos ? Style{"\x1b[93m", "▹"} : Style{"\x1b[92m", "•"};
    if (category == "state") return {"\x1b[95m", "›"};
    if (category == "draft") return {"\x1b[96m", "✎"};
    if (category == "render") return {"\x1b[96m", "✓"};
    if (category == "system") return {"\x1b[93m", "⚙"};
    return {"\x1b[92m", "ℹ"};
}

// The reset ends every attribute, so wrapped text cannot be nested: an inner reset would end the
// outer style too.
std::string wrap(std::string_view open, std::string_view text) {
    return fmt::format("{}{}{}", open, text, esc_reset);
}

// Works on the text in four steps, each seeing the result of the one before. The escape sequences
// added on the way hold no parentheses and no " at /", so later searches do not hit them.
std::string rewrite_message(std::string_view category, std::string message) {
    // a. the first word of a state line, when it names a known area
    if (category == "state") {
        const auto space = message.find(' ');
        if (space != std::string::npos && space != 0) {
            const std::string_view word = std::string_view(message).substr(0, space);
            if (std::find(std::begin(state_words), std::end(state_words), word) != std::end(state_words))
                message = wrap(esc_dim, word) + message.substr(space);
        }
    }
    // b. the call-type tag
    if (auto at = message.find(" [SYNC]"); at != std::string::npos) {
        // What follows the tag is cut: "list [SYNC] x" becomes "list", two spaces and a coloured
        // "[sync]".
        message = message.substr(0, at) + "  " + wrap(esc_sync, "[sync]");
    } else if (auto at2 = message.find(" [ASYNC]"); at2 != std::string::npos) {
        message = message.substr(0, at2) + "  " + wrap(esc_async, "[async]");
    }
    // c. the duration in parentheses
    if (message.find("ms)") != std::string::npos) {
        // Searching from the end picks the last group: in "folders (all) done (12ms)" only
        // "(12ms)" is dimmed.
        const auto open = message.rfind('(');
        if (open != std::string::npos) {
            const auto close = message.find(')', open);
            if (close != std::string::npos)
                message = message.substr(0, open) + wrap(esc_dim, std::string_view(message).substr(open, close - open + 1)) +
                          message.substr(close + 1);
        }
    }
    // d. a trailing source location
    if (auto at = message.find(" at /"); at != std::string::npos)
        message = message.substr(0, at) + wrap(esc_dim, std::string_view(message).substr(at));
    return message;
}

}  // namespace

LocalTime LocalTime::now() {
    const auto now = std::chrono::system_clock::now();
    const auto since = now.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    // localtime_r takes whole seconds; the part below a second is kept apart and goes into
    // `nanos`.
    const std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    localtime_r(&tt, &tm);
    LocalTime t;
    // tm_year counts from 1900 and tm_mon from 0.
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.nanos = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
    t.utc_offset_s = static_cast<int>(tm.tm_gmtoff);
    return t;
}

// The level is padded to five characters, so Info shows as "[INFO ]" and the targets line up.
std::string format_log_line_plain(const LocalTime& time, LogLevel level, std::string_view target,
                                  std::string_view message) {
    return fmt::format("[{}][{:<5}][{}] {}", rfc3339(time), level_name(level), target, message);
}

std::string ColoredFormatter::format(const LocalTime& time, LogLevel level, std::string_view target,
                                     std::string_view message, bool color) {
    std::string banner;
    {
        std::lock_guard lock(mutex_);
        // The lock covers the compare and the update together, so two threads logging at a date
        // change cannot both produce the banner. The first call has no date yet and gets one too.
        const std::array<int, 3> date{time.year, time.month, time.day};
        if (!last_date_ || *last_date_ != date) {
            last_date_ = date;
            std::string rule;
            // The rule character takes several bytes in UTF-8, so it is appended as a string, not
            // repeated as a char.
            for (int k = 0; k < 50; ++k) rule += "─";
            const std::string day = fmt::format("{:04}-{:02}-{:02}", time.year, time.month, time.day);
            banner = color ? fmt::format("\n  {}{}── {} {}{}\n", esc_dim, esc_grey, day, rule, esc_reset)
                           : fmt::format("\n  ── {} {}\n", day, rule);
        }
    }
    const std::string clock = fmt::format("{:02}:{:02}:{:02}", time.hour, time.minute, time.second);

    std::string_view category = target;
    std::string_view text = message;
    // A "ui" message can name its own category: "[draft] saved" gives category "draft" and text
    // "saved". Without a closing bracket it stays whole under "ui".
    if (target == "ui" && message.starts_with('[')) {
        const auto close = message.find(']');
        if (close != std::string_view::npos) {
            category = message.substr(1, close - 1);
            text = ltrim_ws(message.substr(close + 1));
        }
    }

    // Plain output leaves before the icon and the rewriting, so call-type tags stay as logged.
    if (!color) return fmt::format("{}{}  {}  {}", banner, clock, pad_right(category, 7), text);

    const Style style = style_of(level, category, message);
    const std::string rewritten = rewrite_message(category, std::string(text));
    return fmt::format("{}{}{}  {}{}{}{}{}  {}{}  {}{}", banner, esc_dim, clock, esc_reset, style.colour,
                       pad_right(category, 7), esc_reset, esc_reset, style.colour, style.icon, esc_reset, rewritten);
}

Result<std::unique_ptr<RotatingLogFile>> RotatingLogFile::open(std::filesystem::path dir, std::string base_name,
                                                               std::uint64_t max_bytes, std::size_t keep) {
    // The constructor is private, out of reach of std::make_unique.
    std::unique_ptr<RotatingLogFile> file(new RotatingLogFile());
    file->dir_ = std::move(dir);
    file->base_ = std::move(base_name);
    file->max_bytes_ = max_bytes;
    file->keep_ = keep;
    const std::string p = file->path().string();
    // O_APPEND continues a log left by an earlier run, and O_NOFOLLOW makes the open fail when the
    // name is a symbolic link. The mode counts only when the file is created.
    file->fd_.reset(::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file->fd_) return make_error(fmt::format("Failed to open log file {}: {}", p, qel::base::errno_text(errno)));
    struct stat info {};
    // Starting from the size on disk makes the limit hold across runs.
    if (::fstat(file->fd_.get(), &info) == 0) file->size_ = static_cast<std::uint64_t>(info.st_size);
    return file;
}

// Moves the current file aside under a UTC time stamp, opens a new one under the usual name, then
// deletes the oldest rotated files. Called from append(), under the sink's lock.
void RotatingLogFile::rotate() {
    namespace fs = std::filesystem;
    auto stamp = std::chrono::system_clock::now();
    fs::path target;
    std::error_code ec;
    // A rename would replace an existing file, so a taken name moves the stamp on by a
    // microsecond, for at most 1000 tries.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto since = stamp.time_since_epoch();
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - secs).count();
        const std::time_t tt = static_cast<std::time_t>(secs.count());
        std::tm tm{};
        gmtime_r(&tt, &tm);
        target = dir_ / fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.{:06}.log", base_, tm.tm_year + 1900,
                                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
        if (!fs::exists(target, ec)) break;
        stamp += std::chrono::microseconds(1);
    }
    fd_.reset();
    fs::rename(path(), target, ec);
    const std::string p = path().string();
    fd_.reset(::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    size_ = 0;
    if (fd_) {
        struct stat info {};
        // Zero for a new file; if the rename failed, the old file was opened again and its real
        // size counts.
        if (::fstat(fd_.get(), &info) == 0) size_ = static_cast<std::uint64_t>(info.st_size);
    }

    std::vector<fs::path> rotated;
    // The underscore keeps the live "nuvra.log" out of the list of files to delete.
    const std::string prefix = base_ + "_";
    for (const auto& entry : fs::directory_iterator(dir_, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".log")) rotated.push_back(entry.path());
    }
    // The stamps are zero-padded from year down to microsecond, so name order is time order and
    // the oldest comes first.
    std::sort(rotated.begin(), rotated.end());
    while (rotated.size() > keep_) {
        fs::remove(rotated.front(), ec);
        // Dropped from the list even when the removal failed, so the loop ends.
        rotated.erase(rotated.begin());
    }
}

void RotatingLogFile::append(std::string_view line) {
    // With 4,999,990 bytes written, a 20-byte line rotates first. An empty file is not rotated, so
    // a line longer than the limit still gets written whole.
    if (size_ > 0 && size_ + line.size() > max_bytes_) rotate();
    // No descriptor is left when the reopening in rotate() failed; the line is then dropped.
    if (!fd_) return;
    if (qel::base::write_all(fd_.get(), line)) size_ += line.size();
}

// Owns `file` but only borrows `console`, which must outlive the log and is not closed here.
DesktopLog::DesktopLog(std::unique_ptr<RotatingLogFile> file, std::FILE* console)
    : file_(std::move(file)), console_(console) {}

bool DesktopLog::enabled(LogLevel level, std::string_view) const {
    return level == LogLevel::Error || level == LogLevel::Warn || level == LogLevel::Info;
}

void DesktopLog::write(const LogRecord& record) {
    if (!enabled(record.level, record.target)) return;
    // Being set is enough, even to an empty value.
    const bool color = !std::getenv("NO_COLOR");
    // Formatting happens before the lock, which is then held only for the output.
    const std::string console_line =
        colored_.format(LocalTime::now(), record.level, record.target, record.message, color) + "\n";
    const std::string file_line = format_log_line_plain(LocalTime::now(), record.level, record.target, record.message) + "\n";
    // Keeps lines of different threads from mixing and guards the file's size and rotation.
    std::lock_guard lock(write_mutex_);
    if (console_) {
        std::fwrite(console_line.data(), 1, console_line.size(), console_);
        std::fflush(console_);
    }
    if (file_) file_->append(file_line);
}

std::filesystem::path application_directory() {
    std::filesystem::path base;
    // A relative XDG_DATA_HOME is ignored, as if it were unset. With no home directory known, the
    // path starts at the current directory.
    if (auto xdg = qel::platform::env_text("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
        base = *xdg;
    else
        base = qel::platform::home_dir().value_or(std::filesystem::path(".")) / ".local" / "share";
    return base / application_identifier;
}

std::filesystem::path log_directory() { return application_directory() / "logs"; }

namespace {
std::mutex install_mutex;
bool installed = false;
}  // namespace

Status install_log_plugin(std::optional<std::filesystem::path> dir, std::FILE* console) {
    std::lock_guard lock(install_mutex);
    // Also refuses when other code has set a sink. A failure further down leaves `installed`
    // false, so the call can be repeated.
    if (installed || log_sink()) return make_error("attempted to set a logger after the logging system was already initialized");
    const std::filesystem::path where = dir ? *dir : log_directory();
    std::error_code ec;
    std::filesystem::create_directories(where, ec);
    if (ec) return make_error(fmt::format("Failed to create log directory {}: {}", where.string(), ec.message()));
    ::chmod(where.c_str(), 0700);
    // Only the default place has the application directory as its parent; the parent of a
    // directory passed in belongs to the caller and keeps its mode.
    if (!dir) ::chmod(where.parent_path().c_str(), 0700);
    auto file = RotatingLogFile::open(where, "nuvra");
    if (!file) return make_error(file.error());
    set_log_sink(std::make_shared<DesktopLog>(std::move(*file), console));
    installed = true;
    return {};
}

}  // namespace nuvra::app
