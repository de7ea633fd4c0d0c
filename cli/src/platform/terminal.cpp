/*
 * Answers questions about a descriptor's terminal through isatty and ioctl.
 */
#include "platform/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace qel::platform {

bool is_terminal(int fd) { return fd >= 0 && isatty(fd) == 1; }

std::optional<unsigned> terminal_columns(int fd) {
    winsize size{};
    // A width of 0 means the terminal's size was never set.
    if (!is_terminal(fd) || ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
    return size.ws_col;
}

}  // namespace qel::platform
