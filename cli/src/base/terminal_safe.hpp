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
// except those the options keep; invalid UTF-8 bytes become U+FFFD too. A bidi embedding,
// override or isolate (U+202A..U+202E, U+2066..U+2069) the text leaves open is closed at the end
// of each line and of the text, so that it never reorders what is printed after it. Other text is
// unchanged.
std::string sanitize_for_terminal(std::string_view text, TerminalSafeOptions options = {});

// True when sanitize_for_terminal would return the text unchanged.
bool is_terminal_safe(std::string_view text, TerminalSafeOptions options = {});

// The bidi embeddings and overrides ('E') and isolates ('I') a text opens and leaves open, read
// piece by piece, as the bidi algorithm matches their closers: a U+2069 closes the innermost
// isolate and all opened inside it, a U+202C the innermost embedding unless an isolate was opened
// after it.
class OpenBidiControls {
public:
    void take(char32_t cp);
    void read(std::string_view text);
    // Appends the closers of those left open (U+202C for the one, U+2069 for the other),
    // innermost first, and forgets them.
    void close(std::string& out);
    bool empty() const { return open_.empty(); }

private:
    std::string open_;
};

// A URL with its bidi controls (U+202A..U+202E, U+2066..U+2069, U+200E, U+200F, U+061C) written
// as percent escapes: seen, not applied, and the same URL to a browser.
std::string escape_bidi_controls_in_url(std::string_view url);

}  // namespace qel::base
