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

// While one lives, connect_imap resolves each account's credential once: a sync that opens a
// second connection runs no password command and refreshes no token a second time.
class CredentialReuse {
public:
    CredentialReuse();
    ~CredentialReuse();
    CredentialReuse(const CredentialReuse&) = delete;
    CredentialReuse& operator=(const CredentialReuse&) = delete;
};

}  // namespace qel::imap
