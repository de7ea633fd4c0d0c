#pragma once
// The roles of special folders and the names mail systems create them with. The server's
// special-use marks come first (mail/imap/special_folders.hpp); these names are for servers
// that mark nothing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qel::mail {

// The roles a server marks folders with (RFC 6154 special-use attributes).
enum class FolderRole { Sent, Drafts, Trash, Junk, Archive, All };

// The part of a folder name below the personal namespace prefix: "INBOX.Trash" below "INBOX."
// is "Trash". The prefix is compared ignoring ASCII case; a name that does not continue past it
// is returned whole. An unknown prefix (a server without NAMESPACE, a cache that never saw
// one) is taken to be "INBOX." or "INBOX/", the layout of the servers that use one.
std::string_view name_below_personal_prefix(std::string_view name, const std::optional<std::string>& prefix);

// Where a decoded folder name stands in the table of usual names ("Sent", "Sent Items",
// "Gesendete Objekte", "Papierkorb", "Junk E-mail", "[Gmail]/Sent Mail", ...): the name whole,
// below the personal prefix or below "[Gmail]/", in any letter case, never a part of it. A lower
// rank is a more usual name of its role. None for any other name.
std::optional<size_t> usual_folder_name_rank(std::string_view name, const std::optional<std::string>& prefix);
// The role of a rank that usual_folder_name_rank gave.
FolderRole usual_folder_name_role(size_t rank);

// The role a user asks for by typing a role word: "all", or one of the usual names that is a
// single word ("sent", "Trash", "gesendet", "Papierkorb", "spam", "drafts", ...), typed alone, in
// any letter case. A name of several words or levels ("Sent Items", "[Gmail]/Sent Mail",
// "INBOX.Sent") is some server's full name of a folder and names that folder only: none.
std::optional<FolderRole> role_of_role_word(std::string_view typed);

// The role a decoded folder name gives by the table alone.
std::optional<FolderRole> role_by_folder_name(std::string_view name, const std::optional<std::string>& prefix = std::nullopt);

}  // namespace qel::mail
