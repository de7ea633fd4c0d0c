/*
 * Checks that a server accepts STARTTLS and completes a TLS handshake, without logging in or
 * sending mail. StartTlsDialogue does no input or output: it is fed bytes and answers with what to
 * send, or that the handshake may begin, while probe_smtp_starttls() owns the socket and runs the
 * loop. Unfinished lines and replies stay in the dialogue between calls, so input may be split at
 * any point. read_smtp_reply() applies the same reply rules to a LineReader.
 */
#include "mail/net/smtp_probe.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "platform/env.hpp"

#include <utility>

namespace qel::net {

namespace {

// A reply longer than this is not an SMTP reply; it ends the read instead of filling memory.
constexpr size_t kMaxReplyBytes = 1 << 20;

bool begins_with_code(const std::string& reply, std::string_view code) {
    // The length check keeps a shorter reply from being cut and compared.
    return reply.size() >= 3 && std::string_view(reply).substr(0, 3) == code;
}

}  // namespace

Result<std::string> read_smtp_reply(LineReader& reader) {
    std::string reply;
    for (;;) {
        auto line = reader.read_line(kMaxReplyBytes);
        if (!line) return make_error(line.error());
        if (line->empty()) return make_error("SMTP server closed connection unexpectedly");
        if (!base::is_valid_utf8(*line)) return make_error("stream did not contain valid UTF-8");
        reply += *line;
        // read_line() gets the limit for a single line; this check holds the sum of many short
        // lines to the same limit.
        if (reply.size() > kMaxReplyBytes) return make_error("SMTP reply too long");
        // "250-SIZE" goes on to another line and "250 OK" ends the reply, as does a line too short
        // to have a fourth character. The code itself is left for the caller to judge.
        if (line->size() >= 4 && (*line)[3] == '-') continue;
        return reply;
    }
}

StartTlsDialogue::StartTlsDialogue(std::string where) : where_(std::move(where)) {}

// The next line as LineReader::read_line gives it; none while it is still on its way.
Result<std::optional<std::string>> StartTlsDialogue::next_line(bool closed) {
    const size_t lf = buffer_.find('\n');
    if (lf != std::string::npos) {
        if (lf + 1 > kMaxReplyBytes) return make_error("line too long");
        std::string line = buffer_.substr(0, lf + 1);
        buffer_.erase(0, lf + 1);
        return std::optional<std::string>(std::move(line));
    }
    // Applied before a line end is seen, so a line that never ends cannot grow the buffer without
    // limit.
    if (buffer_.size() > kMaxReplyBytes) return make_error("line too long");
    if (!closed) return std::optional<std::string>();
    // After the close, the unfinished rest counts as the last line. The exchange empties the
    // buffer, so a further call gives an empty string, which next_reply() reports as a closed
    // connection.
    return std::optional<std::string>(std::exchange(buffer_, {}));
}

// The next whole reply as read_smtp_reply gives it; none while it is still on its way.
Result<std::optional<std::string>> StartTlsDialogue::next_reply(bool closed) {
    for (;;) {
        auto line = next_line(closed);
        if (!line) return make_error(line.error());
        if (!*line) return std::optional<std::string>();
        if ((*line)->empty()) return make_error("SMTP server closed connection unexpectedly");
        if (!base::is_valid_utf8(**line)) return make_error("stream did not contain valid UTF-8");
        // Kept in a member because a reply may span several feeds: "250-a" in one and "250 b" in
        // the next come out as one reply.
        reply_ += **line;
        if (reply_.size() > kMaxReplyBytes) return make_error("SMTP reply too long");
        if ((*line)->size() >= 4 && (**line)[3] == '-') continue;
        return std::optional<std::string>(std::exchange(reply_, {}));
    }
}

Result<StartTlsDialogue::Step> StartTlsDialogue::feed(std::string_view bytes, bool closed) {
    buffer_.append(bytes);
    auto reply = next_reply(closed);
    if (!reply) return make_error(reply.error());
    // stage_ does not move until a whole reply is there, so partial input can be fed repeatedly.
    if (!*reply) return Step{};
    const std::string text(base::trim_ascii_space(**reply));
    // The stage tells which reply this is: 0 the greeting, 1 the answer to EHLO, later the answer
    // to STARTTLS. It advances even when the code is then rejected.
    switch (stage_++) {
        case 0:
            if (!begins_with_code(**reply, "220")) return make_error("Unexpected SMTP greeting from " + where_ + ": " + text);
            return Step{Step::Send, "EHLO", "EHLO qel\r\n"};
        case 1:
            if (!begins_with_code(**reply, "250")) return make_error("Unexpected EHLO reply from " + where_ + ": " + text);
            return Step{Step::Send, "STARTTLS", "STARTTLS\r\n"};
        default:
            if (!begins_with_code(**reply, "220")) return make_error("STARTTLS rejected by " + where_ + ": " + text);
            // Anything the server sent beyond the STARTTLS reply is thrown away before the handshake.
            buffer_.clear();
            return Step{Step::Ready, {}, {}};
    }
}

Status probe_smtp_starttls(const SocketAddress& address, const std::string& host, std::chrono::seconds timeout,
                           const TlsClientConfig& tls) {
    const auto started = std::chrono::steady_clock::now();
    auto socket = connect_tcp_with_timeout(address, host, timeout);
    if (!socket) return make_error(socket.error());
    const std::string where = address.to_string();

    PlainStream plain(std::move(*socket));
    StartTlsDialogue dialogue(where);
    char buffer[8192];
    std::string_view arrived;
    bool closed = false;
    for (;;) {
        // The first round feeds nothing, since the server speaks first, and so falls through to
        // the read.
        auto step = dialogue.feed(arrived, closed);
        if (!step) return make_error(step.error());
        // Cleared so that the round after a send does not feed the same bytes twice; the dialogue
        // holds its own copy.
        arrived = {};
        if (step->kind == StartTlsDialogue::Step::Ready) break;
        if (step->kind == StartTlsDialogue::Step::Send) {
            if (auto sent = plain.write_all(step->text); !sent) {
                return make_error("Failed sending " + std::string(step->command) + " to " + where + ": " + sent.error());
            }
            continue;  // a reply already read is answered before reading more
        }
        auto n = plain.read_some(buffer, sizeof buffer);
        if (!n) return make_error(n.error());
        arrived = std::string_view(buffer, *n);
        // A read of zero bytes is the end of the stream. The next feed learns of it and decides
        // whether the rest still makes a reply or is an error.
        closed = *n == 0;
    }
    // started dates from before the connect, so the handshake is given the start of the whole
    // probe.
    auto stream = tls_handshake(std::move(plain.socket()), address, host, tls, clamp_timeout(timeout), started);
    if (!stream) return make_error(stream.error());
    stream->close();
    return {};
}

}  // namespace qel::net
