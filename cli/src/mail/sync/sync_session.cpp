#include "mail/sync/sync_session.hpp"

#include <string>

namespace qel::sync {

imap::ImapResult<imap::FolderListing> SyncSession::list_all() {
    if (lost_) return *lost_;
    return note(imap::list_folders(client_));
}

imap::ImapResult<imap::MailboxStatus> SyncSession::select(std::string_view folder, bool condstore) {
    if (lost_) return *lost_;
    return note(client_.select(folder, condstore));
}

bool SyncSession::tracks_changes() const {
    return client_.has_capability("CONDSTORE") && client_.has_capability("ESEARCH");
}

imap::ImapResult<std::vector<imap::UidRange>> SyncSession::uid_ranges_at(uint32_t first, uint32_t last) {
    if (lost_) return *lost_;
    return note(client_.uid_search_ranges(std::to_string(first) + ":" + std::to_string(last)));
}

imap::ImapStatus SyncSession::fetch(std::string_view set, std::string_view items, bool uid,
                                    const std::function<void(imap::FetchItem&)>& on_item,
                                    const std::function<void()>& while_answered) {
    if (lost_) return *lost_;
    return note(client_.fetch(set, items, uid, on_item, while_answered));
}

void SyncSession::fetch_pipelined(const std::vector<std::string>& sets, std::string_view items, size_t depth,
                                  const std::function<void(imap::FetchItem&)>& on_item,
                                  const std::function<void(size_t, const imap::ImapStatus&)>& on_done, bool uid,
                                  const std::function<void()>& while_answered) {
    if (lost_) {
        for (size_t i = 0; i < sets.size(); ++i) on_done(i, *lost_);
        return;
    }
    client_.fetch_pipelined(sets, items, uid, depth, on_item, [&](size_t index, imap::ImapStatus status) {
        on_done(index, note(std::move(status)));
    }, while_answered);
}

imap::ImapResult<std::vector<uint32_t>> SyncSession::uid_search_all() {
    if (lost_) return *lost_;
    return note(client_.search(imap::Command("ALL"), true));
}

void SyncSession::logout() {
    if (lost_) return;
    (void)client_.logout();
}

}  // namespace qel::sync
