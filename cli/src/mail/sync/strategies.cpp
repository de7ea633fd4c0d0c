#include "mail/sync/strategies.hpp"

#include <iterator>

#include "mail/sync/fetch_items.hpp"
#include "mail/sync/strategy_parts.hpp"

namespace qel::sync {
namespace {

// Walks the folder's UIDs from the highest down until `number` messages that are not cached (with
// `--headers-only`: that have no row) are found, fetches those, and re-checks the flags of the
// cached ones met on the way. The walk has seen every UID the server holds from where it ended
// up: the cached messages of that range the server does not list leave the cache.
void sync_fill_missing(FolderRun& run, uint32_t number) {
    const FolderContext& ctx = run.ctx;
    FolderSyncStats& stats = run.stats();
    stats.requested_deficit = number;
    stats.flags_verified = 0;
    if (number == 0 || ctx.exists == 0) return;
    auto searched = ctx.session.uid_search_all();
    if (!searched) return run.fail(imap::describe_imap_error(searched.error()));
    std::vector<uint32_t> all = std::move(*searched);
    std::sort(all.begin(), all.end(), std::greater<>());
    all.erase(std::unique(all.begin(), all.end()), all.end());

    std::vector<uint32_t> cached;
    std::vector<uint32_t> missing;
    size_t examined = 0;
    for (uint32_t uid : all) {
        ++examined;
        if (run.is_present(uid)) {
            cached.push_back(uid);
        } else {
            missing.push_back(uid);
            if (missing.size() >= number) break;
        }
    }
    if (examined > 0) {
        stats.traversed_span = fmt::format("{}..{}", all.front(), all[examined - 1]);
        stats.reached_highest = true;
        stats.reached_lowest = examined == all.size();
        std::vector<uint32_t> walked(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(examined));
        std::reverse(walked.begin(), walked.end());
        remove_unlisted(run, walked, *stats.reached_lowest ? 1 : walked.front(), verified_top(ctx.uidnext));
    }
    std::vector<uint32_t>().swap(all);

    if (missing.empty()) {
        log_body("no missing {} found for account '{}', folder '{}' within traversed span; skipping body download",
                 ctx.headers_only ? "headers" : "bodies", ctx.account_name, ctx.folder);
    } else if (ctx.headers_only) {
        log_body("--headers-only active for account '{}', folder '{}'; skipping body download, fetching {} missing "
                 "header(s)",
                 ctx.account_name, ctx.folder, missing.size());
        if (!stream_uids(run, Fetched::Headers, missing)) run.outcome.complete = false;
    } else {
        log_body("attempting to download {} missing body(ies) for account '{}', folder '{}'", missing.size(),
                 ctx.account_name, ctx.folder);
        if (!stream_uids(run, Fetched::WholeMessages, missing)) run.outcome.complete = false;
        log_body("downloaded {}/{} missing body(ies) for account '{}', folder '{}'", stats.bodies_downloaded,
                 missing.size(), ctx.account_name, ctx.folder);
    }

    if (!cached.empty()) {
        // From the server's listing: every one of them is there.
        auto refreshed = refresh_flags_for_uids(ctx.session, ctx.db, ctx.key, ctx.folder, cached);
        stats.flags_updated = refreshed.changed;
        if (!refreshed.complete) run.fail(refreshed.failure);
    }
    stats.flags_verified = cached.size();
}

// Re-reads the flags of the N highest cached UIDs (those the server still holds; the others leave
// the cache).
void sync_refresh_flags(FolderRun& run, uint32_t number) {
    const FolderContext& ctx = run.ctx;
    log_body("--refresh-flags active for account '{}', folder '{}'; skipping body download", ctx.account_name,
             ctx.folder);
    auto listed = cache::list_cached_uids(ctx.db, ctx.folder, number);
    std::vector<uint32_t> uids = listed ? std::move(*listed) : std::vector<uint32_t>{};
    FolderSyncStats& stats = run.stats();
    stats.cached_count = uids.size();
    stats.flags_verified = uids.size();
    if (uids.empty()) return;
    auto refreshed = refresh_flags_for_uids(ctx.session, ctx.db, ctx.key, ctx.folder, uids, false);
    stats.flags_updated = refreshed.changed;
    if (!refreshed.complete) run.fail(refreshed.failure);
}

// Fetches exactly the given UIDs that the server holds: the missing ones in full (or headers
// only), the cached ones for their flags. Cached messages among them that the server no longer
// holds leave the cache: their rows with their body files, and the body files an online read kept
// without a row.
void sync_targeted(FolderRun& run, const std::vector<uint32_t>& requested) {
    const FolderContext& ctx = run.ctx;
    FolderSyncStats& stats = run.stats();
    stats.flags_verified = requested.size();
    stats.targeted_uids = requested;
    if (requested.empty()) return;

    auto present = ctx.session.present_uids(requested);
    if (!present) return run.fail(imap::describe_imap_error(present.error()));
    std::vector<uint32_t> gone;
    std::vector<uint32_t> gone_files;  // of messages the cache holds no row of (read online)
    std::vector<uint32_t> uids;  // in the order asked for
    for (uint32_t uid : requested) {
        if (std::binary_search(present->begin(), present->end(), uid)) uids.push_back(uid);
        else if (cache::cached_email_exists(ctx.db, ctx.folder, uid)) gone.push_back(uid);
        else if (std::binary_search(run.body_files().begin(), run.body_files().end(), uid)) gone_files.push_back(uid);
    }
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    std::sort(gone_files.begin(), gone_files.end());
    gone_files.erase(std::unique(gone_files.begin(), gone_files.end()), gone_files.end());
    if (!gone.empty() || !gone_files.empty()) {
        log_body("{} targeted UID(s) are no longer on the server for account '{}', folder '{}'; removing them",
                 gone.size() + gone_files.size(), ctx.account_name, ctx.folder);
        if (auto removed = cache::delete_cached_emails(ctx.db, ctx.key, ctx.folder, gone); !removed) {
            run.fail_store("the removal of expunged messages", removed.error());
            gone.clear();
        }
        for (uint32_t uid : gone_files) cache::delete_cached_body(ctx.key, ctx.folder, uid);
        std::merge(gone.begin(), gone.end(), gone_files.begin(), gone_files.end(),
                   std::back_inserter(stats.removed_uids));
    }

    std::vector<uint32_t> cached;
    std::vector<uint32_t> missing;
    for (uint32_t uid : uids) (run.is_present(uid) ? cached : missing).push_back(uid);

    if (!missing.empty() && !ctx.headers_only) {
        log_body("downloading {} missing body(ies) for targeted UID(s) in account '{}', folder '{}'", missing.size(),
                 ctx.account_name, ctx.folder);
        if (!stream_uids(run, Fetched::WholeMessages, missing)) run.outcome.complete = false;
        log_body("downloaded {}/{} missing body(ies) for targeted UID(s) in account '{}', folder '{}'",
                 stats.bodies_downloaded, missing.size(), ctx.account_name, ctx.folder);
    } else if (!missing.empty()) {
        log_body("--headers-only active for account '{}', folder '{}'; fetching headers for {} missing targeted UID(s)",
                 ctx.account_name, ctx.folder, missing.size());
        if (!stream_uids(run, Fetched::Headers, missing)) run.outcome.complete = false;
    }
    if (!cached.empty()) {
        log_body("refreshing flags only for {} already-cached targeted UID(s) in account '{}', folder '{}'",
                 cached.size(), ctx.account_name, ctx.folder);
        std::vector<cache::FlagTriple> triples;
        for_each_batch(cached, kTargetedFlagsBatch, [&](std::span<const uint32_t> batch) {
            RequestedUids asked(batch);
            auto done = ctx.session.fetch(uid_set_text(batch), kFlagItems, true, [&](imap::FetchItem& item) {
                if (!asked.match(item)) return;
                if (auto triple = flag_triple(item)) triples.push_back(*triple);
            });
            run.fail_fetch(done);
        });
        stats.flags_updated +=
            run.stored_count("flags", cache::reconcile_cached_flags(ctx.db, ctx.key, ctx.folder, triples));
    }
}

}  // namespace

StrategyOutcome run_strategy(const FolderContext& ctx, const SyncMode& mode) {
    FolderRun run(ctx);
    // Read before the strategy, whose body step may mark such a row's body cached. A window nothing
    // changed in since its mark asks for nothing, and has no query to wait for either.
    const bool repair = mode.kind == SyncMode::Kind::Window && !unchanged_since_mark(ctx, mode.number);
    const std::vector<uint32_t> headerless = repair ? headerless_rows(run) : std::vector<uint32_t>{};
    switch (mode.kind) {
        case SyncMode::Kind::Window: sync_window(run, mode.number); break;
        case SyncMode::Kind::FillMissing: sync_fill_missing(run, mode.number); break;
        case SyncMode::Kind::RefreshFlags: sync_refresh_flags(run, mode.number); break;
        case SyncMode::Kind::TargetedUids: sync_targeted(run, mode.uids); break;
    }
    if (mode.kind != SyncMode::Kind::RefreshFlags) {
        // Before the outcome (and the change mark it carries) stands: messages whose answer held no
        // header get their rows now, and, where bodies are kept, their bodies too.
        std::vector<uint32_t> reread = reread_headers(run, headerless);
        if (!ctx.headers_only && !reread.empty() && !run.out_of_room()) {
            std::vector<uint32_t> without;
            for (uint32_t uid : reread)
                if (!cache::cached_body_exists(ctx.db, ctx.key, ctx.folder, uid)) without.push_back(uid);
            if (!stream_uids(run, Fetched::Bodies, without)) run.outcome.complete = false;
        }
    }
    return std::move(run.outcome);
}

ErrorText incomplete_cause(const StrategyOutcome& outcome) {
    return outcome.failure.empty() ? ErrorText("the server did not answer every request") : outcome.failure;
}

}  // namespace qel::sync
