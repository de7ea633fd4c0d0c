#include "mail/cache/body_dir_upgrade.hpp"

#include <gtest/gtest.h>

#include "cache_fixture.hpp"
#include "mail/cache/body_files.hpp"
#include "mail/cache/email_rows.hpp"

using namespace qel::cache;
using qel::test::CacheTest;

namespace {

namespace fs = std::filesystem;

// The bodies an earlier version left for each folder, under the directory names it gave.
struct OldFolder {
    std::string name;
    std::string body;  // of UID 1
};

}  // namespace

class BodyDirUpgrade : public CacheTest {
protected:
    fs::path messages() { return account_messages_dir(kKey); }

    // A cache as the earlier version left it: rows with bodies, each folder's body of UID 1 in its
    // earlier directory (folders sharing one directory: the last one written wins), version 2.
    void make_old_cache(const std::vector<OldFolder>& folders) {
        { auto db = open(); }
        for (const auto& folder : folders) {
            raw_exec("INSERT INTO folders (folder_name, uidvalidity, uidnext) VALUES ('" + folder.name + "', 7, 2);"
                     "INSERT INTO emails (folder_name, uid, subject, sender, sender_email, date_timestamp, has_body) "
                     "VALUES ('" + folder.name + "', 1, 's', 'a', 'a@x', 1, 1);");
            write_text(messages() / previous_folder_dir_name(folder.name) / "1.eml", folder.body);
        }
        raw_exec("PRAGMA user_version = 2;");
    }

    std::optional<std::string> body_seen(CacheDb& db, const std::string& folder) {
        if (!cached_body_exists(db, kKey, folder, 1)) return std::nullopt;
        return read_cached_body(kKey, folder, 1);
    }
};

TEST_F(BodyDirUpgrade, EveryFolderKeepsItsOwnBodiesAndNoneAdoptsAnothers) {
    const std::string lone = folder_dir_name("Lone/One");    // a literal name, its digest form not cached
    const std::string mixed = folder_dir_name("Mix/One");    // both cached: they shared a directory
    const std::string chain = folder_dir_name("A~0123456789abcdef");  // ...and the literal name of that
    make_old_cache({{lone, "lone body"},
                    {"Mix/One", "mix body"},
                    {mixed, "literal mix body"},
                    {"A~0123456789abcdef", "a body"},
                    {chain, "chain body"},
                    {"Archive~2023", "archive body"},
                    {"INBOX", "inbox body"}});
    // Something under a new name that no folder wrote there: never adopted.
    write_text(messages() / folder_dir_name(lone) / "1.eml", "stale");

    auto db = open();
    EXPECT_EQ(body_seen(db, lone), "lone body");
    EXPECT_EQ(body_seen(db, "A~0123456789abcdef"), "a body");
    EXPECT_EQ(body_seen(db, chain), "chain body");
    EXPECT_EQ(body_seen(db, "Archive~2023"), "archive body");
    EXPECT_EQ(body_seen(db, "INBOX"), "inbox body");
    // Whose body the shared directory held cannot be told: both fetch theirs again.
    EXPECT_EQ(body_seen(db, "Mix/One"), std::nullopt);
    EXPECT_EQ(body_seen(db, mixed), std::nullopt);
    EXPECT_FALSE(fs::exists(messages() / mixed));
    auto marked = db.prepare("SELECT COUNT(*) FROM emails WHERE has_body = 1");
    ASSERT_TRUE(*marked->step());
    EXPECT_EQ(*marked->column_i32(0), 5);
    auto version = db.prepare("PRAGMA user_version");
    ASSERT_TRUE(*version->step());
    EXPECT_EQ(*version->column_i32(0), 5);

    // Done once: a later body under an earlier name stays where it is, also when a later schema
    // change upgrades a cache that had its directories moved already.
    write_text(messages() / lone / "2.eml", "written by an earlier version");
    { auto again = open(); }
    raw_exec("PRAGMA user_version = 3;");
    { auto again = open(); }
    EXPECT_TRUE(fs::exists(messages() / lone / "2.eml"));
    EXPECT_EQ(read_cached_body(kKey, lone, 1), "lone body");
}
