/*
 * Exercises selecting, adding, updating, deleting, defaulting and listing accounts, and what those
 * changes leave in config.toml. The fixture builds a configuration in memory whose path lies in
 * its own temp directory, and the file appears only when a call writes it. Tests then compare
 * three views: the object in memory, the raw bytes on disk and a fresh parse of the file. Error
 * texts are compared in full, so rewording a message means changing the expectation here too.
 */
#include "config/accounts.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/config_file.hpp"
#include "platform/debug_log.hpp"
#include "test_support.hpp"

namespace c = qel::config;
namespace fs = std::filesystem;
using qel::test::TempDir;

namespace {

// Leaves name unset, which lets the update test show that the stored record takes its name from
// the account's key.
c::EmailConfig account(const std::string& user) {
    c::EmailConfig a;
    a.imap_host = "imap.example.com";
    a.imap_port = 993;
    a.smtp_host = "smtp.example.com";
    a.smtp_port = 587;
    a.username = user;
    return a;
}

std::string read_file(const fs::path& path) {
    // Binary mode keeps the bytes as written for exact comparison; a file that can't be opened
    // yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A configuration with the given accounts, written to a temp file.
class Accounts : public ::testing::Test {
protected:
    // Keeps each map key equal to the record's name. default_account is not checked against names,
    // so tests can build a default that points at no account.
    c::AppConfig make(const std::string& default_account, std::initializer_list<std::string> names) {
        c::AppConfig config;
        config.default_account = default_account;
        for (const auto& name : names) {
            c::EmailConfig a = account(name + "@example.com");
            a.name = name;
            config.accounts[name] = a;
        }
        config.config_path = dir / "config.toml";
        return config;
    }
    // Needs an earlier call in the same test to have written config.toml.
    c::AppConfig reload() { return std::move(c::read_config_file(dir / "config.toml")).value(); }

    // gtest builds a new fixture for each test, so every test starts with an empty directory.
    TempDir dir;
};

}  // namespace

TEST_F(Accounts, SelectByFlagOrDefault) {
    c::AppConfig config = make("work", {"work", "Home"});
    auto by_default = c::select_account(config, std::nullopt);
    ASSERT_TRUE(by_default.ok());
    EXPECT_EQ(by_default->name, "work");
    EXPECT_EQ(by_default->username, "work@example.com");
    auto by_flag = c::select_account(config, std::string("Home"));
    ASSERT_TRUE(by_flag.ok());
    EXPECT_EQ(by_flag->name, "Home");

    // Names match by exact case, so "home" does not find "Home".
    EXPECT_EQ(c::select_account(config, std::string("home")).error(),
              "Account 'home' (in the flag) is not found in config.toml");
    // An empty flag still counts as given and does not fall back to the default.
    EXPECT_EQ(c::select_account(config, std::string("")).error(),
              "Account '' (in the flag) is not found in config.toml");
    config.default_account = "demo";
    EXPECT_EQ(c::select_account(config, std::nullopt).error(),
              "Account 'demo' (in config.toml) is not found in configuration");

    // The selected account is a copy.
    by_flag->username = "changed";
    EXPECT_EQ(config.accounts.at("Home").username, "Home@example.com");
}

TEST_F(Accounts, SelectionWritesDebugLine) {
    TempDir logs;
    qel::platform::init_debug_log(false, (logs / "debug.log").string());
    c::AppConfig config = make("work", {"work"});
    (void)c::select_account(config, std::nullopt);
    // Comes before the log is read and before logs is destroyed, so the logger is not left set up
    // for a directory whose owner is gone.
    qel::platform::reset_debug_log_for_tests();
    EXPECT_NE(read_file(logs / "debug.log")
                  .find("[config] active account 'work' (user: work@example.com, imap: imap.example.com:993, "
                        "smtp: smtp.example.com:587)"),
              std::string::npos);
}

TEST_F(Accounts, AddDecidesTheDefault) {
    struct Case {
        std::string default_account;
        // An initializer_list does not own its elements. The backing arrays live as long as the
        // cases array, so a Case copied to outlive it would dangle.
        std::initializer_list<std::string> existing;
        bool make_default;
        std::string expected_default;
    };
    // The new account becomes the default if make_default is set, the old default is "demo", or
    // there were no accounts; the fourth row is the one where none of these holds.
    const Case cases[] = {
        {"demo", {"demo"}, false, "new"},   // the first-run template's default gives way
        {"demo", {}, false, "new"},         // "demo" without a table as well
        {"gone", {}, false, "new"},         // first account of an empty table
        {"work", {"work"}, false, "work"},  // a real default stays
        {"work", {"work"}, true, "new"},
    };
    // The loop variable shares its name with the namespace alias; c:: still finds the namespace,
    // because lookup before :: ignores variables.
    for (const auto& c : cases) {
        c::AppConfig config = make(c.default_account, c.existing);
        ASSERT_TRUE(c::add_account_to_config(config, "new", account("n@example.com"), c.make_default).ok());
        c::AppConfig loaded = reload();
        EXPECT_EQ(loaded.default_account, c.expected_default) << c.default_account;
        EXPECT_EQ(loaded.accounts.at("new").username, "n@example.com");
        // All rounds write the same file, so leftovers would show: the first row must give 2
        // accounts and the second, starting empty, 1.
        EXPECT_EQ(loaded.accounts.size(), c.existing.size() + 1);
    }
}

TEST_F(Accounts, AddingAnExistingNameChangesNothing) {
    c::AppConfig config = make("work", {"work"});
    ASSERT_TRUE(c::write_config(config).ok());
    std::string before = read_file(dir / "config.toml");
    // make_default is true here, so the refusal has to come before the default is touched as well
    // as before the write.
    EXPECT_EQ(c::add_account_to_config(config, "work", account("x"), true).error(),
              "Account 'work' already exists in configuration.");
    EXPECT_EQ(read_file(dir / "config.toml"), before);
    EXPECT_EQ(config.accounts.at("work").username, "work@example.com");
}

TEST_F(Accounts, UpdateReplacesTheWholeRecord) {
    c::AppConfig config = make("work", {"work"});
    config.accounts["work"].password_cmd = "pass show work";
    ASSERT_TRUE(c::write_config(config).ok());
    // Proves the key reached the file first; otherwise its absence after the update would mean
    // nothing.
    ASSERT_NE(read_file(dir / "config.toml").find("password_cmd"), std::string::npos);

    // The new record has no password_cmd, so the old one must vanish: fields are replaced, not
    // merged.
    ASSERT_TRUE(c::update_account_in_config(config, "work", account("new@example.com")).ok());
    std::string text = read_file(dir / "config.toml");
    EXPECT_EQ(text.find("password_cmd"), std::string::npos);
    EXPECT_EQ(reload().accounts.at("work").username, "new@example.com");
    EXPECT_EQ(config.accounts.at("work").name, "work");

    EXPECT_EQ(c::update_account_in_config(config, "Work", account("x")).error(),
              "Account 'Work' not found in configuration.");
}

TEST_F(Accounts, DeleteMovesTheDefault) {
    c::AppConfig only = make("solo", {"solo"});
    ASSERT_TRUE(c::delete_account_from_config(only, "solo").ok());
    // With no account left the default returns to "demo", and the bare [accounts] header stays
    // because the parser rejects a text without that table.
    EXPECT_EQ(read_file(dir / "config.toml"), "default_account = \"demo\"\n\n[accounts]\n");

    c::AppConfig three = make("mid", {"zeta", "mid", "Alpha"});
    ASSERT_TRUE(c::delete_account_from_config(three, "mid").ok());
    EXPECT_EQ(reload().default_account, "Alpha");  // first remaining in byte order

    // The default names neither account. Deleting "a" leaves it alone, since only deleting the
    // default itself moves it.
    c::AppConfig other = make("nothing-here", {"a", "b"});
    ASSERT_TRUE(c::delete_account_from_config(other, "a").ok());
    EXPECT_EQ(reload().default_account, "nothing-here");

    EXPECT_EQ(c::delete_account_from_config(other, "a").error(), "Account 'a' not found in configuration.");
}

TEST_F(Accounts, SetDefault) {
    c::AppConfig config = make("work", {"work", "home"});
    ASSERT_TRUE(c::set_default_account(config, "home").ok());
    EXPECT_EQ(reload().default_account, "home");
    // "demo" is accepted although no such account exists; "Home" below is refused and leaves the
    // file as it was.
    ASSERT_TRUE(c::set_default_account(config, "demo").ok());
    EXPECT_EQ(reload().default_account, "demo");
    EXPECT_EQ(c::set_default_account(config, "Home").error(), "Account 'Home' not found in configuration.");
    EXPECT_EQ(reload().default_account, "demo");
}

TEST_F(Accounts, WriteFailureIsReported) {
    c::AppConfig config = make("work", {"work"});
    // A directory in the file's place makes the write fail, while "demo" passes the name check, so
    // the error can only come from writing.
    fs::create_directory(dir / "config.toml");
    auto result = c::set_default_account(config, "demo");
    EXPECT_EQ(result.error(),
              "Failed to write configuration to " + (dir / "config.toml").string() + ": Is a directory");
    EXPECT_EQ(config.default_account, "demo");  // the in-memory change stays
}

TEST_F(Accounts, ListEntriesAndJson) {
    c::AppConfig config = make("zeta", {"zeta", "beta", "Alpha"});
    config.accounts["beta"].username = "";
    auto entries = c::list_account_entries(config);
    ASSERT_EQ(entries.size(), 3u);
    // The default comes first despite sorting last; the others follow in byte order, where "Alpha"
    // precedes "beta".
    EXPECT_EQ(entries[0], (c::AccountListEntry{"zeta", "zeta@example.com", true}));
    EXPECT_EQ(entries[1], (c::AccountListEntry{"Alpha", "Alpha@example.com", false}));
    EXPECT_EQ(entries[2], (c::AccountListEntry{"beta", "", false}));
    EXPECT_EQ(c::serialize_account_list_entry(entries[0]),
              R"({"name":"zeta","email":"zeta@example.com","default":true})");
    EXPECT_EQ(c::serialize_account_list_entry(entries[2]), R"({"name":"beta","email":"","default":false})");

    // A default that matches no account marks no entry.
    config.default_account = "nobody";
    for (const auto& entry : c::list_account_entries(config)) EXPECT_FALSE(entry.is_default);
    EXPECT_TRUE(c::list_account_entries(make("x", {})).empty());
}
