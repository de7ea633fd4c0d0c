/*
 * Gathers the layout choices for human output: the layout needs a real terminal without --json,
 * colour is decided separately.
 */
#include "terminal/output_look.hpp"

#include <unistd.h>

#include "platform/terminal.hpp"
#include "terminal/terminal.hpp"

namespace qel::terminal {

OutputLook output_look() {
    OutputLook look;
    look.on_terminal = platform::is_terminal(STDOUT_FILENO) && !json_output_requested();
    look.color = color_enabled();
    look.width = terminal_width(80);
    return look;
}

}  // namespace qel::terminal
