/*
 * Pins how files are put in place: replaced whole, or created only where the name is free, with
 * private directories made as needed. It also covers the temporary names that a killed write
 * leaves behind, from parsing them to choosing which may be removed. Tests that touch the disk
 * work in a temporary directory, where comparing the list of names shows a stray file as well as a
 * missing one.
 */
#include "base/file_write.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    // Directory iteration has no fixed order, so the names are sorted for comparison.
    std::sort(out.begin(), out.end());
    return out;
}

mode_t mode_of(const fs::path& path) {
    // lstat looks at a link itself and not at its target; the mask drops the file type and leaves
    // the permission bits.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(ReplaceFile, WritesWholeFileWithModeAndLeavesNothingElse) {
    test::TempDir dir;
    // The result must be the same with and without syncing. The first write creates the target and
    // the second replaces it.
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
    // Opening the target by name and writing would follow the link and overwrite "elsewhere".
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
    // EISDIR is what rename gives for a file put over a directory. By then the temporary file
    // exists, so the list of names below proves that it was removed.
    EXPECT_EQ(result.error().code, EISDIR);
    EXPECT_TRUE(result.error().at_rename);
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"busy"}));

    // This one fails earlier, as there is no directory to hold a temporary file.
    auto missing = replace_file(dir / "no-such-dir" / "file", "data");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(CreateFile, NeverReplacesAnythingNotEvenADanglingLink) {
    test::TempDir dir;
    ASSERT_TRUE(create_file(dir / "new", "one", {0640, true}).ok());
    EXPECT_EQ(contents(dir / "new"), "one");
    // Only the owner's bits are compared, because the umask may take the group's read bit from
    // 0640.
    EXPECT_EQ(mode_of(dir / "new") & 0600u, 0600u);

    auto again = create_file(dir / "new", "two");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(contents(dir / "new"), "one");

    // A dangling link looks absent to a check that follows links, yet its name is taken. Creating
    // through it would make "nowhere".
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    auto through_link = create_file(dir / "dangling", "x");
    ASSERT_FALSE(through_link.ok());
    EXPECT_EQ(through_link.error().code, EEXIST);
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"dangling", "new"}));
}

TEST(PrivateDirectories, NewOnesAre0700AndAFileInTheWayIsAnError) {
    // The starting directory is set to 0755, unlike the 0700 of new ones, so that a change to it
    // would show.
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_TRUE(create_private_directories(dir / "a" / "b").ok());
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
    EXPECT_EQ(mode_of(dir.path()), 0755u);  // an existing directory keeps its mode
    // Directories that are already there are no error.
    ASSERT_TRUE(create_private_directories(dir / "a" / "b").ok());

    std::ofstream(dir / "file") << "x";
    // A file is refused both as a parent of the wanted directory and as the directory itself.
    auto blocked = create_private_directories(dir / "file" / "sub");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error(), ENOTDIR);
    auto is_file = create_private_directories(dir / "file");
    ASSERT_FALSE(is_file.ok());
    EXPECT_EQ(is_file.error(), ENOTDIR);
}

