#pragma once
// Folder roles (Sent, Drafts, Trash, Junk, Archive, All Mail): the server's special-use marks,
// then the exact names mail systems create those folders with, in the usual languages.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/folder_roles.hpp"
#include "mail/imap/client.hpp"

namespace qel::imap {

using mail::FolderRole;
using mail::name_below_personal_prefix;

// The role a folder's name gives it where the server marks none: the name (as listed or typed;
// modified UTF-7 decoded for the test) is one of the names mail systems create the special
// folders with ("Sent", "Sent Items", "Gesendete Objekte", "Papierkorb", "Junk E-mail",
// "[Gmail]/Sent Mail", ...), whole or below the personal namespace prefix (`prefix`, or
// "INBOX." / "INBOX/" when unknown), in any letter case. Never a part of a name: "Consent forms"
// has no role, nor has "Projects.Trash".
std::optional<FolderRole> role_by_name(std::string_view name, const std::optional<std::string>& prefix = std::nullopt);

// Among folder names, the one with `role` by role_by_name whose name is the most usual (the
// table's order: "Sent" before "Sent Items"), the first listed among equals. Its index.
std::optional<size_t> pick_role_name(const std::vector<std::string>& names, FolderRole role,
                                     const std::optional<std::string>& prefix);

// role_by_name of one role.
bool is_spam_folder(std::string_view name);
bool is_trash_folder(std::string_view name);
bool is_all_mail_folder(std::string_view name);
bool is_trash_or_spam_folder(std::string_view name);
bool is_sent_folder(std::string_view name);

// The role of a special-use attribute ("\Sent", "\Drafts", "\Trash", "\Junk", "\Archive",
// "\All"; any case); none for any other attribute.
std::optional<FolderRole> special_use_role(std::string_view attribute);
// The first role among a LIST entry's attributes.
std::optional<FolderRole> special_use_role(const std::vector<std::string>& attributes);
// The attribute a role is written as: "\Sent", ...
std::string_view special_use_attribute(FolderRole role);

// The role a requested folder name (typed or modified UTF-7) asks for: a role word only
// (mail::role_of_role_word: "sent", "trash", "gesendet", "all", ...). A folder's full name asks
// for no role, whatever role the server's folder of that name had: "[Gmail]/Sent Mail" typed
// names that folder, never the Sent folder another one became when it went.
std::optional<FolderRole> requested_folder_role(std::string_view name);

// A folder as a listing (or the cache) knows it: its raw name, its role and whether it can be
// selected. The role is given once, where the listing is read (assign_folder_roles), and every
// user of a role takes it from here.
struct MarkedFolder {
    std::string name;
    std::optional<FolderRole> role;
    bool selectable = true;  // false: listed \Noselect or \NonExistent; only its exact name finds it
    bool marked = false;     // the role is the server's special-use mark
};

// Whether a LIST entry's attributes say the folder only holds other folders (\Noselect or
// \NonExistent: "[Gmail]", "Archive" above "Archive/Spam"): it has no messages and cannot be opened.
bool lists_parent_only(const std::vector<std::string>& attributes);
// Whether `name` is such a folder among listed ones.
bool is_parent_only(const std::vector<MarkedFolder>& folders, std::string_view name);
// What a command that was asked to open such a folder says (the name decoded).
std::string parent_only_folder_text(std::string_view folder);

// Gives each folder of one listing its role: the server's special-use mark (folders whose `role`
// holds one on entry), else its usual name below the personal prefix (role_by_name).
void assign_folder_roles(std::vector<MarkedFolder>& folders, const std::optional<std::string>& prefix);

// The folders of a LIST with their roles (assign_folder_roles).
std::vector<MarkedFolder> listed_folders(const std::vector<ListEntry>& entries, const std::optional<std::string>& prefix);

// The folder of a role among folders with their roles: the first selectable one the server marks
// with it, else the selectable one whose name is the role's most usual (the table's order:
// "Sent" before "Sent Items"), the first listed among equals. The name exactly as listed.
std::optional<std::string> folder_with_role(const std::vector<MarkedFolder>& folders, FolderRole role,
                                            const std::optional<std::string>& prefix);

// The role of one name among folders with their roles; none when it has none or is not there.
std::optional<FolderRole> role_among(const std::vector<MarkedFolder>& folders, std::string_view name);

// The folders a search of "all folders" reads, the same online and in the cache: every selectable
// folder but All Mail and Trash, and but Spam unless `include_spam`; INBOX when none is left.
std::vector<std::string> all_folders_searched(const std::vector<MarkedFolder>& folders, bool include_spam);
// The Spam folders of a listing, in listing order.
std::vector<std::string> spam_folders(const std::vector<MarkedFolder>& folders);

// The folder a request names by the server's marks: for a role word (requested_folder_role)
// the first folder whose special-use role is the one the word asks for, else
// the first folder whose name below the personal prefix equals the request below it (ASCII case
// ignored, modified UTF-7 decoded on both sides). None when neither finds one.
std::optional<std::string> find_marked_folder(const std::vector<MarkedFolder>& folders,
                                              const std::optional<std::string>& prefix, std::string_view requested);

}  // namespace qel::imap
