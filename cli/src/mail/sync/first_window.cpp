// The first sync of a window (a folder without cached rows) and the body step of a large window:
// a large window in one pass of whole messages, and bodies shared with a second connection of the
// account. (A smaller first window is a header pass by sequence range: stream_sequence_range.)
// Both read the batches of the window from its newest message down.

#include <deque>
#include <iterator>

#include "mail/sync/fetch_items.hpp"
#include "mail/sync/second_connection.hpp"
#include "mail/sync/strategy_parts.hpp"

namespace qel::sync {
namespace {

// Reads a run of the shared batches on the first session: `on_message(batch, uid, item, message)`
// for each message of one of them, `on_done(batch, status)` after each one's answer.
template <class OnMessage, class OnDone>
void read_first_run(FolderRun& run, const WindowBatches& batches, std::vector<char>& reading,
                    const std::vector<size_t>& chosen, std::string_view items, OnMessage&& on_message,
                    OnDone&& on_done) {
    std::vector<std::string> sets;
    sets.reserve(chosen.size());
    for (size_t batch : chosen) {
        sets.push_back(batches.set(batch));
        reading[batch] = 1;
    }
    run.ctx.session.fetch_pipelined(
        sets, items, kFetchPipelineDepth,
        [&](imap::FetchItem& item) {
            auto uid = item.uid();
            auto batch = uid ? batches.batch_of(*uid) : std::nullopt;
            const std::string* message = message_section(item);
            if (!batch || !reading[*batch] || message == nullptr) return;
            on_message(*batch, *uid, item, *message);
        },
        [&](size_t index, const imap::ImapStatus& status) {
            reading[chosen[index]] = 0;
            on_done(chosen[index], status);
        });
}

// Reads the queue's batches: runs of them on the first session (`read_run`) and, with `second`,
// others on a second session of the account opened meanwhile; what that one read goes to
// `write_streamed`, between the first session's runs and at the end. A lost first session takes
// nothing more: what is left is the second session's.
template <class ReadRun, class WriteStreamed>
void share_batches(FolderRun& run, const std::shared_ptr<const WindowBatches>& batches,
                   const std::shared_ptr<BatchQueue>& queue, bool second, Fetched items, ReadRun&& read_run,
                   WriteStreamed&& write_streamed) {
    const FolderContext& ctx = run.ctx;
    std::optional<SecondConnection> stream;
    if (second)
        stream.emplace(queue, batches, *ctx.open_session, std::string(ctx.key), std::string(ctx.folder),
                       ctx.uidvalidity, items, run.room());
    for (;;) {
        const bool lost = ctx.session.lost().has_value();
        if (!lost) {
            if (auto chosen = queue->take(false); !chosen.empty()) {
                read_run(chosen);
                continue;
            }
        }
        if (queue->finished(lost)) break;
        write_streamed(queue->collect(true, lost));  // the second session's batches still being read
    }
}

// Of the window's UIDs that did not arrive, those the server still holds (the others were
// expunged meanwhile, which is no failure): they leave the folder incomplete, named.
void check_not_arrived(FolderRun& run, const std::vector<uint32_t>& not_arrived) {
    if (not_arrived.empty()) return;
    const FolderContext& ctx = run.ctx;
    auto present = ctx.session.present_uids(not_arrived);
    if (!present) {
        run.fail(ErrorText(fmt::format("{} message(s) of the window did not arrive, and the server could not say whether it "
                             "still holds them ({})",
                             not_arrived.size(), imap::describe_imap_error(present.error()))));
        return;
    }
    log_body("{} message(s) of the window did not arrive for account '{}', folder '{}'; {} of them are still on the "
             "server",
             not_arrived.size(), ctx.account_name, ctx.folder, present->size());
    if (present->empty()) return;
    std::string named;
    for (size_t i = 0; i < present->size() && i < 10; ++i) named += (i ? "," : "") + std::to_string((*present)[i]);
    if (present->size() > 10) named += ",...";
    run.fail(ErrorText(fmt::format("{} message(s) of the window did not arrive (UIDs {})", present->size(), named)));
}

}  // namespace

bool bodies_on_two_sessions(FolderRun& run, std::vector<uint32_t> missing) {
    const auto batches = std::make_shared<const WindowBatches>(std::move(missing), kFullMessageBatch, false);
    const auto queue = std::make_shared<BatchQueue>(batches->count(), true);
    std::vector<char> reading(batches->count(), 0);  // batches of the first session's current run
    MessageStream stream(run, Fetched::Bodies, batches->count(), batches->uids().size());
    auto write_streamed = [&](std::deque<StreamedBatch> done) {
        for (auto& batch : done) stream.take_streamed(batch);
    };
    auto read_run = [&](const std::vector<size_t>& chosen) {
        read_first_run(
            run, *batches, reading, chosen, kBodyItems,
            [&](size_t batch, uint32_t uid, imap::FetchItem& item, const std::string&) { stream.take(batch, uid, item); },
            [&](size_t batch, const imap::ImapStatus& status) {
                stream.batch_done(batch, status);
                write_streamed(queue->collect(false));
                if (run.out_of_room()) queue->close();
            });
    };
    share_batches(run, batches, queue, true, Fetched::Bodies, read_run, write_streamed);
    stream.flush();
    return stream.complete();
}

// A large window over a folder without cached rows, in one pass: whole messages in batches of
// kFullMessageBatch UIDs (pipelined), each body written as it arrives, each batch's headers (read
// from the same messages) written after it, with the body files handed to the row writer, which
// removes them again when their rows cannot be stored. The window's UIDs come first, by one FETCH
// of its sequence range right after the SELECT; every later command names UIDs, so messages
// expunged or delivered meanwhile (on this connection's view or another's) shift nothing. A window
// over kSecondStreamWindow messages shares its batches with a second session when one can be had.
// The folder is complete when every UID of the window has its row, but for messages the server no
// longer holds. Bodies are written while the disk keeps room for every row of the window beside
// them; once they no longer fit no more messages are read whole: the window's messages still
// without a row get their headers, newest first, for as long as rows fit.
bool window_whole_messages(FolderRun& run, uint32_t start, uint32_t& window_lowest) {
    const FolderContext& ctx = run.ctx;
    std::vector<uint32_t> uids;
    auto mapped = ctx.session.fetch(fmt::format("{}:{}", start, ctx.exists), "(UID)", false, [&](imap::FetchItem& item) {
        if (item.sequence < start || item.sequence > ctx.exists) return;
        if (auto uid = item.uid(); uid && *uid != 0) uids.push_back(*uid);
    });
    if (!mapped) {
        run.fail_fetch(mapped);
        return false;
    }
    if (!uids.empty()) window_lowest = *std::min_element(uids.begin(), uids.end());
    const auto batches = std::make_shared<const WindowBatches>(std::move(uids), kFullMessageBatch);
    const size_t wanted = batches->uids().size();
    log_body("attempting to download {} message(s) for account '{}', folder '{}'", wanted, ctx.account_name,
             ctx.folder);
    FolderSyncStats& stats = run.stats();
    if (cache::DiskRoom* room = run.room()) {
        // The bodies stop while the window's rows still fit; a disk without room for even one
        // beside them reads none.
        room->expect_rows(wanted);
        if (!room->fits(0))
            run.fail_store("message bodies", ErrorText(cache::bodies_do_not_fit_text(room->free_when_exhausted()),
                                                       ErrorKind::DiskFull));
    }
    std::vector<char> reading(batches->count(), 0);  // batches of the first session's current run
    const bool second = ctx.open_session != nullptr && *ctx.open_session && wanted > kSecondStreamWindow;
    const auto queue = std::make_shared<BatchQueue>(batches->count(), second);
    std::vector<uint32_t> stored;
    bool complete = true;
    {
        MessageStream stream(run, Fetched::WholeMessages, batches->count(), wanted);
        // Once bodies no longer fit, the rows of the oldest messages would take the room of the
        // newest: what still arrives is left out (only rows of bodies written are kept), and the
        // window's messages without a row get their headers below, newest first.
        auto bodies_stopped = [&] { return run.out_of_room() || (run.room() != nullptr && run.room()->exhausted()); };
        auto write_streamed = [&](std::deque<StreamedBatch> done) {
            for (auto& batch : done) {
                if (bodies_stopped()) {
                    std::erase_if(batch.rows, [&](const mail::EmailSummary& row) {
                        return std::find(batch.stored.begin(), batch.stored.end(), row.uid) == batch.stored.end();
                    });
                }
                stream.take_streamed(batch);
            }
        };
        // Reads a run of batches on the first session; the second's batches are written between its own.
        auto read_run = [&](const std::vector<size_t>& chosen) {
            read_first_run(
                run, *batches, reading, chosen, kFullItems,
                [&](size_t batch, uint32_t uid, imap::FetchItem& item, const std::string&) {
                    if (!bodies_stopped()) stream.take(batch, uid, item);
                },
                [&](size_t batch, const imap::ImapStatus& status) {
                    stream.batch_done(batch, status);
                    write_streamed(queue->collect(false));
                    if (run.out_of_room()) queue->close();
                });
        };
        if (!run.out_of_room())
            share_batches(run, batches, queue, second, Fetched::WholeMessages, read_run, write_streamed);
        complete = stream.complete();
        stored = stream.stored();
        // A message whose answer could not be read arrived all the same: it is asked for again.
        stored.insert(stored.end(), stream.unreadable().begin(), stream.unreadable().end());
        std::sort(stored.begin(), stored.end());
    }
    if (run.out_of_room()) {
        // The bodies no longer fit: the newest messages without a row still get theirs while rows fit.
        std::vector<uint32_t> window = batches->uids();
        std::sort(window.begin(), window.end());
        keep_newest(run, window, stored);
        return false;
    }
    std::vector<uint32_t> not_arrived;
    for (uint32_t uid : batches->uids()) {
        if (!std::binary_search(stored.begin(), stored.end(), uid)) not_arrived.push_back(uid);
    }
    // Messages of the window that the UID listing did not name were expunged before it.
    check_not_arrived(run, not_arrived);
    log_body("downloaded {}/{} missing body(ies) for account '{}', folder '{}'", stats.bodies_downloaded, wanted,
             ctx.account_name, ctx.folder);
    return complete && run.outcome.complete;
}

}  // namespace qel::sync
