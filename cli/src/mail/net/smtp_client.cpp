/*
 * Runs an SMTP session from connecting to QUIT and holds the text rules that go with it: reply
 * parsing, dot-stuffing, size counting and SIZE parsing. The two entry points build a Session,
 * call open(), which connects, secures and authenticates, then send a message or NOOP and finish
 * with quit(). Inside the session a command is one written line followed by one parsed reply, and
 * expect() turns that reply into success or an SmtpError. The active stream, its line reader and
 * the EHLO extensions are shared session state, and STARTTLS replaces all three.
 */
#include "mail/net/smtp_client.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <optional>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "mail/net/resolve.hpp"
#include "mail/net/stream.hpp"
#include "platform/debug_log.hpp"
#include "platform/env.hpp"

namespace qel::net {

namespace {

constexpr const char* kLog = "net:smtp";
// Together with kMaxReplyLines this bounds what one reply can collect: 1000 lines of 64 KiB, about
// 62.5 MiB.
constexpr size_t kMaxReplyLine = 64 * 1024;
constexpr size_t kMaxReplyLines = 1000;

std::string base64(std::string_view data) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends. Five bytes give 4 * 2 + 1 = 9, the call returns 8, and the resize
    // drops the NUL.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool has_8bit(std::string_view text) {
    // The loop variable is unsigned because a signed char could never compare as 0x80 or more.
    for (unsigned char c : text) {
        if (c >= 0x80) return true;
    }
    return false;
}

// An envelope address goes between angle brackets on one command line.
bool valid_envelope_address(std::string_view address) {
    // CR or LF would end the command line early and a bracket would end the address early. An
    // empty address passes, so an empty sender goes out as MAIL FROM:<>.
    for (char c : address) {
        if (c == '\r' || c == '\n' || c == '\0' || c == '<' || c == '>') return false;
    }
    return true;
}

SmtpError error(SmtpErrorKind kind, std::string detail, int code = 0) { return SmtpError{kind, code, std::move(detail)}; }

// One connection's state. open() has to succeed before send_message() or noop() is called; quit()
// does nothing when there is no stream.
class Session {
public:
    explicit Session(const SmtpTransportSettings& settings) : s_(settings) {}
    ~Session() {
        // Runs on early returns too, such as a failed login, where quit() is not reached.
        if (tls_) tls_->close();
    }

    std::optional<SmtpError> open();
    SmtpResult<SmtpReply> send_message(const SmtpEnvelope& envelope, std::string_view data);
    bool noop();
    void quit();

private:
    std::optional<SmtpError> write_line(const std::string& line, bool secret = false);
    SmtpResult<SmtpReply> read_reply();
    SmtpResult<SmtpReply> command(const std::string& line, bool secret = false);
    std::optional<SmtpError> ehlo();
    std::optional<SmtpError> authenticate();
    bool offers(std::string_view keyword) const;
    std::optional<uint64_t> size_limit() const;
    std::vector<std::string> auth_mechanisms() const;

