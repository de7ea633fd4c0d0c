#pragma once
// The debug log: one "[DEBUG] [category] message" line per event, to standard error, a file or
// both. Off unless asked for. Never give it a password, token or other secret.

#include <optional>
#include <string>
#include <string_view>

namespace qel::platform {

// Sets the log up once, before any other thread starts. `debug_switch` is --debug;
// `debug_file` is the --debug-file value (absent when the option was not given).
void init_debug_log(bool debug_switch, const std::optional<std::string>& debug_file);

// Writes one line; costs one flag read when the log is off.
void debug_log(std::string_view category, std::string_view message);

// Whether the log is on. Test it before formatting a message.
bool debug_log_enabled();

// Back to the state before init_debug_log (closes the file); for tests.
void reset_debug_log_for_tests();

}  // namespace qel::platform
