#include "mail/sync/folder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "base/clock.hpp"
#include "mail/cache/db.hpp"
#include "mail/cache/folder_state.hpp"
#include "mail/cache/email_rows.hpp"
#include "mail/cache/sync_lock.hpp"
#include "mail/imap/error.hpp"
#include "mail/imap/folder_names.hpp"
#include "mail/imap/session.hpp"
#include "unicode/imap_utf7.hpp"
#include "mail/cache_answer.hpp"
#include "mail/notices.hpp"
#include "mail/sync/account.hpp"
#include "mail/sync/selected_folder.hpp"
#include "mail/sync/strategies.hpp"
#include "platform/debug_log.hpp"

namespace qel::sync {
namespace {

template <class... Args>
void log_to(std::string_view category, fmt::format_string<Args...> format, Args&&... args) {
    if (platform::debug_log_enabled()) platform::debug_log(category, fmt::format(format, std::forward<Args>(args)...));
}

std::optional<uint32_t> highest_cached_uid(cache::CacheDb& db, std::string_view folder) {
    auto highest = cache::max_cached_uid(db, folder);
    return highest ? *highest : std::nullopt;
}

// UIDs from one query of the cache; a failing query gives none.
void collect_uids(const Result<std::vector<uint32_t>>& found, std::set<uint32_t>& into) {
    if (found) into.insert(found->begin(), found->end());
}

// Stores the folder's state with the window whose rows are all cached. The rows are stored
// already: a state that cannot be stored leaves them to be shown, and the listing fails after.
void finish(SyncSession& session, cache::CacheDb& db, std::string_view account_name, std::string_view folder,
            uint32_t uidvalidity, uint32_t uidnext, uint32_t exists, int64_t now, cache::CachedWindow window,
            std::optional<ErrorText>& unfinished) {
    auto unread = cache::count_cached_unread(db, folder);
    if (auto saved =
            cache::save_folder_state(db, folder, uidvalidity, uidnext, exists, unread ? *unread : 0, now, window);
        !saved) {
        unfinished = folder_failure_text(folder, account_name, store_failure_text("the folder state", saved.error()));
    }
    session.logout();
}

// The window the folder's saved state vouches for, when it holds the newest `wanted` messages:
// nothing arrived or left since, and every row of that window is still cached.
std::optional<cache::CachedWindow> window_still_cached(cache::CacheDb& db, std::string_view folder, uint32_t uidnext,
                                                       uint32_t exists, uint32_t wanted) {
    auto found = cache::cached_window(db, folder, uidnext, exists);
    if (!found || !*found || (*found)->size < wanted) return std::nullopt;
    return **found;
}

}  // namespace

void check_cached_flags(SyncSession& session, cache::CacheDb& db, std::string_view key, std::string_view folder,
                        uint32_t window) {
    const uint32_t limit = std::max<uint32_t>(window, 50);
    std::set<uint32_t> uids;
    collect_uids(cache::list_newest_cached_uids(db, folder, limit), uids);
    collect_uids(cache::list_unread_cached_uids(db, folder), uids);
    log_to("sync:flags", "reconciling flags for {} relevant cached email(s) for account '{}', folder '{}'", uids.size(),
           key, folder);
    // Cached UIDs: the server is asked which it still holds before any of them is named.
    (void)refresh_flags_for_uids(session, db, key, folder, std::vector<uint32_t>(uids.begin(), uids.end()), false);
}

Status refresh_folder_over_session(SyncSession& session, cache::CacheDb& db, std::string_view key,
                                   std::string_view account_name, const std::string& folder, uint32_t window,
                                   bool refresh, std::optional<ErrorText>& unfinished) {
    auto selected = select_folder(session, db, key, folder);
    if (!selected) {
        if (selected.error().server) return make_error(describe_select_failure(session, folder, *selected.error().server));
        return make_error(selected.error().cache);
    }
    const uint32_t exists = selected->exists;
    const uint32_t uidvalidity = selected->uidvalidity;
    const uint32_t uidnext = selected->uidnext;
    const std::optional<cache::FolderState>& stored = selected->stored;
    const int64_t now = base::unix_now();
    log_to("sync", "mailbox '{}' inspected for account '{}': total_msgs={}, uidvalidity={}, uidnext={}", folder,
           account_name, exists, uidvalidity, uidnext);

    const std::optional<uint32_t> highest = highest_cached_uid(db, folder);
    const uint32_t stored_next = stored ? stored->uidnext : 0;
    // Nothing arrived or left since the last refresh or sync (the UIDNEXT and count it stored),
    // and every message of the window it shows has its row: at most a flag re-check. Rows cached
    // otherwise (an older window, a refresh cut short, `sync --uid`) say nothing of the window.
    const uint32_t wanted = window == 0 ? exists : std::min(window, exists);
    const std::optional<cache::CachedWindow> whole =
        !refresh && exists != 0 && highest && uidnext != 0 && uidnext == stored_next
            ? window_still_cached(db, folder, uidnext, exists, wanted)
            : std::nullopt;
    if (whole) {
        log_to("sync", "UIDNEXT {} unchanged; 0 new headers to download for account '{}', folder '{}'", uidnext,
               account_name, folder);
        // The SELECT answer carries no unread count, so the recent-refresh test decides alone.
        const int64_t last = stored ? stored->last_synced_timestamp : 0;
        if (now - last <= 60) {
            log_to("sync:flags",
                   "unread count ({}) and total messages ({}) unchanged for account '{}', folder '{}'; skipping flag "
                   "query",
                   stored ? stored->unread_messages : 0, exists, account_name, folder);
        } else {
            check_cached_flags(session, db, key, folder, window);
        }
        finish(session, db, account_name, folder, uidvalidity, uidnext, exists, now, *whole, unfinished);
        return {};
    }

    // Anything else is the sync's window without bodies (a window of 0: the whole folder), so the
    // rows arrive as in every sync: committed as they come and while the server pauses, an answer
    // without a header asked for again, a full disk named. A folder without rows gets the window's
    // headers by position; one with rows the window's flags and the headers of its new messages,
    // and the cached messages of its range the server no longer lists leave the cache.
    const FolderContext ctx{session, db, key, account_name, folder, exists, true, uidvalidity, uidnext};
    const StrategyOutcome outcome = run_strategy(ctx, SyncMode::window(window == 0 ? std::max(exists, 1u) : window));
    // No state is stored for a refresh cut short: the next one looks for what did not arrive. The
    // rows committed stay, and a disk that ran out of room kept the newest that fit: those are shown.
    if (!outcome.complete || !outcome.failure.empty()) {
        ErrorText failure = folder_failure_text(folder, account_name, incomplete_cause(outcome));
        if (!failure.is(ErrorKind::DiskFull)) return make_error(std::move(failure));
        unfinished = std::move(failure);
        session.logout();
        return {};
    }
    log_to("sync", "window of {} refreshed: {} new header(s) saved to cache for account '{}', folder '{}'",
           std::min(window, exists), outcome.stats.new_headers, account_name, folder);
    // Cached messages outside the window keep their flags current too: the unread ones, and the
    // newest 50 of a smaller window.
    if (highest && exists != 0) check_cached_flags(session, db, key, folder, window);
    finish(session, db, account_name, folder, uidvalidity, uidnext, exists, now, outcome.window, unfinished);
    return {};
}

std::string sync_running_notice(std::string_view account_name, std::string_view shown) {
    return fmt::format("[sync] A sync is running for account '{}'. Displaying cached {}.", account_name, shown);
}

Result<ListingCache> sync_folder_for_listing(const config::EmailConfig& account, const std::string& folder,
                                             uint32_t window, bool offline, bool refresh,
                                             const ImapConnector& connect) {
    const std::string key = config::account_cache_key(account);
    // Offline, the cache is the only source: one that cannot be read is an error, not an empty
    // stand-in that would look like a folder never synchronised.
    auto opened = offline ? cache::open_account_cache_for_reading(key) : cache::open_account_cache(key);
    if (!opened) return make_error(opened.error());
    cache::CacheDb db = std::move(opened).value();

    if (offline) {
        log_to("sync", "offline mode: using local SQLite cache for folder '{}'", folder);
        auto highest = cache::max_cached_uid(db, folder);
        if (!highest) return make_error(highest.error());
        if (highest->has_value()) {
            mail::note_cache_answer();
            return ListingCache{std::move(db), {}};
        }
        auto states = cache::list_folder_states(db);
        if (states) {
            for (const auto& state : *states) {
                if (state.folder_name != folder) continue;
                mail::note_cache_answer();
                return ListingCache{std::move(db), {}};
            }
        }
        // The last whole listing of the server does not hold it: it is no folder of the account.
        if (auto recorded = cache::folder_listing_recorded(db); recorded && *recorded && folder != "INBOX")
            return make_error(imap::missing_folder_text(folder), ErrorKind::FolderMissing);
        return make_error(fmt::format("Folder '{}' has not been cached yet. Run without --offline first to synchronize.",
                                      imap::decode_imap_utf7(folder)));
    }

    // A running sync holds the cache's write lock for most of its run; the refresh would wait for
    // it and fail. The cache as the sync has committed it so far is shown instead.
    if (cache::sync_lock_held_elsewhere(key)) {
        log_to("sync", "a sync is running for account '{}'; using the local cache for folder '{}'", account.name,
               folder);
        mail::say_err(sync_running_notice(account.name) + "\n");
        mail::note_cache_answer();
        return ListingCache{std::move(db), {}};
    }

    auto client = connect(account);
    if (!client) {
        // The cached mail is shown with the failure named (a refused login with its remedy).
        if (imap::may_answer_from_cache(client.error()) && highest_cached_uid(db, folder)) {
            log_to("sync", "connecting failed ({}); falling back to offline cache", client.error());
            mail::answer_from_cache(account, client.error(), "mail");
            return ListingCache{std::move(db), {}};
        }
        return make_error(client.error());
    }
    SyncSession session(**client);
    std::optional<ErrorText> unfinished;
    if (auto refreshed =
            refresh_folder_over_session(session, db, key, account.name, folder, window, refresh, unfinished);
        !refreshed) {
        return make_error(refreshed.error());
    }
    return ListingCache{std::move(db), std::move(unfinished)};
}

}  // namespace qel::sync
