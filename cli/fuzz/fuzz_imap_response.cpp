// Feeds arbitrary server bytes to the IMAP response reader until it stops: no input may crash it,
// hang it or make it grow without bound.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "mail/imap/response.hpp"

namespace {

class BytesTransport : public qel::imap::Transport {
public:
    BytesTransport(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    std::optional<size_t> read(char* buffer, size_t size, qel::imap::ImapError&) override {
        size_t n = size < size_ - pos_ ? size : size_ - pos_;
        if (n > 13) n = 13;
        std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return n;
    }
    bool write(std::string_view, qel::imap::ImapError&) override { return true; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BytesTransport transport(data, size);
    qel::imap::ReaderLimits limits;
    limits.max_literal = 1 << 20;
    qel::imap::ResponseReader reader(transport, 64, limits);
    qel::imap::Response response;
    qel::imap::ImapError error;
    for (int i = 0; i < 10000 && reader.read(response, error); ++i) {
    }
    (void)qel::imap::describe_imap_error(error);
    return 0;
}
