#include "mail/imap/special_folders.hpp"

#include <gtest/gtest.h>

using namespace qel::imap;

// A role by name is a whole name of the table, below the personal prefix or "[Gmail]/", in any
// letter case; never a part of a name, never a folder nested below another.
TEST(SpecialFolders, RoleByName) {
    struct Case {
        const char* name;
        std::optional<FolderRole> role;
    } cases[] = {
        {"  Junk  ", FolderRole::Junk},
        {"JUNK", FolderRole::Junk},
        {"Junk E-mail", FolderRole::Junk},
        {"Junk Email", FolderRole::Junk},
        {"INBOX.Spam", FolderRole::Junk},
        {"inbox/spam", FolderRole::Junk},
        {"Archive/Spam", std::nullopt},
        {"Spam Reports", std::nullopt},
        {"Deleted Items", FolderRole::Trash},
        {"[Gmail]/Trash", FolderRole::Trash},
        {"[Google Mail]/Papierkorb", FolderRole::Trash},
        {"INBOX.Trash", FolderRole::Trash},
        {"INBOX.Projects.Trash", std::nullopt},
        {"Recycle Bin", std::nullopt},
        {"\xc3\x89l\xc3\xa9ments supprim\xc3\xa9s", FolderRole::Trash},
        {"\xc3\x89L\xc3\x89MENTS ENVOY\xc3\x89S", FolderRole::Sent},  // any letter case, not only ASCII
        {"&AMk-l&AOk-ments envoy&AOk-s", FolderRole::Sent},            // as listed, modified UTF-7
        {"Gesendete Objekte", FolderRole::Sent},
        {"INBOX.Gesendete Objekte", FolderRole::Sent},
        {"Consent forms", std::nullopt},
        {"Unsent", std::nullopt},
        {"[Gmail]/Sent Mail", FolderRole::Sent},
        {"Sent Items", FolderRole::Sent},
        {"Entw\xc3\xbcrfe", FolderRole::Drafts},
        {"Corbeille", FolderRole::Trash},
        {"Papierkorb", FolderRole::Trash},
        {"Posta indesiderata", FolderRole::Junk},
        {"[Gmail]/All Mail", FolderRole::All},
        {"INBOX/All Mail", FolderRole::All},
        {"Archive", FolderRole::Archive},
        {"", std::nullopt},
        {"Unerw\xc3\x9cnscht", FolderRole::Junk},
    };
    for (const auto& c : cases) EXPECT_EQ(role_by_name(c.name), c.role) << c.name;
    EXPECT_EQ(role_by_name("Mail/Sent", std::string("Mail/")), FolderRole::Sent);  // the server's own prefix
    EXPECT_EQ(role_by_name("INBOX.Sent", std::string("Mail/")), std::nullopt);
    EXPECT_TRUE(is_trash_or_spam_folder("Junk E-mail"));
    EXPECT_FALSE(is_trash_or_spam_folder("Old TRASH"));
}

// One role per listed folder: the server's mark, else the usual name below the personal prefix
// unless another folder carries that role's mark; the folder of a role is the marked one, else
// the most usual name, and never one that cannot be selected.
TEST(SpecialFolders, FolderOfARoleFromTheListing) {
    auto listing = [](std::vector<std::pair<std::string, std::vector<std::string>>> list) {
        std::vector<ListEntry> out;
        for (auto& [name, attrs] : list) out.push_back(ListEntry{attrs, "/", name});
        return out;
    };
    using List = std::vector<std::pair<std::string, std::vector<std::string>>>;
    struct Case {
        List listed;
        FolderRole role;
        std::optional<std::string> prefix;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {{{"Sent", {}}, {"Gesendete Objekte", {"\\HasNoChildren", "\\Sent"}}}, FolderRole::Sent, {}, "Gesendete Objekte"},
        {{{"Sent Items", {}}, {"Sent", {}}}, FolderRole::Sent, {}, "Sent"},
        {{{"INBOX", {}}, {"INBOX.Sent", {}}}, FolderRole::Sent, {}, "INBOX.Sent"},
        {{{"INBOX", {}}, {"Envoy&AOk-s", {}}}, FolderRole::Sent, {}, "Envoy&AOk-s"},
        {{{"INBOX", {}}, {"Consent forms", {}}}, FolderRole::Sent, {}, std::nullopt},
        {{{"INBOX", {}}, {"Archive", {}}}, FolderRole::Sent, {}, std::nullopt},
        {{{"INBOX", {}}, {"INBOX.Trash", {}}, {"Deleted Items", {}}}, FolderRole::Trash, {}, "INBOX.Trash"},
        {{{"Deleted Items", {}}, {"Papierkorb", {"\\HasNoChildren", "\\Trash"}}}, FolderRole::Trash, {}, "Papierkorb"},
        {{{"Trash", {"\\Noselect"}}, {"Old TRASH", {}}}, FolderRole::Trash, {}, std::nullopt},
        {{{"Trash", {"\\NonExistent"}}}, FolderRole::Trash, {}, std::nullopt},
        {{{"INBOX", {}}, {"INBOX.Projects.Trash", {}}, {"INBOX.Trash", {}}}, FolderRole::Trash, {}, "INBOX.Trash"},
        {{{"[Gmail]/Trash", {}}, {"[Gmail]/Spam", {}}}, FolderRole::Junk, {}, "[Gmail]/Spam"},
        {{{"Mail/Papierkorb", {}}, {"INBOX.Trash", {}}}, FolderRole::Trash, "Mail/", "Mail/Papierkorb"},
    };
    for (const auto& c : cases) {
        const auto folders = listed_folders(listing(c.listed), c.prefix);
        EXPECT_EQ(folder_with_role(folders, c.role, c.prefix), c.folder) << c.listed.front().first;
    }
    // The search of all folders leaves out Trash (marked or named), All Mail and (unless asked)
    // Spam, and what cannot be selected.
    const auto folders = listed_folders(listing({{"INBOX", {}},
                                                 {"Trash", {}},
                                                 {"Bin", {"\\Trash"}},
                                                 {"Junk", {}},
                                                 {"All Mail", {"\\All"}},
                                                 {"Projects", {"\\Noselect"}},
                                                 {"Projects/Trash", {}}}),
                                        std::nullopt);
    EXPECT_EQ(role_among(folders, "Trash"), FolderRole::Trash);
    EXPECT_EQ(folder_with_role(folders, FolderRole::Trash, std::nullopt), "Bin");
    EXPECT_EQ(all_folders_searched(folders, false), (std::vector<std::string>{"INBOX", "Projects/Trash"}));
    EXPECT_EQ(all_folders_searched(folders, true), (std::vector<std::string>{"INBOX", "Junk", "Projects/Trash"}));
    EXPECT_EQ(spam_folders(folders), std::vector<std::string>{"Junk"});
}
