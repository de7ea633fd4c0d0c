#include "config/email_config.hpp"

#include <unicode/uchar.h>

#include "utils/terminal.hpp"

namespace qel::config {

namespace {

// Trims Unicode White_Space at both ends of UTF-8 text.
std::string trim_unicode(std::string_view text) {
    size_t begin = 0;
    size_t pos = 0;
    size_t end = 0;
    bool seen = false;
    while (pos < text.size()) {
        size_t start = pos;
        char32_t cp = utils::next_code_point(text, pos);
        if (!u_isUWhiteSpace(static_cast<UChar32>(cp))) {
            if (!seen) begin = start;
            seen = true;
            end = pos;
        }
    }
    return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

}  // namespace

std::string account_address(const EmailConfig& account) {
    std::string trimmed = trim_unicode(account.username);
    if (!trimmed.empty()) return trimmed;
    return account.name;
}

}  // namespace qel::config