    // A reference, so the settings must outlive the session.
    const SmtpTransportSettings& s_;
    std::unique_ptr<PlainStream> plain_;
    std::unique_ptr<TlsStream> tls_;
    // Does not own: points into plain_ or tls_, whichever is in use. It is null before open()
    // connects and during the STARTTLS handover, and write_line() then reports Shutdown.
    ByteStream* stream_ = nullptr;
    // Built on *stream_, so it is reset before that stream goes away; being declared after the
    // streams, it is also destroyed before them.
    std::unique_ptr<LineReader> reader_;
    std::vector<std::string> extensions_;  // EHLO lines after the first
    bool quiet_replies_ = false;           // during AUTH: nothing of the exchange is logged
};

// 4xx and 5xx are refusals; anything else that is not what the step expects is a response error.
SmtpError refusal_or_unexpected(const SmtpReply& reply) {
    if (reply.code / 100 == 4) return error(SmtpErrorKind::Transient, reply.text(), reply.code);
    if (reply.code / 100 == 5) return error(SmtpErrorKind::Permanent, reply.text(), reply.code);
    // Reached for a 3xx where 2xx was expected, or the reverse. The number goes into the text and
    // the code field stays 0, since that field belongs to refusals.
    return error(SmtpErrorKind::Response, "unexpected reply " + std::to_string(reply.code) + ": " + reply.text());
}

// An empty optional means success. A transport or parse error passes through unchanged; otherwise
// the first digit decides, so 250 / 100 == 2 satisfies an expected 2.
std::optional<SmtpError> expect(const SmtpResult<SmtpReply>& result, int first_digit) {
    if (!result) return result.error();
    const SmtpReply& reply = *result;
    if (reply.code / 100 == first_digit) return std::nullopt;
    return refusal_or_unexpected(reply);
}

std::optional<SmtpError> Session::write_line(const std::string& line, bool secret) {
    // A caller that passes secret logs its own placeholder line instead, as authenticate() does.
    if (!secret && platform::debug_log_enabled()) platform::debug_log(kLog, "C: " + line);
    if (stream_ == nullptr) return error(SmtpErrorKind::Shutdown, "");
    auto written = stream_->write_all(line + "\r\n");
    if (!written) return error(SmtpErrorKind::Network, written.error());
    return std::nullopt;
}

SmtpResult<SmtpReply> Session::read_reply() {
    if (reader_ == nullptr) return error(SmtpErrorKind::Shutdown, "");
    auto result = read_smtp_client_reply(*reader_);
    if (const SmtpReply* reply = result ? &*result : nullptr; reply != nullptr && platform::debug_log_enabled()) {
        // One log line per reply: its lines joined with " | ".
        std::string text = "S: " + std::to_string(reply->code);
        // While quiet_replies_ is set the loop does not run, so the log shows the code alone, for
        // example "S: 334".
        for (size_t i = 0; !quiet_replies_ && i < reply->lines.size(); ++i) text += (i == 0 ? " " : " | ") + reply->lines[i];
        platform::debug_log(kLog, text);
    }
    return result;
}

SmtpResult<SmtpReply> Session::command(const std::string& line, bool secret) {
    // A failed write returns without waiting for a reply that would not come. Otherwise the one
    // reply is read before the next command goes out, which keeps commands and replies paired.
    if (auto failed = write_line(line, secret)) return *failed;
    return read_reply();
}

bool Session::offers(std::string_view keyword) const {
    for (const auto& line : extensions_) {
        // Compares the first word, so "SIZE 1000" matches SIZE; without a space, find gives npos
        // and the whole line is the word. The keyword argument must be upper case, because the
        // server's word alone is converted.
        std::string word = base::ascii_uppercased(line.substr(0, line.find(' ')));
        if (word == keyword) return true;
    }
    return false;
}

std::optional<uint64_t> Session::size_limit() const {
    for (const auto& line : extensions_) {
        // The first SIZE line decides, even when it gives no usable limit.
        if (base::equal_ignoring_ascii_case(line.substr(0, line.find(' ')), "SIZE")) return smtp_size_limit(line);
    }
    return std::nullopt;
}

std::vector<std::string> Session::auth_mechanisms() const {
    std::vector<std::string> mechanisms;
    for (const auto& line : extensions_) {
        std::string text = base::ascii_uppercased(line);
        // Both spellings are five characters long, so the names start at index 5 either way. For
        // "AUTH PLAIN LOGIN" the scan takes 5 to 10 and then 11 to 16; a doubled space gives an
        // empty range and is skipped. Names from several AUTH lines are collected together.
        if (!(text.starts_with("AUTH ") || text.starts_with("AUTH="))) continue;
        size_t i = 5;
        while (i < text.size()) {
            size_t end = text.find(' ', i);
            if (end == std::string::npos) end = text.size();
            if (end > i) mechanisms.push_back(text.substr(i, end - i));
            i = end + 1;
        }
    }
    return mechanisms;
}

std::optional<SmtpError> Session::ehlo() {
    auto reply = command("EHLO " + s_.hello_name);
    if (auto failed = expect(reply, 2)) return failed;
    const auto& lines = reply->lines;
    // The first line is the server's greeting and not an extension. The empty check keeps the
    // start iterator from passing the end.
    extensions_.assign(lines.begin() + (lines.empty() ? 0 : 1), lines.end());
    return std::nullopt;
}

std::optional<SmtpError> Session::open() {
    auto address = SocketAddress::from_ip(s_.server, s_.port);
    if (!address) {
        auto resolved = resolve_host_addresses(s_.server, s_.port);
        if (!resolved) return error(SmtpErrorKind::Connection, resolved.error());
        // Checked before front(), which is undefined on an empty vector.
        if (resolved->empty()) return error(SmtpErrorKind::Connection, "Failed to connect: No addresses found");
        address = resolved->front();
    }
    const auto timeout = clamp_timeout(s_.timeout);
    // Taken before connecting, because the implicit TLS handshake is given the time the connection
    // attempt began; STARTTLS passes the time its own handshake begins.
    const auto started = std::chrono::steady_clock::now();
    auto socket = connect_tcp_with_timeout(*address, s_.tls_host, timeout);
    if (!socket) return error(SmtpErrorKind::Connection, socket.error());

    if (s_.security == SmtpSecurity::ImplicitTls) {
        auto stream = tls_handshake(std::move(*socket), *address, s_.tls_host, s_.tls, timeout, started);
        if (!stream) return error(SmtpErrorKind::Tls, stream.error());
        tls_ = std::make_unique<TlsStream>(std::move(*stream));
        stream_ = tls_.get();
    } else {
        plain_ = std::make_unique<PlainStream>(std::move(*socket));
        stream_ = plain_.get();
    }
    reader_ = std::make_unique<LineReader>(*stream_, 8192);

    // The server speaks first in SMTP, so its greeting is read before EHLO is sent.
    if (auto failed = expect(read_reply(), 2)) return failed;
    if (auto failed = ehlo()) return failed;

    if (s_.security == SmtpSecurity::StartTlsRequired) {
        // There is no fallback to plain text: a server without STARTTLS ends the session here,
        // before any credentials are used.
        if (!offers("STARTTLS")) return error(SmtpErrorKind::Tls, "the server does not offer STARTTLS");
        if (auto failed = expect(command("STARTTLS"), 2)) return failed;
        // Whatever the server sent before the handshake is dropped: only what comes over TLS
        // counts, and EHLO is asked again to learn the secured session's extensions.
        reader_.reset();
        stream_ = nullptr;
        // The socket moves out of plain_, so the reader and stream_ that refer to plain_ are
        // cleared first. If the handshake fails, the session is left with no stream at all.
        auto stream = tls_handshake(std::move(plain_->socket()), *address, s_.tls_host, s_.tls, timeout,
                                    std::chrono::steady_clock::now());
        plain_.reset();
        if (!stream) return error(SmtpErrorKind::Tls, stream.error());
        tls_ = std::make_unique<TlsStream>(std::move(*stream));
        stream_ = tls_.get();
        reader_ = std::make_unique<LineReader>(*stream_, 8192);
        // ehlo() replaces the list only on success, so clearing it here keeps extensions learned
        // in plain text from surviving a failed second EHLO.
        extensions_.clear();
        if (auto failed = ehlo()) return failed;
    }
    return authenticate();
}

std::optional<SmtpError> Session::authenticate() {
    // Both paths through open() set tls_ before they get here; the check keeps the rule in force
    // for any path added later.
    if (tls_ == nullptr) return error(SmtpErrorKind::Client, "refusing to authenticate without TLS");
    const auto offered = auth_mechanisms();
    std::optional<SmtpMechanism> chosen;
    // The order of the settings decides, not the server's. With XOAuth2 before Plain and an offer
    // of "PLAIN LOGIN XOAUTH2", XOAUTH2 is chosen. The names compare exactly because
    // auth_mechanisms() has upper-cased the offer.
    for (auto mechanism : s_.mechanisms) {
        const char* name = mechanism == SmtpMechanism::Plain ? "PLAIN" : mechanism == SmtpMechanism::Login ? "LOGIN" : "XOAUTH2";
        for (const auto& o : offered) {
            if (o == name) chosen = mechanism;
        }
        if (chosen) break;
    }
    if (!chosen) return error(SmtpErrorKind::Client, "no compatible authentication mechanism was found");

    const auto& user = s_.credentials.username;
    const auto& secret = s_.credentials.secret;
    quiet_replies_ = true;
    // Clears quiet_replies_ on each return below, so that later replies are logged in full again.
    struct Loud {
        bool& flag;
        ~Loud() { flag = false; }
    } loud{quiet_replies_};

    if (*chosen == SmtpMechanism::Plain) {
        if (platform::debug_log_enabled()) platform::debug_log(kLog, "C: AUTH PLAIN (credentials hidden)");
        // The message is NUL, user, NUL, secret: user "u" and secret "p" make 4 bytes and 8 base64
        // characters. The leading NUL is built by count because a "\0" literal would convert to an
        // empty string.
        return expect(command("AUTH PLAIN " + base64(std::string(1, '\0') + user + '\0' + secret), true), 2);
    }
    if (*chosen == SmtpMechanism::Login) {
        if (platform::debug_log_enabled()) platform::debug_log(kLog, "C: AUTH LOGIN (credentials hidden)");
        // LOGIN takes two 3xx prompts, answered with the user name and then the secret; the final
        // answer must be 2xx. The text of the prompts is not examined, so this order is fixed.
        if (auto failed = expect(command("AUTH LOGIN", true), 3)) return failed;
        if (auto failed = expect(command(base64(user), true), 3)) return failed;
        return expect(command(base64(secret), true), 2);
    }
    if (platform::debug_log_enabled()) platform::debug_log(kLog, "C: AUTH XOAUTH2 (credentials hidden)");
    // The literal is split after \x01 because a hex escape takes all hex digits that follow, and
    // the "a" of "auth" would become part of it.
    auto reply = command("AUTH XOAUTH2 " + base64("user=" + user + "\x01" "auth=Bearer " + secret + "\x01\x01"), true);
    if (reply && reply->code == 334) {
        // An error challenge (JSON): answered with an empty line, then the final refusal follows.
        reply = command("", true);
    }
    return expect(reply, 2);
}

SmtpResult<SmtpReply> Session::send_message(const SmtpEnvelope& envelope, std::string_view data) {
    // The whole envelope is checked before the first command, so a bad address leaves the server
    // without a half-started transaction.
    if (!valid_envelope_address(envelope.from)) return error(SmtpErrorKind::Client, "invalid sender address");
    if (envelope.to.empty()) return error(SmtpErrorKind::Client, "missing destination address");
    bool utf8 = has_8bit(envelope.from);
    for (const auto& to : envelope.to) {
        if (!valid_envelope_address(to)) return error(SmtpErrorKind::Client, "invalid recipient address");
        utf8 = utf8 || has_8bit(to);
    }
    std::string mail = "MAIL FROM:<" + envelope.from + ">";
    if (offers("SIZE")) {
        // Declared up front (RFC 1870), so that a server refuses an oversized message before it
        // is uploaded; above the limit it announced, the message is not offered at all.
        const uint64_t size = smtp_message_size(data);
        // A size equal to the limit still passes: with a limit of 1000, 1000 bytes go on and 1001
        // give TooLarge. Without a usable limit the size is declared all the same.
        if (auto limit = size_limit(); limit && size > *limit) {
            return error(SmtpErrorKind::TooLarge,
                         "the message is " + std::to_string(size) + " bytes; the server accepts at most " +
                             std::to_string(*limit) + " bytes");
        }
        mail += " SIZE=" + std::to_string(size);
    }
    if (has_8bit(data) && offers("8BITMIME")) mail += " BODY=8BITMIME";
    // Depends on the addresses alone; 8-bit text in the message itself is covered by
    // BODY=8BITMIME.
    if (utf8 && offers("SMTPUTF8")) mail += " SMTPUTF8";
    if (auto failed = expect(command(mail), 2)) return *failed;
    for (const auto& to : envelope.to) {
        // One refused recipient ends the send before DATA, so the message goes to all recipients
        // or to none.
        if (auto failed = expect(command("RCPT TO:<" + to + ">"), 2)) return *failed;
    }
    // The go-ahead for the message is a 3xx reply, normally 354; a 2xx here counts as unexpected.
    if (auto failed = expect(command("DATA"), 3)) return *failed;
    if (platform::debug_log_enabled()) platform::debug_log(kLog, "C: (message, " + std::to_string(data.size()) + " bytes)");
    // Written directly and not through write_line(), which would log the message and add another
    // CRLF after the closing dot. stream_ is set here, because the DATA command has just gone
    // through it.
    if (auto written = stream_->write_all(smtp_dot_stuff(data)); !written) {
        return error(SmtpErrorKind::Network, written.error());
    }
    auto reply = read_reply();
    if (auto failed = expect(reply, 2)) return *failed;
    return reply;
}

bool Session::noop() {
    auto reply = command("NOOP");
    // Write failures, unreadable replies and refusals all become false; the reason is not kept.
    return reply && reply->code / 100 == 2;
}

void Session::quit() {
    if (stream_ == nullptr) return;
    // write_line() returns an error or nothing, so the negation means QUIT was written. The reply
    // is read and dropped, as the outcome of the session is already decided.
    if (!write_line("QUIT")) (void)read_reply();
}

}  // namespace

