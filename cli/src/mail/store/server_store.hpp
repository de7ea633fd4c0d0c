#pragma once
// The store of a server account: every operation goes to the IMAP server and keeps the local
// cache in step, and reads answer from the cache offline or when the server cannot be reached.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/email_config.hpp"
#include "mail/store/mail_store.hpp"

namespace qel::store {

class ServerStore final : public MailStore {
public:
    explicit ServerStore(config::EmailConfig account);

    std::string_view badge() const override { return {}; }
    Result<std::vector<ListedFolder>> folders(bool offline) override;
    std::string folder_named(const std::string& typed, bool offline) override;
    Result<std::string> cached_folder(const std::string& typed) override;
    Result<std::vector<mail::EmailSummary>> list(const std::string& folder, uint32_t number, bool unread_only,
                                                 const std::optional<std::string>& sender_filter,
                                                 Freshness freshness) override;
    Result<mail::MessageDetail> read(const std::string& folder, uint32_t uid, bool keep_tracking,
                                     Freshness freshness) override;
    Result<std::string> raw(const std::string& folder, uint32_t uid, Freshness freshness) override;
    Result<mail::EmailSummary> summary(const std::string& folder, uint32_t uid) override;
    Status set_flags(const std::string& folder, uint32_t uid, std::optional<bool> read,
                     std::optional<bool> starred) override;
    Result<mail::Disposal> disposal(const std::string& folder) override;
    Result<mail::Disposal> remove(const std::string& folder, uint32_t uid, bool may_delete_for_good) override;
    Result<SearchOutcome> search(const SearchRequest& request, bool offline) override;
    Result<SenderList> senders(const std::string& folder, uint32_t scan, uint32_t number, mail::SenderSort sort,
                               Freshness freshness) override;
    Result<ConversationList> conversations(const ConversationQuery& query, Freshness freshness) override;
    Result<sync::AccountSyncStats> sync(const std::optional<std::string>& folder, bool headers_only,
                                        const sync::SyncMode& mode) override;
    Status send(const mail::send::OutgoingMail& mail) override;
    cache::AccountStorageStats storage_status(const std::string& account_name,
                                              const std::optional<std::string>& folder) override;

    std::optional<ErrorText> unfinished_refresh() const override { return unfinished_; }

private:
    config::EmailConfig account_;
    std::optional<ErrorText> unfinished_;
    // Typed folder names and the folders the operations acted on for them: one resolution per
    // command, named in every line.
    std::map<std::string, std::string> resolved_;
};

// Raw folder names: the server's in its order (recorded in the cache), or the cache's sorted by
// name offline or as the fallback (with the notice on standard error).
Result<std::vector<ListedFolder>> list_folders_with_cache(const config::EmailConfig& account, bool offline);

}  // namespace qel::store
