#include "mail/imap/folder_names.hpp"

#include <gtest/gtest.h>

using namespace qel::imap;

// One resolution for every command: what each road used to accept, together. The rows marked
// "new" were refused (or given the role's default name) by some command before.
TEST(FolderNames, ResolveFolderName) {
    struct Case {
        std::vector<MarkedFolder> known;
        std::string requested;
        std::optional<std::string> folder;
        std::optional<FolderRole> role;
    } cases[] = {
        {{{"INBOX", {}}, {"t1", {}}}, "T1", "t1", {}},                        // case ignored (new for list, read, ...)
        {{{"Archive", {}}, {"archive", {}}}, "archive", "archive", {}},        // the exact name first
        {{{"B&APw-cher", {}}}, "B\xc3\xbc" "cher", "B&APw-cher", {}},         // typed text finds the listed form
        {{}, "inbox", "INBOX", {}},                                            // even when nothing is known
        {{{"INBOX.Sent", {}}}, "sent", "INBOX.Sent", {}},                      // below the personal prefix
        {{{"Work", FolderRole::Sent}}, "gesendet", "Work", {}},                // the server's mark
        {{{"Sent Items", {}}}, "sent", "Sent Items", FolderRole::Sent},        // new offline: one Sent test
        {{{"[Gmail]/Sent Mail", {}}}, "Sent", "[Gmail]/Sent Mail", FolderRole::Sent},  // new offline
        {{{"Archive", {}}, {"Envoy&AOk-s", {}}}, "Enviados", "Envoy&AOk-s", FolderRole::Sent},  // new: any usual name
        {{{"Bulk", FolderRole::Junk, false}, {"Spam", {}}}, "[Gmail]/Spam", "Spam", FolderRole::Junk},  // \Noselect skipped
        {{{"Deleted Items", {}}}, "Papierkorb", "Deleted Items", FolderRole::Trash},
        {{{"Archive", {}}}, "Nowhere", {}, {}},
        {{}, "Junk", {}, FolderRole::Junk},  // the caller may use the usual name, "Spam"
        // Without marks and without "Sent": the localized name, never a name holding "sent".
        {{{"Consent forms", {}}, {"Gesendete Objekte", {}}}, "sent", "Gesendete Objekte", FolderRole::Sent},
        {{{"Consent forms", {}}, {"Gesendete Objekte", {}}}, "gesendet", "Gesendete Objekte", FolderRole::Sent},
        {{{"Consent forms", {}}}, "sent", {}, FolderRole::Sent},
        {{{"INBOX.Consent forms", {}}, {"INBOX.Gesendet", {}}}, "SENT", "INBOX.Gesendet", FolderRole::Sent},
        {{{"Old Trash", {}}, {"Corbeille", {}}}, "trash", "Corbeille", FolderRole::Trash},
        {{{"Junk E-mail", {}}}, "spam", "Junk E-mail", FolderRole::Junk},
        {{{"Entw&APw-rfe", {}}}, "drafts", "Entw&APw-rfe", FolderRole::Drafts},
    };
    for (const auto& c : cases) {
        std::vector<MarkedFolder> known = c.known;  // roles as a listing gives them: the mark, else the name
        assign_folder_roles(known, std::nullopt);
        auto found = resolve_folder_name(known, std::nullopt, c.requested);
        EXPECT_EQ(found.folder, c.folder) << c.requested;
        EXPECT_EQ(found.role, c.role) << c.requested;
    }
    EXPECT_EQ(usual_folder_name(FolderRole::Junk), "Spam");
    EXPECT_EQ(usual_folder_name(FolderRole::Drafts), std::nullopt);
}

TEST(FolderNames, SentRecogniser) {
    for (const char* name : {"sent", "SENT ITEMS", "Gesendete Objekte", "envoy\xc3\xa9s", "Enviados", "verzonden"})
        EXPECT_TRUE(is_sent_folder(name)) << name;
    for (const char* name : {"", "Consent forms", "Sentinel", "Archive", "gesendet-alt"}) EXPECT_FALSE(is_sent_folder(name)) << name;
}
