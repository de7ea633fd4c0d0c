/*
 * Checks how the qel folders and files are derived from environment variables, and how paths are
 * joined, shown and made absolute. The tests of environment lookup start from clean_env() and then
 * change single variables between queries, so the functions under test must read the environment
 * at each call and not keep an earlier answer.
 */
#include "platform/dirs.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.hpp"

using qel::test::ScopedEnv;
namespace u = qel::platform;

namespace {

// Removes the variables that could override the defaults, so that the machine's own settings
// cannot decide a result and HOME is the one remaining input.
ScopedEnv clean_env() {
    ScopedEnv env;
    for (const char* name : {"QEL_CONFIG", "QEL_CONFIG_DIR", "QEL_DATA_DIR", "QEL_CACHE_DIR", "APPDATA",
                             "LOCALAPPDATA", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        env.set(name, std::nullopt);
    }
    env.set("HOME", "/home/u");
    return env;
}

}  // namespace

TEST(Dirs, DefaultsFollowXdgUnderHome) {
    auto env = clean_env();
    EXPECT_EQ(u::config_dir()->string(), "/home/u/.config/qel");
    EXPECT_EQ(u::config_file_path()->string(), "/home/u/.config/qel/config.toml");
    EXPECT_EQ(u::tokens_file_path()->string(), "/home/u/.config/qel/tokens.toml");
    EXPECT_EQ(u::version_check_file_path()->string(), "/home/u/.config/qel/version_check.json");
    EXPECT_EQ(u::feedback_draft_path()->string(), "/home/u/.config/qel/feedback_draft.txt");
    EXPECT_EQ(u::data_dir()->string(), "/home/u/.local/share/qel");
    EXPECT_EQ(u::cache_dir()->string(), "/home/u/.cache/qel");
    env.set("XDG_CONFIG_HOME", "/x/conf").set("XDG_CACHE_HOME", "relative");
    EXPECT_EQ(u::config_dir()->string(), "/x/conf/qel");
    EXPECT_EQ(u::cache_dir()->string(), "/home/u/.cache/qel");  // relative XDG values are ignored
}

TEST(Dirs, EnvironmentOrder) {
    auto env = clean_env();
    env.set("APPDATA", "/r").set("LOCALAPPDATA", "/l");
    EXPECT_EQ(u::config_dir()->string(), "/r/qel");
    EXPECT_EQ(u::data_dir()->string(), "/l/qel");
    EXPECT_EQ(u::cache_dir()->string(), "/l/qel/cache");
    // Data falls back to APPDATA, but the cache does not: it goes straight to the folder under
    // HOME.
    env.set("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(u::data_dir()->string(), "/r/qel");
    EXPECT_EQ(u::cache_dir()->string(), "/home/u/.cache/qel");
    // The QEL_ folder variables are taken as they are: spaces stay, no "qel" is appended, and an
    // empty value still counts as set. QEL_CONFIG moves the config file alone, so the tokens file
    // stays in the config folder.
    env.set("QEL_CONFIG_DIR", " /c ").set("QEL_CONFIG", "/nowhere/x.toml").set("QEL_CACHE_DIR", "");
    EXPECT_EQ(u::config_dir()->string(), " /c ");
    EXPECT_EQ(u::config_file_path()->string(), "/nowhere/x.toml");
    EXPECT_EQ(u::tokens_file_path()->string(), " /c /tokens.toml");
    EXPECT_EQ(u::cache_dir()->string(), "");
}

TEST(Dirs, NonUtf8ValueCountsAsUnset) {
    auto env = clean_env();
    // The byte FF cannot occur in UTF-8.
    env.set("QEL_CONFIG_DIR", std::string("/bad\xff"));
    EXPECT_EQ(u::config_dir()->string(), "/home/u/.config/qel");
}

TEST(Dirs, JoinPath) {
    EXPECT_EQ(u::join_path("", "a").string(), "a");
    EXPECT_EQ(u::join_path("/x/", "a").string(), "/x/a");
    EXPECT_EQ(u::join_path("/x", "a").string(), "/x/a");
}

TEST(Dirs, ShownAndAbsolutePaths) {
    qel::test::TempDir dir;
    qel::test::ScopedEnv env("HOME", dir.path().string());
    EXPECT_EQ(u::display_path(dir.path() / "a" / "b.txt"), "~/a/b.txt");
    EXPECT_EQ(u::display_path("/elsewhere/x"), "/elsewhere/x");
    std::ofstream(dir / "f.txt") << "x";
    // Only an existing file can be resolved to its canonical form; missing paths come back
    // unresolved.
    EXPECT_EQ(u::absolute_path_string("~/f.txt"), std::filesystem::canonical(dir / "f.txt").string());
    EXPECT_EQ(u::absolute_path_string("/no/such/file"), "/no/such/file");
    EXPECT_EQ(u::absolute_path_string("no-such-relative"), (std::filesystem::current_path() / "no-such-relative").string());
}
