#pragma once
// Which code points a terminal shows two columns wide: East Asian Wide and Fullwidth characters
// (East_Asian_Width W or F) and emoji shown as pictures by default (Emoji_Presentation). The
// ranges are a table generated from ICU (wide_ranges.inc), so measuring text needs no ICU.

namespace qel::terminal {

bool is_wide_code_point(char32_t cp);

// The Unicode version the table was generated from.
const char* wide_ranges_unicode_version();

}  // namespace qel::terminal
