#pragma once
// A logged-in IMAP session for one operation: `connect_imap` resolves the account's server,
// races connections, logs in with a password or XOAUTH2 and hands back the client. The owner
// selects a folder, runs its commands and ends with LOGOUT; dropping the session closes it.

#include <memory>

#include "config/email_config.hpp"
#include "mail/imap/client.hpp"
#include "utils/result.hpp"

namespace qel::imap {

using ImapSession = Client;

Result<std::unique_ptr<ImapSession>> connect_imap(const config::EmailConfig& account);

}  // namespace qel::imap
