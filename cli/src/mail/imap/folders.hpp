#pragma once
// The folders of an account's server, exactly as the server lists them, with what the server
// says about them: special-use attributes and the personal namespace.

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "mail/imap/client.hpp"
#include "mail/imap/special_folders.hpp"

namespace qel::imap {

struct FolderListing {
    std::vector<ListEntry> entries;   // in the server's order
    std::optional<Namespace> personal;  // none: the server offers no NAMESPACE or lists none

    std::vector<std::string> names() const;
    // The personal namespace prefix; none when unknown.
    std::optional<std::string> personal_prefix() const;
    // Every listed folder with its role, given here once for the whole listing.
    std::vector<MarkedFolder> folders() const;
};

// LIST "" "*", then NAMESPACE where the capabilities the session knows include it (a failed
// NAMESPACE leaves the namespace unknown).
ImapResult<FolderListing> list_folders(Client& session);

Result<FolderListing> list_server_folders(const config::EmailConfig& account);

}  // namespace qel::imap
