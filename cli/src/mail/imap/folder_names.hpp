#pragma once
// The one road from a folder name as the user typed it to the folder an account has: every
// command that takes a folder name (list, read, flag, delete, senders, conversations, search,
// sync) resolves it here, against the folders a LIST gave or the cache remembers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "mail/imap/special_folders.hpp"

namespace qel::imap {

// A --folder list as typed: split at ",", blanks trimmed, empty pieces dropped, "INBOX" when
// nothing is left; each name in its modified UTF-7 form (the form LIST gives).
std::vector<std::string> typed_folder_list(std::string_view text);

// What a requested name resolved to: the known folder (its name as listed), and the role the
// name asks for by its usual names, found or not.
struct FolderResolution {
    std::optional<std::string> folder;
    std::optional<FolderRole> role;
};

// The known folder a requested name (modified UTF-7 or typed text) stands for; the first rule
// that finds one decides:
//   1. the same name, ASCII case ignored, either side compared as listed and decoded;
//   2. any spelling of "inbox" is "INBOX";
//   3. the server's marks and the personal namespace prefix (find_marked_folder);
//   4. a role word (requested_folder_role: "sent", "gesendet", "trash", "all", ...): the folder
//      of that role (folder_with_role), never one that merely contains such a word. A folder's
//      full name that no listed folder has ("Sent Items", "[Gmail]/Sent Mail") finds none, as
//      the usual names give roles to the server's folders, not to what the user typed.
// `known` are the folders in listing order with their roles; `prefix` the personal namespace.
FolderResolution resolve_folder_name(const std::vector<MarkedFolder>& known, const std::optional<std::string>& prefix,
                                     std::string_view requested);

// What every command says of a folder the account does not have (the name decoded).
std::string missing_folder_text(std::string_view folder);

// The one check of a requested folder against the folders a listing gave or the cache recorded:
// the folder it stands for (resolve_folder_name), which can be opened. A folder that only holds
// others and a name no folder answers to are FolderMissing, with the text that names them.
Result<std::string> resolve_openable_folder(const std::vector<MarkedFolder>& known,
                                            const std::optional<std::string>& prefix, std::string_view requested);

// The name a role's folder is given where none is known: "Sent", "Spam", "Trash", "All Mail";
// none for the other roles.
std::optional<std::string> usual_folder_name(FolderRole role);

}  // namespace qel::imap
