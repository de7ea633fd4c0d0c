/*
 * Serves bytes from memory in small pieces and cuts any byte stream into lines or counted blocks.
 * The reader's unread bytes start at start_; both read methods consume from there and call fill()
 * when they need more.
 */
#include "mail/net/stream.hpp"

#include <algorithm>

namespace qel::net {

Result<size_t> MemoryStream::read_some(char* buffer, size_t size) {
    // Ten bytes with a chunk of 4 come as 4, 4, 2 and then 0, the end of the stream.
    size_t n = std::min({size, chunk_, input_.size() - at_});
    input_.copy(buffer, n, at_);
    at_ += n;
    return n;
}

Result<size_t> LineReader::fill() {
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    const size_t old = buffer_.size();
    buffer_.resize(old + capacity_);
    auto n = stream_->read_some(buffer_.data() + old, capacity_);
    // After a failed read the buffer is back to its unread bytes.
    buffer_.resize(old + (n ? *n : 0));
    return n;
}

Result<std::string> LineReader::read_line(size_t max_length) {
    size_t scanned = 0;
    for (;;) {
        std::string_view pending(buffer_.data() + start_, buffer_.size() - start_);
        auto lf = pending.find('\n', scanned);
        if (lf != std::string_view::npos) {
            if (lf + 1 > max_length) return make_error("line too long");
            std::string line(pending.substr(0, lf + 1));
            start_ += lf + 1;
            return line;
        }
        if (pending.size() > max_length) return make_error("line too long");
        // Bytes already searched are skipped next time; the offset counts from start_, so it
        // survives fill() moving the data.
        scanned = pending.size();
        auto n = fill();
        if (!n) return make_error(n.error());
        if (*n == 0) {
            std::string rest(buffer_.data() + start_, buffer_.size() - start_);
            buffer_.clear();
            start_ = 0;
            return rest;
        }
    }
}

Result<std::string> LineReader::read_exact(size_t count) {
    std::string out;
    while (out.size() < count) {
        if (buffered() == 0) {
            auto n = fill();
            if (!n) return make_error(n.error());
            if (*n == 0) break;
        }
        size_t take = std::min(count - out.size(), buffered());
        out.append(buffer_, start_, take);
        start_ += take;
    }
    return out;
}

}  // namespace qel::net
