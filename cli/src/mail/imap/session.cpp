#include "mail/imap/session.hpp"

namespace qel::imap {

// Placeholder until the connection layer lands: every operation reports the server as
// unreachable, which the commands treat like any other connection failure.
Result<std::unique_ptr<ImapSession>> connect_imap(const config::EmailConfig& account) {
    return make_error("Failed to connect: IMAP connections are not available in this build (" + account.imap_host + ")");
}

}  // namespace qel::imap
