/*
 * Asks the account's store for conversations and shows them as JSON, a decorated table fitted to
 * the terminal, or a plain table. run_conversations_command builds the query, fetches the list and
 * picks JSON or text; render_conversations then picks the layout from the output look. Both
 * layouts return a finished string, so nothing is written until the whole answer is built. Message
 * lines under a conversation need both show_all and messages present in the list.
 */
#include "commands/conversations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "commands/aligned_table.hpp"
#include "commands/answer_source.hpp"
#include "commands/handlers.hpp"
#include "commands/helpers/list_framing.hpp"
#include "commands/row_sub_lines.hpp"
#include "commands/search_cells.hpp"
#include "mail/dates.hpp"
#include "mail/store/open_store.hpp"
#include "terminal/column_fit.hpp"
#include "terminal/styles.hpp"
#include "terminal/terminal.hpp"
#include "unicode/imap_utf7.hpp"
#include "unicode/text.hpp"

namespace qel::commands {

namespace {

// Joins each participant's name, or the email when there is no name, with commas. No length limit
// is applied here: the callers cut the result to their own column.
std::string participants_label(const mail::ConversationSummary& c) {
    if (c.participants.empty()) return "Unknown";
    std::string out;
    for (size_t i = 0; i < c.participants.size(); ++i) {
        if (i) out += ", ";
        const auto& p = c.participants[i];
        out += p.name ? *p.name : p.email;
    }
    return cell_safe(out);
}

// "[{folder} #{uid}]": where a message of a conversation lives.
// With a width, a folder name too long for it is cut; the UID always stays whole.
std::string message_place(const mail::EmailSummary& m, unsigned width = 0) {
    std::string folder = cell_safe(imap::decode_imap_utf7(m.folder.value_or("INBOX")));
    const std::string uid = fmt::format(" #{}]", m.uid);
    // The opening bracket counts as 1. With UID 123 the tail " #123]" takes 6, so at width 20 a
    // folder of 13 columns stays whole and one of 14 is cut. The room given to the folder never
    // drops below 4, so the result can still pass a very small width.
    if (width != 0 && 1 + terminal::display_width(folder) + uid.size() > width) {
        folder = terminal::truncate_to_width(folder, std::max(4U, terminal::room_after(width, 1 + uid.size())));
    }
    return "[" + folder + uid;
}

// The text is padded before it is styled, so that styling codes do not count towards the column
// width. A zero becomes a grey dash whatever the style; a null style leaves the number plain.
std::string count_cell(bool color, uint64_t count, size_t width, std::string (*style)(bool, std::string_view)) {
    if (count == 0) return terminal::style_grey(color, align_right("-", width));
    std::string text = align_right(std::to_string(count), width);
    return style ? style(color, text) : text;
}

// Narrowest the participants and the subject become on a narrow terminal.
constexpr unsigned kFlexibleFloor = 8;

std::string render_decorated(const ConversationList& list, const ConversationQuery& query, const ConversationsView& view,
                             const terminal::OutputLook& look) {
    const bool color = look.color;
    const unsigned terminal = look.width;
    const std::string title = query.folder       ? cell_safe(imap::decode_imap_utf7(*query.folder))
                              : query.all_folders ? "All Mailboxes"
                                                  : "Conversations";
    std::optional<std::string> with;
    if (query.participant) with = "With: " + *query.participant;
    std::string out =
        fit_framing_line(section_header_text(color, view.account_name, view.username, view.badge, title, with), terminal) +
        "\n";
    const auto& conversations = list.conversations;
    if (conversations.empty()) return out + footer_text(color, "No conversations found") + "\n";

    size_t widest = 0;
    // The activity column is as wide as its texts (at most 11, the widest a relative date gets).
    unsigned activity_width = terminal::display_width("ACTIVITY");
    for (const auto& c : conversations) {
        widest = std::max<size_t>(widest, terminal::display_width(cell_safe(c.subject)));
        activity_width = std::max(activity_width, terminal::display_width(mail::format_relative_time(c.latest_timestamp)));
    }
    // The test keeps the unsigned subtraction from wrapping on a terminal narrower than 82
    // columns.
    const size_t room = terminal >= 82 ? terminal - 82 : 0;
    // The subject wants its widest text, limited by the room and then held between 20 and 42. With
    // a widest subject of 50, a terminal of 120 gives min(50, 38) = 38, and one of 90 gives 8,
    // raised to 20.
    const size_t wanted_subject = std::clamp<size_t>(std::min(widest, room), 20, 42);
    // Participants and subject give up room when a line would pass the terminal's edge (never
    // narrower than their headers).
    const auto fitted = terminal::fit_column_widths(
        {{22, terminal::display_width("PARTICIPANTS")}, {static_cast<unsigned>(wanted_subject), kFlexibleFloor}},
        terminal::room_after(terminal, 15 + activity_width + 4 + 6 + 4 + 4 + 7 * 2));
    // The widths come back in the order they went in. The fixed part of the sum above is the
    // thread ID, the activity column, four count columns and seven two-space gaps: 15 + 8 + 18 +
    // 14 = 55 when activity is 8 wide. Header and rows repeat these widths, so change them
    // together.
    const unsigned participants_width = fitted[0];
    const size_t subject_width = fitted[1];
    const auto sw = static_cast<unsigned>(subject_width);

    out += terminal::style_badge(color, align_left("THREAD ID", 15) + "  " +
                                         align_left("PARTICIPANTS", participants_width) + "  " +
                                         align_left("SUBJECT", subject_width) + "  " +
                                         align_left("ACTIVITY", activity_width) + "  " + align_right("MSGS", 4) + "  " +
                                         align_right("UNREAD", 6) + "  " + align_right("STAR", 4) + "  " +
                                         align_right("NEWS", 4)) +
           "\n";
    uint64_t unread_total = 0;
    for (const auto& c : conversations) {
        // Added up before the messages are looked at, so the footer's total also covers
        // conversations shown without message lines.
        unread_total += c.unread_count;
        std::string line = align_left(cell_safe(c.thread_id), 15) + "  ";
        line += align_left(terminal::truncate_to_width(participants_label(c), participants_width), participants_width) +
                "  ";
        line += align_left(terminal::truncate_to_width(cell_safe(c.subject), sw), subject_width) + "  ";
        line += align_left(mail::format_relative_time(c.latest_timestamp), activity_width) + "  ";
        line += align_right(std::to_string(c.message_count), 4) + "  ";
        line += count_cell(color, c.unread_count, 6, terminal::style_cyan) + "  ";
        line += count_cell(color, c.starred_count, 4, terminal::style_yellow) + "  ";
        line += count_cell(color, c.newsletter_count, 4, nullptr);
        out += line + "\n";
        if (!query.show_all || !c.messages) continue;
        const auto& messages = *c.messages;
        for (size_t i = 0; i < messages.size(); ++i) {
            const auto& m = messages[i];
            // A thread spans folders: the line names the message's folder with its UID, never
            // cut, so that the UID can be given to read with that folder. The subject gives up
            // what a long folder name takes.
            // A folder name longer than the room the sender, a short subject and the date leave
            // is cut.
            const std::string when = mail::format_relative_time(m.timestamp);
            // The line is shared out in two steps: the place is fitted first with only a short
            // subject reserved, then the subject gets what is left. With participants at 22, a
            // date of 6 and a subject column of 20, this is 7+2+22+2+8+2+6 = 49, so a terminal of
            // 100 leaves 51 for the place.
            const unsigned others = 7 + 2 + participants_width + 2 + std::min(sw, kFlexibleFloor) + 2 +
                                    terminal::display_width(when);
            const std::string place = message_place(m, std::max(14U, terminal::room_after(terminal, others)));
            // The place counts as at least 14 because it is padded to that width below. In the
            // same example a place of 40 gives 7+40+2+22+2+2+6 = 81 and a subject of 19; a place
            // of 10 gives 55, and the 45 left are capped at the column's 20.
            const unsigned taken = 7 + std::max(14U, terminal::display_width(place)) + 2 + participants_width + 2 + 2 +
                                   terminal::display_width(when);
            const unsigned line_subject = std::max(4U, std::min(sw, terminal::room_after(terminal, taken)));
            std::string text = fmt::format(
                "{}  {}  {}  {}", align_left(place, 14),
                align_left(terminal::truncate_to_width(cell_safe(m.sender), participants_width), participants_width),
                align_left(terminal::truncate_to_width(cell_safe(m.subject), line_subject), line_subject), when);
            out += decorated_sub_line_lead(color, i + 1 == messages.size(), m.read) + " " +
                   terminal::style_soft_grey(color, text) + "\n";
        }
    }
    // The scanned count is of messages: the footer says so.
    std::string footer = fmt::format("{} conversation{} from {} scanned email{}", conversations.size(),
                                     plural(conversations.size()), list.scanned, plural(list.scanned));
    if (unread_total > 0) footer += fmt::format(" \u00B7 {} unread", unread_total);
    return out + footer_text(color, footer) + "\n";
}

// The layout for output that is not decorated: no colour, and fixed cuts for participants and
// subject instead of widths worked out from the terminal.
std::string render_plain(const ConversationList& list, const ConversationQuery& query, const ConversationsView& view) {
    std::string out =
        account_line_text(false, view.account_name, view.username, view.badge, view.account_is_default) + "\n";
    const std::string scope = query.folder       ? "folder '" + cell_safe(imap::decode_imap_utf7(*query.folder)) + "'"
                              : query.all_folders ? "all folders (including Trash/Spam)"
                                                  : "active mailboxes (excluding Trash/Spam)";
    out += "Conversations: " + scope + "\n";
    const auto& conversations = list.conversations;
    if (conversations.empty()) return out + "\nNo conversations found.\n";
    out += showing_line_text(false, fmt::format("Latest {} conversation{} (scanned {} email{}). Use -n or -s to display "
                                                "more.",
                                                conversations.size(), plural(conversations.size()), list.scanned,
                                                plural(list.scanned)));
    // Each row must have the same eight tab-separated fields as this header, since the columns are
    // lined up afterwards from the finished text.
    std::string table = "Thread ID\tParticipants\tSubject\tLatest Activity\tMsgs\tUnread\tStar\tNews\n";
    for (const auto& c : conversations) {
        table += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", cell_safe(c.thread_id),
                             terminal::truncate_one_line(participants_label(c), 28),
                             terminal::truncate_one_line(cell_safe(c.subject), 38),
                             mail::format_compact_time(c.latest_timestamp), c.message_count, c.unread_count,
                             c.starred_count, c.newsletter_count);
    }
    const std::string aligned = align_columns(table);
    if (!query.show_all) return out + aligned;

