/*
 * Sends long output through a child pager and falls back to a direct write, and derives a command
 * header from a help text. try_page_output counts rows first, then asks pager_command for an
 * argument vector and hands it to run_pager. When that returns false, the whole text is written to
 * stdout from its beginning.
 */
#include "terminal/pager.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/errno_text.hpp"
#include "base/spawn.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "platform/env.hpp"
#include "platform/terminal.hpp"
#include "terminal/stdin_reader.hpp"
#include "terminal/terminal.hpp"
#include "unicode/text.hpp"

namespace qel::terminal {

namespace {

constexpr size_t page_threshold_rows = 25;

Status write_directly(std::string_view bytes) {
    bool written = write_text(stdout, bytes);
    // errno is saved at once because the flush may overwrite it. The flush can fail on its own,
    // since a successful write may only have filled the stream's buffer; when both fail, the
    // write's error is reported.
    int write_errno = errno;
    bool flushed = std::fflush(stdout) == 0;
    int flush_errno = errno;
    if (!written) return make_error(base::os_error_text(write_errno));
    if (!flushed) return make_error(base::os_error_text(flush_errno));
    return {};
}

// Runs the pager on the bytes; false when it could not start or did not take all of them.
bool run_pager(const std::vector<std::string>& argv, std::string_view bytes) {
    auto pipe = base::make_pipe();
    if (!pipe) return false;
    // Ctrl-C at the terminal belongs to the pager (less uses it to stop a search); qel keeps
    // waiting for it instead of ending underneath it.
    base::IgnoreInterruptsScope interrupts;
    auto started = base::spawn({argv, std::nullopt, base::ChildStream::from(pipe->read_end.get())});
    // The pager has its own copy of the read end. If this process kept one too, the pipe would
    // still have a reader after the pager quit, and a large write would block instead of failing
    // with EPIPE.
    pipe->read_end.reset();
    if (!started) return false;
    // A pager that quits early closes the pipe: the write fails with EPIPE (SIGPIPE is ignored).
    const bool complete = base::write_all(pipe->write_end.get(), bytes).ok();
    // Closing the write end gives the pager its end of input. It must come before the wait, or a
    // pager reading to the end and this process would wait for each other.
    pipe->write_end.reset();
    if (!complete) ::kill(*started, SIGTERM);
    (void)base::wait_for_exit(*started);
    return complete;
}

}  // namespace

size_t count_output_rows(std::string_view bytes) {
    std::string text = base::utf8_lossy(bytes);
    std::string_view rest = text;
    size_t rows = 0;
    while (!rest.empty()) {
        size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t chars = base::count_code_points(line);
        // Rounds up in whole numbers: 80 characters give 159 / 80 = 1 row, 81 give 160 / 80 = 2.
        rows += chars == 0 ? 1 : (chars + 79) / 80;
        // Text ending in LF leaves nothing after it, so no extra empty row is counted.
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    return rows;
}

std::optional<std::vector<std::string>> pager_command(const std::optional<std::string>& qel_pager,
                                                      const std::optional<std::string>& pager) {
    // A present qel_pager wins even when it is blank; pager is then not consulted.
    std::string setting = qel_pager ? *qel_pager : pager ? *pager : std::string();
    if (setting == "off" || setting == "none" || setting == "false") return std::nullopt;
    std::vector<std::string> words = unicode::split_command_words(setting);
    if (words.empty()) words.push_back("less");
    // Only a bare "less" gets the default flags; a setting such as "less -R" keeps its own.
    if (words.size() == 1 && words.front() == "less") words.push_back("-FRX");
    return words;
}

Status try_page_output(std::string_view bytes) {
    if (platform::is_terminal(STDOUT_FILENO) && is_interactive_terminal() &&
        count_output_rows(bytes) >= page_threshold_rows) {
        if (auto argv = pager_command(platform::env_text("QEL_PAGER"), platform::env_text("PAGER"))) {
            std::fflush(stdout);  // what was printed before comes before the pager's screen
            if (run_pager(*argv, bytes)) return {};
        }
    }
    return write_directly(bytes);
}

void page_output(std::string_view bytes) { (void)try_page_output(bytes); }

std::string add_command_header(std::string_view help, bool bold) {
    std::string_view start = help;
    std::string trimmed_start = unicode::trim_start(help);
    // Both the plain and the bold header are recognised, so adding a header twice changes nothing.
    if (std::string_view(trimmed_start).starts_with("COMMAND:") ||
        std::string_view(trimmed_start).starts_with("\x1b[1mCOMMAND:")) {
        return std::string(help);
    }

    std::string command;
    std::string_view rest = start;
    while (command.empty() && !rest.empty()) {
        size_t lf = rest.find('\n');
        std::string line = unicode::trim(rest.substr(0, lf));
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (!std::string_view(line).starts_with("Usage:")) continue;
        // Skips the six characters of "Usage:" and collects words up to the first placeholder:
        // "Usage: qel list [OPTIONS] <ID>" gives "qel list". A usage line that starts with a
        // placeholder leaves the command empty, and the search goes on to the next line.
        for (const auto& word : unicode::split_command_words(std::string_view(line).substr(6))) {
            if (word.starts_with('<') || word.starts_with('[')) break;
            if (!command.empty()) command += ' ';
            command += word;
        }
    }
    if (command.empty()) return std::string(help);
    std::string header = bold ? "\x1b[1mCOMMAND: " + command + "\x1b[0m" : "COMMAND: " + command;
    return header + "\n\n" + std::string(help);
}

std::string add_command_header(std::string_view help) {
    bool bold = is_interactive_terminal() && std::getenv("NO_COLOR") == nullptr;
    return add_command_header(help, bold);
}

}  // namespace qel::terminal
