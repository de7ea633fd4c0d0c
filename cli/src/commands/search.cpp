/*
 * Runs a search over one or more folders and prints the matches as JSON, as a plain table or as a
 * table fitted to the terminal. run_search_command checks the dates, opens the store, searches and
 * chooses JSON or text; render_search_results then picks one of the two table forms from the
 * output look. Both forms get the same filter text and the same decision on showing a folder
 * column. The store's after_answer step runs once the output has been written, and its status
 * becomes the command's.
 */
#include "commands/search.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "commands/aligned_table.hpp"
#include "commands/answer_source.hpp"
#include "commands/handlers.hpp"
#include "commands/helpers/list_framing.hpp"
#include "commands/search_cells.hpp"
#include "mail/dates.hpp"
#include "mail/record_json.hpp"
#include "mail/store/open_store.hpp"
#include "terminal/column_fit.hpp"
#include "terminal/output_look.hpp"
#include "terminal/styles.hpp"
#include "terminal/terminal.hpp"
#include "unicode/imap_utf7.hpp"
#include "unicode/text.hpp"

namespace qel::commands {

namespace {

// Folder names are held in IMAP's modified UTF-7 and are decoded for display. The result is not
// made terminal-safe here; render_plain does that itself.
std::string scope_text(const std::vector<std::string>& scope) {
    std::string out;
    for (size_t i = 0; i < scope.size(); ++i) {
        if (i) out += ", ";
        out += imap::decode_imap_utf7(scope[i]);
    }
    return out;
}

// A message without a folder shows "-", so its cell is not left empty in the table.
std::string folder_label(const mail::EmailSummary& email) {
    return email.folder ? cell_safe(imap::decode_imap_utf7(*email.folder)) : std::string("-");
}

// Narrowest the folder (its header's width), sender and subject become on a narrow terminal.
constexpr unsigned kFolderFloor = 6;
constexpr unsigned kFlexibleFloor = 8;

// Works in two passes: the first measures the messages to settle the column widths, the second
// prints them. Widths are counted in display columns, not bytes, so wide characters keep the
// columns straight.
std::string render_console(const SearchOutcome& outcome, const std::optional<std::string>& filter, uint32_t number,
                           const SearchHeading& heading, bool show_folder, const terminal::OutputLook& look) {
    const bool color = look.color;
    const unsigned terminal = look.width;
    const auto& emails = outcome.emails;
    std::string out = fit_framing_line(section_header_text(color, heading.account_name, heading.username, heading.badge,
                                                           scope_text(outcome.scope), filter),
                                       terminal) +
                      "\n";
    if (emails.empty()) return out + footer_text(color, "No emails found matching search criteria") + "\n";

    const size_t width = terminal >= 2 ? terminal - 2 : 0;
    // The starting widths are those of the headers "UID" and "FOLDER", so a column is not measured
    // narrower than its title.
    size_t uid_width = 3;
    size_t folder_width = 6;
    size_t longest_subject = 0;
    // The date is the last cell and carries no padding: it takes only what its texts take.
    unsigned date_width = terminal::display_width("DATE");
    for (const auto& e : emails) {
        uid_width = std::max(uid_width, std::to_string(e.uid).size());
        if (e.folder) folder_width = std::max<size_t>(folder_width, terminal::display_width(folder_label(e)));
        longest_subject = std::max<size_t>(longest_subject, terminal::display_width(cell_safe(e.subject)));
        date_width = std::max(date_width, terminal::display_width(mail::format_relative_time(e.timestamp)));
    }
    // One very long folder name would otherwise take the room of the sender and subject; longer
    // names are cut when the row is printed.
    folder_width = std::min<size_t>(folder_width, 20);
    const size_t folder_column = show_folder ? folder_width + 2 : 0;
    const size_t fixed = uid_width + folder_column + 53;
    // The width is compared before subtracting because these are unsigned values and a narrow
    // terminal would wrap around. With 100 columns, a three-digit UID and no folder column, width
    // is 98, fixed is 56 and the budget is 42.
    const size_t budget = std::max<size_t>(width > fixed ? width - fixed : 0, 20);
    // With that budget of 42, a longest subject of 50 gets 42 and one of 30 gets 30. Short
    // subjects still get 20, and 62 is the ceiling on wide terminals.
    const size_t wanted_subject = longest_subject < 20 ? 20 : std::min({budget, longest_subject, size_t{62}});

    // Folder, sender and subject give up room when a line would pass the terminal's edge (the
    // header's "STATUS" is one column wider than the markers).
    const unsigned gaps = (show_folder ? 5 : 4) * 2;
    // A hidden folder column goes in with width 0, so the result keeps its three places and the
    // indexes below hold in both cases.
    const auto fitted = terminal::fit_column_widths(
        {{show_folder ? static_cast<unsigned>(folder_width) : 0, kFolderFloor},
         {28, kFlexibleFloor},
         {static_cast<unsigned>(wanted_subject), kFlexibleFloor}},
        terminal::room_after(terminal, static_cast<unsigned>(uid_width) + 6 + date_width + gaps));
    folder_width = fitted[0];
    const unsigned sender_width = fitted[1];
    const size_t subject_width = fitted[2];

    // The header repeats the order and separators of the rows below; a column added to one must be
    // added to the other.
    std::string header = align_right("UID", uid_width) + "  ";
    if (show_folder) header += align_left("FOLDER", folder_width) + "  ";
    header += align_left("STATUS", 5) + "  " + align_left("SENDER", sender_width) + "  " +
              align_left("SUBJECT", subject_width) + "  DATE";  // the last cell of a line is not padded
    out += terminal::style_badge(color, header) + "\n";

    for (const auto& e : emails) {
        std::string line = align_right(std::to_string(e.uid), uid_width) + "  ";
        if (show_folder)
            line += align_left(terminal::truncate_to_width(folder_label(e), static_cast<unsigned>(folder_width)), folder_width) +
                    "  ";
        line += terminal::status_markers(color, e.read, e.starred, e.is_newsletter) + "  ";
        // Truncated first and padded after, since padding alone would let a long text push the
        // later columns to the right.
        line += align_left(terminal::truncate_to_width(cell_safe(e.sender), sender_width), sender_width) + "  ";
        line += align_left(terminal::truncate_to_width(cell_safe(e.subject), static_cast<unsigned>(subject_width)),
                           subject_width) +
                "  ";
        line += mail::format_relative_time(e.timestamp);
        out += line + "\n";
    }
    // Fewer results than asked for means the search is exhausted, so a plain count is shown. With
    // a limit of 10, four results give "4 emails", while ten may hide more and bring the hint
    // about -n.
    const std::string footer = emails.size() < number ? fmt::format("{} email{}", emails.size(), plural(emails.size()))
                                                       : fmt::format("Showing latest {} emails \u00B7 Use -n to expand",
                                                                     emails.size());
    return out + footer_text(color, footer) + "\n";
}

// Cells are written with tabs between them and align_columns lays them out at the end. Nothing
// here depends on the terminal, so the same results and heading keep the same column limits in a
// pipe or file.
std::string render_plain(const SearchOutcome& outcome, const std::optional<std::string>& filter,
                         const SearchHeading& heading, bool show_folder) {
    const auto& emails = outcome.emails;
    std::string out = account_line_text(false, heading.account_name, heading.username, heading.badge,
                                        heading.account_is_default) +
                      "\n";
    const std::string scope = cell_safe(scope_text(outcome.scope));
    out += outcome.scope.size() > 1 ? "Folders: " + scope + "\n" : "Folder:  " + scope + "\n";
    if (filter) out += "Filter:  " + cell_safe(*filter) + "\n";
    if (emails.empty()) return out + "\nNo emails found matching search criteria.\n";
    out += showing_line_text(false, fmt::format("Latest {} matching email{}. Use -n option to display more.",
                                                emails.size(), plural(emails.size())));
    std::string table = show_folder ? "UID\tFolder\tStatus\tSender\tSubject\tDate\n" : "UID\tStatus\tSender\tSubject\tDate\n";
    for (const auto& e : emails) {
        table += std::to_string(e.uid) + "\t";
        if (show_folder) table += folder_label(e) + "\t";
        // Each marker has its own slot with blanks when it does not apply, so read, starred and
        // newsletter signs stay under one another from row to row.
        table += std::string(e.read ? " \u25CB " : " \u25CF ") + (e.starred ? "\u2605" : " ") +
                 (e.is_newsletter ? " \U0001F4F0" : "   ") + "\t";
        // Sender and subject are cut at fixed limits, 30 and 50, because no terminal width is
        // known to fit them to.
        table += terminal::truncate_one_line(cell_safe(e.sender), 30) + "\t";
        table += terminal::truncate_one_line(cell_safe(e.subject), 50) + "\t";
        table += mail::format_compact_time(e.timestamp) + "\n";
    }
    return out + align_columns(table);
}

}  // namespace

// A missing date passes. --since is checked first, so with two bad dates only that one is
// reported. The error is marked as a usage error, which sets it apart from a failed search.
Status check_search_dates(const SearchCriteria& criteria) {
    auto check = [](const std::optional<std::string>& value, const char* option) -> Status {
        if (!value || mail::parse_search_date(*value)) return {};
        return make_error(fmt::format("Invalid date for {}: '{}'. Use YYYY-MM-DD (for example 2024-03-05), "
                                      "YYYY/MM/DD or DD-Mon-YYYY.",
                                      option, cell_safe(*value)),
                          ErrorKind::Usage);
    };
    if (auto status = check(criteria.since, "--since"); !status) return status;
    return check(criteria.before, "--before");
}

// Describes the criteria in a fixed order, for example "Query: 'invoice', Unread only", or gives
// none when nothing was set. Values go in as typed, so whoever prints the text has to make it
// terminal-safe.
std::optional<std::string> search_filter_text(const SearchCriteria& c) {
    std::vector<std::string> parts;
    auto quoted = [&](const std::optional<std::string>& value, const char* label) {
        if (value) parts.push_back(fmt::format("{}: '{}'", label, *value));
    };
    quoted(c.query, "Query");
    quoted(c.sender, "Sender");
    quoted(c.recipient, "Recipient");
    quoted(c.participant, "Participant");
    quoted(c.to, "To");
    quoted(c.cc, "Cc");
    quoted(c.bcc, "Bcc");
    quoted(c.subject, "Subject");
    quoted(c.body, "Body");
    quoted(c.content, "Content");
    if (c.unread) parts.push_back("Unread only");
    if (c.starred) parts.push_back("Starred only");
    if (c.since) parts.push_back("Since: " + *c.since);
    if (c.before) parts.push_back("Before: " + *c.before);
    if (c.larger) parts.push_back("Larger: " + *c.larger);
    if (parts.empty()) return std::nullopt;
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    return text;
}

std::string render_search_results(const SearchOutcome& outcome, const SearchCriteria& criteria, uint32_t number,
                                  const SearchHeading& heading, const terminal::OutputLook& look) {
    const auto filter = search_filter_text(criteria);
    // The folder column is shown when results can come from different folders: several scope
    // entries, or a single entry that starts with "All Folders". For one ordinary folder it would
    // repeat the heading on every row.
    const bool show_folder = outcome.scope.size() > 1 ||
                             (outcome.scope.size() == 1 && outcome.scope.front().starts_with("All Folders"));
    return look.decorated() ? render_console(outcome, filter, number, heading, show_folder, look)
                            : render_plain(outcome, filter, heading, show_folder);
}

Status run_search_command(const OptText& folder, bool all_folders, bool include_spam, const SearchCriteria& criteria,
                          uint32_t number, bool demo, const EmailConfig& account, const std::string& name,
                          bool account_absent, bool json, bool offline) {
    // Dates are checked before the store is opened, so a typing mistake is reported without
    // touching the mailbox.
    if (auto dates = check_search_dates(criteria); !dates) return dates;
    auto mailbox = store::open_store(demo, account);
    auto outcome = mailbox->search({folder, all_folders, include_spam, criteria, number}, offline);
    // A failed search returns here, so after_answer runs only for a search that gave an answer.
    if (!outcome) return make_error(outcome.error());
    if (json) {
        // JSON is written without the heading and filter text; the source fields tell where the
        // answer came from.
        write_output(records_json(outcome->emails, answer_source_fields(*mailbox), mail::serialize_email_summary) +
                     "\n");
        return store::after_answer(*mailbox);
    }
    SearchHeading heading{name, account.username, std::string(mailbox->badge()), account_absent};
    write_output(render_search_results(*outcome, criteria, number, heading, terminal::output_look()));
    return store::after_answer(*mailbox);
}

}  // namespace qel::commands
