#include "mail/cache/body_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "cache_fixture.hpp"

using namespace qel::cache;
using qel::test::CacheTest;

TEST_F(CacheTest, BodyWriteReadReplaceAndDelete) {
    ASSERT_TRUE(write_cached_body(kKey, "INBOX", 42, "first").ok());
    auto path = account_cache_dir(kKey) / "messages" / "INBOX" / "42.eml";
    EXPECT_EQ(cached_body_path(kKey, "INBOX", 42), path);
    ASSERT_TRUE(write_cached_body(kKey, "INBOX", 42, "second").ok());
    EXPECT_EQ(read_cached_body(kKey, "INBOX", 42), "second");
    // Only the final file is left, private, in private directories.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"42.eml"});
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (auto dir = path.parent_path(); dir != temp_.path(); dir = dir.parent_path()) {
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }

    delete_cached_body(kKey, "INBOX", 42);
    EXPECT_FALSE(std::filesystem::exists(path));
    delete_cached_body(kKey, "INBOX", 42);  // nothing there: nothing happens
    EXPECT_FALSE(read_cached_body(kKey, "INBOX", 42).has_value());
}

TEST_F(CacheTest, OddBodyEntriesCountAsMissing) {
    auto log = capture_debug_log();
    std::filesystem::create_directories(cached_body_path(kKey, "INBOX", 1));  // a directory
    write_text(cached_body_path(kKey, "INBOX", 2), "");                      // left by a crash
    std::filesystem::create_symlink("/etc/hostname", cached_body_path(kKey, "INBOX", 3));
    ASSERT_TRUE(write_cached_body(kKey, "INBOX", 5, "body").ok());
    for (uint32_t uid : {1u, 2u, 3u, 4u}) {
        EXPECT_FALSE(read_cached_body(kKey, "INBOX", uid).has_value()) << uid;
        EXPECT_FALSE(body_file_present(cached_body_path(kKey, "INBOX", uid))) << uid;
    }
    // A listing of the directory sees names and types; the sizes are looked at for the UIDs asked.
    const auto dir = cached_body_path(kKey, "INBOX", 5).parent_path();
    EXPECT_EQ(listed_body_files(dir), (std::vector<uint32_t>{2, 5}));
    EXPECT_EQ(present_body_files(kKey, "INBOX", {5, 1, 2, 3, 4}), std::vector<uint32_t>{5});
    std::vector<uint32_t> many;  // past one thread's share
    for (uint32_t uid = 10; uid < 5010; ++uid) {
        if (uid % 7 != 0) write_text(cached_body_path(kKey, "INBOX", uid), uid % 5 == 0 ? "" : "b");
        many.push_back(uid);
    }
    std::vector<uint32_t> expected;
    for (uint32_t uid : many)
        if (uid % 7 != 0 && uid % 5 != 0) expected.push_back(uid);
    EXPECT_EQ(present_body_files(kKey, "INBOX", many), expected);
    EXPECT_NE(read_text(log).find("MISS: UID 1 for account '" + std::string(kKey) + "', folder 'INBOX' not found in cache"),
              std::string::npos);
}

TEST_F(CacheTest, HostileFolderNamesStayUnderMessages) {
    const std::string names[] = {".", "..", "../../escape", "/abs", std::string(1000, 'n'), "A/B", "A:B",
                                 std::string("nul\0x", 5)};
    auto messages = account_cache_dir(kKey) / "messages";
    for (uint32_t i = 0; i < std::size(names); ++i) {
        ASSERT_TRUE(write_cached_body(kKey, names[i], 1, "body " + std::to_string(i)).ok()) << i;
        auto dir = folder_body_dir(kKey, names[i]);
        EXPECT_EQ(dir.parent_path(), messages);
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / "1.eml")) << i;
    }
    // Each folder kept its own body: no two names share a directory.
    for (uint32_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(read_cached_body(kKey, names[i], 1), "body " + std::to_string(i)) << i;
    // Nothing was written outside the messages directory.
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path()))
        EXPECT_EQ(entry.path().filename(), "cache");
    for (const auto& entry : std::filesystem::directory_iterator(account_cache_dir(kKey)))
        EXPECT_EQ(entry.path().filename(), "messages");
}

