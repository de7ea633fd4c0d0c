// The window strategy: the newest N messages of the folder by position, headers and flags, then
// the bodies of those among them that are not cached yet. A folder without cached rows gets its
// first pass (first_window.cpp); one with rows gets the window's flags and the headers of its new
// messages, by the change mark when one fits, else by reading the window's flags whole. Either way
// the window's UIDs are known afterwards, and the cached messages of the window's range that the
// server no longer lists leave the cache.

#include <iterator>

#include "mail/imap/error.hpp"
#include "mail/sync/fetch_items.hpp"
#include "mail/sync/strategy_parts.hpp"

namespace qel::sync {
namespace {

// A window over a folder with cached rows: the window's UIDs and flags first, then the headers of
// the messages not cached yet (UID FETCH, pipelined batches); the cached ones only get their
// flags reconciled.
bool window_update(FolderRun& run, const std::string& range, uint32_t start, std::vector<uint32_t>& uids,
                   std::optional<cache::FolderBodies>& bodies, uint32_t& window_lowest) {
    const FolderContext& ctx = run.ctx;
    // Past a few UIDs: the rows and their flags in one query, and only the flags that differ go
    // to the reconciliation. A large window reads the folder's rows and body files while the
    // server sends the flags; a smaller one reads the rows from the window's lowest UID up once
    // the answer is in. A few UIDs: one probe each, after the answer.
    const size_t size = ctx.exists - start + 1;
    const bool listed_rows = size > kProbeLimit;
    std::optional<std::vector<cache::CachedRowFlags>> stored_flags;
    std::optional<std::vector<uint32_t>> on_disk;
    bool local_read = false;
    uint32_t rows_from = 0;
    auto read_local = [&](uint32_t lowest) {
        if (local_read || !listed_rows) return;
        local_read = true;
        rows_from = lowest;
        if (auto rows = cache::list_cached_flags(ctx.db, ctx.folder, lowest)) stored_flags = std::move(*rows);
        if (!ctx.headers_only) on_disk = run.body_files();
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
    run.stats().flags_updated +=
        run.stored_count("flags", cache::reconcile_cached_flags(ctx.db, ctx.key, ctx.folder, triples));
    if (!listed) {
        run.fail_fetch(listed);
        return false;
    }
    std::vector<cache::FlagTriple>().swap(triples);

    std::vector<uint32_t> stored;  // fresh UIDs whose row was written
    const FreshFetch fetched = fetch_fresh(run, fresh, stored);
    std::vector<uint32_t> sorted = window;
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty()) {
        window_lowest = sorted.front();
        // The whole window was listed: what is cached in its range (the whole folder's, for a
        // window that holds the whole folder) and not listed is gone.
        const uint32_t verified_from = start == 1 ? 1 : window_lowest;
        remove_unlisted(run, sorted, verified_from, verified_top(ctx.uidnext),
                        stored_flags && rows_from <= verified_from ? &cached : nullptr);
    }
    // The body step: the window's cached messages, and the new ones unless they came whole.
    for (uint32_t uid : window) {
        if (std::binary_search(cached.begin(), cached.end(), uid) ||
            (!fetched.whole && std::binary_search(stored.begin(), stored.end(), uid))) {
            uids.push_back(uid);
        }
    }
    return fetched.complete;
}

enum class MarkedWindow {
    Unchanged,  // nothing to ask for
    Fetched,    // flags and new headers are in; `uids` go to the body step
    Failed,     // a command or a cache write failed (recorded)
    Unusable,   // the server's answers do not fit the mark: read the whole window instead
};

// The window's UIDs as one compact set, sorted; none when the server's answer does not fit the
// window (another count, a UID at or past UIDNEXT, a repeated one).
std::optional<std::vector<uint32_t>> window_uids(const std::vector<imap::UidRange>& listed, uint32_t size,
                                                 uint32_t uidnext) {
    uint64_t total = 0;
    for (const auto& range : listed) {
        if (range.last >= uidnext) return std::nullopt;
        total += static_cast<uint64_t>(range.last) - range.first + 1;
    }
    if (total != size) return std::nullopt;
    std::vector<uint32_t> window;
    window.reserve(size);
    for (const auto& range : listed) {
        for (uint64_t uid = range.first; uid <= range.last; ++uid) window.push_back(static_cast<uint32_t>(uid));
    }
    std::sort(window.begin(), window.end());
    if (std::adjacent_find(window.begin(), window.end()) != window.end()) return std::nullopt;
    return window;
}

// Writes the flags once (a later call does nothing); `stored` says whether the write succeeded.
void reconcile_once(FolderRun& run, std::vector<cache::FlagTriple>& triples, std::optional<bool>& stored) {
    if (stored) return;
    const FolderContext& ctx = run.ctx;
    auto reconciled = cache::reconcile_cached_flags(ctx.db, ctx.key, ctx.folder, triples);
    stored = reconciled.ok();
    if (reconciled) run.stats().flags_updated += *reconciled;
    else run.fail_store("flags", reconciled.error());
    std::vector<cache::FlagTriple>().swap(triples);
}

// True when `uid` is in one of the ranges (sorted by their first UID, not overlapping).
bool in_ranges(const std::vector<imap::UidRange>& ranges, uint32_t uid) {
    auto after = std::upper_bound(ranges.begin(), ranges.end(), uid,
                                  [](uint32_t u, const imap::UidRange& r) { return u < r.first; });
    return after != ranges.begin() && uid <= std::prev(after)->last;
}

// Of the window's UIDs the mark vouches for (sorted), those whose body file is missing (the run's
// listing lacks it) or empty (a crash or anyone else left it so), whatever the mark says of them.
std::vector<uint32_t> lost_bodies(FolderRun& run, const std::vector<uint32_t>& vouched) {
    const std::vector<uint32_t>& on_disk = run.body_files();
    std::vector<uint32_t> listed;
    std::set_intersection(vouched.begin(), vouched.end(), on_disk.begin(), on_disk.end(), std::back_inserter(listed));
    const std::vector<uint32_t> present = cache::present_body_files(run.ctx.key, run.ctx.folder, std::move(listed));
    std::vector<uint32_t> lost;
    std::set_difference(vouched.begin(), vouched.end(), present.begin(), present.end(), std::back_inserter(lost));
    if (!lost.empty())
        log_body("{} body file(s) of the window are missing or empty for account '{}', folder '{}'", lost.size(),
                 run.ctx.account_name, run.ctx.folder);
    return lost;
}

// The end of a window synced by its change mark, once its flags are written and the rows of gone
// messages removed: the UIDs for the body step (the cached ones, the new ones unless they came
// whole, and those of `vouched` whose body file is missing or empty) and, when all of it
// completed, the mark the run leaves.
MarkedWindow finish_marked_window(FolderRun& run, const FreshFetch& fetched, bool flags_stored,
                                  std::vector<uint32_t>& cached, const std::vector<uint32_t>& stored,
                                  const std::vector<uint32_t>& vouched, std::vector<uint32_t>& uids, uint32_t lowest,
                                  uint32_t size) {
    if (!flags_stored) return MarkedWindow::Failed;
    if (!fetched.whole) {
        std::vector<uint32_t> merged;
        std::merge(cached.begin(), cached.end(), stored.begin(), stored.end(), std::back_inserter(merged));
        cached = std::move(merged);
    }
    const std::vector<uint32_t> lost = lost_bodies(run, vouched);
    std::set_union(cached.begin(), cached.end(), lost.begin(), lost.end(), std::back_inserter(uids));
    if (!fetched.complete || !run.outcome.complete) return MarkedWindow::Failed;
    const ChangeTracking& changes = *run.ctx.changes;
    run.outcome.mark = cache::ChangeMark{changes.highest_modseq, changes.uidnext, run.ctx.exists, lowest, size};
    return MarkedWindow::Fetched;
}

// A window over a folder whose mark the SELECT named with QRESYNC: its answer brought the UIDs
// expunged since (VANISHED (EARLIER)) and the flags changed since, the messages that arrived
// included, so the server is not asked to search the window. The mark vouches for the cached rows
// from its lowest UID to its UIDNEXT: without the expunged ones and with those that arrived, they
// are the folder's messages from the mark's lowest UID up, and the window is the newest of them.
// The answer is not used (Unusable) when the window reaches below the mark's lowest UID or the
// counts do not fit the folder's (a server that left out an arrival or an expunge).
MarkedWindow window_by_resync(FolderRun& run, uint32_t start, std::vector<uint32_t>& uids) {
    const FolderContext& ctx = run.ctx;
    const ChangeTracking& changes = *ctx.changes;
    const cache::ChangeMark mark = *changes.last;
    std::vector<imap::UidRange> vanished = changes.resync->vanished;
    std::sort(vanished.begin(), vanished.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 1; i < vanished.size(); ++i) {
        if (vanished[i].first <= vanished[i - 1].last) return MarkedWindow::Unusable;  // overlapping: not a set
    }
    auto rows = cache::list_cached_flags(ctx.db, ctx.folder, mark.lowest_uid);
    if (!rows) return MarkedWindow::Unusable;
    std::vector<uint32_t> cached;  // every row from the mark's lowest UID up
    cached.reserve(rows->size());
    std::vector<uint32_t> present;  // the folder's messages from the mark's lowest UID up
    present.reserve(rows->size());
    for (const auto& row : *rows) {
        cached.push_back(row.uid);
        if (row.uid < mark.uidnext && !in_ranges(vanished, row.uid)) present.push_back(row.uid);
    }
    std::vector<cache::CachedRowFlags>().swap(*rows);
    std::vector<cache::FlagTriple> triples;
    std::vector<uint32_t> arrived;
    auto collect = [&](const imap::FetchItem& item) {
        auto triple = flag_triple(item);
        if (!triple || triple->uid < mark.lowest_uid || triple->uid >= changes.uidnext) return;
        if (triple->uid >= mark.uidnext) arrived.push_back(triple->uid);
        triples.push_back(*triple);
    };
    for (const auto& item : changes.resync->changed) collect(item);
    if (changes.uidnext > mark.uidnext) {
        // The messages that arrived since the mark, with their flags.
        auto listed = ctx.session.fetch(fmt::format("{}:*", mark.uidnext), kFlagItems, true, collect);
        if (!listed) {
            if (!listed.error().is_connection_level()) return MarkedWindow::Unusable;
            run.fail_fetch(listed);
            return MarkedWindow::Failed;
        }
    }
    std::sort(arrived.begin(), arrived.end());
    arrived.erase(std::unique(arrived.begin(), arrived.end()), arrived.end());
    std::erase_if(arrived, [&](uint32_t uid) { return in_ranges(vanished, uid); });
    present.insert(present.end(), arrived.begin(), arrived.end());
    const uint64_t known = present.size();
    const uint32_t size = ctx.exists - start + 1;
    const uint64_t below_then = mark.exists >= mark.window ? mark.exists - mark.window : 0;
    if (known < size || ctx.exists < known || ctx.exists - known > below_then) {
        log_body("the QRESYNC answer does not fit the folder's count ({} known from UID {}, {} in the folder) for "
                 "account '{}', folder '{}'; searching the window",
                 known, mark.lowest_uid, ctx.exists, ctx.account_name, ctx.folder);
        return MarkedWindow::Unusable;
    }
    const uint32_t lowest = present[known - size];
    std::erase_if(triples, [&](const cache::FlagTriple& t) { return t.uid < lowest; });
    std::vector<uint32_t> fresh;
    std::vector<uint32_t> known_rows;  // of the arrived ones, those with a row
    for (uint32_t uid : arrived) {
        if (uid < lowest) continue;
        (std::binary_search(cached.begin(), cached.end(), uid) ? known_rows : fresh).push_back(uid);
    }
    log_body("QRESYNC: {} flag change(s), {} new message(s), {} expunge range(s) since HIGHESTMODSEQ {} for account "
             "'{}', folder '{}'",
             triples.size(), fresh.size(), vanished.size(), mark.highest_modseq, ctx.account_name, ctx.folder);
    std::optional<bool> flags_stored;
    auto reconcile = [&] { reconcile_once(run, triples, flags_stored); };
    std::vector<uint32_t> stored;
    const FreshFetch fetched = fetch_fresh(run, fresh, stored, reconcile);
    reconcile();
    // What is cached in the window's range (the whole folder's, for a window that holds it) and
    // not among the folder's messages is gone; below the window the offline copies stay.
    if (start == 1 && known == ctx.exists) remove_unlisted(run, present, 1, changes.uidnext);
    else remove_unlisted(run, present, lowest, changes.uidnext, &cached);
    std::vector<uint32_t> vouched;  // the window's messages from before the mark's UIDNEXT
    for (uint32_t uid : present) {
        if (uid >= lowest && uid < mark.uidnext) vouched.push_back(uid);
    }
    return finish_marked_window(run, fetched, *flags_stored, known_rows, stored, vouched, uids, lowest, size);
}

// A window over a folder whose last complete sync left a change mark. Nothing changed at all
// (UIDNEXT, EXISTS and HIGHESTMODSEQ as the mark saw them, a window no larger than its) asks the
// server for nothing. Otherwise: the window's UIDs as one compact set (UID SEARCH RETURN (ALL)),
// the flags of the messages changed since the mark (CHANGEDSINCE) and, in full, of the window's
// messages below the marked window; rows are looked up only for the UIDs the mark does not vouch
// for (below its window, or from its UIDNEXT up), whose headers are fetched when they have none.
// When a message the mark vouched for may have gone since (the counts say so), the rows of the
// whole window are read, so that those of expunged messages leave the cache.
MarkedWindow window_since_mark(FolderRun& run, uint32_t start, std::vector<uint32_t>& uids) {
    const FolderContext& ctx = run.ctx;
    const ChangeTracking& changes = *ctx.changes;
    const cache::ChangeMark mark = *changes.last;
    const uint32_t size = ctx.exists - start + 1;
    if (unchanged_since_mark(ctx, size)) {
        log_body("nothing changed since the last sync (HIGHESTMODSEQ {}) for account '{}', folder '{}'; skipping",
                 mark.highest_modseq, ctx.account_name, ctx.folder);
        run.outcome.mark = mark;
        return MarkedWindow::Unchanged;
    }

    if (changes.resync != nullptr) {
        if (auto resynced = window_by_resync(run, start, uids); resynced != MarkedWindow::Unusable) return resynced;
    }
    auto listed = ctx.session.uid_ranges_at(start, ctx.exists);
    if (!listed) {
        if (!listed.error().is_connection_level()) return MarkedWindow::Unusable;  // a server that refuses the form
        run.fail(imap::describe_imap_error(listed.error()));
        return MarkedWindow::Failed;
    }
    // Exactly the window's count of UIDs, each below the SELECT's UIDNEXT; anything else (a server
    // that counted other messages) is not trusted.
    auto found = window_uids(*listed, size, changes.uidnext);
    if (!found) return MarkedWindow::Unusable;
    const std::vector<uint32_t> window = std::move(*found);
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
        run.fail_fetch(changed);
        return MarkedWindow::Failed;
    }

