#pragma once
// `qel folders`: the account's mailboxes from the server (every name is recorded in the cache),
// from the cache when the server cannot be reached, or from the cache alone with --offline.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "mail/store/mail_store.hpp"

namespace qel::commands {

Status run_folders_command(bool json, bool demo, const config::EmailConfig& config, const std::string& account_name,
                           bool account_is_default, bool offline, bool refresh);

// "[default]", "[sent]", "[drafts]", "[trash]", "[spam]" for the well-known names, else none.
std::optional<std::string> folder_role_tag(std::string_view raw_name);

struct FoldersView {
    std::string account_name;
    std::string account_address;
    std::string badge;  // the store's badge
    bool account_is_default = false;
};

// The mark of a folder the server lists only as the parent of others.
inline constexpr std::string_view kParentOnlyTag = "(only holds other folders)";

// The decorated list (on a terminal `width` columns wide) and the plain one; a folder that only
// holds others is marked in each, in JSON as {"name": ..., "selectable": false}.
std::string render_folders_decorated(const std::vector<store::ListedFolder>& folders, const FoldersView& view,
                                     bool color, unsigned width);
std::string render_folders_plain(const std::vector<store::ListedFolder>& folders, const FoldersView& view);
std::string render_folders_json(const std::vector<store::ListedFolder>& folders);

}  // namespace qel::commands
