#pragma once
// Recognising special folders (Trash, Spam, All Mail, Sent) by name, in the many ways and
// languages servers name them.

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

// The Sent folder among listed folders: by "\Sent" attribute, then by well-known name, then by
// a name fragment. The name is returned exactly as the server listed it.
std::optional<std::string> pick_sent_folder(const std::vector<ListEntry>& folders);

// Lists the session's folders and picks the Sent folder; a failed LIST gives none.
std::optional<std::string> find_sent_folder(Client& session);

}  // namespace qel::imap
