/*
 * Builds the text of the flag, delete and send boxes, writes it and asks the question that belongs
 * to it. A confirm function first gets an answer source and gives up without one, then writes the
 * box, then asks that same source. The texts are built at fixed widths with the message fields
 * sanitized, and write_box fits them to the terminal only at the end. Flag and delete ask through
 * confirm_with, while send repeats its question until decide_send_answer accepts a line or the
 * input ends.
 */
#include "confirm/boxes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "base/terminal_safe.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "platform/terminal.hpp"
#include "terminal/terminal.hpp"
#include "terminal/word_wrap.hpp"
#include "unicode/text.hpp"

namespace qel::confirm {

namespace {

constexpr std::string_view send_question = "Send email now? [y/n]: ";
constexpr std::string_view send_reminder = "Please answer 'y' (yes) or 'n' (no).\n";

std::string safe(std::string_view text) { return base::sanitize_for_terminal(text); }

std::string rule(size_t width) { return std::string(width, '='); }

std::string title_line(std::string_view title) { return rule(23) + std::string(title) + rule(23); }

void append_line(std::string& out, std::string_view line) {
    out.append(line);
    out.push_back('\n');
}

void append_message_fields(std::string& out, const MessageBoxFields& m) {
    append_line(out, fmt::format("  Folder:   {}", safe(m.folder)));
    append_line(out, fmt::format("  UID:      {}", m.uid));
    append_line(out, fmt::format("  From:     {}", safe(m.sender)));
    append_line(out, fmt::format("  Date:     {}", safe(m.date)));
    append_line(out, fmt::format("  Subject:  {}", safe(m.subject)));
}

// A rule ("=====") or a titled rule ("=== TITLE ===") no wider than `width`: the rule's ends
// are shortened, the title kept.
std::string fit_rule(std::string_view line, unsigned width) {
    if (line.size() <= width) return std::string(line);
    const size_t first = line.find_first_not_of('=');
    // Nothing but '=' in the line: there is no title to keep, so the rule simply takes the full
    // width.
    if (first == std::string_view::npos) return rule(width);
    const std::string_view title = line.substr(first, line.find_last_not_of('=') + 1 - first);
    // At width 40 the 21-column flag title gets (40 - 21) / 2 = 9 on each side, 39 columns in all.
    // The comparison keeps the unsigned subtraction from wrapping; a title as wide as the terminal
    // or wider stands alone, uncut.
    const size_t sides = width > title.size() ? (width - title.size()) / 2 : 0;
    return rule(sides) + std::string(title) + rule(sides);
}

// The box for a terminal `width` columns wide: rules shortened to the width, a long field or
// body line continued under its value.
std::string fit_box(std::string_view text, unsigned width) {
    std::string out;
    for (std::string_view line : split_body_lines(text)) {
        // The empty test must come first, because front() and back() need a character and a box
        // begins with an empty line. Body lines are indented by four spaces, so one made of '=' is
        // wrapped as text and not shortened as a rule.
        const bool is_rule = !line.empty() && line.front() == '=' && line.back() == '=';
        out += is_rule ? fit_rule(line, width) : terminal::wrap_column_text(line, width);
        out += '\n';
    }
    return out;
}

void write_box(FILE* out, std::string_view text) {
    // Output to a file or pipe gets the text unfitted, so it does not depend on the size of a
    // window.
    const bool on_terminal = platform::is_terminal(fileno(out));
    terminal::write_text(out, on_terminal ? fit_box(text, terminal::terminal_width(80)) : std::string(text));
    // The question may go to the terminal through another descriptor, past this stream's buffer;
    // without the flush it could appear before the box.
    std::fflush(out);
}


}  // namespace

// The results are views into body, which must outlive them. "a\r\nb\n" gives "a" and "b", "\n"
// gives one empty line, and an empty body gives none.
std::vector<std::string_view> split_body_lines(std::string_view body) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < body.size()) {
        size_t lf = body.find('\n', start);
        size_t end = lf == std::string_view::npos ? body.size() : lf;
        std::string_view line = body.substr(start, end - start);
        // A CR is dropped only when an LF followed it; at the end of a body without an LF it stays
        // part of the line.
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Needed to end the loop: npos + 1 wraps to 0, and the scan would start over from the
        // beginning.
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return lines;
}

