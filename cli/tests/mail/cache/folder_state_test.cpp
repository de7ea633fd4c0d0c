#include "mail/cache/folder_state.hpp"

#include <gtest/gtest.h>

#include "cache_fixture.hpp"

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
    raw_exec("INSERT INTO folders VALUES ('Bad', -1, 0, 0, 0, 0)");
    auto db = open();
    EXPECT_FALSE(get_folder_state(db, "Bad").ok());
    EXPECT_FALSE(list_folder_states(db).ok());
}
