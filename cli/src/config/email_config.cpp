/*
 * Derives the two texts that identify an account: its trimmed address and, built on that, its
 * cache key.
 */
#include "config/email_config.hpp"

#include "base/ascii.hpp"
#include "unicode/text.hpp"

namespace qel::config {

std::string account_address(const EmailConfig& account) {
    std::string trimmed = unicode::trim(account.username);
    if (!trimmed.empty()) return trimmed;
    return account.name;
}

std::string account_cache_key(const EmailConfig& account) {
    // Host names compare without case and without a final dot.
    std::string host = base::ascii_lowered(unicode::trim(account.imap_host));
    // "IMAP.Example.org." gives "imap.example.org"; a lone "." becomes empty and so counts as no
    // server.
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (host.empty()) return account_address(account);
    return account_address(account) + "@" + host;
}

}  // namespace qel::config
