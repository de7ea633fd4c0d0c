#include "mail/cache/disk_room.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace qel::cache;

namespace {

constexpr uint64_t kBody = 30000;

// Bodies are taken while the reserve for their rows stays free; the first that does not fit
// ends the taking for good, and committed rows give their share back before that.
TEST(DiskRoom, KeepsRoomForThePendingRows) {
    std::optional<uint64_t> free = DiskRoom::kBaseReserve + 2 * (kBody + 2 * DiskRoom::kRowReserve);
    DiskRoom room([&] { return free; });
    EXPECT_TRUE(room.take(kBody));
    free = *free - kBody;
    EXPECT_TRUE(room.take(kBody));  // one row pending beside it: still fits
    free = *free - kBody;
    room.release(2);
    free = *free + DiskRoom::kRowReserve;  // what the first checks kept is now the rows' pages
    EXPECT_TRUE(room.take(kBody - DiskRoom::kRowReserve));
    free = DiskRoom::kBaseReserve + kBody;  // no room for this body's row
    EXPECT_FALSE(room.take(kBody));
    EXPECT_TRUE(room.exhausted());
    EXPECT_EQ(room.free_when_exhausted(), DiskRoom::kBaseReserve + kBody);
    free = uint64_t{1} << 40;
    EXPECT_FALSE(room.take(1));  // later bodies are refused too
}

// A window's rows still to come keep their room too: bodies stop while those rows fit, each
// body taken turning one of them into a pending row; a disk without room for them takes none.
TEST(DiskRoom, KeepsRoomForTheRowsToCome) {
    std::optional<uint64_t> free = kBody + DiskRoom::kBaseReserve + DiskRoom::kRowReserve + 3 * DiskRoom::kComingRowReserve;
    DiskRoom room([&] { return free; });
    room.expect_rows(4);
    EXPECT_TRUE(room.fits(kBody));
    EXPECT_TRUE(room.take(kBody));  // one row pending, three to come
    EXPECT_FALSE(room.exhausted());
    room.release(1);
    free = DiskRoom::kBaseReserve + DiskRoom::kRowReserve + 2 * DiskRoom::kComingRowReserve;
    EXPECT_TRUE(room.fits(0));   // the next body's row is one of the three
    EXPECT_FALSE(room.fits(1));  // a byte more would take the room of the two rows after it
    EXPECT_TRUE(room.exhausted());
    EXPECT_FALSE(room.take(0));

    DiskRoom small([] { return std::optional<uint64_t>(DiskRoom::kBaseReserve + 100 * DiskRoom::kComingRowReserve); });
    small.expect_rows(200);
    EXPECT_FALSE(small.fits(0));
}

TEST(DiskRoom, UnknownFreeSpaceFits) {
    DiskRoom room([] { return std::optional<uint64_t>(); });
    EXPECT_TRUE(room.take(uint64_t{1} << 40));
}

TEST(DiskRoom, RefusalTextGivesTheRemediesThatHelp) {
    const std::string text = bodies_do_not_fit_text(uint64_t{3} << 20);
    EXPECT_TRUE(is_bodies_do_not_fit_text(text));
    EXPECT_NE(text.find("(3.0 MB free"), std::string::npos) << text;
    EXPECT_NE(text.find("`qel sync --headers-only`"), std::string::npos) << text;
    EXPECT_NE(text.find("QEL_CACHE_DIR"), std::string::npos) << text;
    EXPECT_EQ(text.find("prune-bodies"), std::string::npos) << text;
}

}  // namespace
