/*
 * Checks the store that keeps one JSON object per account in a directory, first through its
 * functions and then through the page's commands. The direct tests write with keep_list, read back
 * with kept_list and then look at the directory itself for names, modes and leftovers. A file is
 * named by the account's bytes in hex and wraps the list in an object that repeats the account, so
 * tests can also plant files by hand and expect them to be rejected. The command tests set
 * context.kept_lists before calling, and that directory is what both routes share.
 */
#include "app/kept_lists.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "ipc_fixture.hpp"
#include "test_support.hpp"

namespace nuvra::app {
namespace {

namespace fs = std::filesystem;
using test::IpcTest;

// lstat reads the entry itself, so a link would not pass with its target's mode. The mask 07777
// keeps the set-id and sticky bits too, so a comparison with 0600 fails if one of them is set.
mode_t mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next read. Opening truncates, which lets one path take case after case.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Directory iteration has no fixed order; sorting lets the callers compare whole listings.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(KeptLists, EachAccountKeepsItsOwnListPrivatelyAndWhole) {
    test::TempDir tmp;
    const fs::path dir = tmp.path() / "lists";
    ASSERT_TRUE(keep_list(dir, "work", R"({"folder":"INBOX","senders":[{"sender":"Ann"}]})"));
    ASSERT_TRUE(keep_list(dir, "home", R"({"senders":[]})"));
    ASSERT_TRUE(keep_list(dir, "work", R"({"folder":"INBOX","senders":[{"sender":"Bo"}]})"));  // replaces
    EXPECT_EQ(nlohmann::json::parse(kept_list(dir, "work").value()),
              nlohmann::json::parse(R"({"folder":"INBOX","senders":[{"sender":"Bo"}]})"));
    EXPECT_EQ(kept_list(dir, "home"), R"({"senders":[]})");
    EXPECT_EQ(kept_list(dir, "other"), std::nullopt);
    EXPECT_EQ(mode_of(dir), 0700u);
    // one file per account, nothing left of the writes
    EXPECT_THAT(names_in(dir), ::testing::ElementsAre("686f6d65.json", "776f726b.json"));
    for (const auto& name : names_in(dir)) EXPECT_EQ(mode_of(dir / name), 0600u) << name;

    forget_kept_list(dir, "work");
    // Forgetting an account without a file must do no harm: the list of home is still there
    // afterwards.
    forget_kept_list(dir, "never kept");
    EXPECT_EQ(kept_list(dir, "work"), std::nullopt);
    EXPECT_EQ(kept_list(dir, "home"), R"({"senders":[]})");
}

TEST(KeptLists, ListsOfAccountsNoLongerListedAreForgottenAndNothingElse) {
    test::TempDir tmp;
    const fs::path dir = tmp.path() / "lists";
    for (const char* account : {"work", "home", "gone"}) ASSERT_TRUE(keep_list(dir, account, R"({"senders":[]})"));
    std::ofstream(dir / "notes.json") << "mine";
    // Seven hex digits do not make whole bytes, so this name belongs to no account and has to
    // survive the cleanup, as notes.json does.
    std::ofstream(dir / "776f726.json") << "odd length";
    // Of the three kept lists just gone (676f6e65.json) is missing from this set and loses its
    // file. A name in the set without a file changes nothing.
    forget_kept_lists_except(dir, {"work", "home", "never kept"});
    EXPECT_THAT(names_in(dir), ::testing::ElementsAre("686f6d65.json", "776f726.json", "776f726b.json", "notes.json"));
    forget_kept_lists_except(tmp.path() / "missing", {});  // no directory: nothing to do
}

TEST(KeptLists, DirectoryIsMadePrivateAndNamesStayInside) {
    test::TempDir tmp;
    const fs::path dir = tmp.path() / "lists";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0755);
    // In hex these names hold no slash or dot: "a/b" becomes 612f62.json.
    for (const char* name : {"../escape", "/etc/passwd", "a/b", ".", "名前"}) {
        ASSERT_TRUE(keep_list(dir, name, "{}")) << name;
        EXPECT_EQ(kept_list(dir, name), "{}") << name;
    }
    // The directory existed with mode 0755, so keep_list has to tighten one it finds, not just one
    // it makes.
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"lists"});
    EXPECT_EQ(names_in(dir).size(), 5u);

    // refused: a name that is empty or too long for a file name, a list that is not an object
    for (const std::string& name : {std::string(), std::string(101, 'x')}) {
        EXPECT_FALSE(keep_list(dir, name, "{}")) << name.size();
        EXPECT_EQ(kept_list(dir, name), std::nullopt);
    }
    for (const char* list : {"[]", "null", "{", "", "\"text\""}) EXPECT_FALSE(keep_list(dir, "work", list)) << list;
    // A well-formed object, so size alone refuses it: the wrapping {"x":""} adds 8 bytes to
    // kept_list_max_bytes.
    EXPECT_FALSE(keep_list(dir, "work", "{\"x\":\"" + std::string(kept_list_max_bytes, 'a') + "\"}"));
    EXPECT_EQ(kept_list(dir, "work"), std::nullopt);

    // a directory that is a link to another is not used
    const fs::path elsewhere = tmp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, tmp.path() / "linked");
    EXPECT_FALSE(keep_list(tmp.path() / "linked", "work", "{}"));
    // A refusal is not enough: nothing may have been written through the link before it.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(KeptLists, UnsoundFilesCountAsNoList) {
    test::TempDir tmp;
    const fs::path dir = tmp.path();
    // Asking the code for the path puts the planted files exactly where kept_list looks. The
    // temporary directory exists already, so write_file can open them.
    const fs::path file = kept_list_file(dir, "work").value();
    // Each text breaks one condition of a sound file: complete JSON, an object, the right account,
    // a list that is an object, a bounded size. The garbage case gives its length, 10, because the
    // string would otherwise end at the zero byte.
    const std::string cases[] = {
        "",
        "{\"account\":\"work\",\"list\":{\"senders\":[",  // cut short
        "[1,2]",
        R"({"account":"home","list":{}})",  // another account's list
        R"({"account":"work","list":[]})",
        R"({"account":"work"})",
        R"({"list":{}})",
        std::string("\xff\xfe\x00garbage", 10),
        R"({"account":"work","list":{"x":")" + std::string(kept_list_max_bytes + 100, 'a') + "\"}}",
    };
    for (const auto& text : cases) {
        write_file(file, text);
        EXPECT_EQ(kept_list(dir, "work"), std::nullopt) << text.substr(0, 60);
    }
    // a link in the file's place is not followed; a directory there is no list and is not replaced
    fs::remove(file);
    // The target holds a sound list for work, so an empty answer can come only from refusing the
    // link.
    write_file(dir / "target", R"({"account":"work","list":{}})");
    fs::create_symlink(dir / "target", file);
    EXPECT_EQ(kept_list(dir, "work"), std::nullopt);
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(kept_list(dir, "work"), std::nullopt);
    EXPECT_FALSE(keep_list(dir, "work", "{}"));
    // remove takes a directory only when it is empty, so this also needs the refused keep_list to
    // have left nothing inside.
    fs::remove(file);
    // and a sound file is read again
    ASSERT_TRUE(keep_list(dir, "work", R"({"n":1})"));
    EXPECT_EQ(kept_list(dir, "work"), R"({"n":1})");
}

