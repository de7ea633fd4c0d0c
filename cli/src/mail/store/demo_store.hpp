#pragma once
// The store of the built-in demo account: every operation works on the demo mailbox file
// (demo/), nothing goes to a server, and sending files the message in the demo's Sent folder.

#include <optional>
#include <string>
#include <vector>

#include "config/email_config.hpp"
#include "mail/store/mail_store.hpp"

namespace qel::store {

class DemoStore final : public MailStore {
public:
    explicit DemoStore(config::EmailConfig account);

    std::string_view badge() const override { return "DEMO"; }
    Result<std::vector<ListedFolder>> folders(bool offline) override;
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
    // A cache left from an earlier server account of this name is reported as it is; without one,
    // the demo mailbox's message count per folder.
    cache::AccountStorageStats storage_status(const std::string& account_name,
                                              const std::optional<std::string>& folder) override;

private:
    config::EmailConfig account_;
};

}  // namespace qel::store
