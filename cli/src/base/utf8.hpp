#pragma once
// The one UTF-8 decoder of both programs. It is strict: overlong forms, surrogates (U+D800 to
// U+DFFF), values above U+10FFFF, stray continuation bytes and sequences cut short are invalid.
// An invalid sequence is consumed as its "maximal subpart" (Unicode's recommended practice), so
// each broken sequence is replaced or reported once, not byte by byte. Bytes from outside (child
// process output, decrypted passwords, server bodies) are checked here, with the texts shown.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qel::base {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Utf8Step {
    char32_t code_point = kReplacementCharacter;  // U+FFFD when the sequence is invalid
    size_t length = 0;       // bytes consumed; at least 1 unless `pos` is at the end
    bool valid = false;
    bool truncated = false;  // invalid only because the text ends inside the sequence
};

// Decodes the sequence that starts at byte `pos` of `text`.
Utf8Step decode_utf8(std::string_view text, size_t pos);

// Decodes the code point at `pos` and moves `pos` past its sequence (U+FFFD for an invalid one).
inline char32_t next_code_point(std::string_view text, size_t& pos) {
    const Utf8Step step = decode_utf8(text, pos);
    pos += step.length;
    return step.code_point;
}

bool is_valid_utf8(std::string_view text);

// The text with each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Appends the UTF-8 form of a code point; a surrogate or a value above U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// Code points in text that is valid UTF-8 (every byte that is not a continuation byte counts).
size_t count_code_points(std::string_view valid_text);

struct Utf8Error {
    size_t valid_up_to = 0;             // bytes before the first bad sequence
    std::optional<size_t> error_length;  // length of the bad sequence; none when the input ends inside it
};

// The first error in the bytes, none when they are valid UTF-8.
std::optional<Utf8Error> find_utf8_error(std::string_view bytes);

// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence from index I".
std::string describe_utf8_error(const Utf8Error& error);

}  // namespace qel::base