TEST(TemporaryName, TheWritersNamesAndTheEarlierOnes) {
    // In the first form, the process id and three hex fields stand between the target and "tmp".
    // The target may hold dots, so ".7.eml.1.0.ff.3.tmp" means target "7.eml" and process 1. A
    // process id of 0 in the results means that the name carries none.
    struct Case {
        const char* name;
        std::optional<std::pair<std::string, pid_t>> expected;
    } cases[] = {
        {".config.toml.4242.1f.2a3b.0.tmp", std::pair<std::string, pid_t>{"config.toml", 4242}},
        {".7.eml.1.0.ff.3.tmp", std::pair<std::string, pid_t>{"7.eml", 1}},
        {"12.eml.tmp.999", std::pair<std::string, pid_t>{"12.eml", 999}},
        {".config.toml.tmp-AbC123", std::pair<std::string, pid_t>{"config.toml", 0}},
        {"7.eml", std::nullopt},
        {"notes.tmp", std::nullopt},
        {".config.toml.x1.1f.2a.0.tmp", std::nullopt},  // no process id
        {"..1.1f.2a.0.tmp", std::nullopt},              // no target
        {".a.12.1F.2a.0.tmp", std::nullopt},            // the writer writes lower-case hex
        {"12.eml.tmp.0", std::nullopt},
        {"12.eml.tmp.12x", std::nullopt},
        {".config.toml.tmp-abc", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_temporary_name(c.name);
        // Stops on a mismatch, so that the expected value is read below only when there is one.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.name;
        if (!parsed) continue;
        EXPECT_EQ(parsed->target, c.expected->first) << c.name;
        EXPECT_EQ(parsed->pid, c.expected->second) << c.name;
    }
}

void set_age(const fs::path& path, time_t seconds) {
    // Access and modification time both move back by the given seconds. The flag changes a link
    // itself and not the file it points to.
    struct timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Only the temporary files of ended writers go: not one of a process that runs (this one, or a
// child started before the file), but one whose number a later process took over; a name
// without a process id once it is old; never a link or another file.
TEST(LeftoverTemporaries, OnlyThoseOfEndedWritersAreFoundAndRemoved) {
    test::TempDir dir;
    const pid_t ended = ::fork();
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process.
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    // Until it is waited for, an ended child keeps its number as a zombie, so this must come
    // before the number can count as ended.
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    auto make = [&](const std::string& name, time_t age) {
        // The unnamed stream closes at the end of this statement; writing after set_age would make
        // the file new again.
        std::ofstream(dir / name) << "copy of the target";
        set_age(dir / name, age);
    };
    const std::string dead = ".config.toml." + std::to_string(ended) + ".1.2.0.tmp";
    const std::string own = ".config.toml." + std::to_string(::getpid()) + ".1.2.0.tmp";
    make(dead, 0);
    // An hour old, so probably older than this process, but its own process id is enough to keep
    // it.
    make(own, 3600);
    make(".config.toml.tmp-Old123", 3600);
    make(".config.toml.tmp-New123", 0);
    make("7.eml", 3600);
    make("reused", 3600);  // renamed below, once the pid it names belongs to a later process
    // The name fits an ended writer, so being a link is the only thing that keeps it.
    fs::create_symlink(dir / "7.eml", dir / ("9.eml.tmp." + std::to_string(ended)));

    // This child sleeps until it is killed at the end, so its number belongs to a running process
    // during the checks.
    const pid_t runner = ::fork();
    if (runner == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(runner, 0);
    const std::string reused = ".b." + std::to_string(runner) + ".1.2.0.tmp";  // changed before it started
    const std::string live = ".c." + std::to_string(runner) + ".1.2.0.tmp";    // made after it started
    // Renaming keeps the modification time, so the file is still an hour old and cannot come from
    // the child just started.
    fs::rename(dir / "reused", dir / reused);
    make(live, 0);

    std::vector<std::string> found;
    for (const auto& leftover : find_leftover_temporaries(dir.path())) {
        found.push_back(leftover.path.filename().string());
        // "copy of the target" is 18 bytes long.
        EXPECT_EQ(leftover.bytes, 18u);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected{dead, ".config.toml.tmp-Old123", reused};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);

    // Eight entries were made: these three go and the five listed below stay.
    EXPECT_EQ(remove_leftover_temporaries(dir.path()).size(), 3u);
    std::vector<std::string> left{own, ".config.toml.tmp-New123", "7.eml", live, "9.eml.tmp." + std::to_string(ended)};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names(dir.path()), left);
    ::kill(runner, SIGKILL);
    ::waitpid(runner, nullptr, 0);
}

// A save clears what its own killed writes left, and nothing else in the directory: the user's
// files there (a home or dotfiles folder) and other programs' temporary files look just like
// temporary names but are not this file's.
TEST(LeftoverTemporaries, AFileClearsOnlyItsOwnLeftovers) {
    test::TempDir dir;
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string pid = std::to_string(ended);
    const std::string own_current = ".config.toml." + pid + ".1.2.0.tmp";
    // Near misses for "config.toml": other targets, one longer (".config.toml.bak") and one
    // shorter (".config.tom"), and a name without the leading dot. Several carry the ended process
    // id, so only the target tells them apart.
    const std::vector<std::string> others{
        "notes.tmp.20240115", "budget.tmp.2023", "report.tmp.1", ".vimrc.tmp-Ab3xYz", ".x." + pid + ".1f.2a.0.tmp",
        "config.toml.tmp." + pid, ".config.toml.bak." + pid + ".1.2.0.tmp", ".config.tom." + pid + ".1.2.0.tmp"};
    for (const auto& name : others) {
        std::ofstream(dir / name) << "the user's";
        // 400 days, so that being too new cannot be what keeps a file.
        set_age(dir / name, 86400 * 400);
    }
    for (const auto& name : {own_current, std::string(".config.toml.tmp-Old123")}) {
        std::ofstream(dir / name) << "copy";
        // The name without a process id counts as left over only once it is old; an hour is
        // enough.
        set_age(dir / name, 3600);
    }
    std::ofstream(dir / "config.toml") << "x";

    auto removed = remove_own_leftover_temporaries(dir / "config.toml");
    EXPECT_EQ(removed.size(), 2u);
    std::vector<std::string> left = others;
    left.push_back("config.toml");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names(dir.path()), left);

    // A long name is carried shortened in its temporary names; those are still its own.
    const std::string long_name(120, 'n');
    // Of the 120 letters only the first 100 appear in the temporary name. The long-named target
    // itself is not there, so the match goes by name alone.
    const std::string shortened = "." + long_name.substr(0, 100) + "." + pid + ".1.2.0.tmp";
    std::ofstream(dir / shortened) << "copy";
    EXPECT_EQ(remove_own_leftover_temporaries(dir / long_name).size(), 1u);
    EXPECT_FALSE(fs::exists(dir / shortened));
}

}  // namespace
}  // namespace qel::base
