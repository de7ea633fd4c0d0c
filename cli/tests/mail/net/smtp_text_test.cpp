/*
 * Checks the SMTP code that turns bytes into messages, replies and errors, without a real server.
 * The tables for outgoing mail tie the declared size to the dot-stuffed form, and those for
 * failures fix the display text, the retry decision and the error kind. Two reply readers are
 * covered, both working on a LineReader: the probe's, fed through a socket pair, returns the raw
 * text and is lenient, while the client's, fed from memory, splits code and lines and is strict.
 * The final test covers LineReader itself.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>

#include "mail/net/smtp_client.hpp"
#include "mail/net/smtp_probe.hpp"
#include "mail/net/smtp_session.hpp"
#include "mail/net/stream.hpp"

namespace qel::net {
namespace {

TEST(SmtpDotStuff, NormalisesLineEndingsAndDoublesLeadingDots) {
    // The rows fix three rules. A bare \r or \n becomes CRLF, an unfinished last line gets a CRLF,
    // and a dot is doubled only at the start of a line, so "mid.dle" is untouched. The closing
    // ".\r\n" follows directly, even for empty input, with no blank line before it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ".\r\n"},
        {"a", "a\r\n.\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
        {"a\nb", "a\r\nb\r\n.\r\n"},
        {"a\rb\r\n", "a\r\nb\r\n.\r\n"},
        {".\r\n", "..\r\n.\r\n"},
        {"x\r\n.hidden\r\n..two\r\n", "x\r\n..hidden\r\n...two\r\n.\r\n"},
        {"mid.dle\r\n", "mid.dle\r\n.\r\n"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(smtp_dot_stuff(in), out) << in;
}

// Sizes are taken after line ends are normalised: "a" counts 3 because a CRLF is added, and "a\nb"
// counts 6 as two lines of three bytes.
TEST(SmtpSize, DeclaredSizeAndAnnouncedLimit) {
    // The declared size counts CRLF line ends but neither the doubled dots nor the closing ".".
    const std::vector<std::pair<std::string, uint64_t>> sizes = {
        {"", 0}, {"a", 3}, {"a\r\nb\r\n", 6}, {"a\nb", 6}, {"a\rb\r\n", 6}, {".\r\n..x\r\n", 8},
    };
    for (const auto& [data, size] : sizes) {
        EXPECT_EQ(smtp_message_size(data), size) << data;
        // The DATA form is the declared size plus its doubled dots and ".\r\n".
        const std::string stuffed = smtp_dot_stuff(data);
        const auto extra_dots = static_cast<uint64_t>(std::count(stuffed.begin(), stuffed.end(), '.') -
                                                      std::count(data.begin(), data.end(), '.'));
        // For ".\r\n..x\r\n" the size is 8 and the stuffed form has 13 bytes. It holds 6 dots
        // against 3, so extra_dots is 3: two doubled and the closing one. 8 + 3 equals 13 - 2, the
        // 2 being the CRLF after the closing dot.
        EXPECT_EQ(smtp_message_size(data) + extra_dots, stuffed.size() - 2) << data;
    }
    // An absent, zero, malformed or overflowing number means no known limit rather than an error,
    // so a message is not held back by it. Trailing spaces are tolerated.
    const std::vector<std::pair<std::string, std::optional<uint64_t>>> limits = {
        {"SIZE 35882577", 35882577}, {"SIZE", std::nullopt},       {"SIZE 0", std::nullopt},
        {"SIZE 12x", std::nullopt},  {"SIZE -5", std::nullopt},    {"SIZE 99999999999999999999999", std::nullopt},
        {"SIZE 2000 ", 2000},
    };
    for (const auto& [line, limit] : limits) EXPECT_EQ(smtp_size_limit(line), limit) << line;
}

TEST(SmtpError, DisplayTextsAndRetryJudgement) {
    // retry holds the expected result of is_smtp_connection_error, which reaches further than its
    // name: a 550 refusal and a Client error count as well.
    struct Case {
        SmtpError error;
        std::string text;
        bool retry;
    };
    // Code 0 marks an error without a server reply, and display() then shows no number. Not
    // retried are the rows with reply code 535, a 554 whose text starts with 5.7.139, unreadable
    // replies and oversized messages. Connection and Shutdown have fixed texts.
    const std::vector<Case> cases = {
        {{SmtpErrorKind::Permanent, 535, "5.7.8 Authentication credentials invalid"},
         "permanent error (535): 5.7.8 Authentication credentials invalid", false},
        {{SmtpErrorKind::Permanent, 550, "5.0.0 Recipient rejected"}, "permanent error (550): 5.0.0 Recipient rejected", true},
        {{SmtpErrorKind::Transient, 451, "Try again"}, "transient error (451): Try again", true},
        // The digits of a queue number or a port are no reply code.
        {{SmtpErrorKind::Transient, 451, "4.3.0 Queue 75352 deferred"}, "transient error (451): 4.3.0 Queue 75352 deferred",
         true},
        {{SmtpErrorKind::Network, 0, "Failed to connect to mx (10.0.0.1:535): Connection refused"},
         "network error: Failed to connect to mx (10.0.0.1:535): Connection refused", true},
        {{SmtpErrorKind::Permanent, 535, "5.7.139 Authentication unsuccessful"},
         "permanent error (535): 5.7.139 Authentication unsuccessful", false},
        {{SmtpErrorKind::Permanent, 554, "5.7.139 SmtpClientAuthentication is disabled"},
         "permanent error (554): 5.7.139 SmtpClientAuthentication is disabled", false},
        {{SmtpErrorKind::Response, 0, "invalid reply line: hi"}, "response error: invalid reply line: hi", false},
        {{SmtpErrorKind::Network, 0, "read timed out"}, "network error: read timed out", true},
        {{SmtpErrorKind::TooLarge, 0, "the message is 9 bytes; the server accepts at most 5 bytes"},
         "message too large: the message is 9 bytes; the server accepts at most 5 bytes", false},
        {{SmtpErrorKind::Tls, 0, "TLS handshake failed: x"}, "tls error: TLS handshake failed: x", true},
        {{SmtpErrorKind::Connection, 0, ""}, "Connection error", true},
        {{SmtpErrorKind::Client, 0, "no compatible authentication mechanism was found"},
         "internal client error: no compatible authentication mechanism was found", true},
        {{SmtpErrorKind::Shutdown, 0, ""}, "transport has been shut down", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.text);
        EXPECT_EQ(is_smtp_connection_error(c.error), c.retry) << c.text;
        // SmtpSessionError holds either an SmtpError, shown through display(), or a plain string,
        // shown as it is.
        EXPECT_EQ(smtp_error_text(SmtpSessionError(c.error)), c.text);
    }
    EXPECT_EQ(smtp_error_text(SmtpSessionError(std::string("own text"))), "own text");
}

// The kind a failure carries to the callers that advise on it: from the reply code and the
// server's text, never from digits elsewhere (a port, an address).
TEST(SmtpError, FailureKinds) {
    const std::vector<std::pair<SmtpSessionError, ErrorKind>> cases = {
        {SmtpError{SmtpErrorKind::Permanent, 535, "5.7.8 Authentication credentials invalid"}, ErrorKind::SmtpAuthFailed},
        {SmtpError{SmtpErrorKind::Permanent, 535, "5.7.8 bad credentials"}, ErrorKind::SmtpAuthFailed},
        {SmtpError{SmtpErrorKind::Permanent, 530, "5.7.0 Authentication required"}, ErrorKind::SmtpAuthFailed},
        {SmtpError{SmtpErrorKind::Transient, 454, "4.7.0 Temporary authentication failure"}, ErrorKind::SmtpAuthFailed},
        {SmtpError{SmtpErrorKind::Client, 0, "no compatible authentication mechanism was found"},
         ErrorKind::SmtpAuthFailed},
        {SmtpError{SmtpErrorKind::Permanent, 535, "5.7.139 Authentication unsuccessful"}, ErrorKind::SmtpAuthDisabled},
        {SmtpError{SmtpErrorKind::Permanent, 554, "5.7.139 SmtpClientAuthentication is disabled"},
         ErrorKind::SmtpAuthDisabled},
        {SmtpError{SmtpErrorKind::Permanent, 550, "no mailbox 5.7.139@example.org"}, ErrorKind::SendRefused},
        {SmtpError{SmtpErrorKind::Permanent, 550, "5.1.1 user 535 unknown"}, ErrorKind::SendRefused},
        {SmtpError{SmtpErrorKind::Transient, 452, "4.5.3 Too many recipients"}, ErrorKind::SendRefused},
        {SmtpError{SmtpErrorKind::TooLarge, 0, "message exceeds the 1000 bytes the server takes"}, ErrorKind::SendRefused},
        {SmtpError{SmtpErrorKind::Network, 0, "Failed to connect to mx (10.0.0.1:535): Connection refused"},
         ErrorKind::ConnectionLost},
        {SmtpError{SmtpErrorKind::Response, 0, "unreadable reply"}, ErrorKind::Other},
        {SmtpError{SmtpErrorKind::Client, 0, "refusing to authenticate without TLS"}, ErrorKind::Other},
        {std::string("Failed to resolve hostname: x"), ErrorKind::Other},
    };
    for (const auto& [failure, kind] : cases) {
        EXPECT_EQ(smtp_failure_kind(failure), kind) << smtp_error_text(failure);
    }
}

// The probe's reply reader over one end of a socket pair.
class ReplyReader : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ours_ = Socket(fds[0]);
        theirs_ = Socket(fds[1]);
    }
    // Everything is written before reading starts, so the input must fit the socket buffer.
    // Closing the far end makes the reader see the end of the stream instead of blocking when a
    // reply is incomplete. The near end is moved into the stream, so a test can call this once.
    Result<std::string> read_after(std::string_view sent, bool close_after = true) {
        EXPECT_TRUE(socket_write_all(theirs_.fd(), sent));
        if (close_after) theirs_.close();
        PlainStream stream(std::move(ours_));
        LineReader reader(stream);
        return read_smtp_reply(reader);
    }
    Socket ours_, theirs_;
};

// A hyphen after the code announces another line. Reading stops after "220 last", and the 250 line
// that was already sent is not part of the result.
TEST_F(ReplyReader, ReadsMultiLineReplies) {
    auto reply = read_after("220-first\r\n220-second\r\n220 last\r\n250 next\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "220-first\r\n220-second\r\n220 last\r\n");
}

// Whatever is not a hyphen in fourth place ends the reply, so "2201" passes here, whereas the
// client's parser refuses "250x".
TEST_F(ReplyReader, AcceptsBareCodes) {
    auto reply = read_after("2201\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "2201\r\n");
}

TEST_F(ReplyReader, ClosedConnection) {
    auto reply = read_after("");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "SMTP server closed connection unexpectedly");
}

// The bytes 0xff and 0xfe never occur in UTF-8. Only the failure is required here; its wording is
// left open.
TEST_F(ReplyReader, InvalidUtf8IsAnError) {
    auto reply = read_after("220 \xff\xfe\r\n");
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error(), "");
}

}  // namespace
}  // namespace qel::net

namespace qel::net {
namespace {

TEST(SmtpClientReply, ParsesOrRefusesReplies) {
    struct Case {
        std::string input;
        int code;                         // 0: an error is expected
        std::vector<std::string> lines;   // or the start of the error text
    };
    // A bare "354" yields one empty line, not an empty list. First digits such as the 6 in "650"
    // are refused, and all lines of a reply must share one code. A stream that ends after
    // "250-open" is a network error, because the hyphen promised more.
    const std::vector<Case> cases = {
        {"250 OK\r\n", 250, {"OK"}},
        {"250-localhost\r\n250-PIPELINING\r\n250 AUTH PLAIN LOGIN\r\n", 250, {"localhost", "PIPELINING", "AUTH PLAIN LOGIN"}},
        {"354\r\n", 354, {""}},
        {"220 no CR\n", 220, {"no CR"}},
        {"535 5.7.8 Authentication credentials invalid\r\n", 535, {"5.7.8 Authentication credentials invalid"}},
        {"hello there\r\n", 0, {"response error: invalid reply line: hello there"}},
        {"25 short\r\n", 0, {"response error: invalid reply line"}},
        {"250x\r\n", 0, {"response error: invalid reply line"}},
        {"650 out of range\r\n", 0, {"response error: invalid reply line"}},
        {"250-first\r\n251 second\r\n", 0, {"response error: reply codes differ between lines"}},
        {"250 caf\xc3\r\n", 0, {"response error: reply is not valid UTF-8"}},
        {"250-open\r\n", 0, {"network error: connection closed by the server"}},
        {"", 0, {"network error: connection closed by the server"}},
    };
    for (const auto& c : cases) {
        // Delivery byte by byte splits codes and CRLF pairs across reads, while 8192 hands over
        // each input whole. Both must give the same result.
        for (size_t chunk : {size_t{1}, size_t{8192}}) {
            MemoryStream stream(c.input, chunk);
            LineReader reader(stream);
            auto result = read_smtp_client_reply(reader);
            if (c.code != 0) {
                ASSERT_TRUE(result.ok()) << c.input;
                EXPECT_EQ(result->code, c.code);
                EXPECT_EQ(result->lines, c.lines);
            } else {
                ASSERT_FALSE(result.ok()) << c.input;
                // Some rows give just the beginning of the error, so the comparison is by prefix.
                EXPECT_TRUE(result.error().display().starts_with(c.lines[0])) << result.error().display();
            }
        }
    }
}

TEST(LineReader, LinesLiteralsAndLimits) {
    // Pieces of 3 bytes cut across the lines: "bc\r" arrives without its "\n", which comes
    // together with "{5". read_exact must therefore first use what read_line left in the buffer.
    MemoryStream stream("a\r\nbc\r\n{5}hello tail", 3);
    LineReader reader(stream);
    EXPECT_EQ(*reader.read_line(), "a\r\n");
    EXPECT_EQ(*reader.read_line(), "bc\r\n");
    // The reader gives "{5}" no meaning of its own; the caller asks for the 5 bytes that follow.
    EXPECT_EQ(*reader.read_exact(3), "{5}");
    EXPECT_EQ(*reader.read_exact(5), "hello");
    EXPECT_EQ(*reader.read_line(), " tail");  // the end of the stream ends the last line
    // At the end of the stream read_line succeeds with an empty string. A blank line would still
    // carry its line end, so callers can tell the two apart.
    EXPECT_EQ(*reader.read_line(), "");

    MemoryStream long_line(std::string(100, 'x') + "\n");
    LineReader limited(long_line);
    // The line has 101 bytes against a limit of 50. It is refused as a whole rather than returned
    // cut short.
    auto refused = limited.read_line(50);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "line too long");
}

}  // namespace
}  // namespace qel::net
