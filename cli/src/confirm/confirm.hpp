#pragma once
// Yes/no questions and single-line field prompts. Whether to ask at all is the caller's decision
// (--yes skips it there); these always ask. Questions go to standard output, answers come one
// line each from the process-wide reader of standard input.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "terminal/stdin_reader.hpp"

namespace qel::confirm {

// Where a question is written and its answer read. The terminal opener gives a descriptor open
// for reading and writing on the controlling terminal, or -1; it is asked only when the input
// has no line to give.
struct PromptIo {
    terminal::LineReader* input;
    FILE* output;
    std::function<int()> open_terminal;
};

// Standard input, standard output and "/dev/tty".
PromptIo standard_prompt_io();

// Opens "/dev/tty" for reading and writing (no creation, not as controlling terminal), or -1.
int open_controlling_terminal();

// Who answers the next question: standard input when it is a terminal or still has a line to
// give (a script's answer; a pipe is waited for), else the terminal, opened now and kept for the
// question. None when nobody can answer: then neither the question nor a box before it is
// written, so standard output never carries a question nobody was asked.
struct AnswerSource {
    base::UniqueFd terminal;  // none: standard input answers
};
std::optional<AnswerSource> answer_source(const PromptIo& io);

// The decision for one answer line: trimmed and lower-cased, "y" or "yes" is yes, empty is the
// default, anything else no.
bool decide_confirm_answer(std::string_view line, bool default_yes);

// The send question's decision: "y"/"yes" true, "n"/"no" false, anything else (empty too) none.
std::optional<bool> decide_send_answer(std::string_view line);

// Asks the question (written unchanged: the caller includes "[y/N]: " or "[Y/n]: ") and returns
// the answer. At the end of standard input the question is asked again on the terminal; without
// one the default is the answer. Never fails.
bool confirm(std::string_view question, bool default_yes);
bool confirm(const PromptIo& io, std::string_view question, bool default_yes);
// As confirm, but none when no answer could be had: standard input ended and no terminal was
// there to ask on (answer_source: then nothing is written).
std::optional<bool> confirm_if_asked(const PromptIo& io, std::string_view question, bool default_yes);
std::optional<bool> confirm_if_asked(std::string_view question, bool default_yes);
// The same, asked of a source answer_source gave (a box may stand between the two).
std::optional<bool> confirm_with(const PromptIo& io, AnswerSource& source, std::string_view question,
                                 bool default_yes);

// A question nobody could answer (confirm_if_asked gave none) is no decline: the command ends
// without doing what it asked about and fails with this, naming -y/--yes. `left_undone` says what
// did not happen ("nothing was changed"). Nothing is written on `out`: the question was not.
Error unanswered_question(FILE* out, std::string_view left_undone = "nothing was changed");

// Asks "<label> [<default>]: " (or "<label>: ") and returns the trimmed answer; an empty answer
// or the end of input gives the default, or the empty text. Fails only when flushing the question
// or reading the answer fails.
Result<std::string> prompt_with_default(std::string_view label, const std::optional<std::string>& default_value);
Result<std::string> prompt_with_default(const PromptIo& io, std::string_view label,
                                        const std::optional<std::string>& default_value);

}  // namespace qel::confirm