// Characters are decoded code points, not bytes, and line ends count among them. A word starts
// wherever non-space follows white space or the beginning, so "a  b\n" has 1 line, 2 words and 5
// characters.
BodyStats body_stats(std::string_view body) {
    BodyStats stats;
    stats.lines = split_body_lines(body).size();
    bool in_word = false;
    size_t pos = 0;
    while (pos < body.size()) {
        // The call moves pos past the bytes it decoded; nothing else in the loop advances it.
        char32_t cp = base::next_code_point(body, pos);
        ++stats.characters;
        bool space = unicode::is_white_space(cp);
        if (!space && !in_word) ++stats.words;
        in_word = !space;
    }
    return stats;
}

// An unset value means that flag is left out of the text. Read true with star false gives "mark
// this email as Read and unstar/unflag this email"; with neither set the text is empty.
std::string flag_action_text(std::optional<bool> read, std::optional<bool> star) {
    std::string text;
    if (read) text = *read ? "mark this email as Read" : "mark this email as Unread";
    if (star) {
        if (!text.empty()) text += " and ";
        text += *star ? "star/flag this email" : "unstar/unflag this email";
    }
    return text;
}

std::string flag_box_text(const MessageBoxFields& message) {
    std::string out;
    append_line(out, "");
    append_line(out, title_line(" CONFIRM FLAG CHANGE "));
    append_message_fields(out, message);
    // 67 is the width of the title line, 23 + 21 + 23, so a longer or shorter title needs a new
    // number here.
    append_line(out, rule(67));
    return out;
}

std::string delete_box_text(const MessageBoxFields& message) {
    std::string out;
    append_line(out, "");
    append_line(out, title_line(" CONFIRM DELETION "));
    append_line(out, "  " + std::string(message.lead.empty() ? "You are about to delete the following email:" : message.lead));
    append_message_fields(out, message);
    append_line(out, rule(65));
    return out;
}

std::string send_box_text(const ProposedEmail& email) {
    std::string out;
    append_line(out, "");
    append_line(out, title_line(" PROPOSED EMAIL DETAILS "));
    append_line(out, fmt::format("  From:     {}", safe(email.from)));
    append_line(out, fmt::format("  To:       {}", safe(email.to)));
    // A Cc or Bcc of white space alone is treated like an absent one. The trimmed copy serves only
    // this test; the text shown is the untrimmed one.
    if (email.cc && !unicode::trim(*email.cc).empty()) append_line(out, fmt::format("  Cc:       {}", safe(*email.cc)));
    if (email.bcc && !unicode::trim(*email.bcc).empty()) {
        append_line(out, fmt::format("  Bcc:      {}", safe(*email.bcc)));
    }
    append_line(out, fmt::format("  Subject:  {}", safe(email.subject)));
    if (!email.attachments.empty()) {
        std::string joined;
        for (const auto& path : email.attachments) {
            if (!joined.empty()) joined += ", ";
            joined += path;
        }
        // The paths are joined raw and sanitized once here, as a single value.
        append_line(out, fmt::format("  Attachments: {}", safe(joined)));
    }
    // The counts cover the whole body, even when the preview below is cut.
    BodyStats stats = body_stats(email.body);
    append_line(out, fmt::format("  Content:  {} line(s), {} word(s), {} character(s)", stats.lines, stats.words,
                                 stats.characters));
    append_line(out, "  ");
    append_line(out, "  --- Body Preview ---");
    auto lines = split_body_lines(email.body);
    // Quoted text of a reply or forward comes from outside: controls other than TAB are replaced.
    base::TerminalSafeOptions body_options{.keep_tab = true, .keep_newline = false};
    if (lines.empty()) {
        append_line(out, "    (Empty Body)");
    } else if (lines.size() < 16) {
        for (auto line : lines) append_line(out, "    " + base::sanitize_for_terminal(line, body_options));
    } else {
        // Up to 15 lines are shown in full. From 16 on only the first 10 appear, so a 16-line body
        // reports 6 remaining lines and a cut hides at least six.
        for (size_t i = 0; i < 10; ++i) append_line(out, "    " + base::sanitize_for_terminal(lines[i], body_options));
        append_line(out, fmt::format("    ... (remaining {} lines truncated) ...", lines.size() - 10));
    }
    // Again the title line's width, 23 + 24 + 23.
    append_line(out, rule(70));
    append_line(out, "(Tip: Answering 'n' will save your message as a draft)");
    return out;
}

