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

TEST(SpecialFolders, PickSentFolder) {
    auto folders = [](std::vector<std::pair<std::string, std::vector<std::string>>> list) {
        std::vector<ListEntry> out;
        for (auto& [name, attrs] : list) out.push_back(ListEntry{attrs, "/", name});
        return out;
    };
    EXPECT_EQ(pick_sent_folder(folders({{"Sent", {}}, {"Gesendete Objekte", {"\\HasNoChildren", "\\Sent"}}})), "Gesendete Objekte");
    EXPECT_EQ(pick_sent_folder(folders({{"Sent Items", {}}, {"Sent", {}}})), "Sent");
    EXPECT_EQ(pick_sent_folder(folders({{"INBOX", {}}, {"INBOX.Sent", {}}})), "INBOX.Sent");
    EXPECT_EQ(pick_sent_folder(folders({{"INBOX", {}}, {"Envoy&AOk-s", {}}})), "Envoy&AOk-s");
    EXPECT_EQ(pick_sent_folder(folders({{"INBOX", {}}, {"Consent forms", {}}})), std::nullopt);
    EXPECT_EQ(pick_sent_folder(folders({{"Consent forms", {}}, {"Gesendete Objekte", {}}})), "Gesendete Objekte");
    EXPECT_EQ(pick_sent_folder(folders({{"INBOX", {}}, {"Archive", {}}})), std::nullopt);
}
