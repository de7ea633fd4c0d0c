#include "commands/conversations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "commands/aligned_table.hpp"
#include "commands/handlers.hpp"
#include "commands/helpers/list_framing.hpp"
#include "commands/search_cells.hpp"
#include "mail/dates.hpp"
#include "mail/store/open_store.hpp"
#include "terminal/styles.hpp"
#include "terminal/terminal.hpp"
#include "utils/imap_utf7.hpp"
#include "utils/text.hpp"

namespace qel::commands {

namespace {

const std::string kBranch = "\u251C\u2500";
const std::string kLastBranch = "\u2514\u2500";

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
std::string message_place(const mail::EmailSummary& m) {
    return fmt::format("[{} #{}]", cell_safe(utils::decode_imap_utf7(m.folder.value_or("INBOX"))), m.uid);
}

std::string count_cell(bool color, uint64_t count, size_t width, std::string (*style)(bool, std::string_view)) {
    if (count == 0) return terminal::style_grey(color, align_right("-", width));
    std::string text = align_right(std::to_string(count), width);
    return style ? style(color, text) : text;
}

std::string render_decorated(const ConversationList& list, const ConversationQuery& query, const ConversationsView& view,
                             unsigned terminal) {
    const bool color = true;
    const std::string title = query.folder ? *query.folder : query.all_folders ? "All Mailboxes" : "Conversations";
    std::optional<std::string> with;
    if (query.participant) with = "With: " + *query.participant;
    std::string out = section_header_text(color, view.account_name, view.username, view.badge, title, with) + "\n";
    const auto& conversations = list.conversations;
    if (conversations.empty()) return out + footer_text(color, "No conversations found") + "\n";

    size_t widest = 0;
    for (const auto& c : conversations) widest = std::max<size_t>(widest, terminal::display_width(cell_safe(c.subject)));
    const size_t room = terminal >= 82 ? terminal - 82 : 0;
    const size_t subject_width = std::clamp<size_t>(std::min(widest, room), 20, 42);
    const auto sw = static_cast<unsigned>(subject_width);

    out += terminal::style_badge(color, align_left("THREAD ID", 15) + "  " + align_left("PARTICIPANTS", 22) + "  " +
                                         align_left("SUBJECT", subject_width) + "  " + align_left("ACTIVITY", 11) +
                                         "  " + align_right("MSGS", 4) + "  " + align_right("UNREAD", 6) + "  " +
                                         align_right("STAR", 4) + "  " + align_right("NEWS", 4)) +
           "\n";
    uint64_t unread_total = 0;
    for (const auto& c : conversations) {
        unread_total += c.unread_count;
        std::string line = align_left(cell_safe(c.thread_id), 15) + "  ";
        line += align_left(terminal::truncate_to_width(participants_label(c), 22), 22) + "  ";
        line += align_left(terminal::truncate_to_width(cell_safe(c.subject), sw), subject_width) + "  ";
        line += align_left(mail::format_relative_time(c.latest_timestamp), 11) + "  ";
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
            // cut, so that the UID can be given to read with that folder.
            std::string text = fmt::format("{}  {}  {}  {}", align_left(message_place(m), 14),
                                           align_left(terminal::truncate_to_width(cell_safe(m.sender), 22), 22),
                                           align_left(terminal::truncate_to_width(cell_safe(m.subject), sw), subject_width),
                                           mail::format_relative_time(m.timestamp));
            out += "  " + terminal::style_grey(color, i + 1 == messages.size() ? kLastBranch : kBranch) + " " +
                   terminal::read_marker(color, m.read) + " " + terminal::style_soft_grey(color, text) + "\n";
        }
    }
    // The scanned count is of messages: the footer says so.
    std::string footer = fmt::format("{} conversation{} from {} scanned email{}", conversations.size(),
                                     plural(conversations.size()), list.scanned, plural(list.scanned));
    if (unread_total > 0) footer += fmt::format(" \u00B7 {} unread", unread_total);
    return out + footer_text(color, footer) + "\n";
}

std::string render_plain(const ConversationList& list, const ConversationQuery& query, const ConversationsView& view) {
    std::string out =
        account_line_text(false, view.account_name, view.username, view.badge, view.account_is_default) + "\n";
    const std::string scope = query.folder       ? "folder '" + cell_safe(utils::decode_imap_utf7(*query.folder)) + "'"
                              : query.all_folders ? "all folders (including Trash/Spam)"
                                                  : "active mailboxes (excluding Trash/Spam)";
    out += "Conversations: " + scope + "\n";
    const auto& conversations = list.conversations;
    if (conversations.empty()) return out + "\nNo conversations found.\n";
    out += showing_line_text(false, fmt::format("Latest {} conversation{} (scanned {} email{}). Use -n or -s to display "
                                                "more.",
                                                conversations.size(), plural(conversations.size()), list.scanned,
                                                plural(list.scanned)));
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

    std::vector<std::string> lines;
    size_t start = 0;
    while (start < aligned.size()) {
        size_t end = aligned.find('\n', start);
        if (end == std::string::npos) end = aligned.size();
        lines.push_back(aligned.substr(start, end - start));
        start = end + 1;
    }
    if (!lines.empty()) out += lines.front() + "\n";
    for (size_t i = 0; i < conversations.size(); ++i) {
        if (i + 1 < lines.size()) out += lines[i + 1] + "\n";
        if (!conversations[i].messages) continue;
        const auto& messages = *conversations[i].messages;
        for (size_t k = 0; k < messages.size(); ++k) {
            const auto& m = messages[k];
            out += fmt::format("  {} {} {} {} {}  [{}]  {}  {}\n", k + 1 == messages.size() ? kLastBranch : kBranch,
                               m.read ? "\u25CB" : "\u25CF", m.starred ? "\u2605" : " ",
                               m.is_newsletter ? "\U0001F4F0" : "  ", align_left(message_place(m), 14),
                               mail::format_compact_time(m.timestamp),
                               align_left(terminal::truncate_one_line(cell_safe(m.sender), 28), 28),
                               terminal::truncate_one_line(cell_safe(m.subject), 36));
        }
    }
    return out;
}

}  // namespace

std::string render_conversations(const ConversationList& list, const ConversationQuery& query,
                                 const ConversationsView& view, bool color, unsigned width) {
    return color ? render_decorated(list, query, view, width) : render_plain(list, query, view);
}

Status run_conversations_command(const OptText& folder, bool all_folders, const OptText& participant, uint64_t number,
                                 uint64_t scan, bool unread_only, bool starred_only, bool exclude_newsletters,
                                 bool newsletters_only, bool show_all, bool demo, const EmailConfig& account,
                                 const std::string& name, bool account_absent, bool json, bool offline, bool refresh) {
    ConversationQuery query{folder,      participant,  number,       scan,  all_folders, unread_only,
                            starred_only, exclude_newsletters, newsletters_only, show_all};
    auto mailbox = store::open_store(demo, account);
    auto listed = mailbox->conversations(query, {offline, refresh});
    if (!listed) return make_error(listed.error());
    const ConversationList& list = *listed;
    if (json) {
        std::string out;
        mail::serialize_conversation_summaries(list.conversations, out);
        write_output(out + "\n");
        return {};
    }
    ConversationsView view{name, account.username, std::string(mailbox->badge()), account_absent};
    write_output(render_conversations(list, query, view, terminal::color_enabled(), terminal::terminal_width(80)));
    return {};
}

}  // namespace qel::commands
