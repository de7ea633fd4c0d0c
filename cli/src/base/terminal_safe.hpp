#pragma once
// Text from outside (server folder names, senders, subjects, error replies) can carry escape
// sequences that would move the cursor, rewrite the screen or set the window title. Everything
// of that kind is made harmless here before it reaches the terminal.

#include <string>
#include <string_view>

namespace qel::base {

struct TerminalSafeOptions {
    bool keep_tab = false;      // keep TAB as is (body lines)
    bool keep_newline = false;  // keep LF, and CR directly before LF (multi-line texts)
};

// Replaces every C0 control (U+0000..U+001F), DEL and C1 control (U+0080..U+009F) with U+FFFD,
// except those the options keep; invalid UTF-8 bytes become U+FFFD too. Other text is unchanged.
std::string sanitize_for_terminal(std::string_view text, TerminalSafeOptions options = {});

// True when sanitize_for_terminal would return the text unchanged.
bool is_terminal_safe(std::string_view text, TerminalSafeOptions options = {});

}  // namespace qel::base
