#include "mail/send/unfiled_copy.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace s = qel::mail::send;

namespace {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A delivered message that could not be filed is kept whole and private, and a second one of the
// same second never replaces the first.
TEST(UnfiledCopy, KeptPrivateUnderFreeNames) {
    struct ZoneReset {
        ~ZoneReset() { ::tzset(); }  // after `tz` has put the zone back
    } reset;
    qel::test::ScopedEnv tz("TZ", std::string("UTC"));
    ::tzset();
    qel::test::TempDir dir;
    const auto where = dir / "data" / "qel";
    const std::time_t when = 1782214800;  // 2026-06-23 11:40:00 UTC
    auto first = s::keep_unfiled_copy("Subject: one\r\n\r\nbody\r\n", when, where);
    auto second = s::keep_unfiled_copy("Subject: two\r\n\r\nbody\r\n", when, where);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(*first, where / "sent_2026-06-23_114000.eml");
    EXPECT_EQ(*second, where / "sent_2026-06-23_114000_2.eml");
    EXPECT_EQ(read_all(*first), "Subject: one\r\n\r\nbody\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(first->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(where.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::ofstream(dir / "file") << "x";
    auto failed = s::keep_unfiled_copy("x", when, dir / "file" / "below");
    EXPECT_FALSE(failed.ok());
}

}  // namespace
