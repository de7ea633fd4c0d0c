#pragma once
// UTF-8 checks for bytes that come from outside (child process output, decrypted passwords),
// with the error texts the programs show. Built on the one decoder of base/utf8.hpp: a broken
// sequence is reported (and replaced) once, not byte by byte.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace qel::utils {

struct Utf8Error {
    size_t valid_up_to = 0;             // bytes before the first bad sequence
    std::optional<size_t> error_length;  // length of the bad sequence; none when the input ends inside it
};

// The first error in the bytes, none when they are valid UTF-8.
std::optional<Utf8Error> find_utf8_error(std::string_view bytes);

// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence from index I".
std::string describe_utf8_error(const Utf8Error& error);

// The bytes as text, each bad sequence replaced by U+FFFD (base/utf8.hpp).
using base::utf8_lossy;

// The text without Unicode White_Space at either end.
std::string trim_white_space(std::string_view text);

}  // namespace qel::utils
