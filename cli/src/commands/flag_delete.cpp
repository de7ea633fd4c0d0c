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

// The message as looked up before the change, with its date text, and the folder it was found
// in (a role name such as "trash" stands for the account's folder of that role).
struct ShownMessage {
    std::string sender;
    std::string subject;
    std::string date;
    std::string folder;
};

Result<ShownMessage> look_up(store::MailStore& mailbox, uint32_t uid, const std::string& folder,
                             const config::EmailConfig& config, bool several_accounts, bool folder_given) {
    auto summary = mailbox.summary(folder, uid);
    if (!summary) {
        // Named as the folder looked in, not as typed ("INBOX.Gesendet" for "sent").
        const std::string looked_in = mailbox.folder_named(folder, false);
        return make_error(summary.error().reworded(
            explain_not_found("Error", summary.error(), uid, config.name, looked_in, folder_given, several_accounts)));
    }
    return ShownMessage{summary->sender, summary->subject, mail::format_compact_time(summary->timestamp),
                        summary->folder.value_or(folder)};
}

std::string folder_display(const std::string& folder, bool folder_absent) {
    const std::string shown = imap::decode_imap_utf7(folder);
    return one_line_safe(folder_absent ? shown + " (default)" : shown);
}

// The line that says where the message was looked for, written once the lookup has resolved the
// typed name: it names the folder looked in, also when a role word was looked up again in a
// fresh listing. That folder.
std::string say_verified_in(store::MailStore& mailbox, uint32_t uid, const std::string& typed, bool folder_absent) {
    std::string named = mailbox.folder_named(typed, false);
    (void)write_message_stdout(fmt::format("Verifying email {} exists in {}...\n", uid, folder_display(named, folder_absent)));
    return named;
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
    const std::string typed = folder_option.value_or("INBOX");
    const auto read_change = flag_request(read, unread);
    const auto star_change = flag_request(star, unstar);
    if (!read_change && !star_change) {
        return make_error(
            "Error: You must specify at least one flag to change (--read, --unread, --star, or --unstar)");
    }

    auto mailbox = store::open_store(demo, config);
    auto message = look_up(*mailbox, uid, typed, config, several_accounts, !folder_absent);
    say_verified_in(*mailbox, uid, typed, folder_absent);
    if (!message) return make_error(message.error());
    // Every later step and line names the folder the message was found in.
    const std::string& folder = message->folder;
    const std::string shown_folder = folder_display(folder, folder_absent);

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
    const std::string typed = folder_option.value_or("INBOX");
    bool agreed_for_good = false;

    auto mailbox = store::open_store(demo, config);
    auto message = look_up(*mailbox, uid, typed, config, several_accounts, !folder_absent);
    const std::string named = say_verified_in(*mailbox, uid, typed, folder_absent);
    if (!message) {
        // Deleted or moved by another client: what was asked for is done, and the cache has let
        // it go too.
        if (message.error().is(ErrorKind::MessageGone)) {
            return write_message_stdout(fmt::format("Email {} was already gone from folder {} on the server; it was removed "
                                            "from the local cache.\n",
                                            uid, folder_display(named, folder_absent)));
        }
        return make_error(message.error());
    }
    // Every later step and line names the folder the message was found in.
    const std::string& folder = message->folder;
    const std::string shown_folder = folder_display(folder, folder_absent);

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
