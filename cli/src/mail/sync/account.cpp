#include "mail/sync/account.hpp"

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <algorithm>
#include <set>
#include <thread>

#include "base/clock.hpp"
#include "base/terminal_safe.hpp"
#include "mail/cache/body_files.hpp"
#include "mail/cache/db.hpp"
#include "mail/cache/folder_state.hpp"
#include "mail/cache/email_rows.hpp"
#include "mail/cache/sync_lock.hpp"
#include "mail/cache/wal_checkpoint.hpp"
#include "mail/imap/error.hpp"
#include "mail/imap/folder_names.hpp"
#include "mail/net/interrupt.hpp"
#include "mail/sync/selected_folder.hpp"
#include "unicode/imap_utf7.hpp"
#include "mail/sync/strategies.hpp"
#include "unicode/imap_utf7.hpp"
#include "platform/debug_log.hpp"

namespace qel::sync {
namespace {

template <class... Args>
void log_sync(fmt::format_string<Args...> format, Args&&... args) {
    if (platform::debug_log_enabled()) platform::debug_log("sync", fmt::format(format, std::forward<Args>(args)...));
}

// The listing of the account's body files, taken on its own thread from the start of the run and
// waited for only when the first folder is selected, or before body files are removed (a folder
// gone from the server, or one whose cache cannot be trusted): until then the run writes no body
// file and removes none, and the server's answer to the SELECT (a large folder's takes the longest)
// hides the listing's time instead of the run waiting for it after the login.
class PendingBodyFiles {
public:
    PendingBodyFiles(std::string key, const BodyFilesScan& scan)
        : thread_([this, key = std::move(key), &scan] { files_ = scan(key); }) {}
    PendingBodyFiles(const PendingBodyFiles&) = delete;
    PendingBodyFiles& operator=(const PendingBodyFiles&) = delete;

