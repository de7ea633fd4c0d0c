#include "mail/cache/folder_state.hpp"

#include <gtest/gtest.h>

#include "cache_fixture.hpp"
#include "mail/cache/body_files.hpp"
#include "mail/cache/change_mark.hpp"
#include "mail/cache/email_rows.hpp"
#include "mail/cache/paths.hpp"

using namespace qel::cache;
using qel::test::CacheTest;

TEST_F(CacheTest, FolderStatesSaveListAndKeep) {
    auto db = open();
    EXPECT_FALSE(get_folder_state(db, "Never")->has_value());
    ASSERT_TRUE(save_folder_state(db, "Sent", 1, 2, 3, 4, 5).ok());
    ASSERT_TRUE(save_folder_state(db, "Sent", 10, 20, 30, 40, 50).ok());
    ASSERT_TRUE(save_folder_name(db, {"Sent", "INBOX", "Archive"}).ok());
    FolderState sent{"Sent", 10, 20, 30, 40, 50};
    EXPECT_EQ(**get_folder_state(db, "Sent"), sent);  // a known folder keeps its state
    auto all = list_folder_states(db);
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[0], (FolderState{"Archive", 0, 0, 0, 0, 0}));
    EXPECT_EQ((*all)[1].folder_name, "INBOX");  // byte order: "INBOX" before "Sent"
    EXPECT_EQ((*all)[2], sent);
    ASSERT_TRUE(save_folder_state(db, "X", 4294967295u, 0, 0, 0, -1).ok());
    EXPECT_EQ((*get_folder_state(db, "X"))->uidvalidity, 4294967295u);
}

TEST_F(CacheTest, FolderStateRowOutOfRangeFailsTheRead) {
    { auto db = open(); }
    raw_exec("INSERT INTO folders (folder_name, uidvalidity) VALUES ('Bad', -1)");
    auto db = open();
    EXPECT_FALSE(get_folder_state(db, "Bad").ok());
    EXPECT_FALSE(list_folder_states(db).ok());
}

// A change mark vouches for a folder's cached window; everything that empties or renumbers the
// folder's cache takes it away, and saving the folder state alone keeps it. A mark forgotten after
// a sync loaded it (a change made to the cache behind the server's back) is not stored over.
TEST_F(CacheTest, ChangeMarksLastUntilTheCacheTheyVouchForChanges) {
    auto db = open();
    const ChangeMark mark{123456789012345, 101, 100, 1, 100};
    auto mark_of = [&](std::string_view folder) { return load_change_mark(db, folder).value().mark; };
    auto advance = [&](std::string_view folder, const ChangeMark& next) {
        return advance_change_mark(db, folder, load_change_mark(db, folder).value(), next).value();
    };
    EXPECT_FALSE(mark_of("INBOX").has_value());
    EXPECT_FALSE(advance("INBOX", mark));  // no row: nothing stored
    ASSERT_TRUE(save_folder_state(db, "INBOX", 7, 101, 100, 3, 50).ok());
    ASSERT_TRUE(save_folder_state(db, "Sent", 7, 101, 100, 3, 50).ok());
    EXPECT_TRUE(advance("INBOX", mark));
    EXPECT_TRUE(advance("Sent", mark));
    ASSERT_TRUE(save_folder_state(db, "INBOX", 7, 101, 100, 3, 51).ok());
    ASSERT_TRUE(save_folder_name(db, {"INBOX"}).ok());
    EXPECT_EQ(mark_of("INBOX"), mark);

    ASSERT_TRUE(record_folder_uidvalidity(db, "INBOX", 8, 2000).ok());
    EXPECT_FALSE(mark_of("INBOX").has_value());
    // The server's count is known from the start, for a report taken while the sync runs.
    EXPECT_EQ((*get_folder_state(db, "INBOX"))->total_messages, 2000u);
    EXPECT_EQ((*get_folder_state(db, "INBOX"))->uidnext, 0u);
    EXPECT_EQ(mark_of("Sent"), mark);

    EXPECT_TRUE(advance("INBOX", mark));
    auto dropped = drop_untrusted_folder_cache(db, kKey, "INBOX", 8, 9);
    ASSERT_TRUE(dropped.ok() && *dropped);
    EXPECT_FALSE(mark_of("INBOX").has_value());

    // Loaded by a sync, then forgotten by another writer: the sync's mark is refused.
    auto loaded = load_change_mark(db, "Sent").value();
    ASSERT_TRUE(forget_change_marks(db, std::nullopt).ok());
    EXPECT_FALSE(mark_of("Sent").has_value());
    EXPECT_FALSE(advance_change_mark(db, "Sent", loaded, ChangeMark{999, 1, 1, 1, 1}).value());
    EXPECT_FALSE(mark_of("Sent").has_value());
    // A mod-sequence beyond what SQLite stores is never kept as a smaller one.
    EXPECT_FALSE(advance("Sent", ChangeMark{uint64_t{1} << 63, 1, 1, 1, 1}));
    EXPECT_FALSE(mark_of("Sent").has_value());
}