    // Messages of the folder the mark saw that are gone since: its count, plus the window's
    // messages from its UIDNEXT up, less the folder's count now. Known only when the window reaches
    // below the mark's UIDNEXT (it then holds every message that came since).
    const auto arrived = static_cast<int64_t>(window.end() - std::lower_bound(window.begin(), window.end(), mark.uidnext));
    const bool counted = lowest < mark.uidnext;
    const bool maybe_expunged = !counted || static_cast<int64_t>(mark.exists) + arrived != ctx.exists;
    std::vector<uint32_t> candidates;
    for (uint32_t uid : window) {
        if (uid < mark.lowest_uid || uid >= mark.uidnext) candidates.push_back(uid);
    }
    // The rows to read: from the lowest UID the mark does not vouch for (rows of messages that came
    // and went since its UIDNEXT included), or the whole window's (the whole folder's, for a window
    // that holds the whole folder).
    uint32_t rows_from = maybe_expunged ? (start == 1 ? 1 : lowest) : mark.uidnext;
    if (!candidates.empty()) rows_from = std::min(rows_from, candidates.front());
    std::vector<uint32_t> cached;
    std::optional<std::vector<uint32_t>> rows_read;
    if (auto rows = cache::list_cached_flags(ctx.db, ctx.folder, rows_from)) {
        rows_read.emplace();
        rows_read->reserve(rows->size());
        for (const auto& row : *rows) rows_read->push_back(row.uid);
        std::set_intersection(candidates.begin(), candidates.end(), rows_read->begin(), rows_read->end(),
                              std::back_inserter(cached));
    } else {
        cached = cached_among(ctx, candidates);
    }
    std::vector<uint32_t> fresh;
    std::set_difference(candidates.begin(), candidates.end(), cached.begin(), cached.end(), std::back_inserter(fresh));
    log_body("{} flag change(s) since HIGHESTMODSEQ {}, {} new message(s) of {} for account '{}', folder '{}'",
             triples.size(), mark.highest_modseq, fresh.size(), size, ctx.account_name, ctx.folder);
    // The flags are written while the server answers the new messages' header FETCH, and before
    // any of those rows is: the writes come in the same order as one step after the other.
    std::optional<bool> flags_stored;
    auto reconcile = [&] { reconcile_once(run, triples, flags_stored); };

