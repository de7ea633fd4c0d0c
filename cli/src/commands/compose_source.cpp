/*
 * Reads the message being answered from the account's store with peek set, and marks it read in a
 * separate step, which belongs after the answer was sent.
 */
#include "commands/compose_source.hpp"

#include <fmt/format.h>

#include "commands/helpers/list_framing.hpp"

namespace qel::commands {

Result<mail::MessageDetail> fetch_source_email(store::MailStore& mailbox, uint32_t uid,
                                               const std::optional<std::string>& folder,
                                               const config::EmailConfig& account, bool several_accounts,
                                               std::string_view command_word) {
    std::string folder_name = folder.value_or("INBOX");
    auto detail = mailbox.read(folder_name, uid, false, {.offline = false, .refresh = false, .peek = true});
    if (detail) return detail;
    // Whether a folder was given is passed beside the folder name, because after the INBOX default
    // a chosen INBOX and an assumed one look the same.
    return make_error(explain_not_found(fmt::format("Error reading email for {}", command_word), detail.error(), uid,
                                        account.name, folder_name, folder.has_value(), several_accounts));
}

Result<std::string> fetch_source_raw(store::MailStore& mailbox, uint32_t uid, const std::string& folder) {
    return mailbox.raw(folder, uid, {.offline = false, .refresh = false, .peek = true});
}

// The nullopt leaves the star as it is; the status is dropped because the answer has already gone
// out.
void mark_source_read(store::MailStore& mailbox, uint32_t uid, const std::optional<std::string>& folder) {
    (void)mailbox.set_flags(folder.value_or("INBOX"), uid, true, std::nullopt);
}

}  // namespace qel::commands
