/*
 * Checks when the debug log turns on and what it writes to its file. The log's state belongs to
 * the process, so a test sets the environment, calls init and then asks whether logging is
 * enabled, with a reset wherever an earlier init must not carry over. Scoped helpers hold the
 * environment values and the temporary directory.
 */
#include "platform/debug_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "test_support.hpp"

using qel::test::ScopedEnv;
using qel::test::TempDir;
namespace u = qel::platform;

namespace {

// Returns the whole file, or an empty string if it cannot be opened.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Resets the log on every way out of a test, including the early return of a failed ASSERT.
// Declared first in a test, it is destroyed last.
struct LogReset {
    ~LogReset() { u::reset_debug_log_for_tests(); }
};

}  // namespace

TEST(DebugLog, OffByDefaultAndQelDebugValues) {
    LogReset reset;
    struct Case {
        std::optional<std::string> value;
        bool on;
    } cases[] = {{"1", true}, {"TRUE", true}, {"tRuE", true}, {"0", false}, {" 1", false}, {"yes", false}, {std::nullopt, false}};
    // The values show that case is ignored but blanks are not trimmed: "tRuE" turns the log on, "
    // 1" does not.
    for (const auto& c : cases) {
        ScopedEnv env("QEL_DEBUG", c.value);
        env.set("QEL_LOG_FILE", std::nullopt);
        u::reset_debug_log_for_tests();
        u::init_debug_log(false, std::nullopt);
        EXPECT_EQ(u::debug_log_enabled(), c.on) << c.value.value_or("<unset>");
    }
}

TEST(DebugLog, FileGetsPlainLinesAndAppends) {
    LogReset reset;
    TempDir dir;
    auto path = dir / "debug.log";
    ScopedEnv env("QEL_DEBUG", std::nullopt);
    env.set("QEL_LOG_FILE", (dir / "ignored.log").string());
    u::init_debug_log(false, path.string());
    ASSERT_TRUE(u::debug_log_enabled());
    u::debug_log("init", "first");
    // The reset lets the second init open the same path again, which proves that existing lines
    // are kept.
    u::reset_debug_log_for_tests();
    u::init_debug_log(false, path.string());
    u::debug_log("cache:db", "two\nlines");
    EXPECT_EQ(read_file(path), "[DEBUG] [init] first\n[DEBUG] [cache:db] two\nlines\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "ignored.log"));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DebugLog, BlankPathOpensNothing) {
    LogReset reset;
    ScopedEnv env("QEL_DEBUG", std::nullopt);
    env.set("QEL_LOG_FILE", "   ");
    u::init_debug_log(false, std::nullopt);
    EXPECT_FALSE(u::debug_log_enabled());
    u::init_debug_log(false, std::string());
    EXPECT_FALSE(u::debug_log_enabled());
}

TEST(DebugLog, UnopenableFileReportsAndStaysOff) {
    LogReset reset;
    ScopedEnv env("QEL_DEBUG", std::nullopt);
    testing::internal::CaptureStderr();
    u::init_debug_log(false, std::string("/nonexistent-dir/x/debug.log"));
    std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the message is not compared.
    EXPECT_EQ(err.rfind("[DEBUG] Failed to open log file: ", 0), 0u) << err;
    EXPECT_FALSE(u::debug_log_enabled());
}
