#include "commands/compose_source.hpp"

#include <fmt/format.h>

#include "commands/helpers/list_framing.hpp"
#include "mail/cache/body_files.hpp"
#include "mail/cache/db.hpp"
#include "mail/cache/records.hpp"
#include "mail/imap/session.hpp"
#include "mail/parse.hpp"
#include "utils/debug_log.hpp"

namespace qel::commands {

namespace {

// Marks the cached row read and returns whether it was unread before; a cache that cannot be
// read or updated changes nothing for the command.
bool mark_cached_read(const std::string& key, const std::string& folder, uint32_t uid) {
    auto db = cache::open_account_cache(key);
    if (!db) return false;
    auto before = cache::get_cached_read_flag(db.value(), folder, uid);
    (void)cache::update_cached_flags(db.value(), key, folder, uid, true, std::nullopt);
    return before.ok() && before.value().has_value() && !*before.value();
}

// A message answered from its cached body is marked read on the server too, over a short
// session of its own; a failure there only reaches the debug log.
void mark_read_on_server(const config::EmailConfig& account, const std::string& folder, uint32_t uid) {
    auto session = imap::connect_imap(account);
    if (!session) {
        if (utils::debug_log_enabled()) utils::debug_log("read:flags", "could not mark read: " + session.error());
        return;
    }
    if ((*session)->select(folder)) {
        auto stored = (*session)->store(std::to_string(uid), "+FLAGS", "(\\Seen)", true);
        if (!stored && utils::debug_log_enabled()) {
            utils::debug_log("read:flags", "could not mark read: " + imap::describe_imap_error(stored.error()));
        }
    }
    (void)(*session)->logout();
}

}  // namespace

Result<std::string> fetch_source_raw(const config::EmailConfig& account, const std::string& folder, uint32_t uid) {
    std::string key = config::account_address(account);
    if (auto cached = cache::read_cached_body(key, folder, uid)) {
        if (mark_cached_read(key, folder, uid)) mark_read_on_server(account, folder, uid);
        return std::move(*cached);
    }
    auto session = imap::connect_imap(account);
    if (!session) return make_error(session.error());
    imap::ImapSession& client = **session;
    auto selected = client.select(folder);
    if (!selected) {
        std::string error = imap::describe_imap_error(selected.error());
        (void)client.logout();
        return make_error(error);
    }
    std::optional<std::string> body;
    auto fetched = client.fetch(std::to_string(uid), "(UID BODY[])", true, [&](imap::FetchItem& item) {
        if (item.uid() != uid) return;
        if (const std::string* section = item.body("BODY[]")) body = *section;
    });
    (void)client.logout();
    if (!fetched) return make_error(imap::describe_imap_error(fetched.error()));
    if (!body) return make_error(fmt::format("Email with UID {} not found in folder {}", uid, folder));
    if (Status stored = cache::write_cached_body(key, folder, uid, *body); !stored && utils::debug_log_enabled()) {
        utils::debug_log("read", "could not store the fetched body: " + stored.error());
    }
    (void)mark_cached_read(key, folder, uid);
    return std::move(*body);
}

Result<mail::MessageDetail> fetch_source_email(uint32_t uid, const std::optional<std::string>& folder, bool demo,
                                               const config::EmailConfig& account, bool several_accounts,
                                               std::string_view command_word) {
    std::string folder_name = folder.value_or("INBOX");
    auto explain = [&](const std::string& error) {
        return make_error(explain_not_found(fmt::format("Error reading email for {}", command_word), error, uid,
                                            account.name, folder_name, folder.has_value(), several_accounts));
    };
    if (demo) {
        auto detail = demo_source_email(folder_name, uid);
        if (!detail) return explain(detail.error());
        return detail;
    }
    auto raw = fetch_source_raw(account, folder_name, uid);
    if (!raw) return explain(raw.error());
    auto detail = mail::parse_message(raw.value(), false);
    if (!detail) return explain(detail.error());
    return detail;
}

}  // namespace qel::commands
