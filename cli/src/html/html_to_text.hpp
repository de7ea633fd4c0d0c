#pragma once
// Turns an HTML message body into text for a terminal: a character scanner, not an HTML parser.
// Links become underlined text followed by their URL in grey (ANSI sequences, always written).

#include <string>
#include <string_view>

namespace qel::html {

// Links nested deeper than this inside link text are rendered as plain text.
inline constexpr int kMaxLinkDepth = 32;

std::string html_to_text(std::string_view html, bool strip_tracking);

}  // namespace qel::html
