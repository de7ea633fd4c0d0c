// SMTP replies from a hostile server: the session's reply reader and the probe's, over the same
// bytes, read in odd-sized pieces until the input runs out or a reply is refused.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "mail/net/smtp_client.hpp"
#include "mail/net/smtp_probe.hpp"
#include "mail/net/stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t chunk = size == 0 ? 1 : 1 + data[0] % 17;
    {
        qel::net::MemoryStream stream(input, chunk);
        qel::net::LineReader reader(stream, 64);
        for (int i = 0; i < 1000; ++i) {
            auto reply = qel::net::read_smtp_client_reply(reader);
            if (!reply) break;
            (void)reply->text();
        }
    }
    {
        qel::net::MemoryStream stream(input, chunk);
        qel::net::LineReader reader(stream, 64);
        for (int i = 0; i < 1000; ++i) {
            if (!qel::net::read_smtp_reply(reader)) break;
        }
    }
    return 0;
}
