#pragma once
// Errors of the IMAP client, by kind, and the text users read for each.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qel::imap {

enum class ImapErrorKind {
    Io,                  // reading, writing, a socket time-out, a reset
    TlsHandshake,        // detail empty = the handshake was interrupted
    Tls,
    Bad,                 // server's BAD response text
    No,                  // server's NO response text
    ConnectionLost,
    ParseInvalidStatus,  // detail = raw bytes of the response
    ParseUnexpected,     // detail = description
    ParseAuthentication, // detail = description, extra = base64 decoder's error (may be empty)
    ParseNotUtf8,        // detail = decoder's error, extra = raw bytes
    InvalidCharacter,    // detail = the character
    Append,
};

struct ImapError {
    ImapErrorKind kind = ImapErrorKind::Io;
    std::string detail;
    std::string extra;

    // The failures that break the connection rather than the command: worth another address.
    bool is_connection_level() const {
        return kind == ImapErrorKind::Io || kind == ImapErrorKind::TlsHandshake || kind == ImapErrorKind::Tls ||
               kind == ImapErrorKind::ConnectionLost;
    }
};

inline ImapError imap_error(ImapErrorKind kind, std::string detail = {}, std::string extra = {}) {
    return ImapError{kind, std::move(detail), std::move(extra)};
}

// The user-facing text of an error; NO responses that look like a login problem get hints. A
// failure of the connection (is_connection_level) is of kind ConnectionLost.
ErrorText describe_imap_error(const ImapError& error);

}  // namespace qel::imap
