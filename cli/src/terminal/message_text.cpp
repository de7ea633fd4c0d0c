/*
 * Wraps a message to the width of the terminal behind the stream, then writes and flushes it.
 */
#include "terminal/message_text.hpp"

#include <unistd.h>

#include "platform/terminal.hpp"
#include "terminal/stdin_reader.hpp"
#include "terminal/terminal.hpp"
#include "terminal/word_wrap.hpp"

namespace qel::terminal {

std::string fit_message(FILE* stream, std::string_view text) {
    // A null stream gets descriptor -1 and so takes the unchanged path below. A terminal other
    // than standard output whose width cannot be found uses the width standard output would get.
    const int fd = stream == nullptr ? -1 : ::fileno(stream);
    if (fd < 0 || !platform::is_terminal(fd) || json_output_requested()) return std::string(text);
    // Standard output's width follows COLUMNS as the tables do; another terminal is asked.
    const unsigned width = fd == STDOUT_FILENO ? terminal_width(80)
                                               : platform::terminal_columns(fd).value_or(terminal_width(80));
    return wrap_message(text, width);
}

bool write_message(FILE* stream, std::string_view text) {
    const bool written = write_text(stream, fit_message(stream, text));
    std::fflush(stream);
    return written;
}

}  // namespace qel::terminal
