/*
 * Serves lines, single bytes or the whole rest of a descriptor from one shared buffer. The unread
 * bytes lie between begin_ and end_, and fill() fetches more only once they are used up, so the
 * reading methods can be mixed without losing input. Each of these methods holds the recursive
 * mutex while it touches that state.
 */
#include "terminal/stdin_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/errno_text.hpp"


namespace qel::terminal {

// A capacity of zero becomes one, because a read of zero bytes returns 0 and would look like the
// end of input.
LineReader::LineReader(int fd, size_t capacity) : fd_(fd), buffer_(capacity == 0 ? 1 : capacity) {}

// Call only with an empty buffer, since it overwrites what is there. On false, last_errno_ is 0
// for the end of input and nonzero for an error.
bool LineReader::fill() {
    begin_ = 0;
    end_ = 0;
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n > 0) {
            end_ = static_cast<size_t>(n);
            return true;
        }
        if (n == 0) {
            last_errno_ = 0;
            return false;
        }
        if (errno == EINTR) continue;
        last_errno_ = errno;
        return false;
    }
}

Result<size_t> LineReader::read_line(std::string& line) {
    std::lock_guard lock(mutex_);
    line.clear();
    for (;;) {
        if (begin_ == end_ && !fill()) {
            // A failure after part of a line was read still loses nothing: the bytes are given.
            if (last_errno_ != 0 && line.empty()) return make_error(base::os_error_text(last_errno_));
            return line.size();
        }
        const char* start = buffer_.data() + begin_;
        size_t available = end_ - begin_;
        const void* lf = std::memchr(start, '\n', available);
        // Without an LF the whole buffer is taken and the loop refills, so a line may be longer
        // than the buffer. "ab\ncd" gives 3 bytes, then 2.
        size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : available;
        line.append(start, take);
        begin_ += take;
        if (lf) return line.size();
    }
}

Status LineReader::read_to_end(std::string& out) {
    std::lock_guard lock(mutex_);
    for (;;) {
        if (begin_ == end_ && !fill()) {
            if (last_errno_ != 0) return make_error(base::os_error_text(last_errno_));
            return {};
        }
        out.append(buffer_.data() + begin_, end_ - begin_);
        begin_ = end_;
    }
}

bool LineReader::has_input() {
    std::lock_guard lock(mutex_);
    return begin_ < end_ || fill();
}

LineReader::Byte LineReader::read_byte() {
    std::lock_guard lock(mutex_);
    // Bytes buffered by an earlier line read come first, which keeps the input in order.
    if (begin_ < end_) return Byte{static_cast<unsigned char>(buffer_[begin_++]), 0};
    for (;;) {
        unsigned char c = 0;
        ssize_t n = ::read(fd_, &c, 1);
        if (n == 1) return Byte{c, 0};
        if (n == 0) return Byte{-1, 0};
        return Byte{-1, errno};
    }
}

LineReader& stdin_reader() {
    static LineReader reader(STDIN_FILENO);
    return reader;
}

bool write_text(FILE* stream, std::string_view text) {
    if (text.empty()) return true;
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

}  // namespace qel::terminal
