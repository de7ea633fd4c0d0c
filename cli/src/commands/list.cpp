/*
 * Runs one listing request: it opens the store, fetches the rows and writes them as JSON, as a
 * decorated table or as plain text. The renderers turn rows and a ListView into a string and write
 * nothing themselves; run_list_command alone writes to standard output. It calls after_answer only
 * once the output was written, so a failed fetch or write ends the command earlier.
 */
#include "commands/list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "commands/aligned_table.hpp"
#include "commands/answer_source.hpp"
#include "commands/helpers/list_framing.hpp"
#include "commands/terminal_text.hpp"
#include "mail/dates.hpp"
#include "mail/record_json.hpp"
#include "mail/store/open_store.hpp"
#include "terminal/column_fit.hpp"
#include "terminal/output_look.hpp"
#include "terminal/styles.hpp"
#include "terminal/terminal.hpp"
#include "unicode/imap_utf7.hpp"

namespace qel::commands {

namespace {

// The fixed widths add up to 5 + 28 + 12 + 8 = 53, a sum that only subject_column_width uses. The
// decorated table measures its real dates instead of relying on the 12.
constexpr unsigned kStatusWidth = 5;
constexpr unsigned kSenderWidth = 28;
constexpr unsigned kDateWidth = 12;
// STATUS, SENDER, DATE and the four two-space separators.
constexpr unsigned kFixedWidth = kStatusWidth + kSenderWidth + kDateWidth + 4 * 2;
// Narrowest the sender and subject become on a narrow terminal.
constexpr unsigned kFlexibleFloor = 8;

// Zero takes the plural too, as in "0 emails".
std::string plural(size_t n) { return n == 1 ? "" : "s"; }

unsigned uid_column_width(const std::vector<mail::EmailSummary>& rows) {
    // Starts at 3, the width of the heading "UID"; a UID of 12345 widens the column to 5. Digits
    // take one column each, so the string's size is its width.
    unsigned width = 3;
    for (const auto& row : rows) width = std::max<unsigned>(width, static_cast<unsigned>(std::to_string(row.uid).size()));
    return width;
}

std::string right_align(std::string_view text, unsigned width) {
    unsigned w = terminal::display_width(text);
    // Text that is already wide enough is returned uncut, which also keeps width - w from wrapping
    // round.
    return w >= width ? std::string(text) : std::string(width - w, ' ') + std::string(text);
}

}  // namespace

// The result always lies between 24 and 62. For a width of 100 and UIDs of 5 digits, 98 columns
// are usable and 98 - 58 = 40 remain, so subjects up to 70 wide get 40. This is only the wanted
// width; render_list_decorated may shrink it further.
unsigned subject_column_width(const std::vector<mail::EmailSummary>& rows, unsigned width, unsigned uid_width) {
    unsigned usable = width >= 2 ? width - 2 : 0;
    // Compared before subtracting because the values are unsigned: on a terminal 60 wide, 58 is
    // not more than 58, so the rest is 0 and the lower limit of 24 applies.
    unsigned rest = usable > uid_width + kFixedWidth ? usable - (uid_width + kFixedWidth) : 0;
    unsigned widest = 0;
    // Measured on the one-line form, the same text that the table prints.
    for (const auto& row : rows) widest = std::max(widest, terminal::display_width(one_line_safe(row.subject)));
    if (widest < 24) return 24;
    return std::min({widest, std::max(rest, 24U), 62U});
}

std::string render_list_decorated(const std::vector<mail::EmailSummary>& rows, const ListView& view, unsigned width,
                                  bool color) {
    std::string out = fit_framing_line(section_header_text(color, view.account_name, view.account_address, view.badge,
                                                           one_line_safe(imap::decode_imap_utf7(view.folder)), std::nullopt),
                                       width);
    out += '\n';
    // Without rows the frame is closed at once, with no column headings.
    if (rows.empty()) return out + footer_text(color, "No emails found") + '\n';

    const unsigned uid_width = uid_column_width(rows);
    // The date is the last cell and carries no padding: it takes only what its texts take.
    std::vector<std::string> dates;
    unsigned date_width = terminal::display_width("DATE");
    for (const auto& row : rows) {
        // Each date is formatted once and kept, so the text that was measured is exactly the text
        // printed below.
        dates.push_back(mail::format_relative_time(row.timestamp));
        date_width = std::max(date_width, terminal::display_width(dates.back()));
    }
    // Sender and subject give up room when a line would pass the terminal's edge (the header's
    // "STATUS" is one column wider than the markers).
    const auto fitted = terminal::fit_column_widths(
        {{kSenderWidth, kFlexibleFloor}, {subject_column_width(rows, width, uid_width), kFlexibleFloor}},
        terminal::room_after(width, uid_width + kStatusWidth + 1 + date_width + 4 * 2));
    // The results come in the order of the request, sender first. With UIDs of 5 and dates of 8,
    // the part that cannot shrink is 5 + 6 + 8 + 8 = 27 columns.
    const unsigned sender_width = fitted[0];
    const unsigned subject_width = fitted[1];
    // The last cell of a line is not padded: trailing blanks would take the line past the edge.
    std::string header = fmt::format("{}  {:<5}  {}  {}  {}", right_align("UID", uid_width), "STATUS",
                                     terminal::pad_to_width("SENDER", sender_width),
                                     terminal::pad_to_width("SUBJECT", subject_width), "DATE");
    out += terminal::style_badge(color, header) + '\n';

    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        // Made one line first, then cut, then padded: the cut bounds long names and the padding
        // fills short ones, so the next column starts at the same place in every row.
        std::string sender = terminal::pad_to_width(terminal::truncate_to_width(one_line_safe(row.sender), sender_width),
                                                 sender_width);
        std::string subject = terminal::pad_to_width(terminal::truncate_to_width(one_line_safe(row.subject), subject_width),
                                                  subject_width);
        // The markers are not padded here, so the columns after them line up only as long as
        // status_markers gives the same width for every row.
        out += fmt::format("{}  {}  {}  {}  {}\n", right_align(std::to_string(row.uid), uid_width),
                           terminal::status_markers(color, row.read, row.starred, row.is_newsletter), sender, subject,
                           dates[i]);
    }

