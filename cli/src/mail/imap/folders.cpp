/*
 * Fetches the folder list of an account. list_folders works on a session that is already open,
 * sending LIST and then, where offered, NAMESPACE; list_server_folders opens the session, calls it
 * and logs out. The FolderListing they return derives names, prefix and roles from its stored
 * entries on request.
 */
#include "mail/imap/folders.hpp"

#include <optional>

#include "mail/imap/session.hpp"
#include "mail/notices.hpp"
#include "platform/debug_log.hpp"

namespace qel::imap {

namespace {

// ["INBOX", "Sent \"old\""] for the debug log.
std::string debug_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"';
        for (char c : names[i]) {
            // Quotes and backslashes are escaped so that the end of a name stays clear in the log.
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

}  // namespace

std::optional<std::string> FolderListing::personal_prefix() const {
    // No namespace gives none, whereas a known one passes its prefix on even if that is empty.
    if (!personal) return std::nullopt;
    return personal->prefix;
}

// The roles are worked out anew on each call, so keep the result rather than calling this in a
// loop.
std::vector<MarkedFolder> FolderListing::folders() const { return listed_folders(entries, personal_prefix()); }

std::vector<std::string> FolderListing::names() const {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) out.push_back(entry.name);
    return out;
}

ImapResult<FolderListing> list_folders(Client& session) {
    auto listed = session.list("", "*");
    if (!listed) return listed.error();
    FolderListing listing;
    listing.entries = std::move(*listed);
    // Only where the server has already said it offers NAMESPACE (most do at login): asking for
    // the capabilities first would cost every listing a round trip.
    if (session.has_capability("NAMESPACE")) {
        // The roles can be given without a prefix, so a failure here is logged and the listing
        // still succeeds.
        if (auto ns = session.personal_namespace()) {
            listing.personal = std::move(*ns);
        } else if (platform::debug_log_enabled()) {
            platform::debug_log("imap:folders", "NAMESPACE failed: " + describe_imap_error(ns.error()));
        }
    }
    return listing;
}

Result<FolderListing> list_server_folders(const config::EmailConfig& account) {
    if (platform::debug_log_enabled()) platform::debug_log("imap:folders", "listing folders on account '" + account.name + "'");
    auto session = connect_imap(account);
    if (!session) return make_error(session.error());

    // Held in a named local, so it lives until the function returns, logout included.
    auto notice = mail::start_slow_step("Fetching folder list from IMAP server");
    auto listed = list_folders(**session);
    // A failed listing returns without calling logout. Its ImapError needs describing first,
    // unlike the error from connect_imap.
    if (!listed) return make_error(describe_imap_error(listed.error()));

    if (platform::debug_log_enabled()) {
        platform::debug_log("imap:folders",
                         "retrieved " + std::to_string(listed->entries.size()) + " folders: " + debug_list(listed->names()));
    }
    (void)(*session)->logout();  // a failed LOGOUT does not change the result
    return std::move(*listed);
}

}  // namespace qel::imap
