#include "mail/sync/sync_session.hpp"

#include <algorithm>
#include <iterator>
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
    const std::string set = covering_set(uids);
    std::vector<uint32_t> found;
    if (client_.has_capability("ESEARCH")) {
        auto ranges = note(client_.uid_search_ranges("UID " + set));
        if (!ranges) return ranges.error();
        for (const auto& range : *ranges) {
            auto from = std::lower_bound(uids.begin(), uids.end(), range.first);
            for (auto at = from; at != uids.end() && *at <= range.last; ++at) found.push_back(*at);
        }
    } else {
        auto listed = note(client_.search(imap::Command("UID").sp().text(set), true));
        if (!listed) return listed.error();
        std::sort(listed->begin(), listed->end());
        std::set_intersection(uids.begin(), uids.end(), listed->begin(), listed->end(), std::back_inserter(found));
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

void SyncSession::logout() {
    if (lost_) return;
    (void)client_.logout();
}

}  // namespace qel::sync