    // Fewer rows than asked for means there are no more to show, so the footer gives a plain
    // count: 7 rows for -n 20 read "7 emails". With all 20 filled there may be more, and the
    // footer points to -n.
    std::string footer = rows.size() < view.number
                             ? fmt::format("{} email{}", rows.size(), plural(rows.size()))
                             : fmt::format("Showing latest {} emails \u00b7 Use -n to expand", rows.size());
    return out + footer_text(color, footer) + '\n';
}

// Takes no width or colour: the layout is the same wherever the output goes.
std::string render_list_plain(const std::vector<mail::EmailSummary>& rows, const ListView& view) {
    std::string out = account_line_text(false, view.account_name, view.account_address, view.badge,
                                        view.account_is_default);
    // account_line_text leaves its line open, while list_filters_text closes its own.
    out += '\n';
    out += list_filters_text(false, one_line_safe(imap::decode_imap_utf7(view.folder)), view.folder_is_default,
                             std::nullopt, std::nullopt);
    if (rows.empty()) return out + "\nNo emails found.\n";
    // Without colour the summary is kept whole, including the advice on -n, and an empty line
    // follows it.
    out += showing_line_text(
        false, fmt::format("Latest {} email{}. Use -n option to display more.", rows.size(), plural(rows.size())));

    // Tabs separate the cells and line ends the rows for align_columns, so each row needs exactly
    // these five cells.
    std::string table = "UID\tStatus\tSender\tSubject\tDate\n";
    for (const auto& row : rows) {
        // Missing marks are replaced by blanks to keep the status width steady: one for the star,
        // three for the newsletter sign, which is a blank and a symbol two columns wide.
        std::string status = fmt::format(" {} {}{}", row.read ? terminal::glyph_read : terminal::glyph_unread,
                                         row.starred ? terminal::glyph_star : " ", row.is_newsletter ? " \U0001F4F0" : "   ");
        // Sender and subject have fixed limits of 30 and 50 here, not limits taken from the
        // terminal.
        table += fmt::format("{}\t{}\t{}\t{}\t{}\n", row.uid, status,
                             terminal::truncate_one_line(one_line_safe(row.sender), 30),
                             terminal::truncate_one_line(one_line_safe(row.subject), 50),
                             mail::format_compact_time(row.timestamp));
    }
    return out + align_columns(table);
}

// Holds the rows alone. The command's own JSON output goes through records_json, which also
// receives the answer source fields, so a change here does not reach it.
std::string render_list_json(const std::vector<mail::EmailSummary>& rows) {
    std::string out;
    mail::serialize_list(rows, out, [](const mail::EmailSummary& r, std::string& o) { mail::serialize_email_summary(r, o); });
    return out;
}

Status run_list_command(const std::string& folder, uint32_t number, bool unread_only,
                        const std::optional<std::string>& sender_filter, bool demo, const config::EmailConfig& config,
                        const std::string& account_name, bool account_is_default, bool folder_is_default, bool json,
                        bool offline, bool refresh) {
    auto mailbox = store::open_store(demo, config);
    auto listed = mailbox->list(folder, number, unread_only, sender_filter, {offline, refresh, false});
    // Nothing has been written up to here, so a failed listing leaves standard output empty.
    if (!listed) return make_error(listed.error());
    // A reference into listed, which must therefore stay alive until the output is written.
    const std::vector<mail::EmailSummary>& rows = *listed;

    if (json) {
        // Asked after list has run, since the fields describe the answer just obtained.
        const std::string fields = answer_source_fields(*mailbox);
        if (auto written = write_stdout(records_json(rows, fields, mail::serialize_email_summary) + '\n'); !written)
            return written;
        return store::after_answer(*mailbox);
    }

    // The heading names the folder the rows came from ("INBOX.Gesendete Objekte" for "sent"), not the typed name.
    const std::string shown =
        !rows.empty() && rows.front().folder ? *rows.front().folder : mailbox->folder_named(folder, offline);
    // Filled by position, so the order must follow the fields of ListView. The number is the one
    // asked for, not the count received; the footer compares the two.
    ListView view{account_name,       config.username,   std::string(mailbox->badge()), account_is_default, shown,
                  folder_is_default, number};
    const terminal::OutputLook look = terminal::output_look();
    if (auto written = write_stdout(look.decorated() ? render_list_decorated(rows, view, look.width, look.color)
                                                     : render_list_plain(rows, view));
        !written)
        return written;
    // Comes after the write so that the user has the answer first; its status becomes the result
    // of the command.
    return store::after_answer(*mailbox);
}

}  // namespace qel::commands