std::optional<bool> confirm_flag_change(const PromptIo& io, const MessageBoxFields& message,
                                        std::optional<bool> read, std::optional<bool> star) {
    auto source = answer_source(io);
    if (!source) return std::nullopt;
    write_box(io.output, flag_box_text(message));
    // The false is the default answer: an empty line changes nothing, in keeping with the capital
    // N of the question.
    return confirm_with(io, *source, fmt::format("Are you sure you want to {}? [y/N]: ", flag_action_text(read, star)),
                        false);
}

std::optional<bool> confirm_delete(const PromptIo& io, const MessageBoxFields& message) {
    auto source = answer_source(io);
    if (!source) return std::nullopt;
    write_box(io.output, delete_box_text(message));
    // A question given by the message replaces the whole text, so it has to bring its own "[y/N]:
    // ".
    return confirm_with(io, *source,
                        message.question.empty() ? std::string_view("Are you sure you want to delete this email? [y/N]: ")
                                                 : message.question,
                        false);
}

namespace {

// The send question asked of one source until the answer is y, yes, n or no: standard input,
// then (at its end) the terminal, whose end is no; none when standard input ended and no
// terminal was there.
std::optional<bool> ask_send_question_of(const PromptIo& io, AnswerSource& source) {
    if (!source.terminal) {
        // Both locks are held over all rounds, so other users of these locks cannot come between
        // question, answer and reminder. Input is locked before output, as in confirm_with; the
        // opposite order in one place could deadlock.
        std::lock_guard input_lock(io.input->mutex());
        terminal::StreamLock output_lock(io.output);
        for (;;) {
            terminal::write_text(io.output, send_question);
            std::fflush(io.output);
            std::string line;
            auto read = io.input->read_line(line);
            // A read error and the end of input are handled alike: the loop ends and the terminal
            // is tried.
            if (!read.ok() || *read == 0) break;
            if (auto answer = decide_send_answer(line)) return *answer;
            terminal::write_text(io.output, send_reminder);
        }
        // The opener is tested first because calling an empty std::function throws. The descriptor
        // is stored in the caller's source, which then owns it and closes it.
        source.terminal = base::UniqueFd(io.open_terminal ? io.open_terminal() : -1);
        if (!source.terminal) return std::nullopt;
    }
    // A duplicate for writing, owned and closed by tty_out. The 0 asks for the lowest free number,
    // and close-on-exec keeps the descriptor out of programs started meanwhile.
    base::UniqueFd tty_out(::fcntl(source.terminal.get(), F_DUPFD_CLOEXEC, 0));
    if (!tty_out) return std::nullopt;
    // Stays false when the terminal's input ends or fails, so a lost terminal leads to a draft and
    // not to a sent message.
    bool answer = false;
    {
        terminal::LineReader tty_reader(source.terminal.get(), 8192);
        for (;;) {
            (void)base::write_all(tty_out.get(), send_question);
            std::string line;
            auto read = tty_reader.read_line(line);
            if (!read.ok() || *read == 0) break;
            if (auto decided = decide_send_answer(line)) {
                answer = *decided;
                break;
            }
            (void)base::write_all(tty_out.get(), send_reminder);
        }
    }
    return answer;
}

}  // namespace

std::optional<bool> ask_send_question(const PromptIo& io) {
    auto source = answer_source(io);
    if (!source) return std::nullopt;
    return ask_send_question_of(io, *source);
}

std::optional<bool> confirm_send(const PromptIo& io, const ProposedEmail& email) {
    auto source = answer_source(io);
    if (!source) return std::nullopt;
    write_box(io.output, send_box_text(email));
    // The source found before the box is used again; a second answer_source call could wait for
    // input or open the terminal once more.
    return ask_send_question_of(io, *source);
}

std::optional<bool> confirm_flag_change(const MessageBoxFields& message, std::optional<bool> read,
                                        std::optional<bool> star) {
    return confirm_flag_change(standard_prompt_io(), message, read, star);
}

std::optional<bool> confirm_delete(const MessageBoxFields& message) {
    return confirm_delete(standard_prompt_io(), message);
}

std::optional<bool> confirm_send(const ProposedEmail& email) { return confirm_send(standard_prompt_io(), email); }

}  // namespace qel::confirm
