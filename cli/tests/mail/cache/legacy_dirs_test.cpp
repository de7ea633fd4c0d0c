#include "mail/cache/legacy_dirs.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "mail/cache/paths.hpp"
#include "test_support.hpp"

namespace qel::cache {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

config::EmailConfig account(const std::string& user, const std::string& host) {
    config::EmailConfig a;
    a.username = user;
    a.imap_host = host;
    return a;
}

void make_cache(const fs::path& dir) {
    fs::create_directories(dir / "messages" / "INBOX");
    std::ofstream(dir / "cache.db") << "db";
    std::ofstream(dir / "sync.lock");
}

TEST(AccountCacheKey, AddressAndServer) {
    EXPECT_EQ(config::account_cache_key(account(" alice ", "IMAP.Example.org.")), "alice@imap.example.org");
    EXPECT_EQ(config::account_cache_key(account("alice@example.org", "imap.example.org")),
              "alice@example.org@imap.example.org");
    EXPECT_EQ(config::account_cache_key(account("alice", "")), "alice");
    EXPECT_NE(cache_key_dir_name(config::account_cache_key(account("alice", "a.example"))),
              cache_key_dir_name(config::account_cache_key(account("alice", "b.example"))));
    // A host that is no file name still gives one safe component.
    EXPECT_TRUE(is_safe_path_component(cache_key_dir_name(config::account_cache_key(account("..", "../..")))));
}

// The earlier directory moves when exactly one account claims it and its new place is free; it
// stays when two accounts could claim it, when the new one exists, when it is a link or not a
// cache, and while a sync holds its lock.
TEST(LegacyAccountCaches, MoveOnlyWhenOneAccountClaimsThem) {
    TempDir root;
    ScopedEnv env("QEL_CACHE_DIR", root.path().string());
    std::map<std::string, config::EmailConfig> accounts{
        {"one", account("solo", "imap.a.example")},       {"two", account("shared", "imap.a.example")},
        {"three", account("shared", "imap.b.example")},   {"four", account("taken", "imap.a.example")},
        {"five", account("linked", "imap.a.example")},    {"six", account("plain", "imap.a.example")},
        {"seven", account("busy", "imap.a.example")},     {"same", account("solo", "IMAP.A.example")},
    };
    for (const char* name : {"solo", "shared", "taken", "busy"}) make_cache(root / name);
    make_cache(root / "taken@imap.a.example");
    make_cache(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", root / "linked");
    fs::create_directory(root / "plain");  // a directory of the user's own, not a cache
    std::ofstream(root / "plain" / "notes.txt") << "mine";
    int held = ::open((root / "busy" / "sync.lock").c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The lock is per open file: a second open in this process is refused like another process.

    auto moved = adopt_legacy_account_caches(accounts);
    ::close(held);

    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0], root / "solo@imap.a.example");
    EXPECT_TRUE(fs::exists(root / "solo@imap.a.example" / "cache.db"));
    EXPECT_FALSE(fs::exists(root / "solo"));
    EXPECT_TRUE(fs::exists(root / "shared" / "cache.db"));
    EXPECT_FALSE(fs::exists(root / "shared@imap.a.example"));
    EXPECT_FALSE(fs::exists(root / "shared@imap.b.example"));
    EXPECT_TRUE(fs::exists(root / "taken"));
    EXPECT_TRUE(fs::is_symlink(root / "linked"));
    EXPECT_FALSE(fs::exists(root / "linked@imap.a.example"));
    EXPECT_TRUE(fs::exists(root / "plain" / "notes.txt"));
    EXPECT_FALSE(fs::exists(root / "plain@imap.a.example"));
    EXPECT_TRUE(fs::exists(root / "busy"));

    // Once the lock is free, the next run moves it; a second run finds nothing to do.
    EXPECT_EQ(adopt_legacy_account_caches(accounts).size(), 1u);
    EXPECT_TRUE(fs::exists(root / "busy@imap.a.example" / "cache.db"));
    EXPECT_TRUE(adopt_legacy_account_caches(accounts).empty());
}

}  // namespace
}  // namespace qel::cache