SmtpResult<SmtpReply> read_smtp_client_reply(LineReader& reader) {
    SmtpReply reply;
    for (size_t count = 0;; ++count) {
        // Tested before reading, so a reply of exactly 1000 lines passes and the attempt to read
        // one more fails.
        if (count == kMaxReplyLines) return error(SmtpErrorKind::Response, "reply has too many lines");
        auto read = reader.read_line(kMaxReplyLine);
        if (!read) return error(SmtpErrorKind::Network, read.error());
        std::string line = std::move(*read);
        // Empty means end of stream: a blank line still carries its line ending here, and fails
        // the digit check further down instead.
        if (line.empty()) return error(SmtpErrorKind::Network, "connection closed by the server");
        if (line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!base::is_valid_utf8(line)) return error(SmtpErrorKind::Response, "reply is not valid UTF-8");
        // The length is tested first so that the three index reads stay within the line.
        const bool digits = line.size() >= 3 && line[0] >= '2' && line[0] <= '5' && line[1] >= '0' && line[1] <= '9' &&
                            line[2] >= '0' && line[2] <= '9';
        const bool separator = digits && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
        if (!separator) return error(SmtpErrorKind::Response, "invalid reply line: " + line);
        const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        if (count > 0 && code != reply.code) return error(SmtpErrorKind::Response, "reply codes differ between lines");
        reply.code = code;
        // "250-SIZE 1000" is kept as "SIZE 1000". A bare "250" is kept as an empty string, where
        // substr(4) would throw.
        reply.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
        // A space after the code, or nothing at all, marks the last line; "-" goes round again.
        if (line.size() == 3 || line[3] == ' ') return reply;
    }
}

