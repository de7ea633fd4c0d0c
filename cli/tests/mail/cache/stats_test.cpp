/*
 * Checks the figures reported about cache storage: what each folder holds, how much space an
 * account takes, and which caches belong to no configured account. Small helpers for percentages,
 * body file names and folder matching are tested alone first. The fixture tests then write rows
 * and files of known sizes, so each total can be added up by hand. Counts of headers and bodies
 * come from the database and sizes from the disk, and files that no row accounts for are reported
 * as orphans. JSON output is checked on the same results.
 */
#include "mail/cache/stats.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>

#include "commands/stats_json.hpp"
#include "storage_fixture.hpp"

using namespace qel::cache;
using qel::commands::dump_pretty_json;
using qel::commands::to_json;
using qel::test::ScopedEnv;
using qel::test::StorageCacheTest;
namespace fs = std::filesystem;

namespace {

TEST(StoragePercentage, RoundsToTwoDecimalsWithoutClamping) {
    // A zero denominator gives 0 instead of a division error, and 12 of 10 stays 120, since a
    // cache can hold more messages than the last known server total.
    struct Case {
        uint64_t n, d;
        double expected;
    } cases[] = {{1, 3, 33.33}, {2, 3, 66.67}, {5, 7, 71.43}, {1, 8, 12.5}, {12, 10, 120.0}, {0, 0, 0.0}, {3, 0, 0.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(storage_percentage(c.n, c.d), c.expected) << c.n << "/" << c.d;
}

TEST(BodyFileName, ReadsUidsAndRecognisesOnlyEmlFiles) {
    // The ".eml" ending, in lower case, decides whether a name is recognised; the UID is a
    // separate answer and may be absent. A leading "+" or zeros are accepted. 4294967295 is the
    // largest 32-bit value, so one more gives a recognised file without a UID.
    struct Case {
        const char* name;
        bool recognised;
        std::optional<uint32_t> uid;
    } cases[] = {
        {"42.eml", true, 42u},     {"+42.eml", true, 42u},   {"042.eml", true, 42u},
        {".eml", true, std::nullopt}, {"+.eml", true, std::nullopt}, {"-1.eml", true, std::nullopt},
        {"abc.eml", true, std::nullopt}, {"4294967296.eml", true, std::nullopt}, {"4294967295.eml", true, 4294967295u},
        {"42.EML", false, std::nullopt}, {"42.eml.tmp.7", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_body_file_name(c.name);
        EXPECT_EQ(parsed.recognised, c.recognised) << c.name;
        EXPECT_EQ(parsed.uid, c.uid) << c.name;
    }
}

TEST(FolderMatch, ComparesDecodedNamesIgnoringAsciiCaseOnly) {
    // The stored name comes first, then the request as typed and the request decoded.
    // "Entw&APw-rfe" decodes to "Entwürfe", so either spelling finds it. "Ä" and "ä" stay
    // different because only ASCII letters are folded.
    EXPECT_TRUE(folder_matches_request("INBOX", "inbox", "inbox"));
    EXPECT_TRUE(folder_matches_request("Entw&APw-rfe", "Entwürfe", "Entwürfe"));
    EXPECT_TRUE(folder_matches_request("Entw&APw-rfe", "entw&APw-rfe", "entwürfe"));
    EXPECT_FALSE(folder_matches_request("ÄRGER", "ärger", "ärger"));
    EXPECT_FALSE(folder_matches_request("Sent", "Sent2", "Sent2"));
}

class StorageStatsTest : public StorageCacheTest {};

TEST_F(StorageStatsTest, CountsFoldersBodiesUnreadAndOrphans) {
    add_folder("INBOX", 10, 1700000000);
    add_folder("Archive", 4, 0);  // known only from folders
    add_email("INBOX", 1, 100, true, true);
    add_email("INBOX", 2, 200, false, true);
    add_email("INBOX", 3, 300, false, false);
    add_email("Notes", 7, 100, true, true);  // known only from emails
    write_body("INBOX", 1, 100);
    write_body("INBOX", 2, 50);
    write_body("Notes", 7, 10);
    write_text(fs::path(qel::cache::folder_body_dir(kKey, "INBOX")) / "99.eml", std::string(5, 'o'));    // no row
    write_text(fs::path(qel::cache::folder_body_dir(kKey, "INBOX")) / "abc.eml", std::string(6, 'o'));   // no UID
    // A body still being written (by this process): not counted. One of a killed writer would be.
    write_text(fs::path(qel::cache::folder_body_dir(kKey, "INBOX")) / ("1.eml.tmp." + std::to_string(::getpid())),
               std::string(7, 'i'));
    write_file("messages/Gone/5.eml", 20);       // directory of no cached folder
    write_file("messages/Gone/deep/x.txt", 30);  // counted at any depth
    write_file("messages/stray.txt", 40);        // a file directly in messages

    auto stats = account_storage_stats("work", " User@Example.com ", kKey, std::nullopt);
    ASSERT_TRUE(stats.exists_on_disk);
    // The list joins folders known from either table and is sorted by name: Archive, INBOX, Notes.
    ASSERT_EQ(stats.folders.size(), 3u);
    EXPECT_EQ(stats.folders[0].folder, "Archive");
    EXPECT_EQ(stats.folders[0].server_total, 4u);
    EXPECT_EQ(stats.folders[0].headers, 0u);
    EXPECT_EQ(stats.folders[0].offline_coverage_pct, 0.0);

    const auto& inbox = stats.folders[1];
    EXPECT_EQ(inbox.folder, "INBOX");
    EXPECT_EQ(inbox.server_total, 10u);
    EXPECT_EQ(inbox.headers, 3u);
    EXPECT_EQ(inbox.bodies, 2u);
    // Unread counts headers, with or without a body: UIDs 2 and 3.
    EXPECT_EQ(inbox.unread, 2u);
    EXPECT_EQ(inbox.bodies_size_bytes, 150u);
    // Coverage divides bodies by the server total, 2 of 10, while the body ratio divides them by
    // cached headers, 2 of 3.
    EXPECT_DOUBLE_EQ(inbox.offline_coverage_pct, 20.0);
    EXPECT_DOUBLE_EQ(inbox.body_ratio_pct, 66.67);
    EXPECT_EQ(inbox.last_synced_timestamp, 1700000000);

    const auto& notes = stats.folders[2];
    EXPECT_EQ(notes.server_total, 0u);
    EXPECT_DOUBLE_EQ(notes.offline_coverage_pct, 100.0);  // over headers when the server total is 0

    // The five are 99.eml, abc.eml, both files under Gone and stray.txt. Any file counts here
    // whatever its extension or depth, which is wider than the orphan scan used for pruning.
    EXPECT_EQ(stats.orphaned_files, 5u);
    EXPECT_EQ(stats.orphaned_size_bytes, 5u + 6u + 20u + 30u + 40u);
    EXPECT_EQ(stats.total_bodies, 3u);
    EXPECT_EQ(stats.total_headers, 4u);
    // Notes has no row in folders and adds nothing: 10 + 4 + 0 = 14.
    EXPECT_EQ(stats.total_server_messages, 14u);
    EXPECT_EQ(stats.bodies_size_bytes, 160u);
    EXPECT_GT(stats.db_size_bytes, 0u);
    EXPECT_EQ(stats.total_size_bytes,
              stats.db_size_bytes + stats.wal_size_bytes + stats.bodies_size_bytes + stats.orphaned_size_bytes);
    // The user name is passed through as given, with its spaces and capitals.
    EXPECT_EQ(stats.username, " User@Example.com ");

    auto json = to_json(stats);
    ASSERT_TRUE(json.ok());
    EXPECT_FALSE(json->contains("is_orphaned"));
    EXPECT_EQ(json->begin().key(), "account");
    // A whole percentage must keep its decimal point in the output, so that readers see the same
    // number type every time.
    EXPECT_NE(dump_pretty_json(*json).find("\"offline_coverage_pct\": 100.0"), std::string::npos);
}

TEST_F(StorageStatsTest, RequestedFolderNarrowsTotalsButNotAccountWideSizes) {
    add_email("INBOX", 1, 1, true, true);
    add_email("Entw&APw-rfe", 2, 1, true, true);
    write_body("INBOX", 1, 10);
    write_body("Entw&APw-rfe", 2, 20);
    write_file("messages/stray.txt", 7);

    auto stats = account_storage_stats("work", "u", kKey, std::string("Entwürfe"));
    ASSERT_EQ(stats.folders.size(), 1u);
    EXPECT_EQ(stats.folders[0].folder, "Entw&APw-rfe");
    EXPECT_EQ(stats.bodies_size_bytes, 20u);
    // The stray file belongs to no folder, so it is still counted under a folder filter. The INBOX
    // body is left out of the total altogether: it is outside the request, but its row keeps it
    // from being an orphan.
    EXPECT_EQ(stats.orphaned_size_bytes, 7u);
    EXPECT_EQ(stats.total_size_bytes, stats.db_size_bytes + stats.wal_size_bytes + 20u + 7u);

    auto inbox = account_storage_stats("work", "u", kKey, std::string("inbox"));
    ASSERT_EQ(inbox.folders.size(), 1u);
    EXPECT_EQ(inbox.folders[0].folder, "INBOX");
}

TEST_F(StorageStatsTest, WithoutDatabaseEveryBodyFileIsOrphaned) {
    add_email("INBOX", 1, 1, true, true);
    write_body("INBOX", 1, 10);
    // Removing the database takes away the folder list too, so the same 10 bytes move from bodies
    // to orphans.
    fs::remove(account_dir() / "cache.db");
    auto stats = account_storage_stats("work", "u", kKey, std::nullopt);
    EXPECT_TRUE(stats.folders.empty());
    EXPECT_EQ(stats.orphaned_files, 1u);
    EXPECT_EQ(stats.orphaned_size_bytes, 10u);
}

TEST_F(StorageStatsTest, UnreadableDatabaseGivesNoFoldersInsteadOfFailing) {
    write_body("INBOX", 1, 10);
    // Statistics treat an unreadable database like a missing one and report the file as orphaned.
    // Pruning is stricter and selects nothing in that state, because it would delete the file.
    write_text(account_dir() / "cache.db", "this is not a database");
    auto stats = account_storage_stats("work", "u", kKey, std::nullopt);
    EXPECT_TRUE(stats.exists_on_disk);
    EXPECT_TRUE(stats.folders.empty());
    EXPECT_EQ(stats.orphaned_files, 1u);
}

TEST_F(StorageStatsTest, MissingDirectoryGivesZeros) {
    auto none = account_storage_stats("other", "o@x", "o@x", std::nullopt);
    EXPECT_FALSE(none.exists_on_disk);
    EXPECT_TRUE(none.folders.empty());
    EXPECT_EQ(none.total_size_bytes, 0u);
    EXPECT_EQ(none.cache_dir, qel::cache::account_cache_dir("o@x"));
    // Asking for statistics only reads; it must not create the directory it reports on.
    EXPECT_FALSE(fs::exists(qel::cache::account_cache_dir("o@x")));

}

TEST_F(StorageStatsTest, OverviewListsOnlyUnconfiguredAccountCaches) {
    write_file("../old_user/cache.db", 100);
    write_file("../old_user/messages/INBOX/1.eml", 20);
    // Keys are compared with their exact case, so this is a different cache from the configured
    // one. A lone, empty sync.lock is enough to mark a directory as a cache.
    write_file("../User@Example.com/sync.lock", 0);  // differs from a configured key only in case
    write_text(cache_root() / "plain-file", "x");
    fs::create_directories(cache_root() / "not-a-cache" / "stuff");
    fs::create_directories(temp_.path() / "elsewhere" / "messages");
    fs::create_directory_symlink(temp_.path() / "elsewhere", cache_root() / "linked");

    auto orphans = storage_overview({kKey});
    ASSERT_EQ(orphans.size(), 2u);
    EXPECT_EQ(orphans[0].account, "orphaned:User@Example.com");
    const auto& old = orphans[1];
    EXPECT_EQ(old.account, "orphaned:old_user");
    EXPECT_EQ(old.cache_key, "old_user");
    EXPECT_TRUE(old.is_orphaned);
    // No account claims this cache, so both of its files count as orphaned, the database included.
    // The total stays 100 + 20 and adds neither size twice.
    EXPECT_EQ(old.orphaned_files, 2u);
    EXPECT_EQ(old.total_size_bytes, 120u);
    EXPECT_EQ(old.db_size_bytes, 100u);
    EXPECT_EQ(old.bodies_size_bytes, 20u);
    auto json = to_json(old);
    ASSERT_TRUE(json.ok());
    EXPECT_EQ((*json)["is_orphaned"], true);
}

TEST_F(StorageStatsTest, DirSizeDoesNotFollowDirectoryLinks) {
    write_file("messages/a/1.eml", 3);
    // The link points back to a directory above itself. Following it would count the database as
    // well and could go round without end.
    fs::create_directory_symlink(account_dir(), account_dir() / "messages" / "a" / "loop");
    auto size = dir_size(account_dir() / "messages");
    EXPECT_EQ(size.files, 1u);
    EXPECT_EQ(size.bytes, 3u);
}

TEST(StorageStatsJson, PathThatIsNotUtf8CannotBeWritten) {
    AccountStorageStats stats;
    // The byte 0xff never occurs in valid UTF-8, yet a POSIX path may contain it. JSON text cannot
    // hold it, so the conversion returns an error in its result for the caller to check.
    stats.cache_dir = std::string("/tmp/bad\xff");
    auto json = to_json(stats);
    ASSERT_FALSE(json.ok());
    EXPECT_EQ(json.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
