/*
 * Opens IMAP sessions through a replaceable process-wide connector, falling back to connect_imap
 * while it is empty.
 */
#include "mail/ops/imap_connector.hpp"

#include <utility>

namespace qel::ops {

namespace {
ImapConnector& installed_connector() {
    static ImapConnector connector;
    return connector;
}
}  // namespace

Result<std::unique_ptr<imap::ImapSession>> open_imap_session(const config::EmailConfig& account) {
    if (const auto& connector = installed_connector()) return connector(account);
    return imap::connect_imap(account);
}

// Swaps without a lock; nested scopes must end in reverse order to restore the right connector.
ScopedImapConnector::ScopedImapConnector(ImapConnector connector)
    : previous_(std::exchange(installed_connector(), std::move(connector))) {}

ScopedImapConnector::~ScopedImapConnector() { installed_connector() = std::move(previous_); }

}  // namespace qel::ops
