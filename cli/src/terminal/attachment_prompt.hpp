#pragma once
// The attachment question of an interactive compose. On a terminal the line is edited with
// libedit and Tab completes the file name of the comma-separated item under the cursor; with
// standard input not a terminal one line is taken from the process-wide reader, with no prompt.
// Several paths are separated by commas, a leading "~" stands for the home folder, and every
// path must exist. Enter on an empty line, end of input or Ctrl-C mean no attachments.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qel::terminal {

inline constexpr std::string_view attachment_prompt_text =
    "Attachments (press Tab for autocompletion, Enter to skip): ";

// Loads libedit once and binds every function the prompt calls; the prompt reports the same
// error at first use ("could not load the line editor: {reason}").
Status load_line_editor();

// Asks for the attachment paths; returns them in the order typed (possibly none) or an error.
Result<std::vector<std::string>> prompt_attachments();

// What one read of the attachment line gave.
struct AttachmentLine {
    enum class Kind { Line, EndOfInput, Interrupted, Failed } kind = Kind::Line;
    std::string text;  // the line (Line) or the failure's description (Failed)
};

// The line read: on a terminal through the line editor with completion, otherwise plainly.
AttachmentLine read_line_with_path_completion();

// The paths of an answer line: split at commas, trimmed, empty items skipped, "~" expanded with
// `home` (empty: no expansion); the first path that does not exist fails the whole answer.
Result<std::vector<std::string>> parse_attachment_line(std::string_view line, const std::string& home);

// Expands "~" and "~/rest" with the home folder; any other text is returned unchanged.
std::string expand_home(std::string_view path, const std::string& home);

// The file names that complete a path prefix, each the whole replacement of the prefix as typed
// ("~/" kept), directories with a "/" added, sorted. Hidden names only when the prefix of the
// name begins with ".".
std::vector<std::string> complete_file_name(std::string_view prefix, const std::string& home);

// The completion of the comma-separated item under the cursor: candidates replace the text from
// `start` to the cursor, and `start` is never before the item's first non-blank character.
struct AttachmentCompletion {
    size_t start = 0;
    std::vector<std::string> candidates;
};
AttachmentCompletion complete_attachment(std::string_view line, size_t cursor, const std::string& home);

// The longest common prefix of the candidates, cut to whole UTF-8 characters.
std::string common_prefix(const std::vector<std::string>& candidates);

}  // namespace qel::terminal
