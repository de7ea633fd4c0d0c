/*
 * Lists who sent the mail in a folder, with message and unread counts for each sender. The command
 * asks the store for the summaries, then writes them either as JSON records or as text from one of
 * two renderers: a decorated table fitted to the terminal's width, or a plain table built from
 * tab-separated rows. Both renderers can open a sender into one line per message, and both pass
 * sender names and subjects through cell_safe before placing them in a cell. Output is written
 * only once the listing has succeeded, and after_answer runs last on either path.
 */
#include "commands/senders.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "commands/aligned_table.hpp"
#include "commands/answer_source.hpp"
#include "commands/handlers.hpp"
#include "commands/helpers/list_framing.hpp"
#include "commands/row_sub_lines.hpp"
#include "commands/search_cells.hpp"
#include "mail/dates.hpp"
#include "mail/parse.hpp"
#include "mail/record_json.hpp"
#include "mail/store/open_store.hpp"
#include "terminal/column_fit.hpp"
#include "terminal/styles.hpp"
#include "terminal/terminal.hpp"
#include "unicode/imap_utf7.hpp"

namespace qel::commands {

namespace {

const std::string kNewspaper = "\U0001F4F0 ";

// Cleaned after the name and address are joined, so control characters from either part are
// caught.
std::string sender_label(const mail::SenderSummary& s) {
    return cell_safe(mail::format_display_address(s.sender, s.sender_email));
}

// Tells whether a sender gets message lines below its row in the decorated table. A single message
// needs none, as the row itself has room for it. A sender with 5 messages and 1 unread opens under
// show_all but not under show_unread alone.
bool expanded(const mail::SenderSummary& s, const SendersView& view) {
    return (view.show_all && s.email_count >= 2) || (view.show_unread && s.unread_count >= 2);
}

// The newsletter flag wins over the mixed one. A mixed sender with 3 newsletters among 12 messages
// reads "Mixed 3/12".
std::string type_text(const mail::SenderSummary& s) {
    return s.is_newsletter ? "Newsletter"
           : s.is_mixed    ? fmt::format("Mixed {}/{}", s.newsletter_count, s.email_count)
                           : "Direct";
}

// Narrowest the sender and the subject become on a narrow terminal.
constexpr unsigned kFlexibleFloor = 8;
// "  ├─ ● " before a message line of an expanded sender, then "#uid" (7), its date (12) and
// the two-space gaps.
constexpr unsigned kMessageLineFixed = 8 + 7 + 2 + 12 + 2;

// Works in two passes over the senders: the first measures the cells to settle the column widths,
// the second prints with them. Without senders it stops after the heading, before any width is
// computed.
std::string render_decorated(const std::vector<mail::SenderSummary>& senders, const SendersView& view,
                             const terminal::OutputLook& look) {
    const bool color = look.color;
    const unsigned terminal = look.width;
    std::string out = fit_framing_line(section_header_text(color, view.account_name, view.username, view.badge,
                                                           view.folder, "Sort: " + mail::fmt_sender_sort(view.sort)),
                                       terminal) +
                      "\n";
    if (senders.empty()) return out + footer_text(color, "No senders found") + "\n";

    size_t widest = 0;
    // The type column is at least 10 wide, wider for a long "Mixed n/m"; the activity is the last
    // cell and carries no padding.
    unsigned type_width = 10;
    unsigned activity_width = terminal::display_width("ACTIVITY");
    // Expanded senders are measured too, although their rows show "-" for subject and activity.
    // "Mixed 12/340" would widen the type column from 10 to 12.
    for (const auto& s : senders) {
        widest = std::max<size_t>(widest, terminal::display_width(cell_safe(s.latest_subject)));
        type_width = std::max(type_width, terminal::display_width(type_text(s)));
        activity_width = std::max(activity_width, terminal::display_width(mail::format_relative_time(s.latest_timestamp)));
    }
    // The comparison guards the unsigned subtraction, which would wrap to a huge width on a
    // terminal narrower than 77.
    const size_t room = terminal >= 77 ? terminal - 77 : 0;
    // The wanted subject width follows the longest subject, within 20 to 50 and the room at hand.
    // At 120 columns room is 43, so a longest subject of 60 asks for 43 and one of 12 asks for 20;
    // at 200 columns the 60 is cut to 50.
    const size_t wanted_subject = std::clamp<size_t>(std::min(widest, std::max<size_t>(room, 20)), 20, 50);
    // Sender and subject give up room when a line would pass the terminal's edge (the subject
    // never narrower than its header).
    const auto fitted = terminal::fit_column_widths(
        {{32, kFlexibleFloor}, {static_cast<unsigned>(wanted_subject), terminal::display_width("LATEST SUBJECT")}},
        terminal::room_after(terminal, 5 + 6 + type_width + activity_width + 5 * 2));
    // The results come in the order of the pairs passed in, sender first. The fixed part set aside
    // is TOTAL (5), UNREAD (6), the type and activity widths and five gaps of two blanks: 39
    // columns when type is 10 and activity 8.
    const unsigned sender_width = fitted[0];
    const size_t subject_width = fitted[1];
    // Message lines lack the count and type columns, so their subject may run 16 columns past the
    // subject column, as far as the 31 fixed columns of such a line leave room, and never drops
    // below 8.
    const unsigned message_subject_width = std::max(
        kFlexibleFloor, std::min(static_cast<unsigned>(subject_width) + 16, terminal::room_after(terminal, kMessageLineFixed)));

    // The last cell of a line is not padded: trailing blanks would take the line past the edge.
    out += terminal::style_badge(color, align_left("SENDER", sender_width) + "  " + align_right("TOTAL", 5) + "  " +
                                         align_right("UNREAD", 6) + "  " + align_left("TYPE", type_width) + "  " +
                                         align_left("LATEST SUBJECT", subject_width) + "  " + "ACTIVITY") +
           "\n";
    for (const auto& s : senders) {
        const bool open = expanded(s, view);
        // Cells are cut and padded before any colour goes on, so that colour codes are not counted
        // as visible width.
        std::string line = align_left(terminal::truncate_to_width(sender_label(s), sender_width), sender_width) + "  ";
        line += align_right(std::to_string(s.email_count), 5) + "  ";
        line += s.unread_count > 0 ? terminal::style_cyan(color, align_right(std::to_string(s.unread_count), 6))
                                   : terminal::style_grey(color, align_right("-", 6));
        line += "  ";
        line += align_left(type_text(s), type_width) + "  ";
        // An open sender shows "-" here because each message line below carries its own subject
        // and time.
        if (open) {
            line += terminal::style_grey(color, align_left("-", subject_width)) + "  " + terminal::style_grey(color, "-");
        } else {
            line += align_left(terminal::truncate_to_width(cell_safe(s.latest_subject), static_cast<unsigned>(subject_width)),
                               subject_width) +
                    "  " + mail::format_relative_time(s.latest_timestamp);
        }
        out += line + "\n";
        if (!open) continue;
        // Pointers into s.emails avoid copying the messages. Collecting them first also tells
        // which line is the last and takes the closing branch.
        std::vector<const mail::SenderEmailItem*> items;
        // When both flags are set, show_all wins and read messages are listed too. With
        // show_unread alone, a sender with 5 messages and 2 unread gets two lines.
        for (const auto& item : s.emails)
            if ((view.show_all && s.email_count >= 2) || !item.read) items.push_back(&item);
        for (size_t i = 0; i < items.size(); ++i) {
            const auto& item = *items[i];
            std::string text = fmt::format("{}  {}  {}", align_left("#" + std::to_string(item.uid), 7),
                                           align_left(mail::format_relative_time(item.timestamp), 12),
                                           terminal::truncate_to_width(cell_safe(item.subject), message_subject_width));
            out += decorated_sub_line_lead(color, i + 1 == items.size(), item.read) + "  " +
                   terminal::style_soft_grey(color, text) + "\n";
        }
    }
    return out + footer_text(color, fmt::format("Top {} senders scanned from {} emails", senders.size(), view.scanned)) +
           "\n";
}

// Builds the whole table as tab-separated text, aligns it, and only then puts the message lines
// between the rows. No colour is used in this layout.
std::string render_plain(const std::vector<mail::SenderSummary>& senders, const SendersView& view) {
    std::string out =
        account_line_text(false, view.account_name, view.username, view.badge, view.account_is_default) + "\n";
    out += list_filters_text(false, view.folder, view.folder_is_default, std::nullopt, mail::fmt_sender_sort(view.sort));
    if (senders.empty()) return out + "\nNo senders found.\n";
    out += showing_line_text(false, fmt::format("Top {} sender{} scanned from last {} email{}. Use -n and -s options "
                                                "for more.",
                                                senders.size(), plural(senders.size()), view.scanned,
                                                plural(view.scanned)));
    // A hollow circle marks a read message, a filled one an unread message.
    auto glyph = [](bool read) { return std::string(read ? "\u25CB" : "\u25CF"); };
    auto type_of = [](const mail::SenderSummary& s) {
        return s.is_newsletter ? std::string("Newsletter")
               : s.is_mixed    ? fmt::format("Mixed ({}/{})", s.newsletter_count, s.email_count)
                               : std::string("Direct");
    };
    // Tabs part the cells and a newline ends the row, so a raw tab or newline in a subject would
    // shift the columns; cell_safe turns them into blanks. The header's cells must match the row
    // format of the same branch below, and show_all again goes before show_unread.
    std::string table;
    if (view.show_all) table = "Sender\tTotal\tUnread\tType\tEmail\tDate\n";
    else if (view.show_unread) table = "Sender\tUnread\tType\tEmail\tDate\n";
    else table = "Sender\tTotal\tUnread\tType\tLatest Subject\tLatest Date\n";
    for (const auto& s : senders) {
        const std::string name = terminal::truncate_one_line(sender_label(s), 38);
        if (view.show_all) {
            std::string email = "-", date = "-";
            // A sole message fits in the sender's own row. With two or more, the cells keep "-"
            // and the messages follow as sub-lines.
            if (s.email_count == 1 && !s.emails.empty()) {
                const auto& item = s.emails.front();
                email = terminal::truncate_one_line(glyph(item.read) + " " + (item.is_newsletter ? kNewspaper : " ") + "#" +
                                                     std::to_string(item.uid) + " " + cell_safe(item.subject),
                                                 45);
                date = mail::format_compact_time(item.timestamp);
            }
            table += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\n", name, s.email_count, s.unread_count, type_of(s), email, date);
        } else if (view.show_unread) {
            std::string email = "-", date = "-";
            // The one unread message may sit anywhere among the read ones, so the loop skips to it
            // and stops. If the list does not hold it, the cells stay "-".
            if (s.unread_count == 1) {
                for (const auto& item : s.emails) {
                    if (item.read) continue;
                    email = terminal::truncate_one_line((item.is_newsletter ? kNewspaper : "") + "#" +
                                                         std::to_string(item.uid) + " " + cell_safe(item.subject),
                                                     45);
                    date = mail::format_compact_time(item.timestamp);
                    break;
                }
            }
            // Unread and total share one cell here: 1 unread of 4 prints "1/4".
            table += fmt::format("{}\t{}/{}\t{}\t{}\t{}\n", name, s.unread_count, s.email_count, type_of(s), email, date);
        } else {
            table += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\n", name, s.email_count, s.unread_count, type_of(s),
                                 terminal::truncate_one_line(cell_safe(s.latest_subject), 40),
                                 mail::format_compact_time(s.latest_timestamp));
        }
    }
    // At this point the table holds the header and exactly one line per sender, in the order of
    // senders. The callback below relies on that to find the sender by index.
    const std::string aligned = align_columns(table);
    // Header line, then each sender's line followed by its sub-lines.
    return out + plain_table_with_sub_lines(aligned, senders.size(), [&](size_t i) {
        std::string lines;
        const auto& s = senders[i];
        std::vector<const mail::SenderEmailItem*> items;
        // The glyph is needed only where read and unread messages are mixed; the unread list would
        // repeat the same mark on every line.
        bool with_glyph = false;
        if (view.show_all && s.email_count >= 2) {
            for (const auto& item : s.emails) items.push_back(&item);
            with_glyph = true;
        } else if (!view.show_all && view.show_unread && s.unread_count >= 2) {
            for (const auto& item : s.emails)
                if (!item.read) items.push_back(&item);
        }
        // A sender that is not opened leaves items empty, so the callback returns an empty string
        // and nothing follows its row.
        for (size_t k = 0; k < items.size(); ++k) {
            const auto& item = *items[k];
            const std::string_view branch = tree_branch(k + 1 == items.size());
            const std::string news = item.is_newsletter ? kNewspaper : "";
            const std::string subject = terminal::truncate_one_line(cell_safe(item.subject), 50);
            const std::string when = mail::format_compact_time(item.timestamp);
            if (with_glyph) {
                // The uid is padded to five places so that the dates of short uids line up: 42
                // takes as much room as 12345.
                lines += fmt::format("  {} {}{}#{:<5} [{}] {}\n", branch, glyph(item.read) + " ", news, item.uid,
                                     when, subject);
            } else {
                lines += fmt::format("  {} {}#{} [{}] {}\n", branch, news, item.uid, when, subject);
            }
        }
        return lines;
    });
}

}  // namespace