using KeptListCalls = IpcTest;

TEST_F(KeptListCalls, PageKeepsAndReadsBackAnAccountsList) {
    test::TempDir tmp;
    context.kept_lists = tmp.path() / "lists";
    // An account with no list is answered with null, not with an error.
    EXPECT_EQ(ok("kept_list", R"({"account":"work"})"), nullptr);
    EXPECT_EQ(ok("keep_list", R"({"account":"work","list":{"folder":"INBOX","senders":[{"sender":"Ann"}]}})"), nullptr);
    EXPECT_EQ(ok("kept_list", R"({"account":"work"})"),
              nlohmann::ordered_json::parse(R"({"folder":"INBOX","senders":[{"sender":"Ann"}]})"));
    EXPECT_EQ(err("keep_list", R"({"account":"work","list":[1]})"), "the list to keep is not a JSON object");
    EXPECT_EQ(err("keep_list", R"({"account":"work"})"),
              "invalid args `list` for command `keep_list`: command keep_list missing required key list");
    EXPECT_EQ(err("kept_list", "{}"),
              "invalid args `account` for command `kept_list`: command kept_list missing required key account");
    EXPECT_EQ(err("kept_list", std::nullopt),
              "invalid args `account` for command `kept_list`: command kept_list expected a value for key account but "
              "the IPC call used a bytes payload");

    // without a place for lists nothing is kept
    context.kept_lists.clear();
    // Keeping still reports success when no directory is set. The list of work is on disk from
    // above, yet the next call answers null because the context no longer names its directory.
    EXPECT_EQ(ok("keep_list", R"({"account":"home","list":{}})"), nullptr);
    EXPECT_EQ(ok("kept_list", R"({"account":"work"})"), nullptr);
}

TEST_F(KeptListCalls, RemovingAnAccountRemovesItsList) {
    test::TempDir tmp;
    context.kept_lists = tmp.path();
    // The lists are planted directly in the directory the context names, so delete_account meets
    // the same files the checks below read.
    ASSERT_TRUE(keep_list(tmp.path(), "work", "{}"));
    ASSERT_TRUE(keep_list(tmp.path(), "home", "{}"));
    // The answer for home is exit code 1 with an error; the rule without a name serves the
    // deletion of work.
    qel.add(test::answer({"account", "delete", "home"}, "", 1, "error: no such account"));
    qel.add(test::answer({"account", "delete"}, "Account 'work' deleted.\n"));
    err("delete_account", R"({"accountName":"home"})");  // qel refused: the list stays
    ok("delete_account", R"({"accountName":"work"})");
    EXPECT_EQ(kept_list(tmp.path(), "work"), std::nullopt);
    EXPECT_EQ(kept_list(tmp.path(), "home"), "{}");
}

}  // namespace
}  // namespace nuvra::app
