/*
 * Wraps text in ANSI styles and builds the message markers from them; without colour the same
 * glyphs come out bare.
 */
#include "terminal/styles.hpp"

namespace qel::terminal {

std::string styled(bool color, std::string_view sgr, std::string_view text) {
    if (!color) return std::string(text);
    std::string out;
    // The 7 is the fixed part: two bytes of ESC [, one m, four of the reset.
    out.reserve(text.size() + sgr.size() + 7);
    out.append("\x1b[").append(sgr).append("m").append(text).append("\x1b[0m");
    return out;
}

std::string read_marker(bool color, bool read) {
    return read ? styled(color, "90", glyph_read) : styled(color, "36", glyph_unread);
}

std::string status_markers(bool color, bool read, bool starred, bool newsletter) {
    std::string out = read ? styled(color, "2", glyph_read) : styled(color, "1;36", glyph_unread);
    out += ' ';
    // A blank holds the place of a missing star, so the newsletter column does not shift.
    out += starred ? styled(color, "1;33", glyph_star) : std::string(" ");
    out += ' ';
    out += newsletter ? styled(color, "2", glyph_newsletter) : std::string(" ");
    return out;
}

}  // namespace qel::terminal
