/*
 * Finds out who can answer a question, writes it, reads one line and turns that line into a
 * decision. answer_source picks standard input or an opened terminal; confirm_with asks it, and
 * when standard input ends it moves to the terminal and records that in the source it was given.
 * confirm_if_asked joins both steps and keeps "nobody answered" as none, which confirm turns into
 * the default. prompt_with_default stands apart: it reads io.input only and never opens the
 * terminal.
 */
#include "confirm/confirm.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "base/errno_text.hpp"
#include "base/terminal_safe.hpp"
#include "base/unique_fd.hpp"
#include "unicode/text.hpp"

namespace qel::confirm {

int open_controlling_terminal() {
    return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

PromptIo standard_prompt_io() { return PromptIo{&terminal::stdin_reader(), stdout, open_controlling_terminal}; }

std::optional<AnswerSource> answer_source(const PromptIo& io) {
    // isatty is asked first because has_input can wait for data: at a terminal that would mean
    // waiting before the question is visible.
    if (::isatty(io.input->fd()) == 1 || io.input->has_input()) return AnswerSource{};
    base::UniqueFd tty(io.open_terminal ? io.open_terminal() : -1);
    if (!tty) return std::nullopt;
    return AnswerSource{std::move(tty)};
}

// With a default of yes, a blank line gives yes, " YES " gives yes and "yep" gives no: the default
// applies only to an empty answer.
bool decide_confirm_answer(std::string_view line, bool default_yes) {
    std::string answer = unicode::to_lower(unicode::trim(line));
    if (answer.empty()) return default_yes;
    return answer == "y" || answer == "yes";
}

std::optional<bool> decide_send_answer(std::string_view line) {
    std::string answer = unicode::to_lower(unicode::trim(line));
    if (answer == "y" || answer == "yes") return true;
    if (answer == "n" || answer == "no") return false;
    return std::nullopt;
}

std::optional<bool> confirm_with(const PromptIo& io, AnswerSource& source, std::string_view question,
                                 bool default_yes) {
    if (!source.terminal) {
        // Held from the question to its answer, input lock before output lock; the other prompts
        // take them in this order too.
        std::lock_guard input_lock(io.input->mutex());
        terminal::StreamLock output_lock(io.output);
        terminal::write_text(io.output, question);
        std::fflush(io.output);
        std::string line;
        auto read = io.input->read_line(line);
        if (read.ok() && *read > 0) return decide_confirm_answer(line, default_yes);
        // Standard input ended after all (Ctrl-D at a terminal): the person at the terminal, if any.
        source.terminal = base::UniqueFd(io.open_terminal ? io.open_terminal() : -1);
        if (!source.terminal) return std::nullopt;
    }
    // Reached with a terminal from answer_source or from the fallback above. Writing uses its own
    // close-on-exec duplicate, which tty_out closes on return.
    base::UniqueFd tty_out(::fcntl(source.terminal.get(), F_DUPFD_CLOEXEC, 0));
    if (!tty_out) return std::nullopt;
    (void)base::write_all(tty_out.get(), question);
    terminal::LineReader tty_reader(source.terminal.get(), 8192);
    std::string line;
    auto read = tty_reader.read_line(line);
    // Once the terminal has been asked, a failed read counts as the default and no longer as none.
    return read.ok() ? decide_confirm_answer(line, default_yes) : default_yes;
}

std::optional<bool> confirm_if_asked(const PromptIo& io, std::string_view question, bool default_yes) {
    auto source = answer_source(io);
    if (!source) return std::nullopt;
    return confirm_with(io, *source, question, default_yes);
}

std::optional<bool> confirm_if_asked(std::string_view question, bool default_yes) {
    return confirm_if_asked(standard_prompt_io(), question, default_yes);
}

Error unanswered_question(FILE* out, std::string_view left_undone) {
    // Whatever the command wrote before reaches the output ahead of the error.
    std::fflush(out);
    // left_undone must fit after "so": the default text gives "No terminal to ask on, so nothing
    // was changed. Add -y/--yes to confirm."
    return make_error(fmt::format("No terminal to ask on, so {}. Add -y/--yes to confirm.", left_undone),
                      ErrorKind::ConfirmationRequired);
}

bool confirm(const PromptIo& io, std::string_view question, bool default_yes) {
    // Here an unasked question looks the same as an accepted default; callers that must tell them
    // apart use confirm_if_asked.
    return confirm_if_asked(io, question, default_yes).value_or(default_yes);
}

bool confirm(std::string_view question, bool default_yes) {
    return confirm(standard_prompt_io(), question, default_yes);
}

Result<std::string> prompt_with_default(const PromptIo& io, std::string_view label,
                                        const std::optional<std::string>& default_value) {
    // The default may come from a message (a reply's subject): shown safely, returned unchanged.
    std::string question = default_value
                               ? fmt::format("{} [{}]: ", label, base::sanitize_for_terminal(*default_value))
                               : fmt::format("{}: ", label);
    std::lock_guard input_lock(io.input->mutex());
    {
        // The inner block frees the output before the read, so other threads can write while this
        // one waits; the input stays locked until the answer is in.
        terminal::StreamLock output_lock(io.output);
        terminal::write_text(io.output, question);
        if (std::fflush(io.output) != 0) return make_error(base::os_error_text(errno));
    }
    std::string line;
    auto read = io.input->read_line(line);
    if (!read.ok()) return make_error(read.error());
    std::string answer = unicode::trim(line);
    // White space alone counts as empty. The end of input is not tested separately and takes this
    // path with an empty line.
    if (!answer.empty()) return answer;
    return default_value.value_or(std::string());
}

Result<std::string> prompt_with_default(std::string_view label, const std::optional<std::string>& default_value) {
    return prompt_with_default(standard_prompt_io(), label, default_value);
}

}  // namespace qel::confirm