    // The callback is given a conversation's index, so the table rows must stay in the order of
    // the list. A conversation without messages yields an empty string and so adds no lines.
    return out + plain_table_with_sub_lines(aligned, conversations.size(), [&](size_t i) {
        std::string lines;
        if (!conversations[i].messages) return lines;
        const auto& messages = *conversations[i].messages;
        for (size_t k = 0; k < messages.size(); ++k) {
            const auto& m = messages[k];
            // A filled circle marks an unread message, an empty one a read message. Two spaces
            // stand in for the newspaper sign, which takes two terminal columns, so that the
            // places still line up. message_place gets no width here, so the folder name stays
            // whole.
            lines += fmt::format("  {} {} {} {} {}  [{}]  {}  {}\n", tree_branch(k + 1 == messages.size()),
                                 m.read ? "\u25CB" : "\u25CF", m.starred ? "\u2605" : " ",
                                 m.is_newsletter ? "\U0001F4F0" : "  ", align_left(message_place(m), 14),
                                 mail::format_compact_time(m.timestamp),
                                 align_left(terminal::truncate_one_line(cell_safe(m.sender), 28), 28),
                                 terminal::truncate_one_line(cell_safe(m.subject), 36));
        }
        return lines;
    });
}

}  // namespace

std::string render_conversations(const ConversationList& list, const ConversationQuery& query,
                                 const ConversationsView& view, const terminal::OutputLook& look) {
    return look.decorated() ? render_decorated(list, query, view, look) : render_plain(list, query, view);
}

