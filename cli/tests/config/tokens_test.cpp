/*
 * Checks the store of OAuth tokens from lookup to disk. One group works in memory: which entry an
 * account finds, the exact TOML written, what the reader accepts and how a status follows from the
 * expiry time. The other goes through real files in a temporary directory that QEL_CONFIG_DIR
 * points to, and covers permissions, damaged files and saves that merge with what is already
 * stored. Loading reports no error: a file it cannot use gives an empty store, which is why saving
 * must look at the file again.
 */
#include "base/clock.hpp"
#include "config/tokens.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "test_support.hpp"

namespace qel::config {
namespace {

using test::ScopedEnv;
using test::TempDir;

// A file that cannot be opened reads as an empty string, which then fails the comparison with the
// expected text.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    // The stream is a temporary, so it is closed at the end of this statement and the text is in
    // the file before the next step loads it.
    std::ofstream(path, std::ios::binary) << text;
}

unsigned mode_of(const std::filesystem::path& path) {
    // Zeroed so that a failed stat gives mode 0, which matches neither 0600 nor 0700.
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Drops the file type bits and keeps the permission, set-id and sticky bits, so an unexpected
    // special bit also fails the comparison.
    return info.st_mode & 07777;
}

EmailConfig account(const std::string& name, const std::string& username) {
    EmailConfig a;
    a.name = name;
    a.username = username;
    return a;
}

// Tokens belong to the user name on its server: two accounts with one user name on two servers
// never find each other's; an entry an earlier version kept under the user name alone is found
// until the account's own replaces it.
TEST(TokenStoreKeys, AnAccountFindsItsOwnEntryThenTheEarlierOne) {
    EmailConfig a;
    a.username = "alice";
    a.imap_host = "imap.a.example";
    EmailConfig b = a;
    b.imap_host = "imap.b.example";
    TokenStore store;
    // An account's own key is the user name, an @ and the IMAP host.
    store.accounts["alice@imap.a.example"] = {"AT-a", std::nullopt, 1};
    ASSERT_NE(find_account_tokens(store, a), nullptr);
    EXPECT_EQ(find_account_tokens(store, a)->access_token, "AT-a");
    EXPECT_EQ(find_account_tokens(store, b), nullptr);
    store.accounts["alice"] = {"AT-earlier", std::nullopt, 1};
    EXPECT_EQ(find_account_tokens(store, a)->access_token, "AT-a");
    EXPECT_EQ(find_account_tokens(store, b)->access_token, "AT-earlier");
    // The status uses the same fallback: the earlier entry expires at 1, which is still ahead of
    // the given time 0.
    EXPECT_TRUE(token_status_in(store, "b", b, 0).authenticated);
}

TEST(TokenStoreFile, WrittenBytes) {
    TokenStore store;
    // An empty store still writes the table header, because the reader refuses a text without an
    // accounts table.
    EXPECT_EQ(format_token_store(store), "[accounts]\n");

    store.accounts["alice@example.com"] = {"at-1", "rt-1", 1700000000};
    store.accounts["work_2-x"] = {"at-2", std::nullopt, std::nullopt};
    // Control characters, quotes and backslashes must be escaped in keys as well as in values. The
    // empty refresh token is written as "" while a missing one leaves its line out, so the two
    // stay different when read back.
    store.accounts["odd \"name\"\\\t\x01"] = {"a\"b\\c\nd", std::string(), -5};
    // Entries come out in key order, not in the order they were added. A key of letters, digits, _
    // and - stays bare; the @ and the dot in the first one force quotes.
    EXPECT_EQ(format_token_store(store),
              "[accounts.\"alice@example.com\"]\n"
              "access_token = \"at-1\"\n"
              "refresh_token = \"rt-1\"\n"
              "expires_at = 1700000000\n"
              "\n"
              "[accounts.\"odd \\\"name\\\"\\\\\\t\\u0001\"]\n"
              "access_token = \"a\\\"b\\\\c\\nd\"\n"
              "refresh_token = \"\"\n"
              "expires_at = -5\n"
              "\n"
              "[accounts.work_2-x]\n"
              "access_token = \"at-2\"\n");
    // What we write reads back as the same store.
    auto parsed = parse_token_store(format_token_store(store));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, store);
}

