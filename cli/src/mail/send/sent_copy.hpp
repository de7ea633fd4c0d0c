#pragma once
// After an SMTP send: make sure the account's Sent folder holds a copy. Many servers file
// submitted mail themselves, so the message is looked for by Message-ID first; some refuse the
// APPEND because they mirror sent mail on their own, which is recognised from the refusal's words.
// Every outcome is one progress line on standard output; none of them fails the send. When no
// copy could be filed, the message is kept as a file (unfiled_copy.hpp) and one warning line on
// standard error says where.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "mail/imap/session.hpp"

namespace qel::mail::send {

// The message id without any leading and trailing '<' and '>'.
std::string sent_search_id(std::string_view message_id);

// The account's Sent folder by a listing over the session (imap::folder_with_role): its name as
// listed, or none when the account has none. A Sent folder is never made here: an account without
// one gets the name to create, its usual name below the personal namespace ("INBOX.Sent").
struct SentFolderLookup {
    std::optional<std::string> folder;
    std::string suggested;
};
Result<SentFolderLookup> look_up_sent_folder(imap::ImapSession& session);

// Whether the lower-cased text of a refused APPEND says the server mirrors sent mail itself.
bool is_mirroring_answer(std::string_view refusal_text);

struct SentCopyServices {
    std::function<Result<std::unique_ptr<imap::ImapSession>>(const config::EmailConfig&)> connect;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Keeps the bytes of a message that could not be filed; the file's path.
    std::function<Result<std::filesystem::path>(std::string_view bytes)> keep;
};
SentCopyServices standard_sent_copy_services();

void save_copy_to_sent(const config::EmailConfig& account, std::string_view message_id, std::string_view bytes,
                       const SentCopyServices& services);
void save_copy_to_sent(const config::EmailConfig& account, std::string_view message_id, std::string_view bytes);

}  // namespace qel::mail::send