std::string SmtpError::display() const {
    std::string text;
    switch (kind) {
        case SmtpErrorKind::Transient: text = "transient error (" + std::to_string(code) + ")"; break;
        case SmtpErrorKind::Permanent: text = "permanent error (" + std::to_string(code) + ")"; break;
        case SmtpErrorKind::Response: text = "response error"; break;
        case SmtpErrorKind::Client: text = "internal client error"; break;
        case SmtpErrorKind::Connection: text = "Connection error"; break;
        case SmtpErrorKind::Network: text = "network error"; break;
        case SmtpErrorKind::Tls: text = "tls error"; break;
        case SmtpErrorKind::Shutdown: text = "transport has been shut down"; break;
        case SmtpErrorKind::TooLarge: text = "message too large"; break;
    }
    // An empty detail, as in the Shutdown errors, leaves no trailing colon. A Transient error with
    // code 450 and detail "busy" reads "transient error (450): busy".
    if (!detail.empty()) text += ": " + detail;
    return text;
}

std::string SmtpReply::text() const {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string default_hello_name() {
    char name[256] = {0};
    // One byte less than the buffer is offered, so the last zero stays as terminator even when a
    // long name is cut without one.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "[127.0.0.1]";
    for (const char* p = name; *p != '\0'; ++p) {
        const char c = *p;
        // A character outside this set, such as an underscore, rejects the whole name in favour of
        // the address literal.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return "[127.0.0.1]";
    }
    return name;
}

std::string smtp_dot_stuff(std::string_view data) {
    std::string out;
    out.reserve(data.size() + data.size() / 64 + 8);
    bool line_start = true;
    for (size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        // The receiver takes a line of one dot as the end of the message and strips a leading dot
        // from other lines, so a leading dot is doubled.
        if (line_start && c == '.') out.push_back('.');
        line_start = false;
        if (c == '\r' || c == '\n') {
            // CR LF, a bare LF and a bare CR all end a line as CR LF.
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
            out += "\r\n";
            line_start = true;
            continue;
        }
        out.push_back(c);
    }
    // Ends an unfinished last line so that the closing dot stands on its own: "a", LF, ".b"
    // becomes "a", "..b" and ".", each with CRLF, 11 bytes. Empty data gives just the closing dot
    // line.
    if (!line_start) out += "\r\n";
    out += ".\r\n";
    return out;
}

// Splits lines by the same rules as smtp_dot_stuff() and must change with it. The data "a", LF,
// ".b" counts 1 + 2 + 2 + 2 = 7, which is the 11 bytes of the DATA form less one doubled dot and
// the three closing bytes.
uint64_t smtp_message_size(std::string_view data) {
    uint64_t size = 0;
    bool line_start = true;
    for (size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
            size += 2;
            line_start = true;
            continue;
        }
        ++size;
        line_start = false;
    }
    if (!line_start) size += 2;  // the DATA form ends the last line
    return size;
}

