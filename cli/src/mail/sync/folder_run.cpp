/*
 * Keeps the running result of one folder's sync and fetches lists of UIDs from the server in
 * pipelined batches. Fetch and store errors are reported to the run, which marks the folder
 * incomplete, keeps the first cause and notes separately when rows, not just bodies, no longer fit
 * on the disk. The highest cached UID is read at construction, because new mail is later measured
 * against it. The batch fetch maps each answer back to its batch, so that a caller can gather rows
 * per batch.
 */
#include "mail/sync/folder_run.hpp"

#include "mail/cache/paths.hpp"
#include "mail/imap/error.hpp"
#include "mail/sync/fetch_items.hpp"

namespace qel::sync {

FolderRun::FolderRun(const FolderContext& context) : ctx(context) {
    if (!ctx.headers_only) room_ = std::make_unique<cache::DiskRoom>(cache::account_cache_dir(ctx.key));
    // A cache that cannot be read counts every new row as arrived, as an empty one does.
    if (auto highest = cache::max_cached_uid(ctx.db, ctx.folder); highest && *highest) highest_before_ = **highest;
}

// The cap covers rows above the mark that were stored earlier in the run and so are not inserted
// again: with a mark of 102, rows 101 to 105 and 2 inserted, three lie above it but 2 are counted.
uint64_t FolderRun::arrived_of(const std::vector<mail::EmailSummary>& rows, uint64_t inserted) const {
    const auto above = static_cast<uint64_t>(
        std::count_if(rows.begin(), rows.end(), [&](const mail::EmailSummary& row) { return row.uid > highest_before_; }));
    return std::min(above, inserted);
}

void FolderRun::bodies_removed(size_t count) {
    FolderSyncStats& counts = outcome.stats;
    // Clamped because the counter is unsigned: removing 5 with 3 counted gives 0 instead of
    // wrapping round.
    counts.bodies_downloaded -= std::min<uint64_t>(counts.bodies_downloaded, count);
    if (room_) room_->release(count);
}

void FolderRun::fail(ErrorText cause) {
    outcome.complete = false;
    if (outcome.failure.empty()) outcome.failure = std::move(cause);
}

void FolderRun::fail_fetch(const imap::ImapStatus& status) {
    if (!status) fail(imap::describe_imap_error(status.error()));
}

void FolderRun::fail_store(std::string_view what, const ErrorText& error) {
    if (error.is(ErrorKind::DiskFull)) {
        out_of_room_ = true;
        // The label is compared as text, so code that stores bodies must pass exactly this string.
        // Any other label counts as rows that did not fit, which makes headers_newest_first shrink
        // its runs.
        if (what != "message bodies") rows_out_of_room_ = true;
    }
    fail(store_failure_text(what, error));
}

uint64_t FolderRun::stored_count(std::string_view what, const Result<uint64_t>& result) {
    if (result) return *result;
    fail_store(what, result.error());
    return 0;
}

bool FolderRun::is_present(uint32_t uid) {
    return ctx.headers_only ? cache::cached_email_exists(ctx.db, ctx.folder, uid)
                            : cache::cached_body_exists(ctx.db, ctx.key, ctx.folder, uid);
}

const std::vector<uint32_t>& FolderRun::body_files() {
    // Filled on the first call and then kept, so bodies written after that do not show up in the
    // list.
    if (!body_files_) body_files_ = folder_body_files(ctx);
    return *body_files_;
}

ErrorText store_failure_text(std::string_view what, const ErrorText& error) {
    if (!error.is(ErrorKind::DiskFull)) return error.reworded(fmt::format("{} could not be stored: {}", what, error));
    // Bodies stopped while their rows still fit: the text says so and what to do.
    if (cache::is_bodies_do_not_fit_text(error)) return error.reworded(fmt::format("disk full: {}", error));
    // The cache's own errors say what to do already; a body file's says only what the system said.
    if (error.find(cache::disk_full_advice()) != std::string::npos)
        return error.reworded(fmt::format("disk full: {} could not be stored: {}", what, error));
    return error.reworded(fmt::format("disk full: {} could not be stored: {}", what, cache::disk_full_text(error)));
}

bool fetch_uid_batches(SyncSession& session, const std::vector<uint32_t>& uids, size_t size, std::string_view items,
                       const std::function<void(size_t, uint32_t, imap::FetchItem&)>& on_item,
                       const std::function<void(size_t, const imap::ImapStatus&)>& on_done,
                       const std::function<void()>& while_answered) {
    if (uids.empty()) return true;
    std::vector<std::string> sets;
    std::vector<std::pair<uint32_t, size_t>> owner;  // (UID, batch), sorted by UID
    owner.reserve(uids.size());
    auto add = [&](std::span<const uint32_t> batch) {
        for (uint32_t uid : batch) owner.emplace_back(uid, sets.size());
        sets.push_back(uid_set_text(batch));
    };
    // UIDs given from the newest down go in that order; others in batches from the top.
    if (std::is_sorted(uids.begin(), uids.end(), std::greater<>())) {
        for_each_batch(uids, size, add);
    } else {
        std::vector<uint32_t> sorted = uids;
        std::sort(sorted.begin(), sorted.end());
        // For example, 120 ascending UIDs with a size of 50 go out as the top 50, the next 50 and
        // the lowest 20 last.
        for_each_batch_from_top(sorted, size, add);
    }
    // Batches run from high to low UIDs, so the pairs are out of order until this sort, and the
    // binary search below depends on it.
    std::sort(owner.begin(), owner.end());
    bool complete = true;
    session.fetch_pipelined(
        sets, items, kFetchPipelineDepth,
        [&](imap::FetchItem& item) {
            auto uid = item.uid();
            // An IMAP server may send FETCH answers nobody asked for, such as flag changes. Those
            // without a UID, or with one outside the batches, are dropped.
            if (!uid) return;
            auto found = std::lower_bound(owner.begin(), owner.end(), std::make_pair(*uid, size_t{0}));
            if (found == owner.end() || found->first != *uid) return;
            on_item(found->second, *uid, item);
        },
        [&](size_t batch, const imap::ImapStatus& status) {
            if (!status) complete = false;
            on_done(batch, status);
        },
        true, while_answered);
    return complete;
}

std::vector<uint32_t> folder_body_files(const FolderContext& ctx) {
    if (ctx.body_files != nullptr) {
        if (auto listed = ctx.body_files->take(ctx.folder)) return std::move(*listed);
    }
    return cache::listed_folder_bodies(ctx.key, ctx.folder);
}

std::vector<uint32_t> cached_among(const FolderContext& ctx, const std::vector<uint32_t>& uids) {
    std::vector<uint32_t> cached;
    if (uids.size() <= kProbeLimit) {
        for (uint32_t uid : uids) {
            if (cache::cached_email_exists(ctx.db, ctx.folder, uid)) cached.push_back(uid);
        }
    } else if (auto listed = cache::list_cached_uids(ctx.db, ctx.folder, std::nullopt)) {
        // A listing that fails leaves the result empty, as if nothing were cached.
        cached = std::move(*listed);
    }
    std::sort(cached.begin(), cached.end());
    return cached;
}

}  // namespace qel::sync
