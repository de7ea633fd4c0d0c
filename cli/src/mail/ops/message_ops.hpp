#pragma once
// Reading, flagging and deleting one message on the IMAP server, with the local cache kept in
// step. Each operation opens its own session, selects the folder, acts and logs out; the cache
// is opened after the server work and its failures never change the operation's result.
//
// Folder names go to the server exactly as the user typed them and are the cache's folder
// names; the cache key is account_address of the account.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "mail/imap/client.hpp"
#include "mail/imap/special_folders.hpp"
#include "mail/message_records.hpp"

namespace qel::ops {

// The text a missing message yields; explain_not_found recognises its words "not found".
ErrorText email_not_found_error();
// The text of a cached message the server no longer has (it leaves the cache).
std::string message_gone_text(std::string_view folder, uint32_t uid);

// The message from its cached body, else downloaded with BODY[] (which sets \Seen on the server)
// and stored. `offline` forbids the server; `refresh` ignores a cached body. Either way the
// message ends up marked read (see mark_read_on_open), unless `peek`: then it is downloaded with
// BODY.PEEK[] and its read state is left as it was, on the server and in the cache.
Result<mail::MessageDetail> fetch_message(const config::EmailConfig& config, std::string_view folder, uint32_t uid,
                                          bool keep_tracking, bool offline, bool refresh, bool peek = false);
// The same, returning the message's raw bytes.
Result<std::string> fetch_raw_message(const config::EmailConfig& config, std::string_view folder, uint32_t uid,
                                      bool offline, bool refresh, bool peek = false);

// Marks the cached row read; when `server_update` is set, not offline, and the row was not yet
// read, sets \Seen on the server over a short connection of its own. Never fails.
void mark_read_on_open(const config::EmailConfig& config, std::string_view folder, uint32_t uid, bool offline,
                       bool server_update);

// Header block and flags of one message (BODY.PEEK: \Seen stays as it is).
Result<mail::EmailSummary> fetch_header_summary(const config::EmailConfig& config, std::string_view folder,
                                                uint32_t uid);

// Sets (true), clears (false) or leaves (none) \Seen and \Flagged, on the server, then in the
// cache.
Status set_server_flags(const config::EmailConfig& config, std::string_view folder, uint32_t uid,
                        std::optional<bool> read, std::optional<bool> starred);

// Copies the message to the account's trash folder (unless it is in it already), marks it
// \Deleted and expunges it, then removes the cached row and body. When the copy to an existing
// trash folder fails nothing is deleted. With UIDPLUS only this message is expunged.
// What it did. When `may_delete_for_good` is false and the account has no Trash folder (it went
// away since the person agreed to a move there), nothing is changed and the delete fails.
Result<mail::Disposal> delete_message_on_server(const config::EmailConfig& config, std::string_view folder, uint32_t uid,
                                                bool may_delete_for_good);

// What a delete from `folder` does among the listed folders.
mail::Disposal disposal_in(const std::vector<imap::MarkedFolder>& folders, const std::optional<std::string>& prefix,
                           std::string_view folder);

}  // namespace qel::ops
