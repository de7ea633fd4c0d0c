#include "config/email_config.hpp"

#include "utils/text.hpp"

namespace qel::config {

std::string account_address(const EmailConfig& account) {
    std::string trimmed = utils::trim(account.username);
    if (!trimmed.empty()) return trimmed;
    return account.name;
}

}  // namespace qel::config
