// Text operations the runners share: lossy UTF-8 decoding of qel's output, Unicode trimming,
// removal of terminal escape sequences, the display form of an argument and version reading.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace nuvra::qel_cli {

// UTF-8 checks and lossy decoding: the one decoder both programs share (base/utf8.hpp).
using qel::base::is_valid_utf8;
using qel::base::utf8_lossy;

// Removes every Unicode White_Space character at both ends (the text must be UTF-8).
std::string_view trim(std::string_view text);
std::string trimmed(std::string_view text);

// Removes escape sequences: ESC followed by one character from '@' to '_' other than '[', or
// ESC '[' parameter bytes (0x30-0x3F)* intermediate bytes (0x20-0x2F)* final byte (0x40-0x7E).
// Anything else (a lone ESC, ESC before a lower-case letter) stays.
std::string strip_ansi(std::string_view text);

// The display form of one argument: unchanged unless it holds a blank, tab, '[', ']' or a double
// quote; then inner double quotes get a backslash and the whole is wrapped in double quotes.
std::string quote_display_arg(std::string_view arg);

using VersionTriple = std::array<std::uint32_t, 3>;

// The first "<digits>.<digits>.<digits>" in the text (Unicode decimal digits count as digits, as
// they do for the usual regular-expression digit class) as three numbers; nothing when there is
// no such run or a group is not a plain ASCII number that fits 32 bits. Later runs are not tried.
std::optional<VersionTriple> parse_version(std::string_view text);

}  // namespace nuvra::qel_cli