TEST_F(CacheTest, BodyWriteFailureReportsTheStep) {
    // A plain file where the messages directory should be.
    write_text(account_cache_dir(kKey) / "messages", "x");
    auto written = write_cached_body(kKey, "INBOX", 1, "body");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().rfind("Failed to create message cache directory ", 0), 0u) << written.error();
    // A directory where the final file should be: the rename fails and the old entry stays.
    std::filesystem::remove(account_cache_dir(kKey) / "messages");
    std::filesystem::create_directories(cached_body_path(kKey, "INBOX", 5) / "x");
    auto renamed = write_cached_body(kKey, "INBOX", 5, "body");
    ASSERT_FALSE(renamed.ok());
    EXPECT_EQ(renamed.error().rfind("Failed to atomically rename message cache file to ", 0), 0u) << renamed.error();
}

// Many bodies of one folder: the directory chain is made by the first write only, and made again
// when it has gone meanwhile.
TEST_F(CacheTest, BodyDirectoryIsMadeOnceAndAgainWhenRemoved) {
    BodyDirectory bodies(kKey, "INBOX");
    ASSERT_TRUE(bodies.write(1, "one").ok());
    auto dir = account_cache_dir(kKey) / "messages" / "INBOX";
    std::filesystem::rename(dir, temp_.path() / "moved");
    ASSERT_TRUE(bodies.write(2, "two").ok());  // made again after ENOENT
    EXPECT_EQ(read_cached_body(kKey, "INBOX", 2), "two");
    ASSERT_TRUE(bodies.write(3, "three").ok());
    EXPECT_EQ(read_cached_body(kKey, "INBOX", 3), "three");
}

// The stamp a sync's change mark carries: the body directory as the sync left it, when every
// change made to it while the watch ran was this process's own (bodies written, replaced or
// removed through the cache); any other change leaves a stamp that vouches for nothing.
TEST_F(CacheTest, ABodyDirectoryWatchVouchesOnlyForItsOwnChanges) {
    const auto dir = account_cache_dir(kKey) / "messages" / "INBOX";
    // The directory's time moves by the clock's tick: a change by another waits for the next one.
    auto by_another = [&](const std::function<void()>& change) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        change();
    };
    struct Case {
        const char* name;
        bool existing;  // the directory and a body in it are there before the watch begins
        std::function<void()> during;
        bool vouches;
    };
    const Case cases[] = {
        {"nothing changed", true, [] {}, true},
        {"a first body makes the directory", false, [] { ASSERT_TRUE(write_cached_body(kKey, "INBOX", 1, "a").ok()); }, true},
        {"own writes, a replace and a removal", true,
         [] {
             BodyDirectory bodies(kKey, "INBOX");
             ASSERT_TRUE(bodies.write(2, "b").ok());
             ASSERT_TRUE(bodies.write(1, "again").ok());
             delete_cached_body(kKey, "INBOX", 2);
         },
         true},
        {"a body removed by another", true, [&] { by_another([&] { std::filesystem::remove(dir / "1.eml"); }); }, false},
        {"a file added by another, then own writes", true,
         [&] {
             by_another([&] { write_text(dir / "9.eml", "x"); });
             ASSERT_TRUE(write_cached_body(kKey, "INBOX", 3, "c").ok());
         },
         false},
        {"own write, then a removal by another", true,
         [&] {
             ASSERT_TRUE(write_cached_body(kKey, "INBOX", 3, "c").ok());
             by_another([&] { std::filesystem::remove(dir / "1.eml"); });
         },
         false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir);
        if (c.existing) {
            ASSERT_TRUE(write_cached_body(kKey, "INBOX", 1, "a").ok());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        BodyDirWatch watch(kKey, "INBOX");
        c.during();
        const int64_t stamp = watch.stamp();
        if (c.vouches) {
            EXPECT_NE(stamp, 0) << c.name;
            EXPECT_EQ(stamp, body_dir_stamp(kKey, "INBOX")) << c.name;
        } else {
            EXPECT_EQ(stamp, 0) << c.name;
        }
    }
}