    std::vector<uint32_t> stored;
    const FreshFetch fetched = fetch_fresh(run, fresh, stored, reconcile);
    reconcile();  // nothing was asked for, or nothing could be sent
    if (rows_read) remove_unlisted(run, window, rows_from, changes.uidnext, &*rows_read);
    std::vector<uint32_t> vouched;
    for (uint32_t uid : window) {
        if (uid >= mark.lowest_uid && uid < mark.uidnext) vouched.push_back(uid);
    }
    return finish_marked_window(run, fetched, *flags_stored, cached, stored, vouched, uids, lowest, size);
}

// The body step of a window: the bodies of `uids` (the window's UIDs with a row) not cached yet.
void window_bodies(FolderRun& run, std::vector<uint32_t> uids, std::optional<cache::FolderBodies>& cached_bodies,
                   size_t probe_limit) {
    const FolderContext& ctx = run.ctx;
    if (!cached_bodies && uids.size() > probe_limit) {
        cached_bodies.emplace();
        cached_bodies->marked = cache::marked_body_uids(ctx.db, ctx.folder);
        cached_bodies->on_disk = run.body_files();
    }
    std::vector<uint32_t> missing = cache::without_cached_bodies(ctx.db, ctx.key, ctx.folder, uids,
                                                                 cached_bodies ? &*cached_bodies : nullptr, probe_limit);
    const size_t collected = uids.size();
    uids = {};
    if (missing.empty()) {
        log_body("all {} bodies already cached for account '{}', folder '{}'; skipping body download", collected,
                 ctx.account_name, ctx.folder);
        return;
    }
    log_body("attempting to download {} missing body(ies) for account '{}', folder '{}'", missing.size(),
             ctx.account_name, ctx.folder);
    const size_t wanted = missing.size();
    FolderSyncStats& stats = run.stats();
    const uint64_t earlier = stats.bodies_downloaded;  // new messages fetched whole before this step
    if (ctx.open_session != nullptr && *ctx.open_session && missing.size() > kSecondStreamBodies) {
        if (!bodies_on_two_sessions(run, std::move(missing))) run.outcome.complete = false;
    } else if (!stream_uids(run, Fetched::Bodies, missing)) {
        run.outcome.complete = false;
    }
    log_body("downloaded {}/{} missing body(ies) for account '{}', folder '{}'", stats.bodies_downloaded - earlier,
             wanted, ctx.account_name, ctx.folder);
}

}  // namespace

