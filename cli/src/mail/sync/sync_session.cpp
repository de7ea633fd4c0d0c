#include "mail/sync/sync_session.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace qel::sync {

imap::ImapResult<imap::FolderListing> SyncSession::list_all() {
    if (lost_) return *lost_;
    return note(imap::list_folders(client_));
}

imap::ImapResult<imap::MailboxStatus> SyncSession::select(std::string_view folder, bool condstore,
                                                         imap::Resync* resync) {
    if (lost_) return *lost_;
    return note(client_.select(folder, condstore, resync));
}

bool SyncSession::tracks_changes() const {
    return client_.has_capability("CONDSTORE") && client_.has_capability("ESEARCH");
}

bool SyncSession::resyncs() {
    if (resyncs_) return *resyncs_;
    resyncs_ = false;
    // Opt-in for now (QEL_QRESYNC=1): on Dovecot 2.3 the everyday re-sync of a large folder measured
    // slower this way than by the change mark's search, so the search stays the default.
    const char* wanted = std::getenv("QEL_QRESYNC");
    if (wanted == nullptr || std::string_view(wanted) != "1") return false;
    if (lost_ || !tracks_changes() || !client_.has_capability("QRESYNC")) return false;
    bool enabled = false;
    auto answered = note(client_.run(imap::Command("ENABLE QRESYNC"), [&](imap::Response& r) {
        if (r.keyword != "ENABLED") return;
        for (const auto& v : r.data)
            if (v.is_atom("QRESYNC")) enabled = true;
    }));
    resyncs_ = answered.ok() && enabled;
    return *resyncs_;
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

namespace {

// A UID set naming every UID of `sorted` (and, where the list would be long, those between them):
// runs of consecutive UIDs as ranges, or past a few kilobytes the one range from the lowest to the
// highest, so that the command stays well below a server's line limit.
std::string covering_set(const std::vector<uint32_t>& sorted) {
    constexpr size_t kLongSet = 4000;
    std::string set;
    for (size_t i = 0; i < sorted.size();) {
        size_t last = i;
        while (last + 1 < sorted.size() && sorted[last + 1] == sorted[last] + 1) ++last;
        if (!set.empty()) set += ',';
        set += std::to_string(sorted[i]);
        if (last != i) set += ':' + std::to_string(sorted[last]);
        i = last + 1;
        if (set.size() > kLongSet) return std::to_string(sorted.front()) + ':' + std::to_string(sorted.back());
    }
    return set;
}

}  // namespace

imap::ImapResult<std::vector<uint32_t>> SyncSession::present_uids(std::vector<uint32_t> uids) {
    if (lost_) return *lost_;
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    uids.erase(std::remove(uids.begin(), uids.end(), 0u), uids.end());
    if (uids.empty()) return uids;
    // Only an answer that names a UID says it is there. A search is not such an answer: GNU
    // Mailutils takes the set of UID SEARCH UID <set> for message numbers and names the UIDs of
    // those messages.
    std::vector<uint32_t> found;
    auto collect = [&](imap::FetchItem& item) {
        auto uid = item.uid();
        if (uid && std::binary_search(uids.begin(), uids.end(), *uid)) found.push_back(*uid);
    };
    auto asked = note(client_.fetch(covering_set(uids), "(UID)", true, collect));
    if (!asked && !asked.error().is_connection_level()) {
        // A server may refuse a set that names a UID it no longer has (Mailutils answers BAD):
        // the refusal says nothing about any one UID. "n:*" names at least the folder's last
        // message, so no server has a reason to refuse it; every message by its number is the
        // last resort.
        found.clear();
        asked = note(client_.fetch(std::to_string(uids.front()) + ":*", "(UID)", true, collect));
        if (!asked && !asked.error().is_connection_level()) {
            found.clear();
            if (client_.exists() == 0) return found;
            asked = note(client_.fetch("1:*", "(UID)", false, collect));
        }
    }
    if (!asked) return asked.error();
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

void SyncSession::logout() {
    if (lost_) return;
    (void)client_.logout();
}

}  // namespace qel::sync
