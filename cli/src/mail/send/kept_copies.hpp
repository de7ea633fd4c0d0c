#pragma once
// Filing the sent messages that were kept as files (unfiled_copy.hpp) because their copy could
// not be stored in the Sent folder when they were sent: at the account's next sync or send, each
// kept file of the account goes into its Sent folder, unless the server has its Message-ID there
// already, and the file is removed once the server holds the message. A file that cannot be
// filed stays for the next time. Files of other accounts are left alone: a kept file is the
// message as sent, so its From address tells whose it is.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/email_config.hpp"
#include "mail/imap/session.hpp"

namespace qel::mail::send {

// The kept files ("sent_<date>_<time>[_<n>].eml", regular files) in `dir`, sorted by name.
std::vector<std::filesystem::path> kept_sent_copies(const std::filesystem::path& dir);

// Whether a kept message was sent from the account (its From address is the account's).
bool kept_copy_belongs_to(std::string_view message, const config::EmailConfig& account);

struct KeptCopiesFiled {
    std::string folder;           // the Sent folder
    size_t filed = 0;             // appended by this run
    size_t already = 0;           // the server had their Message-ID in the folder already
    std::vector<std::string> failures;  // one text per file that stays
    // The account has no Sent folder: the kept files that wait for one, in `dir`, and the
    // folder to create (decoded).
    size_t waiting = 0;
    std::filesystem::path dir;
    std::string suggested;
};

// Files the account's kept copies in `dir` over a logged-in session (the session's selected
// folder changes); none when the account has no kept copy there.
std::optional<KeptCopiesFiled> file_kept_sent_copies(imap::ImapSession& session, const config::EmailConfig& account,
                                                     const std::filesystem::path& dir);

// What was done, each with its kind (the outcome's name in the texts' table, what a sync's JSON
// gives beside the text): "sent_copies_filed" ("Filed 1 kept sent message(s) in 'Sent'."),
// "sent_copies_waiting" (no Sent folder to file them in) and "sent_copy_unfiled" per file that stays.
struct KeptCopiesNotice {
    std::string kind;
    std::string text;
};
std::vector<KeptCopiesNotice> kept_copies_notices(const KeptCopiesFiled& done);
// Their texts, and their kinds, in the same order.
std::vector<std::string> kept_copies_lines(const KeptCopiesFiled& done);
std::vector<std::string> kept_copies_kinds(const KeptCopiesFiled& done);

}  // namespace qel::mail::send