    cache::AccountBodyFiles* ready() {
        if (thread_.joinable()) thread_.join();
        return files_ ? &*files_ : nullptr;
    }

private:
    std::optional<cache::AccountBodyFiles> files_;
    std::jthread thread_;  // after files_: joined before it goes
};

// A failed command's text; after Ctrl-C or SIGTERM (which shuts the connection down) the
// interrupt is the cause, whatever the command saw.
std::string describe_session_error(const imap::ImapError& error) {
    if (int signal = net::interrupting_signal(); signal != 0) return interrupted_text(signal);
    return imap::describe_imap_error(error);
}

// Forgets what a run recorded of `folder` (its counts and its failure), to sync it again.
void drop_folder_outcome(AccountSyncStats& stats, std::string_view folder) {
    std::erase_if(stats.failed_folders, [&](const FailedFolderSync& f) { return f.folder == folder; });
    AccountSyncStats recounted;
    for (auto& entry : stats.folders)
        if (entry.folder != folder) recounted.add_folder(std::move(entry));
    stats.folders = std::move(recounted.folders);
    stats.total_new_headers = recounted.total_new_headers;
    stats.total_arrived_headers = recounted.total_arrived_headers;
    stats.total_flags_updated = recounted.total_flags_updated;
    stats.total_bodies_downloaded = recounted.total_bodies_downloaded;
}

// The folders of a fresh listing's account that it no longer holds (`gone`): they leave the cache
// with their body files, and the run says so.
void drop_deleted_folders(cache::CacheDb& db, std::string_view key, const imap::FolderListing& listing,
                          const std::set<std::string>& gone, AccountSyncStats& stats,
                          const std::function<cache::AccountBodyFiles*()>& body_files) {
    (void)cache::save_folder_listing(db, key, listing, [&body_files] {
        if (body_files) (void)body_files();
    });
    for (const auto& folder : gone) {
        log_sync("folder '{}' was deleted on the server during the run; going on with the rest", folder);
        drop_folder_outcome(stats, folder);
        stats.notices.push_back(fmt::format("Folder '{}' was deleted on the server during the sync; it left the cache.",
                                            imap::decode_imap_utf7(folder)));
    }
}

// A folder whose SELECT the server refused: when a fresh listing no longer holds it, it was
// deleted since the run listed the folders, and is dropped as one deleted while selected is.
void note_if_deleted(SyncSession& session, cache::CacheDb& db, std::string_view key, const std::string& folder,
                     AccountSyncStats& stats, const std::function<cache::AccountBodyFiles*()>& body_files) {
    auto listed = session.list_all();
    if (!listed || listed->folders().empty()) return;
    for (const auto& f : listed->folders()) {
        if (f.name == folder) return;
    }
    drop_deleted_folders(db, key, *listed, {folder}, stats, body_files);
}

// One folder: its selection (UIDVALIDITY check), strategy, unread count, folder state and change
// mark; the outcome goes into `account`. A SELECT the server refuses leaves the folder out; one
// that fails because the connection is gone, a strategy cut short and a cache write that failed
// make it a failed folder.
void sync_one_folder(SyncSession& session, cache::CacheDb& db, std::string_view key, std::string_view account_name,
                     const std::string& folder, bool headers_only, const SyncMode& mode, AccountSyncStats& account,
                     const SessionOpener* open_session, const std::function<cache::AccountBodyFiles*()>& listed) {
    // A window that keeps bodies asks, where the server can tell, only for what changed since the
    // folder's last complete sync.
    const bool track = mode.kind == SyncMode::Kind::Window && !headers_only && session.tracks_changes();
    // The listing runs beside the SELECT; a folder emptied after it waits for it first, so that no
    // body file is removed while it is being listed.
    const auto wait_for_listing = [&listed] {
        if (listed) (void)listed();
    };
    auto selected = select_folder(session, db, key, folder, track, wait_for_listing);
    if (!selected) {
        const SelectFailure& failure = selected.error();
        if (failure.server) {
            log_sync("skipping folder '{}': select failed ({})", folder, describe_session_error(*failure.server));
            if (failure.server->is_connection_level())
                account.failed_folders.push_back({folder, ErrorText(describe_session_error(*failure.server))});
            else
                note_if_deleted(session, db, key, folder, account, listed);
        } else {
            // The cached rows and bodies belong to another numbering (or to none known), or the
            // recorded one could not be read: filling the folder now could put new headers over
            // old bodies under the same UIDs. The old state stays, so the next run tries again.
            log_sync("skipping folder '{}': {}", folder, failure.cache);
            account.failed_folders.push_back({folder, failure.cache});
        }
        return;
    }
    const int64_t now = base::unix_now();

    ChangeTracking changes;
    if (selected->mark && selected->uidvalidity != 0 && selected->uidnext != 0) {
        changes.highest_modseq = *selected->highest_modseq;
        changes.uidnext = selected->uidnext;
        changes.last = selected->mark->mark;
        if (selected->resync) changes.resync = &*selected->resync;
    }
    FolderContext ctx{session,
                            db,
                            key,
                            account_name,
                            folder,
                            selected->exists,
                            headers_only,
                            selected->uidvalidity,
                            selected->uidnext,
                            open_session,
                            changes.highest_modseq != 0 ? &changes : nullptr};
    // The strategy may write and remove body files: it waits for their listing first, and is given
    // it. A window nothing changed in since its mark checks its body files by it too.
    if (listed) {
        ctx.body_files = listed();
        if (selected->emptied && ctx.body_files != nullptr) ctx.body_files->forget(folder);
    }
    // The body directory as this run finds it: a change made to it by anyone else while the run
    // goes on leaves the mark the run stores vouching for no body.
    const cache::BodyDirWatch bodies_watched(key, folder);
    StrategyOutcome outcome = run_strategy(ctx, mode);
    FolderSyncStats& stats = outcome.stats;
    stats.folder = folder;
    stats.total_messages = selected->exists;
    bool complete = outcome.complete && outcome.failure.empty();
    ErrorText failure = complete ? ErrorText() : incomplete_cause(outcome);
    if (int signal = net::interrupting_signal(); signal != 0 && !complete) failure = ErrorText(interrupted_text(signal));

    auto unread = cache::count_cached_unread(db, folder);
    stats.unread_messages = unread ? *unread : 0;
    auto cached = cache::count_cached_emails(db, folder);
    stats.cached_messages = cached ? *cached : 0;

    if (mode.kind != SyncMode::Kind::TargetedUids) {
        // A strategy cut short by a failed command may have left new messages out of the cache;
        // storing the server's UIDNEXT would make the listing refresh believe the folder is
        // unchanged and never fetch them. The previous UIDNEXT (none after an invalidation) keeps
        // the next refresh looking for them.
        uint32_t stored_next = selected->uidnext;
        if (!complete) stored_next = selected->stored ? selected->stored->uidnext : 0;
        // The window whose rows are all cached goes with the state only when the folder completed.
        auto saved = cache::save_folder_state(db, folder, selected->uidvalidity, stored_next, selected->exists,
                                              stats.unread_messages, now,
                                              complete ? outcome.window : cache::CachedWindow{});
        if (!saved && complete) {
            complete = false;
            failure = store_failure_text("the folder state", saved.error());
        }
    }
    // The mark only after the folder completed: a run cut short leaves the previous one, which
    // still vouches for what it saw, so the next run asks again for everything changed since. A
    // mark that cannot be stored leaves the previous one too, and one forgotten meanwhile (the
    // cache was changed behind the server's back during the run) stays forgotten.
    // It vouches for the bodies as the directory stands now, after the run's last body write, and
    // only when every change to it since the run began was the run's own.
    if (complete && outcome.mark) outcome.mark->bodies = bodies_watched.stamp();
    if (complete && outcome.mark && selected->mark && outcome.mark != selected->mark->mark) {
        auto advanced = cache::advance_change_mark(db, folder, *selected->mark, *outcome.mark);
        if (!advanced)
            log_sync("the change mark of folder '{}' could not be stored: {}", folder, advanced.error());
        else if (!*advanced)
            log_sync("the change mark of folder '{}' was forgotten during the run; none is stored", folder);
    }
    account.add_folder(std::move(stats));
    if (!complete) {
        log_sync("folder '{}' did not complete: {}", folder, failure);
        account.failed_folders.push_back({folder, std::move(failure)});
    }
}

// The folders of this run that the server no longer lists after it ended the session, and a new
// session to go on with; none when no such folder went (the session ended for another reason), or
// no new session could be had.
struct ResumedSession {
    std::set<std::string> gone;
    std::unique_ptr<imap::Client> client;
};

// A folder deleted by another client while it is selected makes some servers end the session
// ("Mailbox was deleted under us"): such a folder is gone, not failed, so its cache goes as with
// any folder gone from the listing, the run says so, and the rest of the folders are synced on a
// new session.
std::optional<ResumedSession> resume_after_deleted_folders(cache::CacheDb& db, std::string_view key,
                                                           const SessionOpener& open, const std::vector<std::string>& done,
                                                           AccountSyncStats& stats,
                                                           const std::function<cache::AccountBodyFiles*()>& body_files) {
    ResumedSession resumed;
    resumed.client = open();
    if (!resumed.client) return std::nullopt;
    SyncSession fresh(*resumed.client);
    auto listed = fresh.list_all();
    if (!listed) return std::nullopt;
    std::set<std::string> names;
    for (const auto& f : listed->folders()) names.insert(f.name);
    for (const auto& folder : done) {
        if (!names.count(folder)) resumed.gone.insert(folder);
    }
    if (resumed.gone.empty()) {
        fresh.logout();
        return std::nullopt;
    }
    drop_deleted_folders(db, key, *listed, resumed.gone, stats, body_files);
    return resumed;
}

}  // namespace

std::string interrupted_text(int signal) {
    return fmt::format("interrupted by {}; the messages fetched so far are kept", signal == SIGTERM ? "SIGTERM" : "SIGINT");
}

ErrorText folder_failure_text(std::string_view folder, std::string_view account_name, const ErrorText& cause) {
    return cause.reworded(fmt::format("Failed to synchronize folder '{}' of account '{}': {}",
                                      base::sanitize_for_terminal(imap::decode_imap_utf7(folder)), account_name, cause));
}

ErrorText sync_in_progress_text(std::string_view account_name) {
    return ErrorText(fmt::format("Another sync process is already running for account '{}'. Skipping.", account_name),
                     ErrorKind::SyncBusy);
}

std::optional<std::string> find_server_folder_name(const imap::FolderListing& listing, std::string_view requested) {
    return imap::resolve_folder_name(listing.folders(), listing.personal_prefix(), requested).folder;
}

namespace {

// A folder the listing lacks that the server opens all the same (one it does not list to this
// user): synchronised as the other commands act on it. A name the listing gives only as a parent
// is not tried. The session's change tracking is settled before the test opens the folder, as
// it must be before any folder is selected.
bool opens_unlisted(SyncSession& session, const std::vector<imap::MarkedFolder>& folders,
                    const std::optional<std::string>& prefix, const std::string& requested) {
    if (imap::resolve_folder_name(folders, prefix, requested).folder) return false;
    (void)session.resyncs();
    return static_cast<bool>(session.select(requested));
}

}  // namespace

Status sync_listed_folders(SyncSession& session, cache::CacheDb& db, std::string_view key,
                           std::string_view account_name, const std::optional<std::string>& requested_folder,
                           bool headers_only, const SyncMode& mode, AccountSyncStats& stats,
                           const SessionOpener* open_session, const std::function<cache::AccountBodyFiles*()>& body_files) {
    auto listed = session.list_all();
    if (!listed) return make_error(describe_session_error(listed.error()));
    // Folders gone from the server leave the cache with their body files, once these are listed.
    (void)cache::save_folder_listing(db, key, *listed, [&body_files] {
        if (body_files) (void)body_files();
    });

    std::vector<std::string> chosen;
    if (requested_folder) {
        // A name no listed folder answers to is said, as every command says it: a sync that
        // synchronised nothing is no success.
        auto found = imap::resolve_openable_folder(listed->folders(), listed->personal_prefix(), *requested_folder);
        if (!found && opens_unlisted(session, listed->folders(), listed->personal_prefix(), *requested_folder)) {
            found = *requested_folder;
        }
        if (!found) {
            session.logout();
            return make_error(found.error());
        }
        chosen.push_back(std::move(*found));
    } else {
        // A folder listed only as the parent of others ("[Gmail]") has nothing to synchronise.
        for (auto& folder : listed->folders())
            if (folder.selectable) chosen.push_back(std::move(folder.name));
    }
    SyncSession* current = &session;
    std::unique_ptr<imap::Client> replacement;
    std::optional<SyncSession> replacement_session;
    std::vector<std::string> done;  // the folders synced so far on this run
    for (size_t i = 0; i < chosen.size(); ++i) {
        if (net::interrupting_signal() != 0) break;
        const std::string& folder = chosen[i];
        sync_one_folder(*current, db, key, account_name, folder, headers_only, mode, stats, open_session, body_files);
        db.release_memory();
        done.push_back(folder);
        if (!current->ended_by_server() || open_session == nullptr || !*open_session) continue;
        auto resumed = resume_after_deleted_folders(db, key, *open_session, done, stats, body_files);
        if (!resumed) continue;  // no folder went: every later one fails as the session is gone
        // Each folder is found gone once: a session that ends again needs another one gone to go on.
        std::erase_if(done, [&](const std::string& name) { return resumed->gone.count(name) != 0; });
        if (!resumed->gone.count(folder)) {
            // The server ended the session over another folder: this one goes again.
            drop_folder_outcome(stats, folder);
            done.pop_back();
            --i;
        }
        replacement_session.reset();
        replacement = std::move(resumed->client);
        replacement_session.emplace(*replacement);
        current = &*replacement_session;
    }
    current->logout();
    return {};
}

Result<AccountSyncStats> sync_account(const config::EmailConfig& account, const std::optional<std::string>& requested_folder,
                                      bool headers_only, SyncMode mode, const ImapConnector& connect,
                                      const BodyFilesScan& scan_bodies) {
    const auto started = std::chrono::steady_clock::now();
    const std::string key = config::account_cache_key(account);

    auto lock = cache::acquire_sync_lock(key);
    if (!lock) return make_error(lock.error());
    if (!lock->has_value()) return make_error(sync_in_progress_text(account.name));
    const imap::CredentialReuse one_credential;
    auto db = cache::open_account_cache(key);
    if (!db) return make_error(db.error());
    if (db->in_memory()) {
        // Whatever a sync wrote into the throwaway database would be gone when it ends; reporting
        // it as synchronised would be wrong.
        return make_error(fmt::format("Cannot synchronize account '{}': the cache database is unavailable ({})",
                                      account.name, db->fallback_reason()));
    }
    // Every folder directory is listed once while the connection is set up and the first folder
    // selected: temporary files of killed body writes go, and the body files found stand for the
    // folders' directories in the body checks. No body file of this run is written or removed
    // before the listing has ended; it starts after the cache is open, whose upgrade of an older
    // cache may move body directories.
    PendingBodyFiles body_files(key, scan_bodies);
    // What earlier runs left in the cache's log goes into the database file while the server
    // answers; the copy has ended before this connection closes.
    const cache::BackgroundCheckpoint checkpoint(db->path());

    auto client = connect(account);
    if (int signal = net::interrupting_signal(); signal != 0)
        return make_error(fmt::format("Synchronization of account '{}' {}", account.name, interrupted_text(signal)));
    if (!client) return make_error(client.error());
    log_sync("starting synchronization for account '{}', strategy={}", account.name, mode_debug_text(mode));

    AccountSyncStats stats;
    stats.account = account.name;
    stats.mode = std::string(mode_label(mode));
    SyncSession session(**client);
    // A second connection, only for a large first window; a failure to open it is not the run's.
    const SessionOpener open_session = [account, connect]() -> std::unique_ptr<imap::Client> {
        auto second = connect(account);
        if (!second) {
            log_sync("no second connection for account '{}': {}", account.name, second.error());
            return nullptr;
        }
        return std::move(*second);
    };
    if (auto done = sync_listed_folders(session, *db, key, account.name, requested_folder, headers_only, mode, stats,
                                        &open_session, [&body_files] { return body_files.ready(); });
        !done) {
        return make_error(done.error());
    }
    stats.duration_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    return stats;
}

}  // namespace qel::sync
