#pragma once
// The one buffered reader of standard input. Every question, prompt and the plain paths of
// hidden input and the attachment prompt take their next line from it, so answers piped into
// qel are used one line per question, in the order of the questions: nothing reads ahead of the
// line it needs and loses it for the next reader.

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qel::terminal {

class LineReader {
public:
    // Reads from `fd`, which the reader does not own, with a buffer of `capacity` bytes.
    explicit LineReader(int fd, size_t capacity = 8192);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Replaces `line` with the next line, its LF included when there was one. Returns the number
    // of bytes read: 0 means the input is at its end. A read error gives its description.
    Result<size_t> read_line(std::string& line);

    // Appends everything up to the end of the input (a piped message body). A read error gives
    // its description; what was read before it stays in `out`.
    Status read_to_end(std::string& out);

    // The next byte, reading at most one byte from the descriptor when nothing is buffered, so a
    // terminal in raw mode is never read ahead. None at end of input; a read error gives errno.
    struct Byte {
        int value = -1;  // 0..255, or -1 at end of input or on error
        int error = 0;   // errno of a failed read
    };
    Byte read_byte();

    // Whether the input has more to give: a byte is buffered, or a read (which may wait for it)
    // brings one. False at the end of the input or on a read error.
    bool has_input();

    // Held by whoever asks a question and reads its answer, so no other reader in the process
    // takes a line in between. Recursive: the reader's own calls lock it too.
    std::recursive_mutex& mutex() { return mutex_; }

    int fd() const { return fd_; }

private:
    bool fill();  // false at end or on error (errno kept in last_errno_)

    int fd_;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    int last_errno_ = 0;
    std::recursive_mutex mutex_;
};

// The process-wide reader of standard input (descriptor 0).
LineReader& stdin_reader();

// Holds the lock of standard output (the C stream `stdout`, which every writer uses) for a scope.
class StreamLock {
public:
    explicit StreamLock(FILE* stream) : stream_(stream) { ::flockfile(stream_); }
    ~StreamLock() { ::funlockfile(stream_); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

private:
    FILE* stream_;
};

// Writes all of `text` to the stream; false when the write fails.
bool write_text(FILE* stream, std::string_view text);

}  // namespace qel::terminal
