/*
 * Prepares text for the terminal and writes it to standard output. The text helpers all end in
 * base::sanitize_for_terminal and differ in which line characters survive. Styled text is cut at
 * span borders, and each piece is sanitized before its escape codes are added. Both writers return
 * success whatever the stream reports.
 */
#include "commands/terminal_text.hpp"

#include <algorithm>
#include <cstdio>

#include "base/terminal_safe.hpp"
#include "terminal/message_text.hpp"
#include "terminal/styles.hpp"
#include "terminal/terminal.hpp"

namespace qel::commands {

std::string one_line_safe(std::string_view text) {
    std::string flat(text);
    // Must run before the sanitizing, which would otherwise replace these characters itself. A CR
    // LF pair becomes two blanks.
    for (char& c : flat) {
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    }
    return base::sanitize_for_terminal(flat);
}

std::string multiline_safe(std::string_view text) {
    return base::sanitize_for_terminal(text, base::TerminalSafeOptions{true, true});
}

namespace {

std::string_view style_sgr(base::TextStyle style) { return style == base::TextStyle::Link ? "4" : "90"; }

}  // namespace

std::string styled_multiline_safe(std::string_view text, const std::vector<base::StyledSpan>& spans, bool color) {
    if (!color || spans.empty()) return multiline_safe(text);
    // One sweep over the text. Spans are ordered by their beginning and nest, so the spans
    // around a position form a stack whose top is the innermost, whose style the text takes.
    std::string out;
    out.reserve(text.size() + spans.size() * 10);
    std::vector<const base::StyledSpan*> around;
    size_t next = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        while (!around.empty() && around.back()->end <= pos) around.pop_back();
        for (; next < spans.size() && spans[next].begin <= pos; ++next) {
            // Empty spans and spans already over are passed by, so each pushed span ends beyond
            // pos.
            if (spans[next].end > pos) around.push_back(&spans[next]);
        }
        // The piece ends at the nearest border, always beyond pos, so the loop advances. Ten bytes
        // with a span 2..5 give 0..2, 2..5 and 5..10.
        size_t cut = text.size();
        if (next < spans.size()) cut = std::min(cut, spans[next].begin);
        if (!around.empty()) cut = std::min(cut, around.back()->end);
        std::string piece = multiline_safe(text.substr(pos, cut - pos));
        out += around.empty() ? piece : terminal::styled(true, style_sgr(around.back()->style), piece);
        pos = cut;
    }
    return out;
}

Status write_stdout(std::string_view text) {
    terminal::note_answer_written();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return {};
}

Status write_message_stdout(std::string_view text) {
    (void)terminal::write_message(stdout, text);
    return {};
}

}  // namespace qel::commands
