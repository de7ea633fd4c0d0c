#pragma once
// Reading a secret without showing it. On a terminal every typed character is echoed as "*"
// (a space as itself) and can be edited with backspace and Ctrl-U; Ctrl-C interrupts. When
// standard input is no terminal, one line is read plainly from the process-wide reader.

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qel::terminal {

// The error text of a read interrupted by Ctrl-C.
inline constexpr std::string_view input_interrupted_message = "Operation interrupted by user";

// True when the error is the Ctrl-C interruption (not an I/O failure).
inline bool is_input_interrupted(std::string_view error) { return error == input_interrupted_message; }

// Writes the prompt, reads the secret with the echo on standard output (held locked throughout).
Result<std::string> prompt_password(std::string_view prompt);

// Reads the secret; the echo goes to `echo` (already locked by the caller). `prompt` is written
// there once the terminal no longer echoes, so nothing typed as soon as it shows is echoed.
Result<std::string> read_hidden_input(FILE* echo, std::string_view prompt = {});

// The key loop on its own, over any byte source: `next_byte` gives a byte (0..255), -1 at the end
// of input, or -2 with `error` set when a read fails. `echo` writes and flushes; false on failure,
// with errno set.
struct HiddenKeySource {
    std::function<int(int& error)> next_byte;
    std::function<bool(std::string_view)> echo;
};
Result<std::string> run_hidden_key_loop(const HiddenKeySource& source);

}  // namespace qel::terminal