// The mark vouches for the folder's bodies only while its body directory is as the mark saw it: a
// body file removed, or one added (what a crash leaves), and the mark stands for nothing, its
// generation still known, so that the sync that reads the window again stores the next one.
TEST_F(CacheTest, AChangeMarkVouchesForTheBodiesOfTheDirectoryItSaw) {
    auto db = open();
    ASSERT_TRUE(save_folder_state(db, "INBOX", 7, 101, 100, 3, 50).ok());
    ASSERT_TRUE(write_cached_body(kKey, "INBOX", 1, "body").ok());
    ASSERT_TRUE(write_cached_body(kKey, "INBOX", 2, "body").ok());
    auto store = [&](int64_t bodies) {
        const ChangeMark mark{90, 101, 100, 1, 100, bodies};
        ASSERT_TRUE(advance_change_mark(db, "INBOX", load_change_mark(db, "INBOX").value(), mark).value());
    };
    store(body_dir_stamp(kKey, "INBOX"));
    EXPECT_TRUE(load_vouching_mark(db, kKey, "INBOX").value().mark.has_value());
    std::filesystem::remove(cached_body_path(kKey, "INBOX", 2));
    auto loaded = load_vouching_mark(db, kKey, "INBOX").value();
    EXPECT_FALSE(loaded.mark.has_value());
    EXPECT_EQ(loaded.generation, load_change_mark(db, "INBOX").value().generation);
    store(body_dir_stamp(kKey, "INBOX"));
    EXPECT_TRUE(load_vouching_mark(db, kKey, "INBOX").value().mark.has_value());
    write_text(cached_body_path(kKey, "INBOX", 2), "");
    EXPECT_FALSE(load_vouching_mark(db, kKey, "INBOX").value().mark.has_value());
    store(0);  // a directory that could not be read when the mark was made
    EXPECT_FALSE(load_vouching_mark(db, kKey, "INBOX").value().mark.has_value());
    EXPECT_TRUE(load_change_mark(db, "INBOX").value().mark.has_value());
}

// The window saved with a folder's state stands while the folder holds the same messages (the
// UIDNEXT and count saved with it) and every row of it is still cached; the next saved state
// replaces it.
TEST_F(CacheTest, TheSavedWindowStandsForTheSameFolderWithEveryRow) {
    { auto db = open(); }
    for (int uid = 1; uid <= 12; ++uid)
        raw_exec("INSERT INTO emails (folder_name, uid, subject, sender, sender_email, date_timestamp) VALUES ('INBOX', " +
                 std::to_string(uid) + ", 's', 'a', 'a@x', 1)");
    auto db = open();
    ASSERT_TRUE(save_folder_state(db, "INBOX", 7, 13, 12, 0, 5, CachedWindow{3, 10}).ok());
    auto whole = cached_window(db, "INBOX", 13, 12);
    ASSERT_TRUE(whole.ok() && whole->has_value());
    EXPECT_EQ((*whole)->lowest_uid, 3u);
    EXPECT_EQ((*whole)->size, 10u);
    EXPECT_FALSE(cached_window(db, "INBOX", 14, 12)->has_value());  // a message arrived
    EXPECT_FALSE(cached_window(db, "INBOX", 13, 11)->has_value());  // one left
    raw_exec("DELETE FROM emails WHERE uid = 12");
    EXPECT_FALSE(cached_window(db, "INBOX", 13, 12)->has_value());  // a row of the window went
    raw_exec("INSERT INTO emails (folder_name, uid, subject, sender, sender_email, date_timestamp) VALUES ('INBOX', 12, "
             "'s', 'a', 'a@x', 1)");
    ASSERT_TRUE(save_folder_state(db, "INBOX", 7, 13, 12, 0, 6).ok());
    EXPECT_FALSE(cached_window(db, "INBOX", 13, 12)->has_value());  // a state saved without one
}

// A cache another version of the program opened since (the version in its header is not this
// one's) keeps its rows, but the windows and change marks saved in it stand for nothing: that
// version may have synced the folder without keeping them, or by other rules.
TEST_F(CacheTest, WindowsAndMarksSavedBeforeAnotherVersionOpenedTheCacheAreDropped) {
    { auto db = open(); }
    raw_exec("INSERT INTO emails (folder_name, uid, subject, sender, sender_email, date_timestamp) VALUES ('INBOX', 12, "
             "'s', 'a', 'a@x', 1)");
    {
        auto db = open();
        ASSERT_TRUE(save_folder_state(db, "INBOX", 7, 13, 12, 0, 5, CachedWindow{12, 1}).ok());
        ASSERT_TRUE(advance_change_mark(db, "INBOX", load_change_mark(db, "INBOX").value(),
                                        ChangeMark{90, 13, 12, 12, 1, -1})
                            .value());
    }
    for (int version : {4, 0}) {
        raw_exec("PRAGMA user_version = " + std::to_string(version));
        auto db = open();
        EXPECT_FALSE(cached_window(db, "INBOX", 13, 12).value().has_value()) << version;
        EXPECT_FALSE(load_change_mark(db, "INBOX").value().mark.has_value()) << version;
        EXPECT_EQ(count_cached_emails(db, "INBOX").value(), 1u);
        // Saved again by this version, they stand through later opens.
        ASSERT_TRUE(save_folder_state(db, "INBOX", 7, 13, 12, 0, 5, CachedWindow{12, 1}).ok());
        ASSERT_TRUE(advance_change_mark(db, "INBOX", load_change_mark(db, "INBOX").value(),
                                        ChangeMark{90, 13, 12, 12, 1, -1})
                            .value());
        auto again = open();
        EXPECT_TRUE(cached_window(again, "INBOX", 13, 12).value().has_value()) << version;
        EXPECT_TRUE(load_change_mark(again, "INBOX").value().mark.has_value()) << version;
    }
}
