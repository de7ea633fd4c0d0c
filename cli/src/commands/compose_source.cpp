#include "commands/compose_source.hpp"

#include <fmt/format.h>

#include "demo/demo_mailbox.hpp"
#include "commands/helpers/list_framing.hpp"
#include "mail/ops/message_ops.hpp"

namespace qel::commands {

Result<mail::MessageDetail> fetch_source_email(uint32_t uid, const std::optional<std::string>& folder, bool demo,
                                               const config::EmailConfig& account, bool several_accounts,
                                               std::string_view command_word) {
    std::string folder_name = folder.value_or("INBOX");
    auto detail = demo ? demo::demo_read_email(folder_name, uid, false)
                       : ops::fetch_message(account, folder_name, uid, false, false, false);
    if (detail) return detail;
    return make_error(explain_not_found(fmt::format("Error reading email for {}", command_word), detail.error(), uid,
                                        account.name, folder_name, folder.has_value(), several_accounts));
}

Result<std::string> fetch_source_raw(uint32_t uid, const std::string& folder, bool demo,
                                     const config::EmailConfig& account) {
    if (demo) return demo::demo_render_raw_email(folder, uid);
    return ops::fetch_raw_message(account, folder, uid, false, false);
}

}  // namespace qel::commands
