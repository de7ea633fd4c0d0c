/*
 * Checks deletion of cached mail for one folder, for a whole account and for leftover caches of
 * accounts no longer configured. Tests fill a cache through the storage fixture, purge it, and
 * compare the reported counts with the rows and files that remain. A purge needs the sync lock to
 * be free, and it must leave alone what it does not recognise as part of a cache. Leftover caches
 * are taken from the storage overview and passed on for removal.
 */
#include "mail/cache/purge.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "commands/stats_json.hpp"
#include "mail/cache/sync_lock.hpp"
#include "storage_fixture.hpp"

using namespace qel::cache;
using qel::commands::to_json;
using qel::test::StorageCacheTest;
namespace fs = std::filesystem;

namespace {

class PurgeTest : public StorageCacheTest {};

TEST_F(PurgeTest, AccountWithoutCacheDirectorySucceedsWithZerosAndCreatesNothing) {
    auto purged = purge_account_cache("other", "other@x", std::string("INBOX"));
    ASSERT_TRUE(purged.ok());
    EXPECT_EQ(purged->folder, "INBOX");
    EXPECT_EQ(purged->deleted_headers, 0u);
    EXPECT_TRUE(purged->success);
    // Purging takes part in the sync lock, whose file lives in the account directory, so the test
    // for a missing directory has to come before anything that would create it.
    EXPECT_FALSE(fs::exists(qel::cache::account_cache_dir("other@x")));
}

TEST_F(PurgeTest, RefusesWhileASyncHoldsTheLockAndDeletesNothing) {
    add_email("INBOX", 1, 1, true, true);
    auto body = write_body("INBOX", 1, 10);
    auto held = acquire_sync_lock(kKey);
    ASSERT_TRUE(held.ok() && held->has_value());
    // An empty optional asks for the whole account and a name for one folder; both forms must
    // respect the lock.
    for (const auto& folder : {std::optional<std::string>(), std::optional<std::string>("INBOX")}) {
        auto purged = purge_account_cache("work", kKey, folder);
        ASSERT_FALSE(purged.ok());
        EXPECT_EQ(purged.error(), kPurgeBusyText);
    }
    EXPECT_TRUE(fs::exists(body));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM emails"), 1);
}

TEST_F(PurgeTest, WholeAccountCountsFirstThenRemovesEverythingOfTheCache) {
    add_email("INBOX", 1, 1, true, true);
    add_email("INBOX", 2, 1, true, false);
    add_email("Sent", 3, 1, true, true);
    write_body("INBOX", 1, 10);
    write_body("Sent", 3, 10);
    // Measured while the files still exist. The later check asks for at least this much, so bytes
    // added during the purge do not fail it.
    const auto before = dir_size(account_dir()).bytes;

    auto purged = purge_account_cache("work", kKey, std::nullopt);
    ASSERT_TRUE(purged.ok()) << purged.error();
    EXPECT_EQ(purged->folder, std::nullopt);
    // The rows vanish together with the database file, so these numbers can only be right if they
    // were counted before the deletion.
    EXPECT_EQ(purged->deleted_headers, 3u);
    EXPECT_EQ(purged->deleted_bodies, 2u);
    EXPECT_GE(purged->reclaimed_bytes, before);
    EXPECT_TRUE(purged->database_deleted);
    EXPECT_FALSE(fs::exists(account_dir()));
    EXPECT_EQ(to_json(*purged)["folder"], nullptr);
}

TEST_F(PurgeTest, WholeAccountKeepsTheDirectoryWhenSomethingElseIsInIt) {
    write_body("INBOX", 1, 10);
    write_file("notes.txt", 3);
    // Without a database there are no headers to count, but the parts that belong to the cache
    // still go. The directory itself stays because notes.txt is not one of them.
    fs::remove(account_dir() / "cache.db");
    auto purged = purge_account_cache("work", kKey, std::nullopt);
    ASSERT_TRUE(purged.ok());
    EXPECT_EQ(purged->deleted_headers, 0u);
    EXPECT_FALSE(purged->database_deleted);
    EXPECT_FALSE(fs::exists(account_dir() / "messages"));
    EXPECT_FALSE(fs::exists(account_dir() / "sync.lock"));
    EXPECT_TRUE(fs::exists(account_dir() / "notes.txt"));
}

TEST_F(PurgeTest, FolderPurgeResolvesTheStoredNameAndLeavesOtherFolders) {
    add_folder("INBOX", 5, 1);
    add_email("INBOX", 1, 1, true, true);
    add_email("INBOX", 2, 1, true, false);
    add_email("Sent", 3, 1, true, true);
    write_body("INBOX", 1, 10);
    auto sent_body = write_body("Sent", 3, 10);

    // The request differs in case from the stored name. The result carries the stored spelling,
    // and the rows and the body directory are found by it.
    auto purged = purge_account_cache("work", kKey, std::string("inbox"));
    ASSERT_TRUE(purged.ok()) << purged.error();
    EXPECT_EQ(purged->folder, "INBOX");
    EXPECT_EQ(purged->deleted_headers, 2u);
    EXPECT_EQ(purged->deleted_bodies, 1u);
    // Only the body file counts here: the database is shared with Sent and stays, so removed rows
    // add no reclaimed bytes.
    EXPECT_EQ(purged->reclaimed_bytes, 10u);
    EXPECT_FALSE(purged->database_deleted);
    EXPECT_FALSE(fs::exists(qel::cache::folder_body_dir(kKey, "INBOX")));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM emails WHERE folder_name = 'INBOX'"), 0);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM folders WHERE folder_name = 'INBOX'"), 0);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM emails"), 1);
    EXPECT_TRUE(fs::exists(sent_body));
}

