/*
 * Helpers for composing a mail: asking for its recipients, subject and body, and shaping the
 * sender label, subject and name tokens. ask_compose_answers runs in a fixed order, with four
 * prompts, the recipient check and then the editor. The text helpers keep no state and work on
 * their arguments alone.
 */
#include "commands/compose.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "confirm/confirm.hpp"
#include "platform/terminal.hpp"
#include "terminal/external_editor.hpp"
#include "terminal/stdin_reader.hpp"
#include "unicode/text.hpp"

namespace qel::commands {

// Username "ann" in account "work" gives "ann (work)"; equal names are shown once.
std::string sender_label(std::string_view username, std::string_view account_name) {
    if (username == account_name) return std::string(username);
    if (username.empty()) return std::string(account_name);
    return fmt::format("{} ({})", username, account_name);
}

// Compares the paths as text, so "a.txt" and "./a.txt" are both kept. The order of first mention
// is preserved.
void add_attachment(std::vector<std::string>& list, const std::string& path) {
    for (const std::string& existing : list) {
        if (existing == path) return;
    }
    list.push_back(path);
}

bool stdin_is_terminal() { return platform::is_terminal(0); }

Result<std::string> read_piped_text() {
    std::string text;
    Status read = terminal::stdin_reader().read_to_end(text);
    if (!read) return make_error(read.error());
    return unicode::trim(text);
}

// Three results: an error, an empty optional when the body was left blank, or the answers. Callers
// must check the optional before using it.
Result<std::optional<ComposeAnswers>> ask_compose_answers(std::string_view what, const ComposeDefaults& defaults,
                                                          const std::optional<std::string>& editor_text) {
    print_out(fmt::format("Composing {} (press Enter to accept default values in brackets):\n", what));
    std::string answers[4];
    const std::pair<const char*, const std::optional<std::string>*> questions[4] = {
        {"To", &defaults.to}, {"Cc", &defaults.cc}, {"Bcc", &defaults.bcc}, {"Subject", &defaults.subject}};
    for (int i = 0; i < 4; ++i) {
        auto answer = confirm::prompt_with_default(questions[i].first, *questions[i].second);
        if (!answer) return make_error(answer.error());
        answers[i] = answer.value();
    }
    // Checked before the editor opens, so no body is written for a mail without recipients.
    if (answers[0].empty() && answers[1].empty() && answers[2].empty()) return make_error(std::string(kNoRecipient));
    auto edited = terminal::edit_in_external_editor(editor_text);
    if (!edited) return make_error(edited.error());
    // Trimming serves this test only; the body is returned with its whitespace intact.
    if (unicode::trim(edited.value()).empty()) {
        print_out("Aborted: Email body is empty.\n");
        return std::optional<ComposeAnswers>();
    }
    // Blank Cc and Bcc become absent values, while To and Subject stay strings that may be empty.
    auto present = [](std::string& text) { return text.empty() ? std::optional<std::string>() : std::move(text); };
    return std::optional<ComposeAnswers>(ComposeAnswers{std::move(answers[0]), present(answers[1]), present(answers[2]),
                                                        std::move(answers[3]), std::move(edited.value())});
}

void print_out(std::string_view text) {
    terminal::write_text(stdout, text);
    // Output may be buffered, so it is flushed to appear before the next prompt or the editor.
    std::fflush(stdout);
}

std::string prefix_subject(std::string_view subject, std::string_view prefix) {
    std::string trimmed_subject = unicode::trim(subject);
    std::string trimmed_prefix = unicode::trim(prefix);
    std::string lower_subject = unicode::to_lower(trimmed_subject);
    std::string lower_prefix = unicode::to_lower(trimmed_prefix);
    // Case is ignored: with prefix "Re: ", "RE: Plan" stays as it is and "Plan" becomes "Re:
    // Plan". A subject shorter than the prefix simply does not match.
    if (lower_subject.compare(0, lower_prefix.size(), lower_prefix) == 0) return trimmed_subject;
    return fmt::format("{} {}", trimmed_prefix, trimmed_subject);
}

// Each code point yields exactly one, and runs of underscores are not merged: "a, b" becomes
// "a__b".
std::string sanitize_name_token(std::string_view text, NameTokenRules rules) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = base::next_code_point(text, pos);
        if (cp < 0x80) {
            char c = static_cast<char>(cp);
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
                // Lowering applies to ASCII letters only; other letters keep their case.
                out.push_back(rules.lower_ascii ? base::ascii_lower(c) : c);
            } else {
                out.push_back(c == '-' && rules.keep_hyphen ? '-' : '_');
            }
        } else if (unicode::is_alphabetic(cp) || unicode::is_number(cp)) {
            base::append_utf8(out, cp);
        } else {
            out.push_back('_');
        }
    }
    return out;
}

}  // namespace qel::commands
