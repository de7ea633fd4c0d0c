#include "mail/sync/account.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "mail/cache/db.hpp"
#include "mail/cache/folder_state.hpp"
#include "mail/cache/records.hpp"
#include "mail/cache/sync_lock.hpp"
#include "mail/imap/error.hpp"
#include "mail/sync/strategies.hpp"
#include "utils/debug_log.hpp"

namespace qel::sync {
namespace {

template <class... Args>
void log_sync(fmt::format_string<Args...> format, Args&&... args) {
    if (utils::debug_log_enabled()) utils::debug_log("sync", fmt::format(format, std::forward<Args>(args)...));
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string describe_session_error(const imap::ImapError& error) { return imap::describe_imap_error(error); }

// One folder: SELECT, UIDVALIDITY check, strategy, unread count, folder state. None when the
// SELECT failed (the folder gets no entry).
std::optional<FolderSyncStats> sync_one_folder(SyncSession& session, cache::CacheDb& db, std::string_view key,
                                               std::string_view account_name, const std::string& folder,
                                               bool headers_only, const SyncMode& mode) {
    auto selected = session.select(folder);
    if (!selected) {
        log_sync("skipping folder '{}': select failed ({})", folder, describe_session_error(selected.error()));
        return std::nullopt;
    }
    const uint32_t exists = selected->exists;
    const uint32_t uidvalidity = selected->uid_validity.value_or(0);
    const uint32_t uidnext = selected->uid_next.value_or(0);
    const int64_t now = unix_now();

    auto stored_result = cache::get_folder_state(db, folder);
    std::optional<cache::FolderState> stored = stored_result ? *stored_result : std::nullopt;
    bool invalidated = false;
    if (stored && stored->uidvalidity != 0 && uidvalidity != 0 && stored->uidvalidity != uidvalidity) {
        log_sync("UIDVALIDITY changed for '{}'; invalidating cache", folder);
        (void)cache::invalidate_cached_folder(db, key, folder);
        invalidated = true;
    }

    FolderSyncStats stats;
    stats.folder = folder;
    stats.total_messages = exists;
    FolderContext ctx{session, db, key, account_name, folder, exists, headers_only};
    const bool complete = run_strategy(ctx, mode, stats);

    auto unread = cache::count_cached_unread(db, folder);
    stats.unread_messages = unread ? *unread : 0;

    if (mode.kind != SyncMode::Kind::TargetedUids) {
        // A strategy cut short by a failed command may have left new messages out of the cache;
        // storing the server's UIDNEXT would make the listing refresh believe the folder is
        // unchanged and never fetch them. The previous UIDNEXT (none after an invalidation) keeps
        // the next refresh looking for them.
        uint32_t stored_next = uidnext;
        if (!complete) stored_next = stored && !invalidated ? stored->uidnext : 0;
        (void)cache::save_folder_state(db, folder, uidvalidity, stored_next, exists, stats.unread_messages, now);
    }
    return stats;
}

}  // namespace

std::string sync_in_progress_text(std::string_view account_name) {
    return fmt::format("Another sync process is already running for account '{}'. Skipping.", account_name);
}

std::optional<std::string> find_server_folder_name(const std::vector<std::string>& names, std::string_view requested) {
    for (const auto& name : names) {
        if (equal_ignoring_ascii_case(name, requested)) return name;
    }
    return std::nullopt;
}

Status sync_listed_folders(SyncSession& session, cache::CacheDb& db, std::string_view key,
                           std::string_view account_name, const std::optional<std::string>& requested_folder,
                           bool headers_only, const SyncMode& mode, AccountSyncStats& stats) {
    auto listed = session.list_all();
    if (!listed) return make_error(imap::describe_imap_error(listed.error()));
    std::vector<std::string> names = listed->names();
    (void)cache::save_folder_listing(db, *listed);

    std::vector<std::string> chosen;
    if (requested_folder) {
        chosen.push_back(find_server_folder_name(names, *requested_folder).value_or(*requested_folder));
    } else {
        chosen = std::move(names);
    }
    for (const auto& folder : chosen) {
        if (auto folder_stats = sync_one_folder(session, db, key, account_name, folder, headers_only, mode)) {
            stats.add_folder(std::move(*folder_stats));
        }
    }
    session.logout();
    return {};
}

Result<AccountSyncStats> sync_account(const config::EmailConfig& account, const std::optional<std::string>& requested_folder,
                                      bool headers_only, SyncMode mode, const ImapConnector& connect) {
    const auto started = std::chrono::steady_clock::now();
    const std::string key = config::account_address(account);

    auto lock = cache::acquire_sync_lock(key);
    if (!lock) return make_error(lock.error());
    if (!lock->has_value()) return make_error(sync_in_progress_text(account.name));

    auto db = cache::open_account_cache(key);
    if (!db) return make_error(db.error());
    if (db->in_memory()) {
        // Whatever a sync wrote into the throwaway database would be gone when it ends; reporting
        // it as synchronised would be wrong.
        return make_error(fmt::format("Cannot synchronize account '{}': the cache database is unavailable ({})",
                                      account.name, db->fallback_reason()));
    }

    auto client = connect(account);
    if (!client) return make_error(client.error());
    log_sync("starting synchronization for account '{}', strategy={}", account.name, mode_debug_text(mode));

    AccountSyncStats stats;
    stats.account = account.name;
    stats.mode = std::string(mode_label(mode));
    SyncSession session(**client);
    if (auto done = sync_listed_folders(session, *db, key, account.name, requested_folder, headers_only, mode, stats);
        !done) {
        return make_error(done.error());
    }
    stats.duration_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    return stats;
}

}  // namespace qel::sync
