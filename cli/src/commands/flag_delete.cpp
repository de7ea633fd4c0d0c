#include "commands/flag_delete.hpp"

#include <fmt/format.h>

#include "commands/helpers/list_framing.hpp"
#include "mail/dates.hpp"
#include "confirm/boxes.hpp"
#include "commands/terminal_text.hpp"
#include "mail/store/open_store.hpp"
#include "unicode/imap_utf7.hpp"

namespace qel::commands {

namespace {

// The message as looked up before the change, with its date text.
struct ShownMessage {
    std::string sender;
    std::string subject;
    std::string date;
};

Result<ShownMessage> look_up(store::MailStore& mailbox, uint32_t uid, const std::string& folder,
                             const config::EmailConfig& config, bool several_accounts, bool folder_given) {
    auto summary = mailbox.summary(folder, uid);
    if (!summary) {
        return make_error(summary.error().reworded(
            explain_not_found("Error", summary.error(), uid, config.name, folder, folder_given, several_accounts)));
    }
    return ShownMessage{summary->sender, summary->subject, mail::format_compact_time(summary->timestamp)};
}

std::string folder_display(const std::string& folder, bool folder_absent) {
    const std::string shown = imap::decode_imap_utf7(folder);
    return folder_absent ? shown + " (default)" : shown;
}

}  // namespace

std::optional<bool> flag_request(bool set, bool clear) {
    if (set) return true;
    if (clear) return false;
    return std::nullopt;
}

std::string describe_flag_change(std::optional<bool> read, std::optional<bool> starred) {
    std::string text;
    if (read) text = *read ? "marked as Read" : "marked as Unread";
    if (starred) {
        if (!text.empty()) text += " and ";
        text += *starred ? "starred" : "unstarred";
    }
    return text;
}

Status run_flag_command(uint32_t uid, const std::optional<std::string>& folder_option, bool read, bool unread,
                        bool star, bool unstar, bool yes, bool demo, const config::EmailConfig& config,
                        bool several_accounts, bool folder_absent) {
    const std::string folder = folder_option.value_or("INBOX");
    const std::string shown_folder = one_line_safe(folder_display(folder, folder_absent));
    const auto read_change = flag_request(read, unread);
    const auto star_change = flag_request(star, unstar);
    if (!read_change && !star_change) {
        return make_error(
            "Error: You must specify at least one flag to change (--read, --unread, --star, or --unstar)");
    }

    auto mailbox = store::open_store(demo, config);
    (void)write_message_stdout(fmt::format("Verifying email {} exists in {}...\n", uid, shown_folder));
    auto message = look_up(*mailbox, uid, folder, config, several_accounts, !folder_absent);
    if (!message) return make_error(message.error());

    if (!yes) {
        const std::string decoded = imap::decode_imap_utf7(folder);
        auto answer = confirm::confirm_flag_change({uid, decoded, message->sender, message->subject, message->date, {}, {}},
                                                   read_change, star_change);
        if (!answer) return confirm::unanswered_question(stdout);
        if (!*answer) return write_message_stdout("Flag update aborted.\n");
    }

    auto applied = mailbox->set_flags(folder, uid, read_change, star_change);
    if (!applied) return make_error(fmt::format("Error updating flags: {}", applied.error()));

    return write_message_stdout(fmt::format(
        "Email flags for the email from {}, dated {}, with subject \"{}\" in folder {} were successfully {}.\n",
        one_line_safe(message->sender), message->date, one_line_safe(message->subject), shown_folder,
        describe_flag_change(read_change, star_change)));
}

Status run_delete_command(uint32_t uid, const std::optional<std::string>& folder_option, bool yes, bool demo,
                          const config::EmailConfig& config, bool several_accounts, bool folder_absent) {
    const std::string folder = folder_option.value_or("INBOX");
    const std::string shown_folder = one_line_safe(folder_display(folder, folder_absent));
    bool agreed_for_good = false;

    auto mailbox = store::open_store(demo, config);
    (void)write_message_stdout(fmt::format("Verifying email {} exists in {}...\n", uid, shown_folder));
    auto message = look_up(*mailbox, uid, folder, config, several_accounts, !folder_absent);
    if (!message) {
        // Deleted or moved by another client: what was asked for is done, and the cache has let
        // it go too.
        if (message.error().is(ErrorKind::MessageGone)) {
            return write_message_stdout(fmt::format("Email {} was already gone from folder {} on the server; it was removed "
                                            "from the local cache.\n",
                                            uid, shown_folder));
        }
        return make_error(message.error());
    }

    if (!yes) {
        // The question says what the answer does: a delete for good is named before it is agreed to.
        auto disposal = mailbox->disposal(folder);
        if (!disposal) return make_error(fmt::format("Error deleting email: {}", disposal.error()));
        const std::string decoded = imap::decode_imap_utf7(folder);
        confirm::MessageBoxFields box{uid, decoded, message->sender, message->subject, message->date, {}, {}};
        if (mail::for_good(*disposal)) {
            box.lead = *disposal == mail::Disposal::NoTrash
                           ? "This account has no Trash folder: the following email will be deleted for good."
                           : "The following email is in the Trash folder and will be deleted for good:";
            box.question = "Are you sure you want to delete this email for good? [y/N]: ";
        }
        auto answer = confirm::confirm_delete(box);
        if (!answer) return confirm::unanswered_question(stdout);
        if (!*answer) return write_message_stdout("Deletion aborted.\n");
        agreed_for_good = mail::for_good(*disposal);
    }

    (void)write_message_stdout(fmt::format("Deleting email {} from {}...\n", uid, shown_folder));
    auto deleted = mailbox->remove(folder, uid, yes || agreed_for_good);
    if (!deleted) return make_error(fmt::format("Error deleting email: {}", deleted.error()));

    const std::string what = fmt::format("Email from {}, dated {}, with subject \"{}\"", one_line_safe(message->sender),
                                         message->date, one_line_safe(message->subject));
    switch (*deleted) {
        case mail::Disposal::ToTrash:
            return write_message_stdout(fmt::format("{} was successfully deleted from folder {}.\n", what, shown_folder));
        case mail::Disposal::InTrash:
            return write_message_stdout(fmt::format("{} was deleted for good from folder {}.\n", what, shown_folder));
        case mail::Disposal::NoTrash:
            break;
    }
    return write_message_stdout(fmt::format(
        "{} was deleted for good from folder {}: the account has no Trash folder to keep it in.\n", what,
        shown_folder));
}

}  // namespace qel::commands
