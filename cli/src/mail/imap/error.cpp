/*
 * Turns an ImapError into the text a user reads and a coarser kind for the calling code.
 * describe_imap_error is the way in: error_text picks the wording by kind, with help from the
 * small functions above it, and is_connection_level decides the kind beside it. Nothing here keeps
 * state or changes the error.
 */
#include "mail/imap/error.hpp"

#include "unicode/text.hpp"

namespace qel::imap {

namespace {

constexpr std::string_view troubleshooting_block =
    "\n\nPossible Causes & Troubleshooting:\n"
    "  - Incorrect Credentials: Double-check that your username (full email address) and password are correct.\n"
    "  - 2-Factor Authentication (2FA): If 2FA is active, you MUST generate and use a dedicated App Password instead "
    "of your normal account password.\n"
    "  - Basic/Legacy Authentication: Many providers (including Gmail, Outlook, Yahoo) disable basic password "
    "authentication by default. You may need to explicitly enable IMAP access, allow 'less secure apps', or generate "
    "an App Password in your account settings.";

// Plain substring search that minds letter case: "Login failed." matches through "failed", while
// "LOGIN FAILED" matches none of the words.
bool looks_like_login_problem(std::string_view text) {
    for (std::string_view word : {"AUTHENTICATE", "authentication", "failed", "Failed"}) {
        if (text.find(word) != std::string_view::npos) return true;
    }
    return false;
}

std::string escaped_character(std::string_view c) {
    if (c == "\r") return "'\\r'";
    if (c == "\n") return "'\\n'";
    // The length has to be given: a view made from "\0" alone would stop at the NUL and be empty,
    // so it would match an empty detail instead.
    if (c == std::string_view("\0", 1)) return "'\\0'";
    return "'" + std::string(c) + "'";
}

// The switch has no default, so a compiler that checks enum switches can point out a new kind that
// has no text yet. The return after it covers values outside the enum.
std::string error_text(const ImapError& error) {
    switch (error.kind) {
        case ImapErrorKind::Io:
            return "Network I/O Error: " + error.detail;
        case ImapErrorKind::TlsHandshake:
            return "TLS Handshake Error: " + (error.detail.empty() ? std::string("the handshake process was interrupted") : error.detail);
        case ImapErrorKind::Tls:
            return "TLS Error: " + error.detail;
        case ImapErrorKind::Bad:
            return "BAD Response: " + error.detail;
        case ImapErrorKind::No: {
            std::string text = "NO Response: " + error.detail;
            // Hints follow a NO, where the server understood the command and refused it; a BAD
            // keeps its text alone.
            if (looks_like_login_problem(error.detail)) text += troubleshooting_block;
            return text;
        }
        case ImapErrorKind::ConnectionLost:
            return "Connection lost: The IMAP server unexpectedly terminated the session.";
        case ImapErrorKind::ParseInvalidStatus:
            return "Protocol Parsing Error: Unable to parse status response.\n  Raw Response: " + base::utf8_lossy(error.detail);
        case ImapErrorKind::ParseUnexpected:
            // The detail can quote bytes of the response as they arrived (the reader appends its
            // raw copy), so it goes through utf8_lossy like the raw details.
            return "Protocol Parsing Error: Encountered unexpected parse response.\n  Details: " + base::utf8_lossy(error.detail);
        case ImapErrorKind::ParseAuthentication: {
            std::string text = "Protocol Parsing Error: Unable to parse authentication response.\n  Details: " +
                               base::utf8_lossy(error.detail);
            if (!error.extra.empty()) text += "\n  Decode Error: " + error.extra;
            return text;
        }
        case ImapErrorKind::ParseNotUtf8:
            return "Protocol Parsing Error: Unable to parse data as UTF-8 text.\n  Error: " + error.detail +
                   "\n  Raw Bytes (Lossy UTF-8 representation): " + base::utf8_lossy(error.extra);
        case ImapErrorKind::InvalidCharacter:
            return "Invalid character in input: " + escaped_character(error.detail);
        case ImapErrorKind::Append:
            return "Could not append mail to mailbox";
    }
    return "IMAP error";
}

}  // namespace

ErrorText describe_imap_error(const ImapError& error) {
    // An Io error with detail "timed out" reads "Network I/O Error: timed out" and has kind
    // ConnectionLost.
    const qel::ErrorKind kind = error.is_connection_level() ? qel::ErrorKind::ConnectionLost : qel::ErrorKind::Other;
    return ErrorText(error_text(error), kind);
}

}  // namespace qel::imap
