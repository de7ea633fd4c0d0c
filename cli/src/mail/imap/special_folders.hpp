#pragma once
// Recognising special folders (Trash, Spam, All Mail, Sent) by name, in the many ways and
// languages servers name them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/client.hpp"

namespace qel::imap {

bool is_spam_folder(std::string_view name);
bool is_trash_folder(std::string_view name);
bool is_all_mail_folder(std::string_view name);
bool is_trash_or_spam_folder(std::string_view name);

// The one test of a Sent folder's name, in two strengths. A name that asks for the Sent folder:
// one of its usual names ("Sent", "Sent Items", "Gesendete Elemente", "Enviados", ...) or one
// beginning with a stem of them ("gesend", "envoy", "enviad"); any letter case, decoded text.
bool is_sent_folder(std::string_view name);
// Among folder names (as listed, modified UTF-7 decoded for the test): the first that is a usual
// name, as a whole or below "." or "/", the usual names tried in their fixed order; else the
// first that contains "sent" or a stem. Its index; none when no name qualifies.
std::optional<size_t> pick_sent_name(const std::vector<std::string>& names);

// The Sent folder among listed folders: by "\Sent" attribute, then by pick_sent_name. The name
// is returned exactly as the server listed it.
std::optional<std::string> pick_sent_folder(const std::vector<ListEntry>& folders);

// Lists the session's folders and picks the Sent folder; a failed LIST gives none.
std::optional<std::string> find_sent_folder(Client& session);

// The roles a server marks folders with (RFC 6154 special-use attributes).
enum class FolderRole { Sent, Drafts, Trash, Junk, Archive, All };

// The role of a special-use attribute ("\Sent", "\Drafts", "\Trash", "\Junk", "\Archive",
// "\All"; any case); none for any other attribute.
std::optional<FolderRole> special_use_role(std::string_view attribute);
// The first role among a LIST entry's attributes.
std::optional<FolderRole> special_use_role(const std::vector<std::string>& attributes);
// The attribute a role is written as: "\Sent", ...
std::string_view special_use_attribute(FolderRole role);

// The role a requested folder name asks for: a Sent name (is_sent_folder);
// a spam, trash or all-mail name (is_spam_folder, is_trash_folder, is_all_mail_folder, or
// "all"); "drafts"; "archive". None for any other name.
std::optional<FolderRole> requested_folder_role(std::string_view name);

// The part of a folder name below the personal namespace prefix: "INBOX.Trash" below "INBOX."
// is "Trash". The prefix is compared ignoring ASCII case; a name that does not continue past it
// is returned whole. An unknown prefix (a server without NAMESPACE, a cache that never saw
// one) is taken to be "INBOX." or "INBOX/", the layout of the servers that use one.
std::string_view name_below_personal_prefix(std::string_view name, const std::optional<std::string>& prefix);

// A folder as a listing (or the cache) knows it: its raw name and its special-use role.
struct MarkedFolder {
    std::string name;
    std::optional<FolderRole> role;
    bool selectable = true;  // false: listed \Noselect; only its exact name finds it
};

// The folder a request names by the server's marks: for a plain name (no "." or "/" below the
// personal prefix) the first folder whose special-use role is the one the name asks for, else
// the first folder whose name below the personal prefix equals the request below it (ASCII case
// ignored, modified UTF-7 decoded on both sides). None when neither finds one.
std::optional<std::string> find_marked_folder(const std::vector<MarkedFolder>& folders,
                                              const std::optional<std::string>& prefix, std::string_view requested);

}  // namespace qel::imap
