// The flags of cached messages read again, a batch at a time.

#include <iterator>

#include "mail/imap/error.hpp"
#include "mail/sync/fetch_items.hpp"
#include "mail/sync/strategy_parts.hpp"

namespace qel::sync {

// Unless `verified` says the server is known to hold the UIDs, it is asked first, and cached rows
// of messages it no longer has are deleted. The flags of the rest are then fetched in batches,
// each written to the cache as its answer ends. Only a failed presence check stops the work early;
// other failures mark the result incomplete and the remaining steps still run.
FlagRefresh refresh_flags_for_uids(SyncSession& session, cache::CacheDb& db, std::string_view key,
                                   std::string_view folder, const std::vector<uint32_t>& uids, bool verified) {
    FlagRefresh result;
    auto fail = [&](ErrorText cause) {
        result.complete = false;
        // The first cause is kept, as later failures often follow from it.
        if (result.failure.empty()) result.failure = std::move(cause);
    };
    const std::vector<uint32_t>* asked = &uids;
    std::vector<uint32_t> present;
    if (!verified && !uids.empty()) {
        auto found = session.present_uids(uids);
        if (!found) {
            // A server that cannot say which it holds is not sent any of them.
            fail(imap::describe_imap_error(found.error()));
            return result;
        }
        present = std::move(*found);
        std::vector<uint32_t> sorted = uids;
        std::sort(sorted.begin(), sorted.end());
        // set_difference counts duplicates: for UIDs 5,5 with 5 present, one 5 would be left over
        // as gone, and a message the server still holds would be deleted from the cache.
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        std::vector<uint32_t> gone;
        std::set_difference(sorted.begin(), sorted.end(), present.begin(), present.end(), std::back_inserter(gone));
        if (!gone.empty()) {
            if (auto removed = cache::delete_cached_emails(db, key, folder, gone); removed) {
                result.removed = gone.size();
                if (platform::debug_log_enabled()) {
                    platform::debug_log("sync:flags",
                                     fmt::format("removed {} cached message(s) no longer on the server for account "
                                                 "'{}', folder '{}'",
                                                 gone.size(), key, folder));
                }
            } else {
                fail(store_failure_text("the removal of expunged messages", removed.error()));
            }
        }
        // In the caller's order.
        std::vector<uint32_t> ordered;
        for (uint32_t uid : uids)
            if (std::binary_search(present.begin(), present.end(), uid)) ordered.push_back(uid);
        present = std::move(ordered);
        asked = &present;
    }
    // One list per batch, rounded up: if a batch held 100 UIDs, 250 would need (250 + 99) / 100 =
    // 3 lists, and no UIDs need none.
    std::vector<std::vector<cache::FlagTriple>> triples((asked->size() + kHeaderBatch - 1) / kHeaderBatch);
    const bool fetched = fetch_uid_batches(
        session, *asked, kHeaderBatch, kFlagItems,
        [&](size_t batch, uint32_t, imap::FetchItem& item) {
            if (auto triple = flag_triple(item)) triples[batch].push_back(*triple);
        },
        [&](size_t batch, const imap::ImapStatus& status) {
            if (!status) fail(imap::describe_imap_error(status.error()));
            // Runs after a failed batch too, so flags that arrived before the failure are still
            // stored.
            auto reconciled = cache::reconcile_cached_flags(db, key, folder, triples[batch]);
            if (reconciled) result.changed += *reconciled;
            else fail(store_failure_text("flags", reconciled.error()));
            // Swapping with an empty vector releases the memory at once, where clear() would keep
            // the capacity until the end.
            std::vector<cache::FlagTriple>().swap(triples[batch]);
        });
    if (!fetched) result.complete = false;
    return result;
}

}  // namespace qel::sync
