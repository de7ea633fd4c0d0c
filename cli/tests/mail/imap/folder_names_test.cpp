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
        {{{"Bulk", FolderRole::Junk, false}, {"Spam", {}}}, "junk", "Spam", FolderRole::Junk},  // \Noselect skipped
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
}

// A folder's full name names that folder only; only a role word names a role. The usual names
// give the server's folders their roles, never what was typed: with "[Gmail]/Sent Mail" gone and
// "Éléments envoyés" the Sent folder now, the old name finds nothing.
TEST(FolderNames, OnlyARoleWordNamesARole) {
    const std::vector<MarkedFolder> flat = {{"INBOX", {}}, {"INBOX.&AMk-l&AOk-ments envoy&AOk-s", {}},
                                            {"INBOX.Papierkorb", {}}, {"INBOX.Projects", {}}};
    const std::vector<MarkedFolder> marked = {{"INBOX", {}}, {"Sent", FolderRole::Sent}, {"Trash", FolderRole::Trash},
                                              {"[Gmail]", {}, false}, {"[Gmail]/All Mail", FolderRole::All}};
    const std::string sent_fr = "INBOX.&AMk-l&AOk-ments envoy&AOk-s";
    struct Case {
        const std::vector<MarkedFolder>* known;
        std::string typed;
        std::optional<std::string> folder;
    } cases[] = {
        // Full names of folders the listing lacks, each a usual name of a role: none.
        {&flat, "[Gmail]/Sent Mail", {}},
        {&flat, "INBOX.Sent Mail", {}},
        {&flat, "INBOX.Sent", {}},
        {&flat, "Sent Items", {}},
        {&flat, "Deleted Items", {}},
        {&flat, "INBOX.Trash", {}},
        {&marked, "[Gmail]/Sent Mail", {}},
        {&marked, "[Google Mail]/Trash", {}},
        {&marked, "Sent Messages", {}},
        {&marked, "Junk E-mail", {}},
        // Role words, in any case and language, find the folder of the role.
        {&flat, "sent", sent_fr},
        {&flat, " SENT ", sent_fr},
        {&flat, "gesendet", sent_fr},
        {&flat, "envoy\xc3\xa9s", sent_fr},
        {&flat, "trash", "INBOX.Papierkorb"},
        {&flat, "Corbeille", "INBOX.Papierkorb"},
        {&marked, "gesendet", "Sent"},
        {&marked, "Papierkorb", "Trash"},
        {&marked, "all", "[Gmail]/All Mail"},
        // A listed name is that folder, whatever role word it is or holds.
        {&flat, "INBOX.Papierkorb", "INBOX.Papierkorb"},
        {&flat, "projects", "INBOX.Projects"},
        {&marked, "[gmail]/all mail", "[Gmail]/All Mail"},
    };
    for (const auto& c : cases) {
        std::vector<MarkedFolder> known = *c.known;
        assign_folder_roles(known, std::string(c.known == &flat ? "INBOX." : ""));
        EXPECT_EQ(resolve_folder_name(known, std::string(c.known == &flat ? "INBOX." : ""), c.typed).folder, c.folder)
            << c.typed;
        if (!c.folder) {
            auto refused = resolve_openable_folder(known, std::nullopt, c.typed);
            ASSERT_FALSE(refused) << c.typed;
            EXPECT_TRUE(refused.error().is(qel::ErrorKind::FolderMissing)) << c.typed;
        }
    }
    for (const char* word : {"sent", "Trash", "drafts", "Spam", "junk", "archive", "all", "Entw\xc3\xbcrfe"})
        EXPECT_TRUE(requested_folder_role(word)) << word;
    for (const char* name : {"", "Sent Items", "sent-mail", "All Mail", "INBOX.Sent", "[Gmail]/Spam", "Inbox/Trash",
                             "Consent", "allmail"})
        EXPECT_FALSE(requested_folder_role(name)) << name;
    EXPECT_EQ(usual_folder_name(FolderRole::Drafts), std::nullopt);
}

TEST(FolderNames, SentRecogniser) {
    for (const char* name : {"sent", "SENT ITEMS", "Gesendete Objekte", "envoy\xc3\xa9s", "Enviados", "verzonden"})
        EXPECT_TRUE(is_sent_folder(name)) << name;
    for (const char* name : {"", "Consent forms", "Sentinel", "Archive", "gesendet-alt"}) EXPECT_FALSE(is_sent_folder(name)) << name;
}