TEST_F(PurgeTest, UnknownFolderOrMissingDatabaseSucceedsWithTheRequest) {
    auto unknown = purge_account_cache("work", kKey, std::string("Nowhere"));
    ASSERT_TRUE(unknown.ok());
    EXPECT_EQ(unknown->folder, "Nowhere");
    EXPECT_EQ(unknown->deleted_headers, 0u);

    write_body("INBOX", 1, 10);
    fs::remove(account_dir() / "cache.db");
    // A missing database is no error for a folder purge, but nothing is reclaimed although a
    // 10-byte body lies in the INBOX directory.
    auto without_db = purge_account_cache("work", kKey, std::string("INBOX"));
    ASSERT_TRUE(without_db.ok());
    EXPECT_EQ(without_db->folder, "INBOX");
    EXPECT_EQ(without_db->reclaimed_bytes, 0u);
}

TEST_F(PurgeTest, DirectoryThatIsNoCacheOrALinkIsLeftAlone) {
    // A name that merely begins with "messages" does not mark a directory as a cache. It gets no
    // lock file either.
    fs::create_directories(qel::cache::account_cache_dir("stranger@x") / "messages-of-mine");
    auto purged = purge_account_cache("s", "stranger@x", std::nullopt);
    ASSERT_TRUE(purged.ok());
    EXPECT_TRUE(fs::exists(qel::cache::account_cache_dir("stranger@x") / "messages-of-mine"));
    EXPECT_FALSE(fs::exists(qel::cache::account_cache_dir("stranger@x") / "sync.lock"));

    auto outside = temp_.path() / "outside";
    fs::create_directories(outside / "messages");
    write_text(outside / "cache.db", "x");
    // The target has everything a real cache has, so only the link itself can stop the purge. The
    // call still succeeds.
    fs::create_directory_symlink(outside, qel::cache::account_cache_dir("linked@x"));
    ASSERT_TRUE(purge_account_cache("l", "linked@x", std::nullopt).ok());
    EXPECT_TRUE(fs::exists(outside / "cache.db"));
    EXPECT_TRUE(fs::exists(outside / "messages"));
}

TEST_F(PurgeTest, RemovesOnlyOrphanedCachesDirectlyUnderTheRoot) {
    EXPECT_EQ(remove_orphaned_cache_dirs({}), 0u);
    // Paths are relative to the account directory, so ".." places this cache beside it, directly
    // under the cache root.
    write_file("../old_user/cache.db", 10);
    write_file("../old_user/messages/INBOX/1.eml", 10);
    auto orphans = storage_overview({kKey});
    ASSERT_EQ(orphans.size(), 1u);

    // Copies a genuine overview entry and changes only its path. Being marked as orphaned is not
    // enough: the directory must also lie under the cache root, even when it looks like a cache.
    auto outside = orphans;
    outside[0].cache_dir = temp_.path() / "elsewhere";
    fs::create_directories(outside[0].cache_dir / "messages");
    EXPECT_EQ(remove_orphaned_cache_dirs(outside), 0u);
    EXPECT_TRUE(fs::exists(outside[0].cache_dir));

    EXPECT_EQ(remove_orphaned_cache_dirs(orphans), 1u);
    EXPECT_FALSE(fs::exists(cache_root() / "old_user"));
    EXPECT_EQ(remove_orphaned_cache_dirs(orphans), 0u);  // vanished: not counted
    EXPECT_TRUE(fs::exists(account_dir()));
}

}  // namespace