// Only the decorated form uses the look's width and colour; the plain one does not depend on the
// terminal.
std::string render_senders(const std::vector<mail::SenderSummary>& senders, const SendersView& view,
                           const terminal::OutputLook& look) {
    return look.decorated() ? render_decorated(senders, view, look) : render_plain(senders, view);
}

// Fetches, prints and finishes in that order. A failed listing returns its error before anything
// reaches standard output, so a script reading the JSON never gets a partial record.
Status run_senders_command(const std::string& folder, uint32_t scan, uint32_t number, mail::SenderSort sort,
                           bool show_unread, bool show_all, bool demo, const EmailConfig& account,
                           const std::string& name, bool account_absent, bool folder_is_default, bool json,
                           bool offline, bool refresh) {
    auto mailbox = store::open_store(demo, account);
    auto listed = mailbox->senders(folder, scan, number, sort, {offline, refresh, false});
    if (!listed) return make_error(listed.error());
    if (json) {
        // Each sender names the folder counted, as list's rows name theirs.
        write_output(records_json(listed->senders, answer_source_fields(*mailbox),
                                  [&](const mail::SenderSummary& sender, std::string& text) {
                                      mail::serialize_sender_summary(sender, listed->folder, text);
                                  }) +
                     "\n");
        // Called after the answer is written, and its status becomes the command's result, so the
        // command can still fail with the listing already printed.
        return store::after_answer(*mailbox);
    }
    // The folder name is decoded from IMAP's modified UTF-7 for people to read, while the JSON
    // branch hands the store's form to the serializer. The initializer is positional, so its order
    // must follow the fields of SendersView.
    SendersView view{name,   account.username,  std::string(mailbox->badge()), account_absent, imap::decode_imap_utf7(listed->folder),
                     folder_is_default, sort,    show_unread, show_all,        listed->scanned};
    write_output(render_senders(listed->senders, view, terminal::output_look()));
    return store::after_answer(*mailbox);
}

}  // namespace qel::commands
