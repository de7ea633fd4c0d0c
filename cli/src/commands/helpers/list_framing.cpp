/*
 * Composes the text around a message listing and the error text of a failed lookup; it returns
 * strings and prints nothing. Most functions have a plain and a coloured form with slightly
 * different content, not just different colours. Names, folders and summaries go through safe
 * before they are styled. explain_not_found classifies an error by its wording and relies on
 * not_found_hint for the closing advice.
 */
#include "commands/helpers/list_framing.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "base/terminal_safe.hpp"
#include "outcomes/outcome_text.hpp"
#include "terminal/styles.hpp"
#include "terminal/word_wrap.hpp"
#include "unicode/imap_utf7.hpp"
#include "unicode/text.hpp"

namespace qel::commands {

namespace {

// Applied to the bare text, inside the style calls. The other way round, the control characters
// that colouring adds would be replaced as well.
std::string safe(std::string_view text) { return base::sanitize_for_terminal(text); }

}  // namespace

// The leading blank belongs to the marker, so callers put it straight after a text and an empty
// badge leaves no gap.
std::string badge_marker(std::string_view badge) { return badge.empty() ? "" : fmt::format(" [{}]", badge); }

std::string account_line_text(bool color, std::string_view name, std::string_view address, std::string_view badge,
                              bool is_default) {
    using namespace qel::terminal;
    // The mode text has no leading blank of its own; both branches below add one only when it is
    // not empty.
    const std::string mode = badge.empty() ? "" : fmt::format("[{} MODE]", badge);
    if (!color) {
        return fmt::format("Account: {} ({}){}{}", safe(name), safe(address), mode.empty() ? "" : " " + mode,
                           is_default ? " (default)" : "");
    }
    // Colour is already decided at this point, hence the fixed true in each style call.
    std::string line = style_dim(true, "Account:") + " " + style_bold(true, safe(name)) + " " +
                       style_dim(true, fmt::format("({})", safe(address)));
    if (!mode.empty()) line += " " + style_bold_yellow(true, mode);
    if (is_default) line += " " + style_dim(true, "(default)");
    return line;
}

std::string list_filters_text(bool color, std::string_view folder, bool is_default_folder,
                              const std::optional<std::string>& sender_pattern,
                              const std::optional<std::string>& sort_description) {
    using namespace qel::terminal;
    std::string out;
    if (!color) {
        // The blanks after the labels bring all values to the same column: 7 + 2 for "Folder:" and
        // "Filter:", 5 + 4 for "Sort:". The coloured branch keeps the same counts outside the
        // styled labels.
        out += fmt::format("Folder:  {}{}\n", safe(folder), is_default_folder ? " (default)" : "");
        // Tests whether a pattern is present, not whether it has content: an empty one still gets
        // its line.
        if (sender_pattern) out += fmt::format("Filter:  Sender matching '{}'\n", safe(*sender_pattern));
        if (sort_description) out += fmt::format("Sort:    {}\n", safe(*sort_description));
        return out;
    }
    out += style_dim(true, "Folder:") + "  " + style_bold(true, safe(folder));
    if (is_default_folder) out += " " + style_dim(true, "(default)");
    out += "\n";
    if (sender_pattern) {
        out += style_dim(true, "Filter:") + "  Sender matching '" + style_yellow(true, safe(*sender_pattern)) + "'\n";
    }
    if (sort_description) out += style_dim(true, "Sort:") + "    " + style_dim(true, safe(*sort_description)) + "\n";
    return out;
}

std::string showing_line_text(bool color, std::string_view summary) {
    if (!color) return fmt::format("Showing: {}\n\n", safe(summary));
    std::string_view kept = summary;
    // "Latest 5 emails. Use -n option to display more." is cut to "Latest 5 emails." and then
    // loses its full stop. As it does not contain "scanned", only the empty line is returned.
    if (size_t cut = kept.find(" Use -n"); cut != std::string_view::npos) kept = kept.substr(0, cut);
    while (!kept.empty() && kept.back() == '.') kept.remove_suffix(1);
    std::string sentence = unicode::trim(kept);
    std::string out;
    if (sentence.find("scanned") != std::string::npos) out += terminal::style_grey(true, safe(sentence)) + "\n";
    out += "\n";
    return out;
}

std::string section_header_text(bool color, std::string_view title, std::string_view account_name,
                                std::string_view badge, std::string_view detail,
                                const std::optional<std::string>& second_detail) {
    // The line is completed first and styled once as a whole. badge_marker brings its own blank,
    // so there is none before its place in the format.
    std::string line = fmt::format("\u256D\u2500 {} ({}){} \u00B7 {}", safe(title), safe(account_name),
                                   badge_marker(badge), safe(detail));
    if (second_detail) line += fmt::format(" \u00B7 {}", safe(*second_detail));
    return terminal::style_grey(color, line);
}

std::string footer_text(bool color, std::string_view text) {
    return terminal::style_grey(color, fmt::format("\u2570\u2500 {}", safe(text)));
}

// The two flags run in opposite senses: folder_given is true when the option was used,
// account_absent when it was not. Each text starts with a line end, so it can be appended directly
// to a message.
std::string not_found_hint(bool folder_given, bool account_absent) {
    if (account_absent && !folder_given) {
        return "\nHint: If the email is in another folder or account, specify them (e.g., -f Sent, or -a/--account "
               "<name>).";
    }
    if (account_absent && folder_given) {
        return "\nHint: If the email is in another account, specify it with the -a/--account option.";
    }
    if (!account_absent && !folder_given) {
        return "\nHint: If the email is in another folder, specify it with the -f/--folder option (e.g., -f Sent).";
    }
    return "";
}

std::string explain_not_found(std::string_view context, std::string_view error, uint32_t uid,
                              std::string_view account_name, std::string_view folder, bool folder_given,
                              bool account_absent) {
    std::string message;
    // The lowercase copy serves only the searches; the text shown is made from the original error.
    const std::string lower = unicode::to_lower(error);
    const bool not_found = lower.find("not found") != std::string::npos;
    if (not_found) {
        // The original wording is replaced here. The folder is decoded before it is made safe, so
        // that characters which appear only through decoding are covered too.
        message = outcomes::outcome_text(outcomes::texts::message_not_found, fmt::arg("uid", uid),
                                         fmt::arg("account", safe(account_name)),
                                         fmt::arg("folder", safe(imap::decode_imap_utf7(folder))));
    } else {
        // Line ends are kept so that an error of several lines keeps its shape; tabs are not.
        message = base::sanitize_for_terminal(error, {.keep_tab = false, .keep_newline = true});
    }
    std::string text = context.empty() ? message : fmt::format("{}: {}", context, message);
    // Another folder or account only helps when the message itself was missing, not when the
    // server could not be reached or refused the connection.
    if (!not_found && lower.find("not available in local cache") == std::string::npos) return text;
    return text + not_found_hint(folder_given, account_absent);
}

std::string fit_framing_line(std::string_view line, unsigned width) { return terminal::wrap_line(line, width, "   "); }

}  // namespace qel::commands
