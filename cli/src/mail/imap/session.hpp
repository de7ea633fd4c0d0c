#pragma once
// A logged-in IMAP session for one operation: `connect_imap` resolves the account's server,
// races connections, logs in with a password or XOAUTH2 and hands back the client. The owner
// selects a folder, runs its commands and ends with LOGOUT; dropping the session closes it.

#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "mail/imap/client.hpp"

namespace qel::imap {

using ImapSession = Client;

Result<std::unique_ptr<ImapSession>> connect_imap(const config::EmailConfig& account);

// Whether a failure of connect_imap (or of a command after it) leaves the cache as an honest
// answer, the failure named beside it: when the server could not be reached, the connection broke,
// the server's certificate is not trusted or the server refused the login (said as that, with its
// remedy). Any other refusal (a NO or BAD answer to a command), an account without a password or a
// failure of this side is the user's to see instead of the cache.
bool may_answer_from_cache(const ErrorText& failure);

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
