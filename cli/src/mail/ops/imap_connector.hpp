#pragma once
// How the server message operations get a logged-in IMAP session: `connect_imap` in the
// program; tests install a scripted peer for the duration of one scope.

#include <functional>
#include <memory>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "mail/imap/session.hpp"

namespace qel::ops {

using ImapConnector = std::function<Result<std::unique_ptr<imap::ImapSession>>(const config::EmailConfig&)>;

// connect_imap, or the connector a ScopedImapConnector installed.
Result<std::unique_ptr<imap::ImapSession>> open_imap_session(const config::EmailConfig& account);

// Replaces the connector while it lives (single-threaded use: tests).
class ScopedImapConnector {
public:
    explicit ScopedImapConnector(ImapConnector connector);
    ~ScopedImapConnector();
    ScopedImapConnector(const ScopedImapConnector&) = delete;
    ScopedImapConnector& operator=(const ScopedImapConnector&) = delete;

private:
    ImapConnector previous_;
};

}  // namespace qel::ops
