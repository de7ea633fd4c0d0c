// The folders command: role tags, layouts, the cache and its fallback.

#include "commands/folders.hpp"

#include <gtest/gtest.h>

#include "commands/capture_stdout.hpp"
#include "mail/cache/cache_fixture.hpp"
#include "mail/cache/folder_state.hpp"
#include "mail/store/server_store.hpp"

using namespace qel;

// Tags depend on the whole folder name, not on a part of it: "Sent" and "Sent Messages" get one,
// but "Sent Items" and "INBOX.Sent" do not. "inbox" shows that case does not matter for the inbox.
// No value means that no tag is printed.
TEST(Folders, RoleTags) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"INBOX", "[default]"},  {"inbox", "[default]"},          {"Sent", "[sent]"},
        {"Sent Messages", "[sent]"}, {"Drafts", "[drafts]"},      {"Trash", "[trash]"},
        {"Deleted Messages", "[trash]"}, {"Junk", "[spam]"},       {"spam", "[spam]"},
        {"Sent Items", std::nullopt}, {"INBOX.Sent", std::nullopt}, {"Archive", std::nullopt},
    };
    for (const auto& [name, tag] : cases) EXPECT_EQ(commands::folder_role_tag(name), tag) << name;
}

TEST(Folders, LayoutsAndJsonDecodeNames) {
    // The second name is in IMAP's modified UTF-7, where "&APw-" encodes "ü". All three forms have
    // to print it decoded.
    const std::vector<store::ListedFolder> names{{"INBOX"}, {"Entw&APw-rfe"}, {"Junk"}};
    commands::FoldersView view{"work", "me@example.com", "", true};
    EXPECT_EQ(commands::render_folders_decorated(names, view, false, 80),
              "\u256d\u2500 work (me@example.com) \u00b7 Mailboxes\n"
              "  INBOX [default]\n  Entw\u00fcrfe\n  Junk [spam]\n\u2570\u2500 3 mailboxes\n");
    EXPECT_NE(commands::render_folders_decorated(names, view, true, 80).find("INBOX \x1b[90m[default]\x1b[0m"),
              std::string::npos);
    EXPECT_EQ(commands::render_folders_decorated({{"INBOX"}}, view, false, 80).find("1 mailboxes") != std::string::npos, true);
    // The plain form has no role tags, and "(default)" here belongs to the account. The decorated
    // form above leaves that account mark out although the same view is used.
    EXPECT_EQ(commands::render_folders_plain(names, view),
              "Account: work (me@example.com) (default)\n\nINBOX\nEntw\u00fcrfe\nJunk\n");
    EXPECT_EQ(commands::render_folders_json(names), "[\"INBOX\",\"Entw\u00fcrfe\",\"Junk\"]");  // as -f takes them
    // A folder name comes from the server, so an escape byte in it must not reach the terminal,
    // even in the plain form.
    EXPECT_EQ(commands::render_folders_plain({{"Bad\x1b[2Jname"}}, view).find('\x1b'), std::string::npos);
}

// A folder the server lists only as the parent of others is marked in every form.
TEST(Folders, ParentOnlyFoldersAreMarked) {
    // The flag in the second entry marks the folder as one that cannot be opened. It still counts,
    // so the footer says 3 mailboxes.
    const std::vector<store::ListedFolder> folders{{"INBOX"}, {"[Gmail]", true}, {"[Gmail]/Sent Mail"}};
    commands::FoldersView view{"work", "me@example.com", "", false};
    EXPECT_EQ(commands::render_folders_decorated(folders, view, false, 80),
              "\u256d\u2500 work (me@example.com) \u00b7 Mailboxes\n"
              "  INBOX [default]\n  [Gmail] (only holds other folders)\n  [Gmail]/Sent Mail\n\u2570\u2500 3 mailboxes\n");
    // A tab separates the name from the remark, so a script can split the line and still get the
    // bare name.
    EXPECT_EQ(commands::render_folders_plain(folders, view),
              "Account: work (me@example.com)\n\nINBOX\n[Gmail]\t(only holds other folders)\n[Gmail]/Sent Mail\n");
    // Only the marked folder becomes an object; the others stay plain strings. A reader of this
    // JSON must accept both kinds in one array.
    EXPECT_EQ(commands::render_folders_json(folders),
              R"(["INBOX",{"name":"[Gmail]","selectable":false},"[Gmail]/Sent Mail"])");
}

class FoldersCacheTest : public test::CacheTest {
protected:
    config::EmailConfig account() const {
        config::EmailConfig c;
        c.name = "work";
        c.username = kAccountUser;
        c.imap_host = "127.0.0.1";
        c.imap_port = 1;  // nothing listens: the server list fails at once
        c.password = "unused";
        return c;
    }
};

// Offline with an empty cache is an error that says how to fill it, not an empty list. Once names
// are saved they come back sorted: Sent, INBOX, Archive is returned as Archive, INBOX, Sent.
TEST_F(FoldersCacheTest, OfflineNeedsCachedNamesAndListsThemSorted) {
    auto none = store::list_folders_with_cache(account(), true);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "No folders cached locally yet. Run without --offline first to synchronize.");

    // Opened under the key computed from this account, because that is where the listing looks;
    // names saved under another key would not be found.
    auto db = open(config::account_cache_key(account()).c_str());
    ASSERT_TRUE(cache::save_folder_name(db, {"Sent", "INBOX", "Archive"}).ok());
    auto names = store::list_folders_with_cache(account(), true);
    ASSERT_TRUE(names.ok()) << names.error();
    EXPECT_EQ(*names, (std::vector<store::ListedFolder>{{"Archive"}, {"INBOX"}, {"Sent"}}));
}

// The same failing server is asked twice, before and after a name is cached. Without cached names
// the failure is returned and no notice appears, as there is nothing to display instead.
TEST_F(FoldersCacheTest, UnreachableServerFallsBackToCachedNamesWithNotice) {
    auto [empty, empty_err] = test::run_captured([&] { return store::list_folders_with_cache(account(), false); },
                                                 STDERR_FILENO);
    ASSERT_FALSE(empty.ok()) << "no cached names: the server error is the result";
    EXPECT_EQ(empty_err, "");

    {
        // The handle is closed at the end of this block, before the listing reads the cache again.
        auto db = open(config::account_cache_key(account()).c_str());
        ASSERT_TRUE(cache::save_folder_name(db, {"INBOX"}).ok());
    }
    // Standard error is captured because the notice belongs there; the names themselves come back
    // as the return value.
    auto [names, err] = test::run_captured([&] { return store::list_folders_with_cache(account(), false); },
                                           STDERR_FILENO);
    ASSERT_TRUE(names.ok()) << names.error();
    EXPECT_EQ(*names, std::vector<store::ListedFolder>{{"INBOX"}});
    EXPECT_NE(err.find("[offline] Connection refused by 127.0.0.1:1. Displaying cached folders.\n"), std::string::npos) << err;
}
