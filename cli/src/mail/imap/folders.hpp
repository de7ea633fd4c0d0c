#pragma once
// The names of all folders of an account's server, exactly as the server lists them.

#include <string>
#include <vector>

#include "config/email_config.hpp"
#include "utils/result.hpp"

namespace qel::imap {

Result<std::vector<std::string>> list_server_folders(const config::EmailConfig& account);

}  // namespace qel::imap
