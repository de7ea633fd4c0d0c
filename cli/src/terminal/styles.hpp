#pragma once
// ANSI text styles and the message status markers. The caller decides colour once per rendered
// list (color_enabled) and passes it to every call.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace qel::terminal {

std::string styled(bool color, std::string_view sgr, std::string_view text);

inline std::string style_badge(bool color, std::string_view text) { return styled(color, "48;5;236;38;5;248", text); }
inline std::string style_bold(bool color, std::string_view text) { return styled(color, "1", text); }
inline std::string style_dim(bool color, std::string_view text) { return styled(color, "2", text); }
inline std::string style_grey(bool color, std::string_view text) { return styled(color, "90", text); }
inline std::string style_cyan(bool color, std::string_view text) { return styled(color, "36", text); }
inline std::string style_soft_grey(bool color, std::string_view text) { return styled(color, "38;5;246", text); }
inline std::string style_yellow(bool color, std::string_view text) { return styled(color, "33", text); }
inline std::string style_bold_yellow(bool color, std::string_view text) { return styled(color, "1;33", text); }

// Any value with a text form (numbers, paths) can be styled too.
template <class T>
    requires(!std::is_convertible_v<const T&, std::string_view>)
std::string style_bold(bool color, const T& value) {
    return style_bold(color, fmt::format("{}", value));
}
template <class T>
    requires(!std::is_convertible_v<const T&, std::string_view>)
std::string style_dim(bool color, const T& value) {
    return style_dim(color, fmt::format("{}", value));
}

inline constexpr std::string_view glyph_unread = "\u25CF";      // ●
inline constexpr std::string_view glyph_read = "\u25CB";        // ○
inline constexpr std::string_view glyph_star = "\u2605";        // ★
inline constexpr std::string_view glyph_newsletter = "\u00A7";  // §

// ○ in grey for read, ● in cyan for unread.
std::string read_marker(bool color, bool read);

// Three columns joined by blanks: read state, star, newsletter.
std::string status_markers(bool color, bool read, bool starred, bool newsletter);

}  // namespace qel::terminal
