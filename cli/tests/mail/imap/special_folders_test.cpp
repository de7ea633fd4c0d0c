#include "mail/imap/special_folders.hpp"

#include <gtest/gtest.h>

using namespace qel::imap;

TEST(SpecialFolders, NameTests) {
    struct Case {
        const char* name;
        bool spam, trash, all_mail;
    } cases[] = {
        {"  Junk  ", true, false, false},        {"JUNK", true, false, false},
        {"Junk E-mail", false, false, false},    {"Junk Email", true, false, false},
        {"INBOX.Spam", true, false, false},      {"Archive/Spam", true, false, false},
        {"Spam Reports", false, false, false},   {"Deleted Items", false, true, false},
        {"[Gmail]/Trash", false, true, false},   {"INBOX.Trash", false, true, false},
        {"Recycle Bin", false, false, false},    {"/bin", false, true, false},
        {"x.bin", false, true, false},           {"\xc3\x89l\xc3\xa9ments supprim\xc3\xa9s", false, true, false},
        {"E\xcc\x81l\xc3\xa9ments supprim\xc3\xa9s", false, false, false},
        {"[Gmail]/All Mail", false, false, true}, {"INBOX/All Mail", false, false, true},
        {"Archive", false, false, false},        {"", false, false, false},
        {"Unerw\xc3\x9cnscht", true, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_spam_folder(c.name), c.spam) << c.name;
        EXPECT_EQ(is_trash_folder(c.name), c.trash) << c.name;
        EXPECT_EQ(is_all_mail_folder(c.name), c.all_mail) << c.name;
        EXPECT_EQ(is_trash_or_spam_folder(c.name), c.spam || c.trash) << c.name;
    }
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
    EXPECT_EQ(pick_sent_folder(folders({{"INBOX", {}}, {"Consent forms", {}}})), "Consent forms");
    EXPECT_EQ(pick_sent_folder(folders({{"INBOX", {}}, {"Archive", {}}})), std::nullopt);
}
