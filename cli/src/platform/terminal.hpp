#pragma once
// Terminal facts of the standard streams.

#include <optional>

namespace qel::platform {

// True when the descriptor is a terminal.
bool is_terminal(int fd);

// The visible width in columns of the terminal on the descriptor, when it is one and says.
std::optional<unsigned> terminal_columns(int fd);

}  // namespace qel::platform
