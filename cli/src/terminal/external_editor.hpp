#pragma once
// Writing a longer text (a message body, a feedback message) in the user's editor.
//
// The editor works on "qe_mail_compose.txt" inside a fresh private directory (0700) made for
// this one call, so two composes at once never share the file and no other user can read or
// replace it; the directory is removed when the call ends.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qel::terminal {

inline constexpr std::string_view editor_file_name = "qe_mail_compose.txt";
inline constexpr std::string_view editor_instruction_body = "#!#! Enter your email body above.";
inline constexpr std::string_view editor_instruction_save = "#!#! Save and close the editor to send.";

// Runs the editor on the instructions and the optional initial text; returns the text written,
// without the instruction lines and trimmed at both ends, or an error text.
Result<std::string> edit_in_external_editor(const std::optional<std::string>& initial_text);

// The editor setting: QEL_EDITOR when set and not blank (trimmed), else EDITOR alike, else "vi".
std::string chosen_editor();

// The file's content before editing.
std::string editor_initial_content(const std::optional<std::string>& initial_text);

// The text of an edited file: instruction lines dropped wherever they stand, the other lines
// joined with line feeds and the whole trimmed.
std::string strip_editor_instructions(std::string_view content);

}  // namespace qel::terminal
