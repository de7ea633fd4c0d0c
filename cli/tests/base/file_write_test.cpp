#include "base/file_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "test_support.hpp"

namespace qel::base {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(ReplaceFile, WritesWholeFileWithModeAndLeavesNothingElse) {
    test::TempDir dir;
    for (bool sync : {true, false}) {
        const fs::path target = dir / (sync ? "synced" : "unsynced");
        ASSERT_TRUE(replace_file(target, "first", {0600, sync}).ok());
        ASSERT_TRUE(replace_file(target, "second", {0600, sync}).ok());
        EXPECT_EQ(contents(target), "second");
        EXPECT_EQ(mode_of(target), 0600u);
    }
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"synced", "unsynced"}));
}

TEST(ReplaceFile, ReplacesALinkInsteadOfWritingThroughIt) {
    test::TempDir dir;
    std::ofstream(dir / "elsewhere") << "keep";
    fs::create_symlink(dir / "elsewhere", dir / "target");
    ASSERT_TRUE(replace_file(dir / "target", "new").ok());
    EXPECT_FALSE(fs::is_symlink(dir / "target"));
    EXPECT_EQ(contents(dir / "target"), "new");
    EXPECT_EQ(contents(dir / "elsewhere"), "keep");
}

TEST(ReplaceFile, FailureKeepsTheOldFileAndRemovesTheTemporaryOne) {
    test::TempDir dir;
    fs::create_directories(dir / "busy" / "child");  // rename cannot put a file over a non-empty directory
    auto result = replace_file(dir / "busy", "data");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, EISDIR);
    EXPECT_TRUE(result.error().at_rename);
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"busy"}));

    auto missing = replace_file(dir / "no-such-dir" / "file", "data");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(CreateFile, NeverReplacesAnythingNotEvenADanglingLink) {
    test::TempDir dir;
    ASSERT_TRUE(create_file(dir / "new", "one", {0640, true}).ok());
    EXPECT_EQ(contents(dir / "new"), "one");
    EXPECT_EQ(mode_of(dir / "new") & 0600u, 0600u);

    auto again = create_file(dir / "new", "two");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(contents(dir / "new"), "one");

    fs::create_symlink(dir / "nowhere", dir / "dangling");
    auto through_link = create_file(dir / "dangling", "x");
    ASSERT_FALSE(through_link.ok());
    EXPECT_EQ(through_link.error().code, EEXIST);
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"dangling", "new"}));
}

TEST(PrivateDirectories, NewOnesAre0700AndAFileInTheWayIsAnError) {
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_TRUE(create_private_directories(dir / "a" / "b").ok());
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
    EXPECT_EQ(mode_of(dir.path()), 0755u);  // an existing directory keeps its mode
    ASSERT_TRUE(create_private_directories(dir / "a" / "b").ok());

    std::ofstream(dir / "file") << "x";
    auto blocked = create_private_directories(dir / "file" / "sub");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error(), ENOTDIR);
    auto is_file = create_private_directories(dir / "file");
    ASSERT_FALSE(is_file.ok());
    EXPECT_EQ(is_file.error(), ENOTDIR);
}

}  // namespace
}  // namespace qel::base
