/*
 * Reads a secret key by key, or as one plain line when standard input has no terminal settings to
 * change. The key loop knows nothing of the terminal: it gets bytes and writes its echo through
 * two callbacks, which read_hidden_input connects to the shared input reader and the echo stream.
 * For a password the output lock is taken first and the input lock second, and both are held until
 * the loop returns.
 */
#include "terminal/hidden_input.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "base/errno_text.hpp"
#include "base/utf8.hpp"
#include "platform/env.hpp"
#include "terminal/stdin_reader.hpp"
#include "terminal/terminal.hpp"
#include "unicode/text.hpp"

namespace qel::terminal {

namespace {

constexpr int end_of_input = -1;
constexpr int read_failed = -2;

// Puts the terminal on standard input into a mode that hands over every byte as typed, without
// echo and without turning Ctrl-C, Ctrl-Z or Ctrl-\ into signals; the saved mode comes back when
// the guard goes, on every way out of the key loop.
class RawModeGuard {
public:
    // With ICANON off a byte arrives without waiting for Enter, and VMIN 1 with VTIME 0 makes a
    // read block until there is one. With ISIG off Ctrl-C arrives as byte 3, which the key loop
    // must handle itself.
    explicit RawModeGuard(const termios& saved) : saved_(saved) {
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ~RawModeGuard() { ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_); }
    RawModeGuard(const RawModeGuard&) = delete;
    RawModeGuard& operator=(const RawModeGuard&) = delete;

private:
    termios saved_;
};

// Only line ends are removed; blanks at either end stay part of the secret.
Result<std::string> plain_line(LineReader& reader) {
    std::string line;
    auto read = reader.read_line(line);
    if (!read.ok()) return make_error(read.error());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

}  // namespace

// `typed` holds code points rather than bytes, so one backspace removes one whole character and
// its single echoed mark, however many bytes it took to type.
Result<std::string> run_hidden_key_loop(const HiddenKeySource& source) {
    std::vector<char32_t> typed;
    std::string pending;  // bytes of a multi-byte character still arriving

    auto echo = [&](std::string_view text) -> Status {
        if (!source.echo(text)) return make_error(base::os_error_text(errno));
        return {};
    };
    // Enter itself was not echoed, so the line feed is written here. End of input and Ctrl-D come
    // this way too and return what was typed so far, possibly nothing.
    auto finish = [&]() -> Result<std::string> {
        if (auto st = echo("\n"); !st) return make_error(st.error());
        std::string out;
        for (char32_t cp : typed) base::append_utf8(out, cp);
        return out;
    };
    // A read inside an escape sequence: failures and the end of input just end the sequence.
    auto next_quiet = [&]() -> int {
        int error = 0;
        int b = source.next_byte(error);
        while (b == read_failed && error == EINTR) b = source.next_byte(error);
        return b;
    };

    for (;;) {
        int error = 0;
        int b = source.next_byte(error);
        if (b == read_failed) {
            if (error == EINTR) continue;
            return make_error(base::os_error_text(error));
        }
        if (b == end_of_input) return finish();
        auto byte = static_cast<unsigned char>(b);

        // Example: "é" arrives as 0xC3 0xA9. The first byte is stored in `pending` at the bottom
        // of the loop; the second completes U+00E9, which adds one code point and one "*".
        if (!pending.empty()) {
            if (byte >= 0x80 && byte <= 0xBF) {
                pending.push_back(static_cast<char>(byte));
                const base::Utf8Step step = base::decode_utf8(pending, 0);
                if (step.truncated) continue;  // more bytes to come
                const bool whole = step.valid && step.length == pending.size();
                pending.clear();
                if (!whole) continue;
                const char32_t cp = step.code_point;
                // Control characters can also come as two valid bytes, such as 0xC2 0x85 for
                // U+0085; they are dropped like the single-byte ones.
                if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
                typed.push_back(cp);
                if (auto st = echo("*"); !st) return make_error(st.error());
                continue;
            }
            pending.clear();  // abandoned: the byte is handled on its own below
        }

        switch (byte) {
        case 3:
            // The echo of ^C is best effort: the interruption is reported either way.
            source.echo("^C\n");
            return make_error(std::string(input_interrupted_message));
        case 4:
        case '\n':
        case '\r':
            return finish();
        case 8:
        case 127:
            if (!typed.empty()) {
                typed.pop_back();
                // Steps back, overwrites the mark with a space and steps back again; this fits
                // because every typed character was echoed in one column.
                if (auto st = echo("\b \b"); !st) return make_error(st.error());
            }
            continue;
        case 21:
            if (!typed.empty()) {
                std::string erase;
                for (; !typed.empty(); typed.pop_back()) erase += "\b \b";
                if (auto st = echo(erase); !st) return make_error(st.error());
            }
            continue;
        // Arrow and function keys send several bytes, which must not end up in the secret. Delete,
        // sent as ESC [ 3 ~, is read up to "~" (0x7E), the first byte in the closing range 0x40 to
        // 0x7E. After ESC, a byte other than "[" or "O" is dropped alone.
        case 27: {
            int next = next_quiet();
            if (next == '[' || next == 'O') {
                for (;;) {
                    int c = next_quiet();
                    if (c < 0 || (c >= 0x40 && c <= 0x7E)) break;
                }
            }
            continue;
        }
        case ' ':
            typed.push_back(U' ');
            if (auto st = echo(" "); !st) return make_error(st.error());
            continue;
        default:
            break;
        }
        if (byte >= 33 && byte <= 126) {
            typed.push_back(byte);
            if (auto st = echo("*"); !st) return make_error(st.error());
        } else if (const char lead = static_cast<char>(byte); base::decode_utf8(std::string_view(&lead, 1), 0).truncated) {
            pending.assign(1, lead);
        }
        // Any other byte (TAB, other controls, stray continuation bytes, 0xF8..0xFF) is dropped.
    }
}

Result<std::string> read_hidden_input(FILE* echo_stream, std::string_view prompt) {
    LineReader& reader = stdin_reader();
    auto show_prompt = [&] {
        write_text(echo_stream, prompt);
        std::fflush(echo_stream);
    };
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) {
        show_prompt();
        return plain_line(reader);
    }

    // Declared before the raw mode guard, so on return the terminal gets its saved mode back
    // before the input lock is released.
    std::lock_guard input_lock(reader.mutex());
    RawModeGuard raw(saved);
    show_prompt();
    HiddenKeySource source{
        [&reader](int& error) {
            LineReader::Byte b = reader.read_byte();
            // Translates the reader's answer into the loop's codes: a negative value with an error
            // number is a failed read, one without is the end of input.
            if (b.value >= 0) return b.value;
            if (b.error != 0) {
                error = b.error;
                return read_failed;
            }
            return end_of_input;
        },
        [echo_stream](std::string_view text) {
            if (!write_text(echo_stream, text)) return false;
            return std::fflush(echo_stream) == 0;
        },
    };
    return run_hidden_key_loop(source);
}

Result<std::string> prompt_password(std::string_view prompt) {
    StreamLock output_lock(stdout);
    return read_hidden_input(stdout, prompt);
}

}  // namespace qel::terminal
