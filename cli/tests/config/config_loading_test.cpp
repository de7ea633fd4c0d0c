/*
 * Checks where load_config looks for a configuration and how it reports finding none or an
 * unusable one. Each test starts with QEL_CONFIG unset, QEL_CONFIG_DIR set to one temp directory
 * and the working directory moved to another, then places files to see which one decides. A path
 * in QEL_CONFIG is final; without it the configuration directory is tried before the working
 * directory. Environment and working directory belong to the whole process, so these tests must
 * not run concurrently in one process.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <variant>

#include "config/config.hpp"
#include "test_support.hpp"

namespace c = qel::config;
namespace fs = std::filesystem;
using qel::test::ScopedEnv;
using qel::test::TempDir;

namespace {

// Holds just the keys the parser requires, so it loads wherever a test puts it.
constexpr const char* good_config =
    "default_account = \"w\"\n[accounts.w]\nimap_host = \"i\"\nimap_port = 1\nsmtp_host = \"s\"\nsmtp_port = 2\n"
    "username = \"u\"\n";

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A fresh environment: configuration directory and working directory inside a temp dir.
class ConfigLoading : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(root / "conf");
        fs::create_directory(root / "work");
        env.set("QEL_CONFIG", std::nullopt).set("QEL_CONFIG_DIR", (root / "conf").string());
        // Must be saved before the next line changes it, or TearDown would have nowhere to return
        // to.
        old_cwd = fs::current_path();
        fs::current_path(root / "work");
    }
    // Runs before the members are destroyed, so the process has left the temp directory by the
    // time root goes away.
    void TearDown() override { fs::current_path(old_cwd); }

    // The reference is good only as long as the result passed in. With a temporary, use it within
    // the same expression; otherwise keep the result in a variable.
    static const c::ConfigLoadError& error_of(const qel::Result<c::AppConfig, c::ConfigLoadError>& result) {
        return result.error();
    }

    // Members are destroyed in reverse order, so env goes before the directory its value points
    // into.
    TempDir root;
    ScopedEnv env;
    fs::path old_cwd;
};

}  // namespace

TEST_F(ConfigLoading, NothingFoundIsNotFound) {
    auto result = c::load_config();
    const auto& error = error_of(result);
    EXPECT_EQ(error.kind, c::ConfigLoadErrorKind::NotFound);
    EXPECT_EQ(error.message,
              "No configuration file found. Please create a 'config.toml' in the current directory, next to the "
              "executable, or in '~/.config/qel/config.toml'");
}

TEST_F(ConfigLoading, ExplicitPathMustExistAndNeverFallsBack) {
    // A loadable file in the next place to look, so any fallback would succeed and be noticed.
    write_file(root / "conf" / "config.toml", good_config);
    // Set but empty still counts as an explicit path, unlike unset, and the message ends with
    // nothing after the colon.
    env.set("QEL_CONFIG", "");
    auto empty = c::load_config();
    EXPECT_EQ(error_of(empty).kind, c::ConfigLoadErrorKind::Failed);
    EXPECT_EQ(error_of(empty).message, "Explicit configuration file not found: ");

    env.set("QEL_CONFIG", (root / "missing.toml").string());
    EXPECT_EQ(error_of(c::load_config()).message,
              "Explicit configuration file not found: " + (root / "missing.toml").string());

    write_file(root / "bad.toml", "not toml at all");
    env.set("QEL_CONFIG", (root / "bad.toml").string());
    auto bad = c::load_config();
    EXPECT_EQ(error_of(bad).kind, c::ConfigLoadErrorKind::Failed);
    // rfind with position 0 tests for a prefix; the rest of the text depends on the TOML library.
    EXPECT_EQ(error_of(bad).message.rfind("Failed to parse TOML in config file " + (root / "bad.toml").string() +
                                              ": TOML parse error at line 1",
                                          0),
              0u)
        << error_of(bad).message;

    env.set("QEL_CONFIG", (root / "conf" / "config.toml").string());
    auto good = c::load_config();
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good->config_path, root / "conf" / "config.toml");
}

TEST_F(ConfigLoading, ConfigDirectoryComesBeforeWorkingDirectory) {
    write_file(root / "work" / "config.toml", good_config);
    auto from_cwd = c::load_config();
    ASSERT_TRUE(from_cwd.ok());
    EXPECT_EQ(from_cwd->config_path, fs::path("config.toml"));  // kept relative

    // The valid file in the working directory is still there, so a skipped candidate would turn
    // this error into a success.
    write_file(root / "conf" / "config.toml", "default_account = 1\n[accounts]\n");
    auto broken = c::load_config();  // the first existing candidate decides, even when broken
    EXPECT_EQ(error_of(broken).kind, c::ConfigLoadErrorKind::Failed);
    EXPECT_NE(error_of(broken).message.find("invalid type: integer `1`, expected a string"), std::string::npos);
}

TEST_F(ConfigLoading, UnreadableCandidates) {
    // A directory counts as an existing candidate, so the search stops with a read error.
    fs::create_directory(root / "conf" / "config.toml");
    EXPECT_EQ(error_of(c::load_config()).message,
              "Failed to read config file " + (root / "conf" / "config.toml").string() + ": Is a directory");
    fs::remove(root / "conf" / "config.toml");

    // The byte 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte.
    write_file(root / "conf" / "config.toml", "default_account = \"\xc3\x28\"\n[accounts]\n");
    EXPECT_EQ(error_of(c::load_config()).message, "Failed to read config file " +
                                                      (root / "conf" / "config.toml").string() +
                                                      ": stream did not contain valid UTF-8");
    // The path must be free, since create_symlink fails on an existing name.
    fs::remove(root / "conf" / "config.toml");

    // A broken link counts as missing: the search goes on.
    fs::create_symlink(root / "nowhere", root / "conf" / "config.toml");
    write_file(root / "work" / "config.toml", good_config);
    EXPECT_TRUE(c::load_config().ok());
}