TEST(TokenStoreFile, ReaderRules) {
    // Unknown keys do no harm, but a wrong type in a known key makes the whole text unreadable.
    // expires_at must be a TOML integer, so even 5.0 is refused.
    const struct {
        const char* what;
        std::string text;
        bool readable;
    } cases[] = {
        {"entry with all keys", "[accounts.\"a@x\"]\naccess_token = \"t\"\nrefresh_token = \"r\"\nexpires_at = 5\n", true},
        {"only access token", "[accounts.a]\naccess_token = \"t\"\n", true},
        {"extra keys ignored", "top = 1\n[accounts.a]\naccess_token = \"t\"\nscope = \"x\"\n", true},
        {"empty accounts", "[accounts]\n", true},
        {"inline table entry", "accounts = { a = { access_token = \"t\" } }\n", true},
        {"array entry", "[accounts]\na = [\"t\", \"r\", 7]\n", true},
        {"empty file", "", false},
        {"no accounts", "[other]\nx = 1\n", false},
        {"accounts not a table", "accounts = 3\n", false},
        {"missing access token", "[accounts.a]\nrefresh_token = \"r\"\n", false},
        {"expires_at as string", "[accounts.a]\naccess_token = \"t\"\nexpires_at = \"5\"\n", false},
        {"expires_at as float", "[accounts.a]\naccess_token = \"t\"\nexpires_at = 5.0\n", false},
        {"token as number", "[accounts.a]\naccess_token = 5\n", false},
        {"short array entry", "[accounts]\na = [\"t\"]\n", false},
        {"entry not a table", "[accounts]\na = \"t\"\n", false},
        {"syntax error", "[accounts.a\naccess_token = \"t\"\n", false},
        {"duplicate key", "[accounts.a]\naccess_token = \"t\"\naccess_token = \"u\"\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_token_store(c.text).ok(), c.readable) << c.what;
    auto array_entry = parse_token_store("[accounts]\na = [\"t\", \"r\", 7]\n");
    // An array entry is read by position: access token, refresh token, expiry. The parentheses
    // keep the macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(array_entry->accounts.at("a"), (TokenCache{"t", "r", 7}));
}

// Members are built in the order written, each from the one before, so their order matters. They
// are destroyed in reverse, which ends the variable's override before the directory goes. The
// directory itself is not created here: a save must make both levels, and tests that write the
// file by hand create them first.
class TokenStoreDir : public ::testing::Test {
protected:
    TempDir temp;
    std::filesystem::path dir = temp / "conf" / "qel";
    std::filesystem::path file = dir / "tokens.toml";
    ScopedEnv env{"QEL_CONFIG_DIR", dir.string()};
};

TEST_F(TokenStoreDir, SaveCreatesPrivateFileAndLoadsItBack) {
    EXPECT_TRUE(load_token_store().accounts.empty());
    TokenStore store;
    store.accounts["a@x"] = {"t", "r", 42};
    ASSERT_TRUE(save_token_store(store).ok());
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(read_file(file), "[accounts.\"a@x\"]\naccess_token = \"t\"\nrefresh_token = \"r\"\nexpires_at = 42\n");
    EXPECT_EQ(load_token_store(), store);
    // No temporary files are left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

// Saving writes only the fields the store knows, so both the top-level note and the key inside the
// entry are lost after one load and save.
TEST_F(TokenStoreDir, ExtraKeysAreDroppedBySave) {
    std::filesystem::create_directories(dir);
    write_file(file, "note = 1\n[accounts.a]\naccess_token = \"t\"\nextra = true\n");
    auto store = load_token_store();
    ASSERT_EQ(store.accounts.size(), 1u);
    ASSERT_TRUE(save_token_store(store).ok());
    EXPECT_EQ(read_file(file), "[accounts.a]\naccess_token = \"t\"\n");
}

TEST_F(TokenStoreDir, UnreadableFilesLoadEmpty) {
    std::filesystem::create_directories(dir);
    // An empty file, an entry without an access token, and a token that is not valid UTF-8.
    const std::string bad[] = {"", "[accounts.a]\nexpires_at = 1\n", "[accounts.a]\naccess_token = \"\xff\"\n"};
    for (const auto& text : bad) {
        write_file(file, text);
        EXPECT_TRUE(load_token_store().accounts.empty());
    }
}

TEST_F(TokenStoreDir, SaveAfterAFailedLoadKeepsOtherAccountsTokens) {
    std::filesystem::create_directories(dir);
    write_file(file,
               "[accounts.good]\naccess_token = \"keep-me\"\nrefresh_token = \"r\"\nexpires_at = 9\n\n"
               "[accounts.broken]\naccess_token = \"x\"\nexpires_at = \"soon\"\n");
    TokenStore store = load_token_store();
    EXPECT_TRUE(store.accounts.empty());  // one bad entry: the whole file reads as empty
    // The store in memory now holds only the new entry. Writing it out as it stands would erase
    // the good account's token, so the save has to pick up the readable entries from the file
    // itself.
    store.accounts["new"] = {"fresh", std::nullopt, 100};
    ASSERT_TRUE(save_token_store(store).ok());
    auto saved = load_token_store();
    // The broken entry is not carried over; with it in the file, this load would come back empty
    // again.
    EXPECT_EQ(saved.accounts.size(), 2u);
    EXPECT_EQ(saved.accounts.at("good"), (TokenCache{"keep-me", "r", 9}));
    EXPECT_EQ(saved.accounts.at("new"), (TokenCache{"fresh", std::nullopt, 100}));
}

TEST_F(TokenStoreDir, SaveReplacesAnEntryAndKeepsTheRest) {
    TokenStore store;
    store.accounts["a"] = {"old", "r", 1};
    store.accounts["gone-account"] = {"g", std::nullopt, 2};
    ASSERT_TRUE(save_token_store(store).ok());
    TokenStore update = load_token_store();
    update.accounts["a"] = {"new", std::nullopt, 3};
    ASSERT_TRUE(save_token_store(update).ok());
    auto saved = load_token_store();
    // An entry is replaced as a whole: the old refresh token "r" is not merged into the new one,
    // which has none.
    EXPECT_EQ(saved.accounts.at("a"), (TokenCache{"new", std::nullopt, 3}));
    EXPECT_EQ(saved.accounts.at("gone-account"), (TokenCache{"g", std::nullopt, 2}));
}

TEST(TokenStoreSave, DirectoryThatCannotBeCreated) {
    // Directories can't be made under /proc, whatever user runs the test. The error names the
    // tokens file, not the directory that failed.
    ScopedEnv env("QEL_CONFIG_DIR", "/proc/qel-no-such-dir/x");
    TokenStore store;
    auto saved = save_token_store(store);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(),
              "Failed to write tokens file /proc/qel-no-such-dir/x/tokens.toml: No such file or directory (os error 2)");
}

TEST(TokenStoreSave, EmptyConfigDirMeansTheCurrentDirectory) {
    TempDir temp;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(temp.path());
    ScopedEnv env("QEL_CONFIG_DIR", "");
    TokenStore store;
    auto saved = save_token_store(store);
    // The working directory belongs to the whole process. It is put back before the assertion,
    // which leaves the function on failure and would strand later tests in a deleted directory.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(read_file(temp / "tokens.toml"), "[accounts]\n");
}

TEST(TokenStatus, FromTheStoredExpiry) {
    const int64_t now = 1'700'000'000;
    TokenStore store;
    // A token without an expiry counts as expired. So does one that expires exactly now; one
    // second later it is valid with 1 left.
    store.accounts["none@x"] = {"t", "r", std::nullopt};
    store.accounts["now@x"] = {"t", std::nullopt, now};
    store.accounts["soon@x"] = {"t", std::string(), now + 1};
    store.accounts["Work"] = {"t", "r", now + 1800};
    // The user name is trimmed before the lookup, and a blank one falls back to the account name,
    // where case matters: "Work" finds its entry and "work" does not. A refresh token counts as
    // present even when it is an empty string. expires_in is left out unless the token is still
    // valid.
    const struct {
        EmailConfig account;
        std::string json;
    } cases[] = {
        {account("work", "missing@x"), R"({"account_name":"work","authenticated":false,"expired":true,"has_refresh_token":false})"},
        {account("work", "none@x"), R"({"account_name":"work","authenticated":false,"expired":true,"has_refresh_token":true})"},
        {account("work", "now@x"), R"({"account_name":"work","authenticated":false,"expired":true,"has_refresh_token":false})"},
        {account("work", " soon@x \t"), R"({"account_name":"work","authenticated":true,"expired":false,"expires_in":1,"has_refresh_token":true})"},
        {account("Work", "  "), R"({"account_name":"Work","authenticated":true,"expired":false,"expires_in":1800,"has_refresh_token":true})"},
        {account("work", "  "), R"({"account_name":"work","authenticated":false,"expired":true,"has_refresh_token":false})"},
        {account("a\"b\\", "NOW@x"), R"({"account_name":"a\"b\\","authenticated":false,"expired":true,"has_refresh_token":false})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serialize_oauth_token_status(token_status_in(store, c.account.name, c.account, now)), c.json);
    }
}

TEST_F(TokenStoreDir, StatusReadsTheFile) {
    TokenStore store;
    store.accounts["a@x"] = {"t", "r", base::unix_now() + 1000};
    ASSERT_TRUE(save_token_store(store).ok());
    auto status = oauth_token_status("acct", account("acct", "a@x"));
    EXPECT_TRUE(status.authenticated);
    EXPECT_FALSE(status.expired);
    ASSERT_TRUE(status.expires_in.has_value());
    // The real clock runs between the save and this check, so up to two seconds may have passed.
    EXPECT_GE(*status.expires_in, 998);
    EXPECT_TRUE(status.has_refresh_token);
    EXPECT_FALSE(oauth_token_status("acct", account("acct", "other@x")).authenticated);
}

}  // namespace
}  // namespace qel::config
