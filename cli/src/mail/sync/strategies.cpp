#include "mail/sync/strategies.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "mail/cache/body_files.hpp"
#include "mail/cache/records.hpp"
#include "mail/imap/error.hpp"
#include "mail/net/interrupt.hpp"
#include "mail/sync/fetch_items.hpp"
#include "mail/sync/progress.hpp"
#include "mail/sync/second_connection.hpp"
#include "utils/debug_log.hpp"

namespace qel::sync {
namespace {

constexpr std::string_view kHeaderItems = "(UID FLAGS BODY.PEEK[HEADER])";
constexpr std::string_view kFullItems = "(UID FLAGS BODY.PEEK[])";
constexpr std::string_view kBodyItems = "(BODY.PEEK[])";
constexpr std::string_view kFlagItems = "(UID FLAGS)";

template <class... Args>
void log_body(fmt::format_string<Args...> format, Args&&... args) {
    if (utils::debug_log_enabled()) utils::debug_log("sync:body", fmt::format(format, std::forward<Args>(args)...));
}

// Calls `each` with consecutive slices of at most `size` UIDs.
template <class F>
void for_each_batch(const std::vector<uint32_t>& uids, size_t size, F&& each) {
    for (size_t begin = 0; begin < uids.size(); begin += size) {
        each(std::span<const uint32_t>(uids.data() + begin, std::min(size, uids.size() - begin)));
    }
}

// The UID FETCH of `uids` in batches of `size` (the same batches as one command at a time), with
// the next batch's command sent while the current one's answer streams in. `on_item(batch, uid,
// item)` sees each answer that carries a UID of a batch; `on_done(batch, status)` follows each batch's
// tagged answer; `while_answered` as for SyncSession::fetch_pipelined. Returns true when every batch
// succeeded.
template <class OnItem, class OnDone>
bool fetch_uid_batches(SyncSession& session, const std::vector<uint32_t>& uids, size_t size, std::string_view items,
                       OnItem&& on_item, OnDone&& on_done, const std::function<void()>& while_answered = {}) {
    if (uids.empty()) return true;
    std::vector<std::string> sets;
    std::vector<std::pair<uint32_t, size_t>> owner;  // (UID, batch), sorted by UID
    owner.reserve(uids.size());
    for_each_batch(uids, size, [&](std::span<const uint32_t> batch) {
        for (uint32_t uid : batch) owner.emplace_back(uid, sets.size());
        sets.push_back(uid_set_text(batch));
    });
    std::sort(owner.begin(), owner.end());
    bool complete = true;
    session.fetch_pipelined(
        sets, items, kFetchPipelineDepth,
        [&](imap::FetchItem& item) {
            auto uid = item.uid();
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

bool is_present(const FolderContext& ctx, uint32_t uid) {
    return ctx.headers_only ? cache::cached_email_exists(ctx.db, ctx.folder, uid)
                            : cache::cached_body_exists(ctx.db, ctx.key, ctx.folder, uid);
}

uint64_t count_or_zero(const Result<uint64_t>& result) { return result ? *result : 0; }

void note_fetch_failure(const FolderContext& ctx, const imap::ImapStatus& status) {
    if (!status) note_failure(ctx, imap::describe_imap_error(status.error()));
}

void note_store_failure(const FolderContext& ctx, std::string_view what, const ErrorText& error) {
    note_failure(ctx, store_failure_text(what, error));
}

// The count a cache write reports; a failed write counts nothing and is the folder's failure.
uint64_t stored_count(const FolderContext& ctx, std::string_view what, const Result<uint64_t>& result) {
    if (result) return *result;
    note_store_failure(ctx, what, result.error());
    return 0;
}

// Marks bodies whose files are complete on disk, in one write transaction (one commit per batch,
// not per message).
void mark_bodies_cached(const FolderContext& ctx, const std::vector<uint32_t>& uids) {
    if (uids.empty()) return;
    auto transaction = cache::Transaction::begin(ctx.db);
    if (!transaction) return note_store_failure(ctx, "message bodies", transaction.error());
    for (uint32_t uid : uids) {
        if (auto marked = cache::mark_body_cached(ctx.db, ctx.folder, uid); !marked)
            return note_store_failure(ctx, "message bodies", marked.error());
    }
    if (auto committed = (*transaction)->commit(); !committed)
        note_store_failure(ctx, "message bodies", committed.error());
}

// Writes a fetched message's body file; true when it is complete on disk.
bool store_body(const FolderContext& ctx, cache::BodyDirectory& bodies, uint32_t uid, const std::string& message) {
    if (message.empty()) return false;
    auto written = bodies.write(uid, message);
    if (!written) note_store_failure(ctx, "message bodies", written.error());
    return written.ok();
}

// Header rows written a batch at a time into transactions committed every kHeaderCommitRows
// rows, every kHeaderCommitInterval and at the end; a batch's counts reach the statistics only
// once they are committed.
class HeaderRowWriter {
public:
    HeaderRowWriter(const FolderContext& ctx, FolderSyncStats& stats) : ctx_(ctx), stats_(stats) {}
    ~HeaderRowWriter() { commit(); }

    // The rows, and with `flags` the flags of rows that may be cached already, emptied afterwards.
    void write(std::vector<mail::EmailSummary>& rows, std::vector<cache::FlagTriple>* flags = nullptr) {
        if (rows.empty()) return;
        if (!open_) {
            auto begun = cache::Transaction::begin(ctx_.db);
            began_ = std::chrono::steady_clock::now();
            if (begun) open_ = std::move(*begun);
            else note_store_failure(ctx_, "message headers", begun.error());
        }
        if (flags != nullptr) {
            pending_flags_ +=
                stored_count(ctx_, "flags", cache::reconcile_cached_flags(ctx_.db, ctx_.key, ctx_.folder, *flags));
            flags->clear();
        }
        pending_new_ += stored_count(ctx_, "message headers",
                                     cache::upsert_cached_headers(ctx_.db, ctx_.key, ctx_.folder, rows));
        pending_rows_ += rows.size();
        rows.clear();
        if (pending_rows_ >= kHeaderCommitRows || std::chrono::steady_clock::now() - began_ >= kHeaderCommitInterval)
            commit();
    }

    void commit() {
        if (open_) {
            if (auto committed = open_->commit(); committed) {
                stats_.new_headers += pending_new_;
                stats_.flags_updated += pending_flags_;
            } else {
                note_store_failure(ctx_, "message headers", committed.error());
            }
        }
        open_.reset();
        pending_new_ = pending_flags_ = pending_rows_ = 0;
    }

private:
    const FolderContext& ctx_;
    FolderSyncStats& stats_;
    std::unique_ptr<cache::Transaction> open_;
    std::chrono::steady_clock::time_point began_;
    uint64_t pending_new_ = 0;
    uint64_t pending_flags_ = 0;
    size_t pending_rows_ = 0;
};

// A window over a folder without cached rows: the headers of the whole window by sequence range,
// written as they arrive, a batch at a time, so memory does not grow with the window (only the
// UIDs are kept for the body step).
// `may_be_cached` false: the folder has no cached rows, so there are no flags to reconcile.
bool window_headers(const FolderContext& ctx, const std::string& range, uint32_t start, bool may_be_cached,
                    std::vector<uint32_t>& uids, FolderSyncStats& stats) {
    std::vector<mail::EmailSummary> summaries;
    std::vector<cache::FlagTriple> triples;
    HeaderRowWriter writer(ctx, stats);
    auto fetched = ctx.session.fetch(range, kHeaderItems, false, [&](imap::FetchItem& item) {
        if (item.sequence < start || item.sequence > ctx.exists) return;
        if (header_section(item) == nullptr || !item.flags()) return;
        auto summary = summarize_item(item);
        if (summary.uid == 0) return;
        uids.push_back(summary.uid);
        if (may_be_cached) triples.push_back(flag_triple(summary));
        summaries.push_back(std::move(summary));
        if (summaries.size() >= kHeaderBatch) {
            writer.write(summaries, may_be_cached ? &triples : nullptr);
            report_progress(ctx.folder, uids.size(), ctx.exists - start + 1);
        }
    });
    writer.write(summaries, may_be_cached ? &triples : nullptr);
    writer.commit();
    note_fetch_failure(ctx, fetched);
    return fetched.ok();
}

// Notes the failures of a batch the second session read and counts its bodies; false when its
// command failed.
bool count_streamed(const FolderContext& ctx, const StreamedBatch& batch, FolderSyncStats& stats) {
    note_fetch_failure(ctx, batch.status);
    if (!batch.store_failure.empty()) note_store_failure(ctx, "message bodies", batch.store_failure);
    stats.bodies_downloaded += batch.bodies;
    return batch.status.ok();
}

// Reads a run of the shared batches on the first session: `on_message(batch, uid, item, message)`
// for each message of one of them, `on_done(batch, status)` after each one's answer.
template <class OnMessage, class OnDone>
void read_first_run(const FolderContext& ctx, const WindowBatches& batches, std::vector<char>& reading,
                    const std::vector<size_t>& run, std::string_view items, OnMessage&& on_message,
                    OnDone&& on_done) {
    std::vector<std::string> sets;
    sets.reserve(run.size());
    for (size_t batch : run) {
        sets.push_back(batches.set(batch));
        reading[batch] = 1;
    }
    ctx.session.fetch_pipelined(
        sets, items, kFetchPipelineDepth,
        [&](imap::FetchItem& item) {
            auto uid = item.uid();
            auto batch = uid ? batches.batch_of(*uid) : std::nullopt;
            const std::string* message = message_section(item);
            if (!batch || !reading[*batch] || message == nullptr) return;
            on_message(*batch, *uid, item, *message);
        },
        [&](size_t index, const imap::ImapStatus& status) {
            reading[run[index]] = 0;
            on_done(run[index], status);
        });
}

// Reads the queue's batches: runs of them on the first session (`read_run`) and, with `second`,
// others on a second session of the account opened meanwhile; what that one read goes to
// `write_streamed`, between the first session's runs and at the end. A lost first session takes
// nothing more: what is left is the second session's.
template <class ReadRun, class WriteStreamed>
void share_batches(const FolderContext& ctx, const std::shared_ptr<const WindowBatches>& batches,
                   const std::shared_ptr<BatchQueue>& queue, bool second, StreamItems items, ReadRun&& read_run,
                   WriteStreamed&& write_streamed) {
    std::optional<SecondConnection> stream;
    if (second)
        stream.emplace(queue, batches, *ctx.open_session, std::string(ctx.key), std::string(ctx.folder),
                       ctx.uidvalidity, items);
    for (;;) {
        const bool lost = ctx.session.lost().has_value();
        if (!lost) {
            if (auto run = queue->take(false); !run.empty()) {
                read_run(run);
                continue;
            }
        }
        if (queue->finished(lost)) break;
        write_streamed(queue->collect(true, lost));  // the second session's batches still being read
    }
}

// The missing bodies of a window whose rows are cached, shared with a second session of the
// account: batches of kFullMessageBatch UIDs, each body marked cached once its file is on disk,
// whichever session read it. True when every batch succeeded.
bool bodies_on_two_sessions(const FolderContext& ctx, std::vector<uint32_t> missing, FolderSyncStats& stats) {
    const auto batches = std::make_shared<const WindowBatches>(std::move(missing), kFullMessageBatch, false);
    const size_t wanted = batches->uids().size();
    const auto queue = std::make_shared<BatchQueue>(batches->count(), true);
    cache::BodyDirectory bodies(ctx.key, ctx.folder);
    std::vector<std::vector<uint32_t>> stored(batches->count());
    std::vector<char> reading(batches->count(), 0);  // batches of the first session's current run
    bool complete = true;
    auto write_streamed = [&](std::deque<StreamedBatch> done) {
        for (auto& batch : done) {
            if (!count_streamed(ctx, batch, stats)) complete = false;
            mark_bodies_cached(ctx, batch.stored);
            report_progress(ctx.folder, stats.bodies_downloaded, wanted);
        }
    };
    auto read_run = [&](const std::vector<size_t>& run) {
        read_first_run(
            ctx, *batches, reading, run, kBodyItems,
            [&](size_t batch, uint32_t uid, imap::FetchItem&, const std::string& message) {
                if (!store_body(ctx, bodies, uid, message)) return;
                stored[batch].push_back(uid);
                ++stats.bodies_downloaded;
            },
            [&](size_t batch, const imap::ImapStatus& status) {
                if (!status) complete = false;
                note_fetch_failure(ctx, status);
                mark_bodies_cached(ctx, stored[batch]);
                std::vector<uint32_t>().swap(stored[batch]);
                report_progress(ctx.folder, stats.bodies_downloaded, wanted);
                write_streamed(queue->collect(false));
            });
    };
    share_batches(ctx, batches, queue, true, StreamItems::Bodies, read_run, write_streamed);
    return complete;
}

// A large window over a folder without cached rows, in one pass: whole messages in batches of
// kFullMessageBatch UIDs (pipelined), each body written as it arrives, each batch's headers (read
// from the same messages) written after it. The window's UIDs come first, by one FETCH of its
// sequence range right after the SELECT; every later command names UIDs, so messages expunged or
// delivered meanwhile (on this connection's view or another's) shift nothing. A window over
// kSecondStreamWindow messages shares its batches with a second session when one can be had. The
// folder is complete only when every UID of the window has its row.
bool window_whole_messages(const FolderContext& ctx, uint32_t start, uint32_t& window_lowest, FolderSyncStats& stats) {
    std::vector<uint32_t> uids;
    auto mapped = ctx.session.fetch(fmt::format("{}:{}", start, ctx.exists), "(UID)", false, [&](imap::FetchItem& item) {
        if (item.sequence < start || item.sequence > ctx.exists) return;
        if (auto uid = item.uid(); uid && *uid != 0) uids.push_back(*uid);
    });
    if (!mapped) {
        note_fetch_failure(ctx, mapped);
        return false;
    }
    if (!uids.empty()) window_lowest = *std::min_element(uids.begin(), uids.end());
    const auto batches = std::make_shared<const WindowBatches>(std::move(uids), kFullMessageBatch);
    const size_t wanted = batches->uids().size();
    log_body("attempting to download {} message(s) for account '{}', folder '{}'", wanted, ctx.account_name,
             ctx.folder);
    cache::BodyDirectory bodies(ctx.key, ctx.folder);
    std::vector<std::vector<mail::EmailSummary>> summaries(batches->count());
    std::vector<char> reading(batches->count(), 0);  // batches of the first session's current run
    std::vector<char> arrived(wanted, 0);             // UIDs whose row went to the writer
    HeaderRowWriter writer(ctx, stats);
    bool complete = true;
    auto write_rows = [&](std::vector<mail::EmailSummary>& rows) {
        for (const auto& row : rows) {
            if (auto at = batches->position(row.uid)) arrived[*at] = 1;
        }
        writer.write(rows);
        report_progress(ctx.folder, stats.bodies_downloaded, wanted);
    };

    const bool second = ctx.open_session != nullptr && *ctx.open_session && wanted > kSecondStreamWindow;
    const auto queue = std::make_shared<BatchQueue>(batches->count(), second);
    auto write_streamed = [&](std::deque<StreamedBatch> done) {
        for (auto& batch : done) {
            if (!count_streamed(ctx, batch, stats)) complete = false;
            write_rows(batch.rows);
        }
    };
    // Reads a run of batches on the first session; the second's batches are written between its own.
    auto read_run = [&](const std::vector<size_t>& run) {
        read_first_run(
            ctx, *batches, reading, run, kFullItems,
            [&](size_t batch, uint32_t uid, imap::FetchItem& item, const std::string& message) {
                if (store_body(ctx, bodies, uid, message)) ++stats.bodies_downloaded;
                summaries[batch].push_back(summarize_item(item));
            },
            [&](size_t batch, const imap::ImapStatus& status) {
                if (!status) complete = false;
                note_fetch_failure(ctx, status);
                // The body files are on disk already, so each new row is marked as having its body.
                auto& rows = summaries[batch];
                write_rows(rows);
                std::vector<mail::EmailSummary>().swap(rows);
                write_streamed(queue->collect(false));
            });
    };
    share_batches(ctx, batches, queue, second, StreamItems::WholeMessages, read_run, write_streamed);
    writer.commit();
    // Messages of the window the UID listing did not name (expunged meanwhile) leave it incomplete too.
    const size_t window = ctx.exists - start + 1;
    const size_t missing =
        static_cast<size_t>(std::count(arrived.begin(), arrived.end(), 0)) + (window > wanted ? window - wanted : 0);
    if (missing != 0) {
        log_body("{} message(s) of the window did not arrive for account '{}', folder '{}'", missing,
                 ctx.account_name, ctx.folder);
        complete = false;
    }
    log_body("downloaded {}/{} missing body(ies) for account '{}', folder '{}'", stats.bodies_downloaded, wanted,
             ctx.account_name, ctx.folder);
    return complete;
}

// The folder's body files (sorted): those the run listed at its start, or one listing now.
std::vector<uint32_t> folder_body_files(const FolderContext& ctx) {
    if (ctx.body_files != nullptr) {
        if (auto listed = ctx.body_files->take(ctx.folder)) return std::move(*listed);
    }
    return cache::listed_folder_bodies(ctx.key, ctx.folder);
}

// Of the UIDs, those with a cached row (sorted): one probe each for a few, one listing of the
// folder's UIDs for many.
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

// The headers of messages not cached yet (UID FETCH, pipelined batches), each batch's rows
// written as it is answered; `stored` receives the UIDs whose row was written, sorted.
// `while_answered` runs once the first commands are on the wire, before any answer is read (not
// when there is nothing to ask for or nothing could be sent). True when every batch succeeded.
bool fetch_fresh_headers(const FolderContext& ctx, const std::vector<uint32_t>& fresh, std::vector<uint32_t>& stored,
                         FolderSyncStats& stats, const std::function<void()>& while_answered = {}) {
    std::vector<std::vector<mail::EmailSummary>> summaries((fresh.size() + kHeaderBatch - 1) / kHeaderBatch);
    const bool complete = fetch_uid_batches(
        ctx.session, fresh, kHeaderBatch, kHeaderItems,
        [&](size_t batch, uint32_t, imap::FetchItem& item) {
            if (header_section(item) == nullptr || !item.flags()) return;
            summaries[batch].push_back(summarize_item(item));
        },
        [&](size_t batch, const imap::ImapStatus& status) {
            note_fetch_failure(ctx, status);
            auto& rows = summaries[batch];
            if (auto written = cache::upsert_cached_headers(ctx.db, ctx.key, ctx.folder, rows)) {
                stats.new_headers += *written;
                for (const auto& row : rows) stored.push_back(row.uid);
            } else {
                note_store_failure(ctx, "message headers", written.error());
            }
            std::vector<mail::EmailSummary>().swap(rows);
        },
        while_answered);
    std::sort(stored.begin(), stored.end());
    return complete;
}

// A window over a folder with cached rows: the window's UIDs and flags first, then the headers of
// the messages not cached yet (UID FETCH, pipelined batches); the cached ones only get their
// flags reconciled.
bool window_update(const FolderContext& ctx, const std::string& range, uint32_t start, std::vector<uint32_t>& uids,
                   std::optional<cache::FolderBodies>& bodies, uint32_t& window_lowest, FolderSyncStats& stats) {
    // Past a few UIDs: the rows and their flags in one query, and only the flags that differ go
    // to the reconciliation. A large window reads the folder's rows and body files while the
    // server sends the flags; a smaller one reads the rows from the window's lowest UID up once
    // the answer is in. A few UIDs: one probe each, after the answer.
    const size_t size = ctx.exists - start + 1;
    const bool listed_rows = size > kProbeLimit;
    std::optional<std::vector<cache::CachedRowFlags>> stored_flags;
    std::optional<std::vector<uint32_t>> on_disk;
    bool local_read = false;
    auto read_local = [&](uint32_t lowest) {
        if (local_read || !listed_rows) return;
        local_read = true;
        if (auto rows = cache::list_cached_flags(ctx.db, ctx.folder, lowest)) stored_flags = std::move(*rows);
        if (!ctx.headers_only) on_disk = folder_body_files(ctx);
    };
    std::vector<cache::FlagTriple> listed_flags;  // in sequence order
    auto listed = ctx.session.fetch(
        range, kFlagItems, false,
        [&](imap::FetchItem& item) {
            if (item.sequence < start || item.sequence > ctx.exists) return;
            auto triple = flag_triple(item);
            if (triple && triple->uid != 0) listed_flags.push_back(*triple);
        },
        [&] {
            if (size > kOverlapWindow) read_local(0);
        });
    if (!local_read) {
        uint32_t lowest = UINT32_MAX;
        for (const auto& triple : listed_flags) lowest = std::min(lowest, triple.uid);
        read_local(listed_flags.empty() ? 0 : lowest);
    }
    std::vector<uint32_t> window;
    window.reserve(listed_flags.size());
    for (const auto& triple : listed_flags) window.push_back(triple.uid);
    std::vector<uint32_t> cached;
    std::vector<uint32_t> fresh;
    std::vector<cache::FlagTriple> triples;
    if (stored_flags) {
        const auto by_uid = [](const cache::CachedRowFlags& row, uint32_t uid) { return row.uid < uid; };
        cached.reserve(stored_flags->size());
        if (on_disk) bodies.emplace().on_disk = std::move(*on_disk);
        for (const auto& row : *stored_flags) {
            cached.push_back(row.uid);
            if (bodies && row.has_body) bodies->marked.push_back(row.uid);
        }
        for (const auto& triple : listed_flags) {
            auto row = std::lower_bound(stored_flags->begin(), stored_flags->end(), triple.uid, by_uid);
            if (row == stored_flags->end() || row->uid != triple.uid) fresh.push_back(triple.uid);
            else if (row->read != triple.read || row->starred != triple.starred) triples.push_back(triple);
        }
        std::vector<cache::CachedRowFlags>().swap(*stored_flags);
    } else {
        cached = cached_among(ctx, window);
        for (const auto& triple : listed_flags) {
            if (std::binary_search(cached.begin(), cached.end(), triple.uid)) triples.push_back(triple);
            else fresh.push_back(triple.uid);
        }
    }
    std::vector<cache::FlagTriple>().swap(listed_flags);
    stats.flags_updated +=
        stored_count(ctx, "flags", cache::reconcile_cached_flags(ctx.db, ctx.key, ctx.folder, triples));
    if (!listed) {
        note_fetch_failure(ctx, listed);
        return false;
    }
    std::vector<cache::FlagTriple>().swap(triples);

    std::vector<uint32_t> stored;  // fresh UIDs whose header was written
    const bool complete = fetch_fresh_headers(ctx, fresh, stored, stats);
    if (!window.empty()) window_lowest = *std::min_element(window.begin(), window.end());
    for (uint32_t uid : window) {
        if (std::binary_search(cached.begin(), cached.end(), uid) ||
            std::binary_search(stored.begin(), stored.end(), uid)) {
            uids.push_back(uid);
        }
    }
    return complete;
}

// Up to this many UIDs of a window synced by its change mark are looked up one by one (a row
// query and a file lookup each) rather than by reading the folder's rows and body directory.
constexpr size_t kMarkedProbeLimit = 4096;

enum class MarkedWindow {
    Unchanged,  // nothing to ask for
    Fetched,    // flags and new headers are in; `uids` go to the body step
    Failed,     // a command or a cache write failed (recorded)
    Unusable,   // the server's answers do not fit the mark: read the whole window instead
};

// A window over a folder whose last complete sync left a change mark. Nothing changed at all
// (UIDNEXT, EXISTS and HIGHESTMODSEQ as the mark saw them, a window no larger than its) asks the
// server for nothing. Otherwise: the window's UIDs as one compact set (UID SEARCH RETURN (ALL)),
// the flags of the messages changed since the mark (CHANGEDSINCE) and, in full, of the window's
// messages below the marked window; rows are looked up only for the UIDs the mark does not vouch
// for (below its window, or from its UIDNEXT up), whose headers are fetched when they have none.
MarkedWindow window_since_mark(const FolderContext& ctx, uint32_t start, std::vector<uint32_t>& uids,
                               FolderSyncStats& stats) {
    ChangeTracking& changes = *ctx.changes;
    const cache::ChangeMark mark = *changes.last;
    const uint32_t size = ctx.exists - start + 1;
    if (mark.lowest_uid == 0 && mark.exists != 0) return MarkedWindow::Unusable;
    if (changes.highest_modseq == mark.highest_modseq && changes.uidnext == mark.uidnext &&
        ctx.exists == mark.exists && size <= mark.window) {
        log_body("nothing changed since the last sync (HIGHESTMODSEQ {}) for account '{}', folder '{}'; skipping",
                 mark.highest_modseq, ctx.account_name, ctx.folder);
        changes.next = mark;
        return MarkedWindow::Unchanged;
    }

    auto listed = ctx.session.uid_ranges_at(start, ctx.exists);
    if (!listed) {
        if (!listed.error().is_connection_level()) return MarkedWindow::Unusable;  // a server that refuses the form
        note_failure(ctx, imap::describe_imap_error(listed.error()));
        return MarkedWindow::Failed;
    }
    // Exactly the window's count of UIDs, each below the SELECT's UIDNEXT; anything else (a server
    // that counted other messages) is not trusted.
    uint64_t total = 0;
    for (const auto& range : *listed) {
        if (range.last >= changes.uidnext) return MarkedWindow::Unusable;
        total += static_cast<uint64_t>(range.last) - range.first + 1;
    }
    if (total != size) return MarkedWindow::Unusable;
    std::vector<uint32_t> window;
    window.reserve(size);
    for (const auto& range : *listed) {
        for (uint64_t uid = range.first; uid <= range.last; ++uid) window.push_back(static_cast<uint32_t>(uid));
    }
    std::sort(window.begin(), window.end());
    if (std::adjacent_find(window.begin(), window.end()) != window.end()) return MarkedWindow::Unusable;
    const uint32_t lowest = window.front();
    auto in_window = [&](uint32_t uid) { return std::binary_search(window.begin(), window.end(), uid); };

    std::vector<cache::FlagTriple> triples;
    auto collect = [&](imap::FetchItem& item) {
        auto triple = flag_triple(item);
        if (triple && in_window(triple->uid)) triples.push_back(*triple);
    };
    const uint32_t vouched_from = std::max(lowest, mark.lowest_uid);
    auto changed = ctx.session.fetch(fmt::format("{}:*", vouched_from),
                                     fmt::format("{} (CHANGEDSINCE {})", kFlagItems, mark.highest_modseq), true, collect);
    if (changed && lowest < mark.lowest_uid)
        changed = ctx.session.fetch(fmt::format("{}:{}", lowest, mark.lowest_uid - 1), kFlagItems, true, collect);
    if (!changed) {
        if (!changed.error().is_connection_level()) return MarkedWindow::Unusable;
        note_fetch_failure(ctx, changed);
        return MarkedWindow::Failed;
    }

    std::vector<uint32_t> candidates;
    for (uint32_t uid : window) {
        if (uid < mark.lowest_uid || uid >= mark.uidnext) candidates.push_back(uid);
    }
    std::vector<uint32_t> cached;
    if (!candidates.empty()) {
        if (auto rows = cache::list_cached_flags(ctx.db, ctx.folder, candidates.front())) {
            const auto by_uid = [](const cache::CachedRowFlags& row, uint32_t uid) { return row.uid < uid; };
            for (uint32_t uid : candidates) {
                auto row = std::lower_bound(rows->begin(), rows->end(), uid, by_uid);
                if (row != rows->end() && row->uid == uid) cached.push_back(uid);
            }
        } else {
            cached = cached_among(ctx, candidates);
        }
    }
    std::vector<uint32_t> fresh;
    std::set_difference(candidates.begin(), candidates.end(), cached.begin(), cached.end(), std::back_inserter(fresh));
    log_body("{} flag change(s) since HIGHESTMODSEQ {}, {} new message(s) of {} for account '{}', folder '{}'",
             triples.size(), mark.highest_modseq, fresh.size(), size, ctx.account_name, ctx.folder);
    // The flags are written while the server answers the new messages' header FETCH, and before
    // any of those rows is: the writes come in the same order as one step after the other.
    std::optional<bool> flags_stored;
    auto reconcile = [&] {
        if (flags_stored) return;
        auto reconciled = cache::reconcile_cached_flags(ctx.db, ctx.key, ctx.folder, triples);
        flags_stored = reconciled.ok();
        if (reconciled) stats.flags_updated += *reconciled;
        else note_store_failure(ctx, "flags", reconciled.error());
        std::vector<cache::FlagTriple>().swap(triples);
    };

    std::vector<uint32_t> stored;
    const bool complete = fetch_fresh_headers(ctx, fresh, stored, stats, reconcile);
    reconcile();  // nothing was asked for, or nothing could be sent
    if (!*flags_stored) return MarkedWindow::Failed;
    std::merge(cached.begin(), cached.end(), stored.begin(), stored.end(), std::back_inserter(uids));
    if (!complete) return MarkedWindow::Failed;
    changes.next = cache::ChangeMark{changes.highest_modseq, changes.uidnext, ctx.exists, lowest, size};
    return MarkedWindow::Fetched;
}

}  // namespace

ErrorText store_failure_text(std::string_view what, const ErrorText& error) {
    if (error.is(ErrorKind::DiskFull))
        return error.reworded(fmt::format("disk full: {} could not be stored ({})", what, error));
    return error.reworded(fmt::format("{} could not be stored: {}", what, error));
}

void note_failure(const FolderContext& ctx, ErrorText cause) {
    if (ctx.failure != nullptr && ctx.failure->empty()) *ctx.failure = std::move(cause);
}

uint64_t refresh_flags_for_uids(SyncSession& session, cache::CacheDb& db, std::string_view key,
                                std::string_view folder, const std::vector<uint32_t>& uids, bool* complete,
                                ErrorText* failure) {
    uint64_t changed = 0;
    std::vector<std::vector<cache::FlagTriple>> triples((uids.size() + kHeaderBatch - 1) / kHeaderBatch);
    const bool fetched = fetch_uid_batches(
        session, uids, kHeaderBatch, kFlagItems,
        [&](size_t batch, uint32_t, imap::FetchItem& item) {
            if (auto triple = flag_triple(item)) triples[batch].push_back(*triple);
        },
        [&](size_t batch, const imap::ImapStatus& status) {
            if (!status && failure != nullptr && failure->empty()) *failure = imap::describe_imap_error(status.error());
            auto reconciled = cache::reconcile_cached_flags(db, key, folder, triples[batch]);
            if (!reconciled && complete) *complete = false;
            if (!reconciled && failure != nullptr && failure->empty())
                *failure = store_failure_text("flags", reconciled.error());
            changed += count_or_zero(reconciled);
            std::vector<cache::FlagTriple>().swap(triples[batch]);
        });
    if (!fetched && complete) *complete = false;
    return changed;
}

bool sync_window(const FolderContext& ctx, uint32_t number, FolderSyncStats& stats) {
    stats.window = number;
    if (number == 0) return true;
    // The mark a complete sync leaves, for a window that keeps bodies on a folder with mod-sequences.
    const bool marks = ctx.changes != nullptr && ctx.changes->highest_modseq != 0 && !ctx.headers_only;
    auto mark_window = [&](uint32_t lowest, uint32_t size) {
        if (marks)
            ctx.changes->next = cache::ChangeMark{ctx.changes->highest_modseq, ctx.changes->uidnext, ctx.exists, lowest, size};
    };
    if (ctx.exists == 0) {
        mark_window(0, 0);
        return true;
    }
    const uint32_t start = ctx.exists - std::min(number, ctx.exists) + 1;
    const uint32_t size = ctx.exists - start + 1;

    std::vector<uint32_t> uids;  // the window's UIDs with a cached row, for the body step
    std::optional<cache::FolderBodies> cached_bodies;  // what the cache holds of the bodies, when already read
    size_t probe_limit = cache::kBodyProbeLimit;
    MarkedWindow marked = MarkedWindow::Unusable;
    if (marks && ctx.changes->last) {
        if (ctx.changes->last->highest_modseq <= ctx.changes->highest_modseq) {
            marked = window_since_mark(ctx, start, uids, stats);
        } else {
            log_body("HIGHESTMODSEQ went back from {} to {} for account '{}', folder '{}'; reading the whole window",
                     ctx.changes->last->highest_modseq, ctx.changes->highest_modseq, ctx.account_name, ctx.folder);
        }
    }
    if (marked == MarkedWindow::Unchanged) return true;
    if (marked == MarkedWindow::Failed) return false;
    if (marked == MarkedWindow::Fetched) {
        probe_limit = kMarkedProbeLimit;
    } else {
        if (ctx.changes != nullptr) ctx.changes->next.reset();
        uids.clear();
        const std::string range = fmt::format("{}:{}", start, ctx.exists);
        auto highest = cache::max_cached_uid(ctx.db, ctx.folder);
        uint32_t lowest = 0;
        if (highest && !highest->has_value() && !ctx.headers_only && size > kWholeMessageWindow) {
            if (!window_whole_messages(ctx, start, lowest, stats)) return false;
            if (lowest != 0) mark_window(lowest, size);
            return true;
        }
        const bool fetched = highest && highest->has_value()
                                 ? window_update(ctx, range, start, uids, cached_bodies, lowest, stats)
                                 : window_headers(ctx, range, start, !highest, uids, stats);
        if (!fetched) return false;
        if (!highest || !highest->has_value()) {
            if (!uids.empty()) lowest = *std::min_element(uids.begin(), uids.end());
        }
        if (lowest != 0) mark_window(lowest, size);
    }

    if (ctx.headers_only) {
        log_body("--headers-only active for account '{}', folder '{}'; skipping body download", ctx.account_name,
                 ctx.folder);
        return true;
    }
    if (!cached_bodies && uids.size() > probe_limit) {
        cached_bodies.emplace();
        cached_bodies->marked = cache::marked_body_uids(ctx.db, ctx.folder);
        cached_bodies->on_disk = folder_body_files(ctx);
    }
    std::vector<uint32_t> missing = cache::without_cached_bodies(ctx.db, ctx.key, ctx.folder, uids,
                                                                 cached_bodies ? &*cached_bodies : nullptr, probe_limit);
    const size_t collected = uids.size();
    uids = {};
    if (missing.empty()) {
        log_body("all {} bodies already cached for account '{}', folder '{}'; skipping body download", collected,
                 ctx.account_name, ctx.folder);
        return true;
    }
    log_body("attempting to download {} missing body(ies) for account '{}', folder '{}'", missing.size(),
             ctx.account_name, ctx.folder);
    if (ctx.open_session != nullptr && *ctx.open_session && missing.size() > kSecondStreamBodies) {
        const size_t wanted = missing.size();
        const bool complete = bodies_on_two_sessions(ctx, std::move(missing), stats);
        log_body("downloaded {}/{} missing body(ies) for account '{}', folder '{}'", stats.bodies_downloaded, wanted,
                 ctx.account_name, ctx.folder);
        return complete;
    }
    cache::BodyDirectory bodies(ctx.key, ctx.folder);
    std::vector<std::vector<uint32_t>> stored((missing.size() + kFullMessageBatch - 1) / kFullMessageBatch);
    const bool complete = fetch_uid_batches(
        ctx.session, missing, kFullMessageBatch, kBodyItems,
        [&](size_t batch, uint32_t uid, imap::FetchItem& item) {
            const std::string* message = message_section(item);
            if (message == nullptr || !store_body(ctx, bodies, uid, *message)) return;
            stored[batch].push_back(uid);
            ++stats.bodies_downloaded;
        },
        [&](size_t batch, const imap::ImapStatus& status) {
            note_fetch_failure(ctx, status);
            mark_bodies_cached(ctx, stored[batch]);
            std::vector<uint32_t>().swap(stored[batch]);
            report_progress(ctx.folder, stats.bodies_downloaded, missing.size());
        });
    log_body("downloaded {}/{} missing body(ies) for account '{}', folder '{}'", stats.bodies_downloaded,
             missing.size(), ctx.account_name, ctx.folder);
    return complete;
}

bool sync_fill_missing(const FolderContext& ctx, uint32_t number, FolderSyncStats& stats) {
    stats.requested_deficit = number;
    stats.flags_verified = 0;
    if (number == 0 || ctx.exists == 0) return true;
    auto searched = ctx.session.uid_search_all();
    if (!searched) {
        note_failure(ctx, imap::describe_imap_error(searched.error()));
        return false;
    }
    std::vector<uint32_t> all = std::move(*searched);
    std::sort(all.begin(), all.end(), std::greater<>());
    all.erase(std::unique(all.begin(), all.end()), all.end());

    std::vector<uint32_t> cached;
    std::vector<uint32_t> missing;
    size_t examined = 0;
    for (uint32_t uid : all) {
        ++examined;
        if (is_present(ctx, uid)) {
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
    }
    all.clear();
    all.shrink_to_fit();

    bool complete = true;
    if (missing.empty()) {
        log_body("no missing {} found for account '{}', folder '{}' within traversed span; skipping body download",
                 ctx.headers_only ? "headers" : "bodies", ctx.account_name, ctx.folder);
    } else if (ctx.headers_only) {
        log_body("--headers-only active for account '{}', folder '{}'; skipping body download, fetching {} missing "
                 "header(s)",
                 ctx.account_name, ctx.folder, missing.size());
        std::vector<std::vector<mail::EmailSummary>> summaries((missing.size() + kHeaderBatch - 1) / kHeaderBatch);
        if (!fetch_uid_batches(
                ctx.session, missing, kHeaderBatch, kHeaderItems,
                [&](size_t batch, uint32_t, imap::FetchItem& item) {
                    if (header_section(item) != nullptr) summaries[batch].push_back(summarize_item(item));
                },
                [&](size_t batch, const imap::ImapStatus& status) {
                    note_fetch_failure(ctx, status);
                    stats.new_headers += stored_count(
                        ctx, "message headers", cache::upsert_cached_headers(ctx.db, ctx.key, ctx.folder, summaries[batch]));
                    std::vector<mail::EmailSummary>().swap(summaries[batch]);
                })) {
            complete = false;
        }
    } else {
        log_body("attempting to download {} missing body(ies) for account '{}', folder '{}'", missing.size(),
                 ctx.account_name, ctx.folder);
        cache::BodyDirectory bodies(ctx.key, ctx.folder);
        const size_t batches = (missing.size() + kFullMessageBatch - 1) / kFullMessageBatch;
        std::vector<std::vector<mail::EmailSummary>> summaries(batches);
        std::vector<std::vector<uint32_t>> stored(batches);
        if (!fetch_uid_batches(
                ctx.session, missing, kFullMessageBatch, kFullItems,
                [&](size_t batch, uint32_t uid, imap::FetchItem& item) {
                    const std::string* message = message_section(item);
                    if (message == nullptr) return;
                    if (store_body(ctx, bodies, uid, *message)) {
                        stored[batch].push_back(uid);
                        ++stats.bodies_downloaded;
                    }
                    summaries[batch].push_back(summarize_item(item));
                },
                [&](size_t batch, const imap::ImapStatus& status) {
                    note_fetch_failure(ctx, status);
                    stats.new_headers += stored_count(
                        ctx, "message headers", cache::upsert_cached_headers(ctx.db, ctx.key, ctx.folder, summaries[batch]));
                    mark_bodies_cached(ctx, stored[batch]);
                    std::vector<mail::EmailSummary>().swap(summaries[batch]);
                    std::vector<uint32_t>().swap(stored[batch]);
                    report_progress(ctx.folder, stats.bodies_downloaded, missing.size());
                })) {
            complete = false;
        }
        log_body("downloaded {}/{} missing body(ies) for account '{}', folder '{}'", stats.bodies_downloaded,
                 missing.size(), ctx.account_name, ctx.folder);
    }

    if (!cached.empty()) {
        stats.flags_updated = refresh_flags_for_uids(ctx.session, ctx.db, ctx.key, ctx.folder, cached, &complete,
                                                     ctx.failure);
    }
    stats.flags_verified = cached.size();
    return complete;
}

bool sync_refresh_flags(const FolderContext& ctx, uint32_t number, FolderSyncStats& stats) {
    log_body("--refresh-flags active for account '{}', folder '{}'; skipping body download", ctx.account_name,
             ctx.folder);
    auto listed = cache::list_cached_uids(ctx.db, ctx.folder, number);
    std::vector<uint32_t> uids = listed ? std::move(*listed) : std::vector<uint32_t>{};
    stats.cached_count = uids.size();
    stats.flags_verified = uids.size();
    bool complete = true;
    if (!uids.empty())
        stats.flags_updated =
            refresh_flags_for_uids(ctx.session, ctx.db, ctx.key, ctx.folder, uids, &complete, ctx.failure);
    return complete;
}

bool sync_targeted(const FolderContext& ctx, const std::vector<uint32_t>& uids, FolderSyncStats& stats) {
    stats.flags_verified = uids.size();
    stats.targeted_uids = uids;
    if (uids.empty()) return true;

    std::vector<uint32_t> cached;
    std::vector<uint32_t> missing;
    for (uint32_t uid : uids) (is_present(ctx, uid) ? cached : missing).push_back(uid);

    bool complete = true;
    std::vector<mail::EmailSummary> summaries;
    std::vector<cache::FlagTriple> triples;
    std::vector<uint32_t> stored;
    if (!missing.empty() && !ctx.headers_only) {
        log_body("downloading {} missing body(ies) for targeted UID(s) in account '{}', folder '{}'", missing.size(),
                 ctx.account_name, ctx.folder);
        cache::BodyDirectory bodies(ctx.key, ctx.folder);
        for_each_batch(missing, kFullMessageBatch, [&](std::span<const uint32_t> batch) {
            RequestedUids requested(batch);
            auto done = ctx.session.fetch(uid_set_text(batch), kFullItems, true, [&](imap::FetchItem& item) {
                auto uid = requested.match(item);
                const std::string* message = message_section(item);
                if (!uid || message == nullptr) return;
                if (store_body(ctx, bodies, *uid, *message)) {
                    stored.push_back(*uid);
                    ++stats.bodies_downloaded;
                }
                auto summary = summarize_item(item);
                triples.push_back(flag_triple(summary));
                summaries.push_back(std::move(summary));
            });
            if (!done) complete = false;
            note_fetch_failure(ctx, done);
        });
        log_body("downloaded {}/{} missing body(ies) for targeted UID(s) in account '{}', folder '{}'",
                 stats.bodies_downloaded, missing.size(), ctx.account_name, ctx.folder);
    } else if (!missing.empty()) {
        log_body("--headers-only active for account '{}', folder '{}'; fetching headers for {} missing targeted UID(s)",
                 ctx.account_name, ctx.folder, missing.size());
        for_each_batch(missing, kHeaderBatch, [&](std::span<const uint32_t> batch) {
            RequestedUids requested(batch);
            auto done = ctx.session.fetch(uid_set_text(batch), kHeaderItems, true, [&](imap::FetchItem& item) {
                if (!requested.match(item) || header_section(item) == nullptr) return;
                auto summary = summarize_item(item);
                triples.push_back(flag_triple(summary));
                summaries.push_back(std::move(summary));
            });
            if (!done) complete = false;
            note_fetch_failure(ctx, done);
        });
    }
    if (!cached.empty()) {
        log_body("refreshing flags only for {} already-cached targeted UID(s) in account '{}', folder '{}'",
                 cached.size(), ctx.account_name, ctx.folder);
        for_each_batch(cached, kTargetedFlagsBatch, [&](std::span<const uint32_t> batch) {
            RequestedUids requested(batch);
            auto done = ctx.session.fetch(uid_set_text(batch), kFlagItems, true, [&](imap::FetchItem& item) {
                if (!requested.match(item)) return;
                if (auto triple = flag_triple(item)) triples.push_back(*triple);
            });
            if (!done) complete = false;
            note_fetch_failure(ctx, done);
        });
    }
    if (!triples.empty()) {
        stats.flags_updated = stored_count(ctx, "flags", cache::reconcile_cached_flags(ctx.db, ctx.key, ctx.folder, triples));
    }
    if (!summaries.empty()) {
        stats.new_headers =
            stored_count(ctx, "message headers", cache::upsert_cached_headers(ctx.db, ctx.key, ctx.folder, summaries));
    }
    mark_bodies_cached(ctx, stored);
    return complete;
}

bool run_strategy(const FolderContext& ctx, const SyncMode& mode, FolderSyncStats& stats) {
    switch (mode.kind) {
        case SyncMode::Kind::Window: return sync_window(ctx, mode.number, stats);
        case SyncMode::Kind::FillMissing: return sync_fill_missing(ctx, mode.number, stats);
        case SyncMode::Kind::RefreshFlags: return sync_refresh_flags(ctx, mode.number, stats);
        case SyncMode::Kind::TargetedUids: return sync_targeted(ctx, mode.uids, stats);
    }
    return true;
}

}  // namespace qel::sync
