#pragma once
// The byte stream an IMAP client talks over: a connected TLS stream in production, a scripted
// in-memory peer in tests.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "mail/imap/error.hpp"

namespace qel::imap {

class Transport {
public:
    virtual ~Transport() = default;
    // Reads up to `size` bytes into `buffer`. Returns the count (0 at the end of the stream),
    // or none with `error` filled (kind Io or Tls).
    virtual std::optional<size_t> read(char* buffer, size_t size, ImapError& error) = 0;
    // Writes all of `data`; false with `error` filled on failure.
    virtual bool write(std::string_view data, ImapError& error) = 0;
    // False when nothing arrived to be read within `timeout` (a read would wait); true when
    // something did, or the stream cannot tell.
    virtual bool readable_within(std::chrono::milliseconds /*timeout*/) { return true; }
};

}  // namespace qel::imap