std::optional<uint64_t> smtp_size_limit(std::string_view ehlo_line) {
    const size_t space = ehlo_line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view value = ehlo_line.substr(space + 1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    uint64_t limit = 0;
    const auto [end, failed] = std::from_chars(value.data(), value.data() + value.size(), limit);
    // from_chars skips no leading space and stops at the first non-digit, so a second space or
    // "10M" gives no limit; neither does a number too large for 64 bits.
    if (failed != std::errc() || end != value.data() + value.size() || limit == 0) return std::nullopt;
    return limit;
}

SmtpResult<SmtpReply> smtp_send(const SmtpTransportSettings& settings, const SmtpEnvelope& envelope,
                                std::string_view data) {
    Session session(settings);
    if (auto failed = session.open()) return *failed;
    auto reply = session.send_message(envelope, data);
    // Sent after a refusal as well; the send result is already held in reply, so QUIT cannot
    // change it.
    session.quit();
    return reply;
}

SmtpResult<bool> smtp_test_connection(const SmtpTransportSettings& settings) {
    Session session(settings);
    // A failed connection, handshake or login is returned as an error; false is left for the NOOP
    // step.
    if (auto failed = session.open()) return *failed;
    const bool positive = session.noop();
    session.quit();
    return positive;
}

}  // namespace qel::net
