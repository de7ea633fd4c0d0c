#pragma once
// Blocking byte streams with time-outs (plain TCP or TLS) and a line reader on top of them.
// Every read and write waits at most the network time-out the connection was made with.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "mail/net/tcp.hpp"

namespace qel::net {

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Reads up to `size` bytes; 0 means the peer closed the stream. Error texts: the system's or
    // the TLS layer's; a time-out reads "read timed out".
    virtual Result<size_t> read_some(char* buffer, size_t size) = 0;
    // Writes all of `data`; a time-out reads "write timed out".
    virtual Status write_all(std::string_view data) = 0;
};

// A plain TCP stream that owns its socket.
class PlainStream final : public ByteStream {
public:
    explicit PlainStream(Socket socket) : socket_(std::move(socket)) {}
    Result<size_t> read_some(char* buffer, size_t size) override { return socket_read_some(socket_.fd(), buffer, size); }
    Status write_all(std::string_view data) override { return socket_write_all(socket_.fd(), data); }
    Socket& socket() { return socket_; }

private:
    Socket socket_;
};

// A stream over bytes in memory (tests, fuzz targets): reads give at most `chunk` bytes at a
// time, writes are collected.
class MemoryStream final : public ByteStream {
public:
    explicit MemoryStream(std::string input, size_t chunk = 8192) : input_(std::move(input)), chunk_(chunk ? chunk : 1) {}
    Result<size_t> read_some(char* buffer, size_t size) override;
    Status write_all(std::string_view data) override {
        written_ += data;
        return {};
    }
    const std::string& written() const { return written_; }

private:
    std::string input_;
    size_t chunk_;
    size_t at_ = 0;
    std::string written_;
};

// Reads lines through a buffer of `capacity` bytes from a stream it does not own.
class LineReader {
public:
    explicit LineReader(ByteStream& stream, size_t capacity = 8192) : stream_(&stream), capacity_(capacity) {}

    // The bytes up to and including the next LF, or up to the end of the stream (then possibly
    // empty). At most `max_length` bytes: a longer line is an error ("line too long").
    Result<std::string> read_line(size_t max_length = 1 << 20);
    // Exactly `count` bytes (an IMAP literal); fewer only at the end of the stream.
    Result<std::string> read_exact(size_t count);
    // Switches to another stream (after STARTTLS) and drops whatever is buffered.
    void reset(ByteStream& stream) {
        stream_ = &stream;
        buffer_.clear();
        start_ = 0;
    }
    size_t buffered() const { return buffer_.size() - start_; }

private:
    Result<size_t> fill();

    ByteStream* stream_;
    size_t capacity_;
    std::string buffer_;
    size_t start_ = 0;
};

}  // namespace qel::net