Status run_conversations_command(const OptText& folder, bool all_folders, const OptText& participant, uint64_t number,
                                 uint64_t scan, bool unread_only, bool starred_only, bool exclude_newsletters,
                                 bool newsletters_only, bool show_all, bool demo, const EmailConfig& account,
                                 const std::string& name, bool account_absent, bool json, bool offline, bool refresh) {
    // Filled by position, and in another order than the parameters: all_folders comes after scan
    // here. The flags that follow are all bool, so a swap would still compile.
    ConversationQuery query{folder,      participant,  number,       scan,  all_folders, unread_only,
                            starred_only, exclude_newsletters, newsletters_only, show_all};
    auto mailbox = store::open_store(demo, account);
    auto listed = mailbox->conversations(query, {offline, refresh, false});
    // A failure returns before anything is written, and without the after_answer call that ends
    // both successful paths.
    if (!listed) return make_error(listed.error());
    const ConversationList& list = *listed;
    if (json) {
        write_output(records_json(list.conversations, answer_source_fields(*mailbox),
                                  mail::serialize_conversation_summary) +
                     "\n");
        // Runs once the answer is written, and its status becomes the command's result.
        return store::after_answer(*mailbox);
    }
    ConversationsView view{name, account.username, std::string(mailbox->badge()), account_absent};
    // The heading names the folder found ("INBOX.Gesendete Objekte" for "sent"), not the typed name.
    ConversationQuery shown = query;
    // Only a copy made for display is changed. When the store reports no folder, the heading keeps
    // the one that was typed.
    if (list.folder) shown.folder = list.folder;
    write_output(render_conversations(list, shown, view, terminal::output_look()));
    return store::after_answer(*mailbox);
}

}  // namespace qel::commands
