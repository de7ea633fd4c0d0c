#pragma once
// A usable OAuth2 access token for an account: the stored one while it has more than five
// minutes left, else a refreshed one, else (with a person at the terminal) a new sign-in.

#include <string>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "config/oauth_common.hpp"

namespace qel::config {

// `account_name` is only shown; tokens are looked up and stored under account_address.
Result<std::string> get_oauth_access_token(const std::string& account_name, const EmailConfig& account);
Result<std::string> get_oauth_access_token(const std::string& account_name, const EmailConfig& account,
                                           const OAuthRuntime& runtime);

}  // namespace qel::config
