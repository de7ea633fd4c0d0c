#include "mail/net/smtp_probe.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "platform/env.hpp"

namespace qel::net {

namespace {

// A reply longer than this is not an SMTP reply; it ends the read instead of filling memory.
constexpr size_t kMaxReplyBytes = 1 << 20;

bool begins_with_code(const std::string& reply, std::string_view code) {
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
        if (reply.size() > kMaxReplyBytes) return make_error("SMTP reply too long");
        if (line->size() >= 4 && (*line)[3] == '-') continue;
        return reply;
    }
}

Status probe_smtp_starttls(const SocketAddress& address, const std::string& host, std::chrono::seconds timeout,
                           const TlsClientConfig& tls) {
    const auto started = std::chrono::steady_clock::now();
    auto socket = connect_tcp_with_timeout(address, host, timeout);
    if (!socket) return make_error(socket.error());
    const std::string where = address.to_string();

    // The plain-text dialogue reads through a buffered reader; the buffer, with anything the
    // server sent beyond the STARTTLS reply, is thrown away before the handshake.
    PlainStream plain(std::move(*socket));
    {
        LineReader reader(plain, 8192);
        auto greeting = read_smtp_reply(reader);
        if (!greeting) return make_error(greeting.error());
        if (!begins_with_code(*greeting, "220")) {
            return make_error("Unexpected SMTP greeting from " + where + ": " +
                              std::string(base::trim_ascii_space(*greeting)));
        }
        if (auto sent = plain.write_all("EHLO qel\r\n"); !sent) {
            return make_error("Failed sending EHLO to " + where + ": " + sent.error());
        }
        auto ehlo = read_smtp_reply(reader);
        if (!ehlo) return make_error(ehlo.error());
        if (!begins_with_code(*ehlo, "250")) {
            return make_error("Unexpected EHLO reply from " + where + ": " + std::string(base::trim_ascii_space(*ehlo)));
        }
        if (auto sent = plain.write_all("STARTTLS\r\n"); !sent) {
            return make_error("Failed sending STARTTLS to " + where + ": " + sent.error());
        }
        auto go_ahead = read_smtp_reply(reader);
        if (!go_ahead) return make_error(go_ahead.error());
        if (!begins_with_code(*go_ahead, "220")) {
            return make_error("STARTTLS rejected by " + where + ": " + std::string(base::trim_ascii_space(*go_ahead)));
        }
    }
    auto stream = tls_handshake(std::move(plain.socket()), address, host, tls, clamp_timeout(timeout), started);
    if (!stream) return make_error(stream.error());
    stream->close();
    return {};
}

}  // namespace qel::net
