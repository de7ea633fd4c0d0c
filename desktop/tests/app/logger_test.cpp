/*
 * Checks log output from the formatting of one line up to the installed process-wide sink. The
 * format tests pass fixed times and compare whole strings, for the plain form written to the file
 * and for the console form, whose formatter remembers the day of the last line. The file test
 * drives rotation by size, and the sink test sends records through DesktopLog to a file and a
 * console at once. The last test installs the global sink, which must be empty before and is
 * cleared again at the end.
 */
#include "app/logger.hpp"

#include <cstdlib>
#include <fstream>

#include <gmock/gmock.h>

#include "test_support.hpp"

namespace nuvra::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Year, month, minute and second are fixed, so expected texts share 2026-12 and 05:09, and a test
// varies just the day, hour, fraction and offset.
LocalTime at(int day, int hour, std::uint32_t nanos = 0, int offset = 0) {
    LocalTime t;
    t.year = 2026;
    t.month = 12;
    t.day = day;
    t.hour = hour;
    t.minute = 5;
    t.second = 9;
    t.nanos = nanos;
    t.utc_offset_s = offset;
    return t;
}

const std::string dim = "\x1b[2m", reset = "\x1b[0m";

TEST(LogFormat, PlainLineCarriesFullTimestampLevelAndTarget) {
    EXPECT_EQ(format_log_line_plain(at(13, 20, 0, 3600), LogLevel::Info, "qel", "qel list (12ms) [SYNC]"),
              "[2026-12-13T20:05:09+01:00][INFO ][qel] qel list (12ms) [SYNC]");
    // The fraction is printed in groups of three digits, as many as it needs: none for 0, .120
    // here, .123456 and .000000001 below. The offset is in seconds: -19800 is five and a half
    // hours west, hence -05:30. Level names are padded to five characters.
    EXPECT_EQ(format_log_line_plain(at(13, 1, 120'000'000, -19800), LogLevel::Warn, "system", "w"),
              "[2026-12-13T01:05:09.120-05:30][WARN ][system] w");
    EXPECT_EQ(format_log_line_plain(at(13, 1, 123'456'000), LogLevel::Error, "ui", "[state] x"),
              "[2026-12-13T01:05:09.123456+00:00][ERROR][ui] [state] x");
    EXPECT_EQ(format_log_line_plain(at(13, 1, 1), LogLevel::Debug, "t", ""), "[2026-12-13T01:05:09.000000001+00:00][DEBUG][t] ");
}

TEST(LogFormat, ColouredLines) {
    // One formatter serves the whole test because the day banner depends on the line before: the
    // first line and the one on the 14th get it, those between do not.
    ColoredFormatter f;
    // The rule character takes several bytes in UTF-8, so the string is built by appending it 50
    // times; the string constructor repeats only a single char.
    const std::string rule = [] {
        std::string r;
        for (int k = 0; k < 50; ++k) r += "─";
        return r;
    }();
    // The trailing duration and [SYNC] are taken off the message and set apart, the first dimmed,
    // the second as a lower-case tag. The category is padded to seven columns.
    const std::string sync = f.format(at(13, 9), LogLevel::Info, "qel", "qel -a work list -n 5 (87ms) [SYNC]", true);
    EXPECT_EQ(sync, "\n  " + dim + "\x1b[90m── 2026-12-13 " + rule + reset + "\n" + dim + "09:05:09  " + reset +
                        "\x1b[92mqel    " + reset + reset + "  \x1b[92m•  " + reset + "qel -a work list -n 5 " + dim +
                        "(87ms)" + reset + "  \x1b[94m[sync]" + reset);
    // same day: no banner
    EXPECT_EQ(f.format(at(13, 9), LogLevel::Info, "qel", "qel sync (3ms) [ASYNC]", true),
              dim + "09:05:09  " + reset + "\x1b[93mqel    " + reset + reset + "  \x1b[93m▹  " + reset + "qel sync " + dim +
                  "(3ms)" + reset + "  \x1b[33m[async]" + reset);
    // For the target ui a leading [state] becomes the category and leaves the message, whose first
    // word is dimmed.
    EXPECT_EQ(f.format(at(13, 9), LogLevel::Info, "ui", "[state] SortOrder changed to date", true),
              dim + "09:05:09  " + reset + "\x1b[95mstate  " + reset + reset + "  \x1b[95m›  " + reset + dim +
                  "SortOrder" + reset + " changed to date");
    // A warning changes the colour and the symbol, while the category still comes from the
    // brackets. The source position from " at " on is dimmed.
    EXPECT_EQ(f.format(at(13, 9), LogLevel::Warn, "ui", "[render] failed at /src/x.ts:1", true),
              dim + "09:05:09  " + reset + "\x1b[93mrender " + reset + reset + "  \x1b[93m⚠  " + reset + "failed" + dim +
                  " at /src/x.ts:1" + reset);
    // no closing bracket: the whole message under the category ui
    EXPECT_EQ(f.format(at(13, 9), LogLevel::Info, "ui", "[oops", false), "09:05:09  ui       [oops");
    // Without colour the symbol goes too, leaving time, padded category and message.
    EXPECT_EQ(f.format(at(13, 9), LogLevel::Info, "system", "App update check", false), "09:05:09  system   App update check");
    // a new day: a banner again, without escapes when colour is off
    const std::string plain = f.format(at(14, 0), LogLevel::Error, "qel", "FAILED: qel sync (9ms) [ASYNC]", false);
    // With colour off the duration and [ASYNC] stay in the message as they came.
    EXPECT_EQ(plain, "\n  ── 2026-12-14 " + rule + "\n00:05:09  qel      FAILED: qel sync (9ms) [ASYNC]");
    EXPECT_THAT(plain, Not(HasSubstr("\x1b")));
}

