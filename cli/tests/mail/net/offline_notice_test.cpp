// The notice of a command that answers from the cache names what kept the server out of reach,
// from the failure's typed cause, never from its words.

#include "mail/net/offline_notice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::net {
namespace {

TEST(OfflineNotice, NamesWhatHappened) {
    struct Case {
        ErrorText error;
        std::string notice;
    };
    // The last two rows pin down how free text is fitted in. Only its first line is used, so
    // "\nmore" is dropped, and a full stop is added only where none is present: "Connection
    // refused" gains one, while "session." keeps the one it has.
    const std::vector<Case> cases = {
        {ErrorText("Failed to connect to imap.example.org (192.0.2.1:993): Connection refused",
                   ErrorKind::ConnectionLost, NetCause::Refused),
         "[offline] Connection refused by imap.example.org:993. Displaying cached mail."},
        {ErrorText("TLS handshake timed out after 15s", ErrorKind::ConnectionLost, NetCause::TlsTimedOut),
         "[offline] TLS handshake with imap.example.org:993 timed out. Displaying cached mail."},
        {ErrorText("Connection to imap.example.org:993 timed out after 15s", ErrorKind::ConnectionLost,
                   NetCause::TimedOut),
         "[offline] No answer from imap.example.org:993 (connection timed out). Displaying cached mail."},
        {ErrorText("Failed to resolve hostname: Name or service not known", ErrorKind::ConnectionLost,
                   NetCause::NameNotResolved),
         "[offline] Could not resolve the host name imap.example.org. Displaying cached mail."},
        {ErrorText("Failed to connect to imap.example.org (192.0.2.1:993): Network is unreachable",
                   ErrorKind::ConnectionLost, NetCause::Unreachable),
         "[offline] Network unreachable (imap.example.org:993). Displaying cached mail."},
        // A cause the text alone would suggest is not taken from the text.
        {ErrorText("Connection refused", ErrorKind::ConnectionLost),
         "[offline] Connection to imap.example.org:993 failed: Connection refused. Displaying cached mail."},
        {ErrorText("Connection lost: The IMAP server unexpectedly terminated the session.\nmore",
                   ErrorKind::ConnectionLost),
         "[offline] Connection to imap.example.org:993 failed: Connection lost: The IMAP server unexpectedly "
         "terminated the session. Displaying cached mail."},
    };
    for (const auto& c : cases) EXPECT_EQ(offline_notice("imap.example.org", 993, c.error, "mail"), c.notice) << c.error;
    // The same error is used with other arguments. Its text still mentions imap.example.org and
    // 993, yet the notice must say h:1 and "folders".
    EXPECT_EQ(offline_notice("h", 1, cases[0].error, "folders"), "[offline] Connection refused by h:1. Displaying cached folders.");
}

}  // namespace
}  // namespace qel::net
