/*
 * Turns fetched messages into cached rows and body files while the server's answer is still
 * arriving. A body goes to disk at once and its row waits in its batch, until the batch is handed
 * to a row writer that gathers several in one open transaction. Counts of rows and flags reach the
 * statistics when that transaction commits, and bodies whose rows failed are deleted again.
 * Whether the disk ran full is therefore judged after a flush. When rows did not fit, the headers
 * of the remaining messages are asked for again, newest first, in shrinking runs.
 */
#include "mail/sync/message_stream.hpp"

#include <algorithm>
#include <iterator>

#include "mail/sync/fetch_items.hpp"
#include "mail/sync/progress.hpp"

namespace qel::sync {

void HeaderRowWriter::write(std::vector<mail::EmailSummary>& rows, std::vector<cache::FlagTriple>* flags,
                            const std::vector<uint32_t>* bodies) {
    if (rows.empty()) {
        if (bodies != nullptr) drop_bodies(*bodies);  // bodies of messages whose rows did not come
        return;
    }
    const FolderContext& ctx = run_.ctx;
    begin();
    if (flags != nullptr) {
        pending_flags_ +=
            run_.stored_count("flags", cache::reconcile_cached_flags(ctx.db, ctx.key, ctx.folder, *flags));
        flags->clear();
    }
    // Rows, arrivals and body UIDs stay pending until the commit, since a commit that fails stores
    // none of them. The rows are emptied either way, so the caller can fill the same vector again.
    auto written = cache::upsert_cached_headers(ctx.db, ctx.key, ctx.folder, rows);
    if (written) {
        pending_new_ += *written;
        pending_arrived_ += run_.arrived_of(rows, *written);
        pending_rows_ += rows.size();
        if (bodies != nullptr) pending_bodies_.insert(pending_bodies_.end(), bodies->begin(), bodies->end());
    } else {
        run_.fail_store("message headers", written.error());
        if (bodies != nullptr) drop_bodies(*bodies);
    }
    rows.clear();
    // With header batches of 250 rows this limit of 20000 is reached after 80 of them.
    if (pending_rows_ >= kHeaderCommitRows) commit();
    else tick();
}

void HeaderRowWriter::mark_bodies(const std::vector<uint32_t>& uids) {
    if (uids.empty()) return;
    const FolderContext& ctx = run_.ctx;
    if (begin()) {
        for (uint32_t uid : uids) {
            if (auto marked = cache::mark_body_cached(ctx.db, ctx.folder, uid); !marked) {
                run_.fail_store("message bodies", marked.error());
                break;
            }
        }
    }
    // Counts every UID, even when the loop stopped at a failed mark, because this number gives
    // back disk room and does not report marks.
    pending_marked_ += uids.size();
    tick();
}

// One transaction is shared by successive writes: the first opens it and it stays open until
// commit.
bool HeaderRowWriter::begin() {
    if (open_) return true;
    auto begun = cache::Transaction::begin(run_.ctx.db);
    if (!begun) {
        run_.fail_store("message headers", begun.error());
        return false;
    }
    open_ = std::move(*begun);
    return true;
}

void HeaderRowWriter::tick() {
    if (open_ && due()) commit();
}

void HeaderRowWriter::commit() {
    if (open_) {
        const FolderContext& ctx = run_.ctx;
        if (auto committed = open_->commit(); committed) {
            run_.stats().new_headers += pending_new_;
            run_.stats().arrived_headers += pending_arrived_;
            run_.stats().flags_updated += pending_flags_;
            if (platform::debug_log_enabled() && pending_rows_ != 0) {
                platform::debug_log("cache:headers",
                                 fmt::format("persisted {} headers ({} new) to cache for account '{}', folder '{}'",
                                             pending_rows_, pending_new_, ctx.key, ctx.folder));
            }
            // Room was held for the rows of these bodies, and they are now committed. In the
            // failing branch drop_bodies gives the room back through bodies_removed instead, so a
            // body's room is released once.
            if (run_.room() != nullptr) run_.room()->release(pending_bodies_.size());
            pending_bodies_.clear();
        } else {
            run_.fail_store("message headers", committed.error());
            drop_bodies(pending_bodies_);
        }
    }
    // Marked bodies stay on disk whatever became of their marks: an unmarked one is fetched again.
    if (run_.room() != nullptr) run_.room()->release(pending_marked_);
    // This runs after a failed commit too, so the next write begins a new transaction and the
    // failed one's counts are forgotten without reaching the statistics.
    open_.reset();
    last_commit_ = std::chrono::steady_clock::now();
    pending_new_ = pending_arrived_ = pending_flags_ = pending_rows_ = pending_marked_ = 0;
    // Swapping with an empty vector gives the memory back, which clear would not.
    std::vector<uint32_t>().swap(pending_bodies_);
}

void HeaderRowWriter::drop_bodies(const std::vector<uint32_t>& uids) {
    if (uids.empty()) return;
    log_body("removing {} body file(s) whose rows could not be stored for account '{}', folder '{}'", uids.size(),
             run_.ctx.account_name, run_.ctx.folder);
    for (uint32_t uid : uids) cache::delete_cached_body(run_.ctx.key, run_.ctx.folder, uid);
    run_.bodies_removed(uids.size());
}


namespace {

// Writes a fetched message's body file; true when it is complete on disk.
bool store_body(FolderRun& run, cache::BodyDirectory& bodies, uint32_t uid, const std::string& message) {
    // An empty message makes no file, so take leaves its UID out of the batch's written bodies.
    if (message.empty()) return false;
    auto written = bodies.write(uid, message);
    if (!written) run.fail_store("message bodies", written.error());
    return written.ok();
}

}  // namespace

std::string_view fetched_items(Fetched what) {
    switch (what) {
        case Fetched::Headers:
        case Fetched::HeadersAgain: return kHeaderItems;
        case Fetched::WholeMessages: return kFullItems;
        // No flags are asked for, as this stream writes no rows. The UID need not be listed, since
        // IMAP answers a UID FETCH with the UID in any case.
        case Fetched::Bodies: return kBodyItems;
    }
    return kFullItems;
}

size_t fetched_batch(Fetched what) {
    return what == Fetched::Headers || what == Fetched::HeadersAgain ? kHeaderBatch : kFullMessageBatch;
}

// The run's body count is remembered at the start so that progress shows just this stream's
// bodies. The hook given to the session runs flush, which commits what has come even of batches
// still arriving.
MessageStream::MessageStream(FolderRun& run, Fetched what, size_t batches, size_t wanted)
    : run_(run),
      what_(what),
      wanted_(wanted),
      bodies_before_(run.stats().bodies_downloaded),
      bodies_(run.ctx.key, run.ctx.folder, run.room()),
      writer_(run),
      rows_(batches),
      written_(batches),
      idle_(run.ctx.session, [this] { flush(); }) {}

void MessageStream::take(size_t batch, uint32_t uid, imap::FetchItem& item) {
    if (batch >= rows_.size()) return;
    ItemReading reading = read_item(item, what_);
    if (!reading.answered) return;
    if (reading.unreadable(what_)) {
        // A message that cannot be read on the second reading is not noted again, so it is not
        // asked for without end.
        if (what_ != Fetched::HeadersAgain) run_.note_unreadable(uid);
        unreadable_.push_back(uid);
    }
    // The body is written before its row is queued. If the write fails, the UID is missing from
    // the written bodies and the row goes to the cache without its body.
    if (reading.message != nullptr && store_body(run_, bodies_, uid, *reading.message)) {
        written_[batch].push_back(uid);
        ++run_.stats().bodies_downloaded;
    }
    if (reading.row) rows_[batch].push_back(std::move(*reading.row));
    // A batch still arriving hands its rows over once the writer is due to commit, and a header
    // batch at a time (a window read by position is one batch).
    if (rows_[batch].size() >= kHeaderBatch || writer_.due()) hand_over(batch);
}

// A failed batch still hands over what arrived before the failure. The swaps free a finished
// batch's memory while later ones are still being read.
void MessageStream::batch_done(size_t batch, const imap::ImapStatus& status) {
    if (!status) complete_ = false;
    run_.fail_fetch(status);
    if (batch < rows_.size()) {
        hand_over(batch);
        std::vector<mail::EmailSummary>().swap(rows_[batch]);
        std::vector<uint32_t>().swap(written_[batch]);
    }
    progress();
}

// Such a batch arrives with its body files on disk and its rows made, so it bypasses the per-batch
// vectors and goes straight to the writer. Its bodies are counted before the rows are written,
// because a failed row write takes them off the count again.
void MessageStream::take_streamed(StreamedBatch& batch) {
    run_.fail_fetch(batch.status);
    if (!batch.status) complete_ = false;
    if (!batch.store_failure.empty()) run_.fail_store("message bodies", batch.store_failure);
    run_.stats().bodies_downloaded += batch.bodies;
    for (uint32_t uid : batch.unreadable) {
        run_.note_unreadable(uid);
        unreadable_.push_back(uid);
    }
    if (what_ == Fetched::Bodies) {
        writer_.mark_bodies(batch.stored);
        handed_.insert(handed_.end(), batch.stored.begin(), batch.stored.end());
    } else {
        for (const auto& row : batch.rows) handed_.push_back(row.uid);
        writer_.write(batch.rows, nullptr, &batch.stored);
    }
    progress();
}

void MessageStream::hand_over(size_t batch) {
    if (what_ == Fetched::Bodies) {
        writer_.mark_bodies(written_[batch]);
        handed_.insert(handed_.end(), written_[batch].begin(), written_[batch].end());
    } else {
        // The UIDs are noted first because write empties the rows. Those of a failed write stay in
        // the list too, and stored() checks them against the cache.
        for (const auto& row : rows_[batch]) handed_.push_back(row.uid);
        // Whole messages: the body files are on disk already, so each new row says it has its body.
        writer_.write(rows_[batch], nullptr, what_ == Fetched::WholeMessages ? &written_[batch] : nullptr);
    }
    written_[batch].clear();
    if (what_ == Fetched::Headers) progress();
}

void MessageStream::flush() {
    for (size_t batch = 0; batch < rows_.size(); ++batch) {
        // A batch with body files but no rows is handed over as well: for whole messages, write
        // then removes those files.
        if (!rows_[batch].empty() || !written_[batch].empty()) hand_over(batch);
    }
    writer_.commit();
}

void MessageStream::progress() {
    // A header pass counts its rows, a stream of bodies its body files.
    if (what_ == Fetched::Headers) report_progress(run_.ctx.folder, handed_.size(), wanted_);
    else if (what_ != Fetched::HeadersAgain)
        report_progress(run_.ctx.folder, run_.stats().bodies_downloaded - bodies_before_, wanted_);
}

std::vector<uint32_t> MessageStream::stored() {
    flush();
    std::vector<uint32_t> kept;
    // The flag belongs to the whole run, so a failure before this stream also leads to the check
    // of each row. That costs a query per UID but reports no message without a row.
    if (!run_.outcome.complete && what_ != Fetched::Bodies) {
        // A write failed: only the rows that were stored count.
        for (uint32_t uid : handed_)
            if (cache::cached_email_exists(run_.ctx.db, run_.ctx.folder, uid)) kept.push_back(uid);
    } else {
        kept = handed_;
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

namespace {

// Whether a stream of `what` writes rows (the one rule for a full disk applies).
bool stores_rows(Fetched what) { return what == Fetched::Headers || what == Fetched::WholeMessages; }

// stream_uids; `keep`: with keep_newest once the disk ran out of room.
bool stream_batches(FolderRun& run, Fetched what, const std::vector<uint32_t>& uids, std::vector<uint32_t>* stored,
                    const std::function<void()>& while_answered, bool keep) {
    const size_t size = fetched_batch(what);
    // Other kinds of stream do not fall back to keeping the newest rows, whatever the caller
    // passed.
    keep = keep && stores_rows(what);
    std::vector<uint32_t> kept;
    bool complete = false;
    {
        // The batch count is rounded up: 251 headers at 250 a batch need 2.
        MessageStream stream(run, what, (uids.size() + size - 1) / size, uids.size());
        complete = fetch_uid_batches(
            run.ctx.session, uids, size, fetched_items(what),
            [&](size_t batch, uint32_t uid, imap::FetchItem& item) { stream.take(batch, uid, item); },
            [&](size_t batch, const imap::ImapStatus& status) { stream.batch_done(batch, status); }, while_answered);
        stream.flush();
        // Tested after the flush, because its commit may be the very write that finds the disk
        // full.
        keep = keep && run.out_of_room();
        if (stored != nullptr || keep) kept = stream.stored();
    }
    if (keep) {
        std::vector<uint32_t> asked = uids;
        // The caller may have passed the UIDs newest first, but keep_newest needs them ascending.
        std::sort(asked.begin(), asked.end());
        keep_newest(run, asked, kept);
    }
    if (stored != nullptr) *stored = std::move(kept);
    return complete;
}

}  // namespace

bool stream_uids(FolderRun& run, Fetched what, const std::vector<uint32_t>& uids, std::vector<uint32_t>* stored,
                 const std::function<void()>& while_answered) {
    return stream_batches(run, what, uids, stored, while_answered, true);
}

bool stream_sequence_range(FolderRun& run, Fetched what, uint32_t first, uint32_t last, std::vector<uint32_t>* stored) {
    // IMAP positions start at 1, so a range from 0 or one that ends before it begins asks for
    // nothing. It counts as success and leaves the caller's list as it was.
    if (first == 0 || last < first) return true;
    MessageStream stream(run, what, 1, last - first + 1);
    auto fetched = run.ctx.session.fetch(fmt::format("{}:{}", first, last), fetched_items(what), false,
                                         [&](imap::FetchItem& item) {
                                             auto uid = item.uid();
                                             // Answers about other positions can arrive in between
                                             // and would otherwise be stored as part of the
                                             // window.
                                             if (item.sequence < first || item.sequence > last || !uid || *uid == 0)
                                                 return;
                                             stream.take(0, *uid, item);
                                         });
    stream.batch_done(0, fetched);
    stream.flush();
    if (stored == nullptr && !(stores_rows(what) && run.out_of_room())) return fetched.ok();
    std::vector<uint32_t> kept = stream.stored();
    if (stores_rows(what) && run.out_of_room()) {
        // A range of positions names no UIDs, so those the stream saw answered stand for the ones
        // asked for.
        std::vector<uint32_t> asked = stream.answered();
        std::sort(asked.begin(), asked.end());
        keep_newest(run, asked, kept);
    }
    if (stored != nullptr) *stored = std::move(kept);
    return fetched.ok();
}

namespace {

// The headers of `uids`, newest first, in smaller runs once rows do not fit, down to one message;
// `kept` gains the UIDs stored.
void headers_newest_first(FolderRun& run, std::vector<uint32_t> uids, std::vector<uint32_t>& kept) {
    if (uids.empty()) return;
    log_body("the disk holding the cache ran out of room for account '{}', folder '{}'; storing the headers of {} "
             "message(s), newest first",
             run.ctx.account_name, run.ctx.folder, uids.size());
    std::sort(uids.begin(), uids.end(), std::greater<>());
    // A few batches at a time, so that nothing more is asked for once rows no longer fit. A run
    // whose rows did not fit is lost with its commit: what of it is not stored is asked for again
    // in smaller runs, down to a single message, so that what fits of the newest stays.
    size_t size = kHeaderBatch * kFetchPipelineDepth * 4;
    for (size_t at = 0; at < uids.size();) {
        if (run.ctx.session.lost()) return;
        const auto begin = uids.begin() + static_cast<std::ptrdiff_t>(at);
        const auto end = uids.begin() + static_cast<std::ptrdiff_t>(std::min(at + size, uids.size()));
        const std::vector<uint32_t> part(begin, end);
        std::vector<uint32_t> stored;
        // The last argument is false because stream_batches would otherwise call keep_newest,
        // which calls this function again.
        const bool fetched = stream_batches(run, Fetched::Headers, part, &stored, {}, false);
        kept.insert(kept.end(), stored.begin(), stored.end());
        if (!run.rows_out_of_room()) {
            // The rows fitted but the fetch failed. Going on would store older messages while
            // newer ones are missing.
            if (!fetched) return;
            at += part.size();
            continue;
        }
        // Not even a single message's row fits any more.
        if (size == 1) return;
        size = std::max<size_t>(1, size / 4);
        run.retry_rows();
        // Stored UIDs leave the list and the position stays, so the next, smaller run begins with
        // the newest message still without a row. The removal keeps the descending order, and the
        // search works because stored() returns its UIDs ascending.
        auto rest = std::remove_if(begin, end, [&](uint32_t uid) {
            return std::binary_search(stored.begin(), stored.end(), uid);
        });
        uids.erase(rest, end);
    }
}

}  // namespace

// Both lists must be ascending, as the set difference and the merge require. On return the second
// one also holds the UIDs whose headers were stored here.
void keep_newest(FolderRun& run, const std::vector<uint32_t>& asked, std::vector<uint32_t>& stored) {
    std::vector<uint32_t> rowless;
    std::set_difference(asked.begin(), asked.end(), stored.begin(), stored.end(), std::back_inserter(rowless));
    if (rowless.empty()) return;
    // Clears just the mark for rows, so that the first run below is judged by its own writes. The
    // recorded failure and the general out-of-room mark stay.
    run.retry_rows();
    std::vector<uint32_t> more;
    headers_newest_first(run, std::move(rowless), more);
    std::sort(more.begin(), more.end());
    std::vector<uint32_t> all;
    std::merge(stored.begin(), stored.end(), more.begin(), more.end(), std::back_inserter(all));
    all.erase(std::unique(all.begin(), all.end()), all.end());
    stored = std::move(all);
    // The failure says what was kept.
    if (stored.size() < asked.size())
        run.outcome.failure = run.outcome.failure.reworded(
            fmt::format("{} {} of the {} message(s) asked for were stored, the newest first.", run.outcome.failure,
                        stored.size(), asked.size()));
}

FreshFetch fetch_fresh(FolderRun& run, const std::vector<uint32_t>& fresh, std::vector<uint32_t>& stored,
                       const std::function<void()>& while_answered) {
    // Up to 500 new messages come whole in one pass. From 501 on, or with headers only, just the
    // headers are fetched here, and the false beside the result tells the caller that no bodies
    // came with them.
    if (run.ctx.headers_only || fresh.size() > kSecondStreamBodies)
        return {stream_uids(run, Fetched::Headers, fresh, &stored, while_answered), false};
    return {stream_uids(run, Fetched::WholeMessages, fresh, &stored, while_answered), true};
}

}  // namespace qel::sync
