/*
 * Moves message headers, flags and bodies from a selected folder into the cache and removes cached
 * messages the server no longer lists. UIDs go out in pipelined batches, and each answer is routed
 * back to its batch, turned into a row and gathered until a writer commits it. With whole messages
 * the body file is written before its row, so a row that cannot be stored takes its file with it.
 * Failures do not stop a run: the shared run state keeps the first cause while the remaining
 * batches are still handled. The UIDs reported as stored are settled only after the writer's last
 * commit.
 */
#include "mail/sync/strategy_parts.hpp"

#include <iterator>

#include "mail/cache/paths.hpp"
#include "mail/imap/error.hpp"
#include "mail/sync/fetch_items.hpp"
#include "mail/sync/progress.hpp"

namespace qel::sync {

// Room on the disk is tracked only for a run that keeps bodies. In a headers-only run `room_`
// stays null, which is why the code here tests it before each release.
FolderRun::FolderRun(const FolderContext& context) : ctx(context) {
    if (!ctx.headers_only) room_ = std::make_unique<cache::DiskRoom>(cache::account_cache_dir(ctx.key));
}

// Undoes the counting of `count` stored bodies and gives their room back. The subtraction is
// capped because the counter is unsigned: with 3 counted and 5 removed it becomes 0 instead of
// wrapping round.
void FolderRun::bodies_removed(size_t count) {
    FolderSyncStats& counts = outcome.stats;
    counts.bodies_downloaded -= std::min<uint64_t>(counts.bodies_downloaded, count);
    if (room_) room_->release(count);
}

// Later causes are dropped once one is recorded, so the report names what went wrong first and not
// what followed from it.
void FolderRun::fail(ErrorText cause) {
    outcome.complete = false;
    if (outcome.failure.empty()) outcome.failure = std::move(cause);
}

void FolderRun::fail_fetch(const imap::ImapStatus& status) {
    if (!status) fail(imap::describe_imap_error(status.error()));
}

// A full disk also sets `out_of_room_`, apart from the failure text, which may already hold an
// earlier cause.
void FolderRun::fail_store(std::string_view what, const ErrorText& error) {
    if (error.is(ErrorKind::DiskFull)) out_of_room_ = true;
    fail(store_failure_text(what, error));
}

// Lets a caller add the result of a cache write straight to a counter: a failed write is recorded
// as the folder's failure and adds 0.
uint64_t FolderRun::stored_count(std::string_view what, const Result<uint64_t>& result) {
    if (result) return *result;
    fail_store(what, result.error());
    return 0;
}

// What counts as present follows the mode: a headers-only run asks for the row, a run that keeps
// bodies asks for the cached body, so a message with a row but no body still counts as missing
// there.
bool FolderRun::is_present(uint32_t uid) {
    return ctx.headers_only ? cache::cached_email_exists(ctx.db, ctx.folder, uid)
                            : cache::cached_body_exists(ctx.db, ctx.key, ctx.folder, uid);
}

// An answer that yields no summary is noted by its UID and skipped by the callers. Without a UID,
// or with UID 0, which IMAP does not allow, there is nothing to note.
std::optional<mail::EmailSummary> FolderRun::read_row(const imap::FetchItem& item) {
    auto summary = readable_summary(item);
    if (!summary) {
        if (auto uid = item.uid(); uid && *uid != 0) note_unreadable(*uid);
    }
    return summary;
}

ErrorText store_failure_text(std::string_view what, const ErrorText& error) {
    // Only a full disk gets the "disk full" prefix. The cases below run from the most specific to
    // the most general, and advice is added only in the last one, so the text does not give it
    // twice.
    if (!error.is(ErrorKind::DiskFull)) return error.reworded(fmt::format("{} could not be stored: {}", what, error));
    // Bodies stopped while their rows still fit: the text says so and what to do.
    if (cache::is_bodies_do_not_fit_text(error)) return error.reworded(fmt::format("disk full: {}", error));
    // The cache's own errors say what to do already; a body file's says only what the system said.
    if (error.find(cache::disk_full_advice()) != std::string::npos)
        return error.reworded(fmt::format("disk full: {} could not be stored: {}", what, error));
    return error.reworded(fmt::format("disk full: {} could not be stored: {}", what, cache::disk_full_text(error)));
}

// Sends one command per batch and hands each item to `on_item` with the index of the batch that
// asked for it, since pipelined answers are matched by UID and not by position. With UIDs {9, 7,
// 5} and a size of 2, the batches are {9, 7} and {5}, `owner` sorts to (5,1), (7,0), (9,0), and an
// item for UID 7 goes to batch 0. An empty list sends nothing, calls neither callback and counts
// as complete.
bool fetch_uid_batches(SyncSession& session, const std::vector<uint32_t>& uids, size_t size, std::string_view items,
                       const std::function<void(size_t, uint32_t, imap::FetchItem&)>& on_item,
                       const std::function<void(size_t, const imap::ImapStatus&)>& on_done,
                       const std::function<void()>& while_answered) {
    if (uids.empty()) return true;
    std::vector<std::string> sets;
    std::vector<std::pair<uint32_t, size_t>> owner;  // (UID, batch), sorted by UID
    owner.reserve(uids.size());
    for_each_batch(uids, size, [&](std::span<const uint32_t> batch) {
        for (uint32_t uid : batch) owner.emplace_back(uid, sets.size());
        sets.push_back(uid_set_text(batch));
    });
    // The UIDs may come in any order, such as newest first, but the binary search below needs them
    // sorted.
    std::sort(owner.begin(), owner.end());
    bool complete = true;
    session.fetch_pipelined(
        sets, items, kFetchPipelineDepth,
        [&](imap::FetchItem& item) {
            auto uid = item.uid();
            if (!uid) return;
            // Pairing the UID with batch 0 gives the smallest pair that UID can have, so the
            // search lands on its first entry, and a UID named twice goes to the earlier batch.
            auto found = std::lower_bound(owner.begin(), owner.end(), std::make_pair(*uid, size_t{0}));
            // A server may send FETCH data nobody asked for, such as a flag change made elsewhere;
            // it belongs to no batch and is dropped.
            if (found == owner.end() || found->first != *uid) return;
            on_item(found->second, *uid, item);
        },
        [&](size_t batch, const imap::ImapStatus& status) {
            // A failed batch still reaches `on_done`, so the caller can store what arrived before
            // the failure.
            if (!status) complete = false;
            on_done(batch, status);
        },
        true, while_answered);
    return complete;
}

// Marks all the UIDs in one transaction; the first mark that fails returns before the commit and
// is recorded as the folder's failure.
void mark_bodies_cached(FolderRun& run, const std::vector<uint32_t>& uids) {
    if (uids.empty()) return;
    // Gives the room of these bodies back on every way out, the early returns included. It is
    // declared before the transaction and so destroyed after it, which puts the release after the
    // transaction has ended.
    struct Release {
        FolderRun& run;
        size_t count;
        ~Release() {
            if (run.room() != nullptr) run.room()->release(count);
        }
    } release{run, uids.size()};
    auto transaction = cache::Transaction::begin(run.ctx.db);
    if (!transaction) return run.fail_store("message bodies", transaction.error());
    for (uint32_t uid : uids) {
        if (auto marked = cache::mark_body_cached(run.ctx.db, run.ctx.folder, uid); !marked)
            return run.fail_store("message bodies", marked.error());
    }
    if (auto committed = (*transaction)->commit(); !committed) run.fail_store("message bodies", committed.error());
}

// Returns whether the body file is on disk, which the caller must know before it marks the body as
// cached. An empty message writes no file and is not recorded as a failure.
bool store_body(FolderRun& run, cache::BodyDirectory& bodies, uint32_t uid, const std::string& message) {
    if (message.empty()) return false;
    auto written = bodies.write(uid, message);
    if (!written) run.fail_store("message bodies", written.error());
    return written.ok();
}

// Takes over what it is given: `rows` is empty on return whether or not the write worked, so a
// caller can go on filling the same list. `bodies` names the messages whose files are already on
// disk; they wait for the commit with their rows, or are deleted when the rows cannot be written.
void HeaderRowWriter::write(std::vector<mail::EmailSummary>& rows, std::vector<cache::FlagTriple>* flags,
                            const std::vector<uint32_t>* bodies) {
    if (rows.empty()) {
        if (bodies != nullptr) drop_bodies(*bodies);  // bodies of messages whose rows did not come
        return;
    }
    const FolderContext& ctx = run_.ctx;
    // A transaction stays open across calls, so many small batches share one commit.
    if (!open_) {
        auto begun = cache::Transaction::begin(ctx.db);
        if (begun) open_ = std::move(*begun);
        else run_.fail_store("message headers", begun.error());
    }
    // The flag list is emptied once applied, so the same changes are not applied again when the
    // caller reuses it.
    if (flags != nullptr) {
        pending_flags_ +=
            run_.stored_count("flags", cache::reconcile_cached_flags(ctx.db, ctx.key, ctx.folder, *flags));
        flags->clear();
    }
    auto written = cache::upsert_cached_headers(ctx.db, ctx.key, ctx.folder, rows);
    if (written) {
        // These counts stay pending until the commit succeeds, because a failed commit loses the
        // rows they stand for.
        pending_new_ += *written;
        pending_rows_ += rows.size();
        if (bodies != nullptr) pending_bodies_.insert(pending_bodies_.end(), bodies->begin(), bodies->end());
    } else {
        run_.fail_store("message headers", written.error());
        if (bodies != nullptr) drop_bodies(*bodies);
    }
    rows.clear();
    // Commits early once enough rows are pending; otherwise only when the time since the last
    // commit calls for it.
    if (pending_rows_ >= kHeaderCommitRows) commit();
    else tick();
}

// Bounds how long written rows stay uncommitted, and does nothing while no transaction is open.
void HeaderRowWriter::tick() {
    if (open_ && due()) commit();
}

// Ends the open transaction and settles what was pending. On success the counts join the folder's
// statistics and the bodies' room is released; on failure the body files are deleted, which
// releases their room through `bodies_removed`. Each body is thus released in one branch or the
// other, not in both.
void HeaderRowWriter::commit() {
    if (open_) {
        const FolderContext& ctx = run_.ctx;
        if (auto committed = open_->commit(); committed) {
            run_.stats().new_headers += pending_new_;
            run_.stats().flags_updated += pending_flags_;
            if (platform::debug_log_enabled() && pending_rows_ != 0) {
                platform::debug_log("cache:headers",
                                 fmt::format("persisted {} headers ({} new) to cache for account '{}', folder '{}'",
                                             pending_rows_, pending_new_, ctx.key, ctx.folder));
            }
            if (run_.room() != nullptr) run_.room()->release(pending_bodies_.size());
            pending_bodies_.clear();
        } else {
            run_.fail_store("message headers", committed.error());
            drop_bodies(pending_bodies_);
        }
    }
    // Dropped after a failure as well, so the next write begins a new transaction and the run can
    // go on.
    open_.reset();
    last_commit_ = std::chrono::steady_clock::now();
    pending_new_ = pending_flags_ = pending_rows_ = 0;
    std::vector<uint32_t>().swap(pending_bodies_);
}

// Deletes body files that would otherwise stay behind without a row, and takes them back out of
// the download count they entered when they were written.
void HeaderRowWriter::drop_bodies(const std::vector<uint32_t>& uids) {
    if (uids.empty()) return;
    log_body("removing {} body file(s) whose rows could not be stored for account '{}', folder '{}'", uids.size(),
             run_.ctx.account_name, run_.ctx.folder);
    for (uint32_t uid : uids) cache::delete_cached_body(run_.ctx.key, run_.ctx.folder, uid);
    run_.bodies_removed(uids.size());
}

// Prefers the listing made at the start of the run, which is taken out of the shared holder; when
// the holder has none for this folder, the directory is read.
std::vector<uint32_t> folder_body_files(const FolderContext& ctx) {
    if (ctx.body_files != nullptr) {
        if (auto listed = ctx.body_files->take(ctx.folder)) return std::move(*listed);
    }
    return cache::listed_folder_bodies(ctx.key, ctx.folder);
}

// A short list is probed UID by UID; a longer one is answered with a single read of the folder. In
// the second case the result holds all the folder's cached UIDs, including ones not in `uids`, so
// use it to test membership and not as a count of matches. The result is sorted either way.
std::vector<uint32_t> cached_among(const FolderContext& ctx, const std::vector<uint32_t>& uids) {
    std::vector<uint32_t> cached;
    if (uids.size() <= kProbeLimit) {
        for (uint32_t uid : uids) {
            if (cache::cached_email_exists(ctx.db, ctx.folder, uid)) cached.push_back(uid);
        }
    } else if (auto listed = cache::list_cached_uids(ctx.db, ctx.folder, std::nullopt)) {
        cached = std::move(*listed);
    }
    std::sort(cached.begin(), cached.end());
    return cached;
}

namespace {

// Of the UIDs whose rows went to the writer, those cached (sorted): when a write failed, only the
// rows that were stored count.
void keep_committed(FolderRun& run, std::vector<uint32_t>& stored) {
    // `complete` turns false for any failure of the run, a failed fetch included, so this check
    // may also run when every row was stored; it then keeps them all.
    if (!run.outcome.complete) {
        std::vector<uint32_t> kept;
        for (uint32_t uid : stored)
            if (cache::cached_email_exists(run.ctx.db, run.ctx.folder, uid)) kept.push_back(uid);
        stored = std::move(kept);
    }
    std::sort(stored.begin(), stored.end());
}

}  // namespace

// Fetches headers only and appends the UIDs whose rows were stored to `stored`, which is sorted on
// return. The return value tells whether every batch was answered; a cache write that failed shows
// only in the run's outcome.
bool fetch_fresh_headers(FolderRun& run, const std::vector<uint32_t>& fresh, std::vector<uint32_t>& stored,
                         const std::function<void()>& while_answered) {
    const FolderContext& ctx = run.ctx;
    // One list per batch, rounded up: 600 messages in batches of 250 give (600 + 249) / 250 = 3
    // lists, the last for 100 messages.
    std::vector<std::vector<mail::EmailSummary>> summaries((fresh.size() + kHeaderBatch - 1) / kHeaderBatch);
    HeaderRowWriter writer(run);
    auto write = [&](std::vector<mail::EmailSummary>& rows) {
        // The UIDs are noted first because the writer empties `rows`.
        for (const auto& row : rows) stored.push_back(row.uid);
        writer.write(rows);
    };
    // The rows of batches still arriving go to the cache when the server pauses, or once due.
    WhileIdle idle(ctx.session, [&] {
        // Each list is empty after its write, so a batch interrupted by a pause has only its later
        // rows left to write when it ends.
        for (auto& rows : summaries) write(rows);
        writer.commit();
    });
    const bool complete = fetch_uid_batches(
        ctx.session, fresh, kHeaderBatch, kHeaderItems,
        [&](size_t batch, uint32_t, imap::FetchItem& item) {
            // An answer without flags makes no row and is passed over before it is read, so it is
            // not noted as unreadable.
            if (!item.flags()) return;
            if (auto row = run.read_row(item)) summaries[batch].push_back(std::move(*row));
            if (writer.due()) write(summaries[batch]);
        },
        [&](size_t batch, const imap::ImapStatus& status) {
            // The rows of a failed batch are written all the same: what arrived before the failure
            // is kept.
            run.fail_fetch(status);
            write(summaries[batch]);
            std::vector<mail::EmailSummary>().swap(summaries[batch]);
        },
        while_answered);
    // This commit must come before the check of `stored`; otherwise rows could be counted that a
    // failing commit then loses.
    writer.commit();
    keep_committed(run, stored);
    return complete;
}

namespace {

// Fetches headers, flags and body in one pass. For each message the body file is written first and
// the row is queued after it, so a commit does not mark a body whose file is not yet complete.
bool fetch_fresh_messages(FolderRun& run, const std::vector<uint32_t>& fresh, std::vector<uint32_t>& stored,
                          const std::function<void()>& while_answered) {
    const FolderContext& ctx = run.ctx;
    FolderSyncStats& stats = run.stats();
    const size_t batches = (fresh.size() + kFullMessageBatch - 1) / kFullMessageBatch;
    std::vector<std::vector<mail::EmailSummary>> summaries(batches);
    std::vector<std::vector<uint32_t>> written(batches);
    cache::BodyDirectory bodies(ctx.key, ctx.folder, run.room());
    HeaderRowWriter writer(run);
    auto write = [&](size_t batch) {
        for (const auto& row : summaries[batch]) stored.push_back(row.uid);
        // The body files are on disk already: each new row is marked as having its body.
        writer.write(summaries[batch], nullptr, &written[batch]);
        std::vector<uint32_t>().swap(written[batch]);
    };
    WhileIdle idle(ctx.session, [&] {
        // A body's UID and its row are queued together, so a batch without rows has no bodies
        // waiting either and can be skipped.
        for (size_t batch = 0; batch < batches; ++batch)
            if (!summaries[batch].empty()) write(batch);
        writer.commit();
    });
    const bool complete = fetch_uid_batches(
        ctx.session, fresh, kFullMessageBatch, kFullItems,
        [&](size_t batch, uint32_t uid, imap::FetchItem& item) {
            const std::string* message = message_section(item);
            if (message == nullptr || !item.flags()) return;
            auto row = run.read_row(item);
            if (!row) return;
            // When the body cannot be stored the row is still kept, but its UID stays out of
            // `written`, so the message is not marked as having a body.
            if (store_body(run, bodies, uid, *message)) {
                written[batch].push_back(uid);
                ++stats.bodies_downloaded;
            }
            summaries[batch].push_back(std::move(*row));
            if (writer.due()) write(batch);
        },
        [&](size_t batch, const imap::ImapStatus& status) {
            run.fail_fetch(status);
            write(batch);
            report_progress(ctx.folder, stats.bodies_downloaded, fresh.size());
        },
        while_answered);
    writer.commit();
    keep_committed(run, stored);
    return complete;
}

}  // namespace

// The second value of the result tells the caller whether bodies came along. It is false for a
// headers-only run and for a list above the limit, where only the headers are stored here.
FreshFetch fetch_fresh(FolderRun& run, const std::vector<uint32_t>& fresh, std::vector<uint32_t>& stored,
                       const std::function<void()>& while_answered) {
    if (run.ctx.headers_only || fresh.size() > kSecondStreamBodies)
        return {fetch_fresh_headers(run, fresh, stored, while_answered), false};
    return {fetch_fresh_messages(run, fresh, stored, while_answered), true};
}

// The range includes `lowest` and excludes `end`; both lists must be sorted. With `cached` {5, 8,
// 9, 12}, `listed` {8, 12} and the range [6, 12), the cached part is {8, 9} and only 9 is removed:
// 5 and 12 lie outside and are left alone. `end` has 64 bits because the value past every UID does
// not fit in 32.
Result<size_t> remove_unlisted_messages(cache::CacheDb& db, std::string_view key, std::string_view folder,
                                        const std::vector<uint32_t>& listed, uint32_t lowest, uint64_t end,
                                        const std::vector<uint32_t>* cached) {
    // A `lowest` of 0 or an empty range means no UIDs were verified, so nothing is removed.
    if (lowest == 0 || end <= lowest) return size_t{0};
    std::vector<uint32_t> read;
    if (cached == nullptr) {
        auto rows = cache::list_cached_flags(db, folder, lowest);
        if (!rows) return make_error(rows.error());
        read.reserve(rows->size());
        for (const auto& row : *rows) read.push_back(row.uid);
        cached = &read;
    }
    std::vector<uint32_t> gone;
    auto from = std::lower_bound(cached->begin(), cached->end(), lowest);
    auto to = std::lower_bound(from, cached->end(), end);
    std::set_difference(from, to, listed.begin(), listed.end(), std::back_inserter(gone));
    if (gone.empty()) return size_t{0};
    if (platform::debug_log_enabled()) {
        platform::debug_log("sync", fmt::format("{} cached message(s) between UIDs {} and {} are no longer on the server "
                                             "for account '{}', folder '{}'; removing them",
                                             gone.size(), lowest, end - 1, key, folder));
    }
    if (auto removed = cache::delete_cached_emails(db, key, folder, gone); !removed) return make_error(removed.error());
    return gone.size();
}

void remove_unlisted(FolderRun& run, const std::vector<uint32_t>& listed, uint32_t lowest, uint64_t end,
                     const std::vector<uint32_t>* cached) {
    const FolderContext& ctx = run.ctx;
    auto removed = remove_unlisted_messages(ctx.db, ctx.key, ctx.folder, listed, lowest, end, cached);
    if (!removed) run.fail_store("the removal of expunged messages", removed.error());
}

// Works in two steps when the UIDs are not verified: first it removes the cached messages the
// server no longer holds, then it fetches flags for the rest. If none are left, no flag command is
// sent. The result gathers its own first failure, as no folder run is involved.
FlagRefresh refresh_flags_for_uids(SyncSession& session, cache::CacheDb& db, std::string_view key,
                                   std::string_view folder, const std::vector<uint32_t>& uids, bool verified) {
    FlagRefresh result;
    auto fail = [&](ErrorText cause) {
        result.complete = false;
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
        // Duplicates must go before the difference is taken, since it counts copies: {4, 4}
        // against a present {4} would leave one 4 and remove a message the server still holds.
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
                // A failed removal is recorded, but the flags of the messages still present are
                // refreshed all the same.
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
    std::vector<std::vector<cache::FlagTriple>> triples((asked->size() + kHeaderBatch - 1) / kHeaderBatch);
    const bool fetched = fetch_uid_batches(
        session, *asked, kHeaderBatch, kFlagItems,
        [&](size_t batch, uint32_t, imap::FetchItem& item) {
            if (auto triple = flag_triple(item)) triples[batch].push_back(*triple);
        },
        [&](size_t batch, const imap::ImapStatus& status) {
            if (!status) fail(imap::describe_imap_error(status.error()));
            // Runs for a failed batch too, so the flags that arrived before the failure are
            // stored.
            auto reconciled = cache::reconcile_cached_flags(db, key, folder, triples[batch]);
            if (reconciled) result.changed += *reconciled;
            else fail(store_failure_text("flags", reconciled.error()));
            std::vector<cache::FlagTriple>().swap(triples[batch]);
        });
    if (!fetched) result.complete = false;
    return result;
}

}  // namespace qel::sync