bool unchanged_since_mark(const FolderContext& ctx, uint32_t number) {
    const ChangeTracking* changes = ctx.changes;
    if (ctx.headers_only || changes == nullptr || changes->highest_modseq == 0 || !changes->last || ctx.exists == 0)
        return false;
    const cache::ChangeMark& mark = *changes->last;
    return mark.fits(changes->highest_modseq) && changes->highest_modseq == mark.highest_modseq &&
           changes->uidnext == mark.uidnext && ctx.exists == mark.exists && std::min(number, ctx.exists) <= mark.window;
}

void sync_window(FolderRun& run, uint32_t number) {
    const FolderContext& ctx = run.ctx;
    run.stats().window = number;
    if (number == 0) return;
    // The mark a complete sync leaves, for a window that keeps bodies on a folder with mod-sequences.
    const bool marks = ctx.changes != nullptr && ctx.changes->highest_modseq != 0 && !ctx.headers_only;
    auto mark_window = [&](uint32_t lowest, uint32_t size) {
        run.outcome.window = cache::CachedWindow{lowest, size};
        if (marks)
            run.outcome.mark = cache::ChangeMark{ctx.changes->highest_modseq, ctx.changes->uidnext, ctx.exists, lowest, size};
    };
    if (ctx.exists == 0) {
        // The folder is empty: whatever is cached of it is gone.
        remove_unlisted(run, {}, 1, verified_top(ctx.uidnext));
        mark_window(0, 0);
        return;
    }
    const uint32_t start = ctx.exists - std::min(number, ctx.exists) + 1;
    const uint32_t size = ctx.exists - start + 1;

    std::vector<uint32_t> uids;  // the window's UIDs with a cached row, for the body step
    std::optional<cache::FolderBodies> cached_bodies;  // what the cache holds of the bodies, when already read
    size_t probe_limit = cache::kBodyProbeLimit;
    MarkedWindow marked = MarkedWindow::Unusable;
    if (marks && ctx.changes->last) {
        if (ctx.changes->last->fits(ctx.changes->highest_modseq)) {
            marked = window_since_mark(run, start, uids);
        } else {
            log_body("the change mark (HIGHESTMODSEQ {}) does not fit HIGHESTMODSEQ {} for account '{}', folder '{}'; "
                     "reading the whole window",
                     ctx.changes->last->highest_modseq, ctx.changes->highest_modseq, ctx.account_name, ctx.folder);
        }
    }
    if (marked == MarkedWindow::Unchanged) {
        run.outcome.window = cache::CachedWindow{run.outcome.mark->lowest_uid, run.outcome.mark->window};
        // The server has nothing new, but a body file of the window may have gone or been left
        // empty since: those are fetched again.
        auto rows = cache::list_cached_flags(ctx.db, ctx.folder, run.outcome.mark->lowest_uid);
        if (!rows) {
            run.fail_store("the body check", rows.error());
            return;
        }
        std::vector<uint32_t> window;
        window.reserve(rows->size());
        for (const auto& row : *rows) window.push_back(row.uid);
        std::vector<uint32_t> lost = lost_bodies(run, window);
        if (!lost.empty()) window_bodies(run, std::move(lost), cached_bodies, probe_limit);
        return;
    }
    if (marked == MarkedWindow::Failed) {
        run.outcome.complete = false;
        return;
    }
    if (marked == MarkedWindow::Fetched) {
        probe_limit = kMarkedProbeLimit;
        run.outcome.window = cache::CachedWindow{run.outcome.mark->lowest_uid, run.outcome.mark->window};
    } else {
        run.outcome.mark.reset();
        uids.clear();
        const std::string range = fmt::format("{}:{}", start, ctx.exists);
        auto highest = cache::max_cached_uid(ctx.db, ctx.folder);
        uint32_t lowest = 0;
        // A first sync has no rows to compare: in the window's range (from 1 when it holds the
        // whole folder) the body files without a row of messages the server no longer holds go.
        auto remove_gone = [&] {
            if (lowest != 0) remove_gone_bodies(run, start == 1 ? 1 : lowest, verified_top(ctx.uidnext));
        };
        if (highest && !highest->has_value() && !ctx.headers_only && size > kWholeMessageWindow) {
            if (!window_whole_messages(run, start, lowest)) run.outcome.complete = false;
            else if (lowest != 0) mark_window(lowest, size);
            remove_gone();
            return;
        }
        // A folder without cached rows (or whose rows could not be looked up) gets the window's
        // headers by position.
        const bool fetched = highest && highest->has_value()
                                 ? window_update(run, range, start, uids, cached_bodies, lowest)
                                 : stream_sequence_range(run, Fetched::Headers, start, ctx.exists, &uids);
        if (!fetched) {
            run.outcome.complete = false;
            return;
        }
        if (!highest || !highest->has_value()) {
            if (!uids.empty()) lowest = *std::min_element(uids.begin(), uids.end());
            remove_gone();
        }
        if (lowest != 0) mark_window(lowest, size);
    }

    if (ctx.headers_only) {
        log_body("--headers-only active for account '{}', folder '{}'; skipping body download", ctx.account_name,
                 ctx.folder);
        return;
    }
    // A disk that ran out of room while the rows were written has none for bodies either.
    if (run.out_of_room()) return;
    window_bodies(run, std::move(uids), cached_bodies, probe_limit);
}

}  // namespace qel::sync