// The underscore in the prefix leaves out nuvra.log, the file still being written.
std::size_t count_rotated(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        const auto name = e.path().filename().string();
        if (name.starts_with("nuvra_") && name.ends_with(".log")) ++n;
    }
    return n;
}

TEST(LogFile, RotatesBeforeALineWouldPassTheLimitAndKeepsThree) {
    test::TempDir dir;
    { std::ofstream(dir.path() / "nuvra.log") << std::string(4'999'990, 'x'); }
    for (const char* old : {"nuvra_2020-01-01_00-00-00.000000.log", "nuvra_2021-01-01_00-00-00.000000.log",
                            "nuvra_2022-01-01_00-00-00.000000.log"})
        std::ofstream(dir.path() / old) << "old";
    // Opening has to count what the file already holds: 4,999,990 bytes plus the 10 of the next
    // line make exactly 5,000,000.
    auto file = RotatingLogFile::open(dir.path(), "nuvra");
    ASSERT_TRUE(file) << file.error();
    (*file)->append("123456789\n");  // exactly at the limit: no rotation
    // The size is read while the log is still open, so append must hand its bytes to the system at
    // once and not hold them in a buffer.
    EXPECT_EQ(fs::file_size(dir.path() / "nuvra.log"), 5'000'000u);
    (*file)->append("x\n");
    // Two more bytes would pass the limit, so the full file is renamed first and the new one holds
    // this line alone.
    EXPECT_EQ(fs::file_size(dir.path() / "nuvra.log"), 2u);
    // Three old files and the one just rotated make four; the oldest, from 2020, is deleted to get
    // back to three.
    EXPECT_EQ(count_rotated(dir.path()), 3u);
    EXPECT_FALSE(fs::exists(dir.path() / "nuvra_2020-01-01_00-00-00.000000.log"));
    EXPECT_TRUE(fs::exists(dir.path() / "nuvra_2021-01-01_00-00-00.000000.log"));
}

TEST(DesktopLogSink, WritesInfoAndAboveToConsoleAndFile) {
    test::TempDir dir;
    auto file = RotatingLogFile::open(dir.path(), "nuvra");
    ASSERT_TRUE(file);
    const fs::path console_path = dir.path() / "console.txt";
    std::FILE* console = std::fopen(console_path.c_str(), "w");
    ASSERT_NE(console, nullptr);
    ::setenv("NO_COLOR", "", 1);
    {
        // The log takes over the file but not the console, which the test closes itself. The block
        // ends the log first, so it cannot write to a closed stream.
        DesktopLog log(std::move(*file), console);
        EXPECT_FALSE(log.enabled(LogLevel::Debug, "qel"));
        log.write({LogLevel::Info, "ui", "m", "[state] Sync started"});
        // Written without asking enabled first, so write itself has to drop the record.
        log.write({LogLevel::Debug, "qel", "m", "hidden"});
    }
    // Closing flushes the stream's buffer; the text read below might otherwise be incomplete.
    std::fclose(console);
    ::unsetenv("NO_COLOR");
    std::ifstream in(dir.path() / "nuvra.log");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    // The time comes from the real clock, so only the start of the year and the text after the
    // timestamp can be compared.
    EXPECT_THAT(content, ::testing::StartsWith("[20"));
    EXPECT_THAT(content, ::testing::EndsWith("][INFO ][ui] [state] Sync started\n"));
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1);
    std::ifstream cin(console_path);
    std::string shown((std::istreambuf_iterator<char>(cin)), {});
    // The console turns [state] into the category, while the file above keeps the message as it
    // was written.
    EXPECT_THAT(shown, HasSubstr("  state    Sync started\n"));
    EXPECT_THAT(shown, Not(HasSubstr("\x1b")));
    EXPECT_THAT(shown, Not(HasSubstr("hidden")));
}

}  // namespace
}  // namespace nuvra::app

namespace nuvra::app {
namespace {

TEST(InstallLog, CreatesPrivateFileOnceAndRefusesASecondLogger) {
    test::TempDir dir;
    const auto logs = dir.path() / "com.nuvra.desktop" / "logs";
    // The sink is shared by the whole process, and one left by another test would make the install
    // below fail.
    ASSERT_FALSE(log_sink());
    auto st = install_log_plugin(logs, nullptr);
    ASSERT_TRUE(st) << st.error();
    write_log(LogLevel::Info, "system", "m", "hello");
    write_log(LogLevel::Debug, "system", "m", "quiet");
    // The mask drops set-id and sticky bits, so exactly the owner's read and write rights are
    // compared.
    EXPECT_EQ(fs::status(logs / "nuvra.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(logs).permissions() & fs::perms::all, fs::perms::owner_all);
    std::ifstream in(logs / "nuvra.log");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_THAT(content, ::testing::EndsWith("][INFO ][system] hello\n"));
    // Refused because the first sink is still installed, even though the directory and arguments
    // are the same.
    EXPECT_FALSE(install_log_plugin(logs, nullptr));
    // Clears the global sink so that tests running later in this process start without one.
    set_log_sink(nullptr);
}

}  // namespace
}  // namespace nuvra::app
