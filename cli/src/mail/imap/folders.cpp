#include "mail/imap/folders.hpp"

#include <optional>

#include "mail/imap/session.hpp"
#include "utils/debug_log.hpp"
#include "utils/slow_notice.hpp"

namespace qel::imap {

namespace {

// ["INBOX", "Sent \"old\""] for the debug log.
std::string debug_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"';
        for (char c : names[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

}  // namespace

Result<std::vector<std::string>> list_server_folders(const config::EmailConfig& account) {
    if (utils::debug_log_enabled()) utils::debug_log("imap:folders", "listing folders on account '" + account.name + "'");
    auto session = connect_imap(account);
    if (!session) return make_error(session.error());

    std::optional<utils::SlowNotice> notice;
    notice.emplace("Fetching folder list from IMAP server");
    auto listed = (*session)->list("", "*");
    if (!listed) return make_error(describe_imap_error(listed.error()));

    std::vector<std::string> names;
    names.reserve(listed->size());
    for (auto& entry : *listed) names.push_back(std::move(entry.name));
    if (utils::debug_log_enabled()) {
        utils::debug_log("imap:folders", "retrieved " + std::to_string(names.size()) + " folders: " + debug_list(names));
    }
    (void)(*session)->logout();  // a failed LOGOUT does not change the result
    return names;
}

}  // namespace qel::imap
