#include "mail/store/server_store.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/ascii.hpp"
#include "mail/cache/db.hpp"
#include "mail/cache/folder_state.hpp"
#include "mail/cache/email_rows.hpp"
#include "mail/cache/search.hpp"
#include "mail/cache/sync_lock.hpp"
#include "mail/imap/folder_names.hpp"
#include "mail/imap/folders.hpp"
#include "mail/imap/session.hpp"
#include "mail/cache_answer.hpp"
#include "mail/notices.hpp"
#include "mail/ops/message_ops.hpp"
#include "mail/search/sender_aggregation.hpp"
#include "mail/send/kept_copies.hpp"
#include "mail/store/cached_conversations.hpp"
#include "mail/store/server_search.hpp"
#include "mail/sync/account.hpp"
#include "mail/sync/folder.hpp"
#include "platform/debug_log.hpp"
#include "platform/dirs.hpp"
#include "unicode/imap_utf7.hpp"

namespace qel::store {

namespace {

// The cached folders in the cache's order, those the last listing gave only as parents marked.
Result<std::vector<ListedFolder>> cached_folders(cache::CacheDb& db) {
    auto states = cache::list_folder_states(db);
    if (!states) return make_error(states.error());
    std::vector<imap::MarkedFolder> marked;
    if (auto marks = cache::load_folder_marks(db)) marked = std::move(marks->folders);
    std::vector<ListedFolder> folders;
    folders.reserve(states->size());
    for (auto& state : *states) {
        const bool parent_only = imap::is_parent_only(marked, state.folder_name);
        folders.push_back({std::move(state.folder_name), parent_only});
    }
    return folders;
}

std::vector<ListedFolder> listed_folders(const imap::FolderListing& listing) {
    std::vector<ListedFolder> folders;
    folders.reserve(listing.entries.size());
    for (const auto& entry : listing.entries) folders.push_back({entry.name, imap::lists_parent_only(entry.attributes)});
    return folders;
}

// Folder names reach the store as typed; the server and the cache know them in modified UTF-7
// (the form LIST gives), so "INBOX.Bücher" is asked for as "INBOX.B&APw-cher". The name is
// resolved as search resolves it, against the folders the last listing recorded in the cache
// ("sent" finds "INBOX.Sent"). A cache that never recorded a listing cannot place a role's name
// ("sent" for "Gesendete Objekte"): online, the server's listing places it then. A name neither
// can place goes to the server as typed.
std::string server_folder(const config::EmailConfig& account, const std::string& typed, bool offline) {
    std::string on_wire = imap::imap_folder_wire_name(typed);
    if (base::equal_ignoring_ascii_case(on_wire, "INBOX")) return "INBOX";
    if (auto db = cache::open_account_cache_for_reading(config::account_cache_key(account))) {
        auto resolved = cache::resolve_cached_folder_name(*db, {on_wire}, true);
        if (resolved && resolved->size() == 1) return std::move(resolved->front());
        auto recorded = cache::folder_listing_recorded(*db);
        if (!recorded || *recorded) return on_wire;
    }
    if (offline) return on_wire;
    auto listed = imap::list_server_folders(account);
    if (!listed) return on_wire;
    return imap::resolve_folder_name(listed->folders(), listed->personal_prefix(), on_wire).folder.value_or(on_wire);
}

// A typed role word ("sent") whose folder, as the cache placed it, the server refused: that
// folder is gone, or another one has the role now. The server's listing is read again (and
// recorded, as `folders` records it) and the role's folder taken from it; none when the name asks
// for no role, or names the refused folder itself ("INBOX.Sent": a message by its UID there is
// no message of another folder), or the fresh listing gives no other folder.
std::optional<std::string> role_found_again(const config::EmailConfig& account, const std::string& typed,
                                            const std::string& refused) {
    const std::string on_wire = imap::imap_folder_wire_name(typed);
    if (base::equal_ignoring_ascii_case(on_wire, refused)) return std::nullopt;
    if (!imap::requested_folder_role(imap::decode_imap_utf7(on_wire))) return std::nullopt;
    auto listed = imap::list_server_folders(account);
    if (!listed) return std::nullopt;
    const std::string key = config::account_cache_key(account);
    if (!cache::sync_lock_held_elsewhere(key)) {
        if (auto db = cache::open_account_cache(key)) (void)cache::save_folder_listing(*db, key, *listed);
    }
    auto found = imap::resolve_folder_name(listed->folders(), listed->personal_prefix(), on_wire).folder;
    if (!found || *found == refused) return std::nullopt;
    if (platform::debug_log_enabled()) {
        platform::debug_log("sync:folders",
                            fmt::format("'{}' was refused; the listing gives '{}' for '{}' now", refused, *found, on_wire));
    }
    return found;
}

// Offline the cache's last listing is all there is to judge a folder by: a name it gives only as
// the parent of others, or none of its folders answers to, is said as online (where the server's
// refusal says it). A cache that never recorded a whole listing cannot tell, nor can one that
// cannot be read (the operation then names that).
Status offline_folder_check(const config::EmailConfig& account, const std::string& name) {
    if (base::equal_ignoring_ascii_case(name, "INBOX")) return {};
    auto db = cache::open_account_cache_for_reading(config::account_cache_key(account));
    if (!db) return {};
    auto recorded = cache::folder_listing_recorded(*db);
    auto marks = cache::load_folder_marks(*db);
    if (!recorded || !marks) return {};
    if (!*recorded) {
        if (imap::is_parent_only(marks->folders, name))
            return make_error(imap::parent_only_folder_text(name), ErrorKind::FolderParentOnly);
        return {};
    }
    auto found = imap::resolve_openable_folder(marks->folders, marks->personal_prefix, name);
    if (!found) return make_error(found.error());
    return {};
}

// The one road from a typed folder name to the folder an operation acts on, for every operation
// of this store that takes one: the folder an earlier operation of the same command acted on for
// that name, else the name placed as the cache's last listing places it (server_folder);
// offline, checked against that listing; online, an operation refused because the folder is not
// there (FolderMissing) is run once more on the folder a fresh listing gives the role a typed
// role word asks for ("sent" after the Sent folder was deleted). `name` ends as the folder used,
// and `resolved` remembers it for the typed name.
template <class Operation>
auto on_folder(const config::EmailConfig& account, const std::string& typed, bool offline,
               std::map<std::string, std::string>& resolved, std::string& name, Operation&& operation)
    -> decltype(operation(name)) {
    auto known = resolved.find(typed);
    name = known != resolved.end() ? known->second : server_folder(account, typed, offline);
    resolved[typed] = name;
    if (offline) {
        if (auto checked = offline_folder_check(account, name); !checked) return make_error(checked.error());
        return operation(name);
    }
    auto done = operation(name);
    if (done || !(done.error().is(ErrorKind::FolderMissing) || done.error().is(ErrorKind::FolderParentOnly))) return done;
    auto again = role_found_again(account, typed, name);
    if (!again) return done;
    name = std::move(*again);
    resolved[typed] = name;
    return operation(name);
}

// The cache, refreshed for a listing of the folder a typed name stands for.
Result<sync::ListingCache> refreshed_for_listing(const config::EmailConfig& account, const std::string& typed,
                                                 std::map<std::string, std::string>& resolved, std::string& name,
                                                 uint32_t window, Freshness freshness) {
    return on_folder(account, typed, freshness.offline, resolved, name, [&](const std::string& folder) {
        return sync::sync_folder_for_listing(account, folder, window, freshness.offline, freshness.refresh);
    });
}

// While a sync holds the account, recording the server's list would wait for the sync's writes:
// the folders the cache knows are shown at once, as listings do. A cache that holds no whole
// listing yet (the sync has only begun; only the folders synced so far have rows) gets the
// server's list, which is then not recorded.
Result<std::vector<ListedFolder>> folders_beside_a_sync(const config::EmailConfig& account, const std::string& key) {
    if (auto db = cache::open_account_cache_for_reading(key)) {
        auto recorded = cache::folder_listing_recorded(*db);
        auto names = recorded && *recorded ? cached_folders(*db) : std::vector<ListedFolder>();
        if (names && !names->empty()) {
            platform::debug_log("sync:folders", "a sync is running; retrieving folder list from SQLite cache");
            mail::say_err(sync::sync_running_notice(account.name, "folders") + "\n");
            mail::note_cache_answer();
            return names;
        }
    }
    auto listed = imap::list_server_folders(account);
    if (!listed) return make_error(listed.error());
    return listed_folders(*listed);
}

}  // namespace

Result<std::vector<ListedFolder>> list_folders_with_cache(const config::EmailConfig& account, bool offline) {
    const std::string key = config::account_cache_key(account);
    if (!offline && cache::sync_lock_held_elsewhere(key)) return folders_beside_a_sync(account, key);
    auto db = offline ? cache::open_account_cache_for_reading(key) : cache::open_account_cache(key);
    if (!db) return make_error(db.error());

    if (offline) {
        platform::debug_log("sync:folders", "offline mode: retrieving folder list from SQLite cache");
        auto names = cached_folders(*db);
        if (!names) return names;
        if (names->empty()) {
            return make_error("No folders cached locally yet. Run without --offline first to synchronize.");
        }
        mail::note_cache_answer();
        return names;
    }

    auto listed = imap::list_server_folders(account);
    if (listed) {
        if (platform::debug_log_enabled()) {
            platform::debug_log("sync:folders",
                             fmt::format("retrieved {} folders from IMAP server, updating cache", listed->entries.size()));
        }
        (void)cache::save_folder_listing(*db, key, *listed);
        return listed_folders(*listed);
    }
    if (!imap::may_answer_from_cache(listed.error())) return make_error(listed.error());
    auto names = cached_folders(*db);
    if (!names || names->empty()) return make_error(listed.error());
    if (platform::debug_log_enabled()) {
        platform::debug_log("sync:folders",
                         fmt::format("failed to fetch remote folders ({}); falling back to local cache", listed.error()));
    }
    print_offline_notice(account, listed.error(), "folders");
    return names;
}

ServerStore::ServerStore(config::EmailConfig account) : account_(std::move(account)) {}

Result<std::vector<ListedFolder>> ServerStore::folders(bool offline) { return list_folders_with_cache(account_, offline); }

std::string ServerStore::folder_named(const std::string& typed, bool offline) {
    if (auto known = resolved_.find(typed); known != resolved_.end()) return known->second;
    return server_folder(account_, typed, offline);
}

Result<std::string> ServerStore::cached_folder(const std::string& typed) {
    std::string name = server_folder(account_, typed, true);
    if (auto checked = offline_folder_check(account_, name); !checked) return make_error(checked.error());
    return name;
}

Result<std::vector<mail::EmailSummary>> ServerStore::list(const std::string& folder, uint32_t number, bool unread_only,
                                                          const std::optional<std::string>& sender_filter,
                                                          Freshness freshness) {
    std::string name;
    auto refreshed = refreshed_for_listing(account_, folder, resolved_, name, number, freshness);
    if (!refreshed) return make_error(refreshed.error());
    unfinished_ = std::move(refreshed->unfinished);
    return cache::list_cached_headers(refreshed->db, name, number, unread_only, sender_filter);
}

Result<mail::MessageDetail> ServerStore::read(const std::string& folder, uint32_t uid, bool keep_tracking,
                                              Freshness freshness) {
    std::string name;
    return on_folder(account_, folder, freshness.offline, resolved_, name, [&](const std::string& used) {
        return ops::fetch_message(account_, used, uid, keep_tracking, freshness.offline, freshness.refresh,
                                  freshness.peek);
    });
}

Result<std::string> ServerStore::raw(const std::string& folder, uint32_t uid, Freshness freshness) {
    std::string name;
    return on_folder(account_, folder, freshness.offline, resolved_, name, [&](const std::string& used) {
        return ops::fetch_raw_message(account_, used, uid, freshness.offline, freshness.refresh, freshness.peek);
    });
}

Result<mail::EmailSummary> ServerStore::summary(const std::string& folder, uint32_t uid) {
    std::string name;
    auto found = on_folder(account_, folder, false, resolved_, name,
                           [&](const std::string& used) { return ops::fetch_header_summary(account_, used, uid); });
    // The folder the message was found in: a role name ("trash") may stand for another now.
    if (found) found->folder = name;
    return found;
}

Status ServerStore::set_flags(const std::string& folder, uint32_t uid, std::optional<bool> read,
                              std::optional<bool> starred) {
    std::string name;
    return on_folder(account_, folder, false, resolved_, name, [&](const std::string& used) {
        return ops::set_server_flags(account_, used, uid, read, starred);
    });
}

Result<mail::Disposal> ServerStore::disposal(const std::string& folder) {
    auto listed = imap::list_server_folders(account_);
    if (!listed) return make_error(listed.error());
    return ops::disposal_in(listed->folders(), listed->personal_prefix(), server_folder(account_, folder, false));
}

Result<mail::Disposal> ServerStore::remove(const std::string& folder, uint32_t uid, bool may_delete_for_good) {
    std::string name;
    return on_folder(account_, folder, false, resolved_, name, [&](const std::string& used) {
        return ops::delete_message_on_server(account_, used, uid, may_delete_for_good);
    });
}

Result<SearchOutcome> ServerStore::search(const SearchRequest& request, bool offline) {
    auto found = search_server_account(account_, request, offline);
    if (found) unfinished_ = found->unfinished;
    return found;
}

Result<SenderList> ServerStore::senders(const std::string& folder, uint32_t scan, uint32_t number,
                                        mail::SenderSort sort, Freshness freshness) {
    std::string name;
    auto refreshed = refreshed_for_listing(account_, folder, resolved_, name, scan, freshness);
    if (!refreshed) return make_error(refreshed.error());
    unfinished_ = std::move(refreshed->unfinished);
    mail::SenderAggregator aggregator;
    auto scanned = cache::for_each_sender_row(refreshed->db, name, scan, [&](const mail::EmailSummary& email) {
        aggregator.add(email);
    });
    if (!scanned) return make_error(scanned.error());
    return SenderList{aggregator.finish(number, sort), *scanned, name};
}

Result<ConversationList> ServerStore::conversations(const ConversationQuery& query, Freshness freshness) {
    ConversationQuery on_wire = query;
    if (query.folder) on_wire.folder = server_folder(account_, *query.folder, freshness.offline);
    if (on_wire.folder && freshness.offline) {
        if (auto checked = offline_folder_check(account_, *on_wire.folder); !checked) return make_error(checked.error());
    }
    std::optional<cache::CacheDb> db;
    std::optional<ErrorText> refresh_error;  // the refresh failed: the answer comes from the cache
    if (!freshness.offline) {
        // Refresh enough of the folder for the conversations asked for: the scan, and at least
        // five messages per conversation shown.
        const uint64_t window = std::min<uint64_t>(
            std::max<uint64_t>(query.scan, 5 * std::min<uint64_t>(query.number, UINT32_MAX)), UINT32_MAX);
        std::string name = on_wire.folder.value_or("INBOX");
        auto refreshed = refreshed_for_listing(account_, query.folder.value_or("INBOX"), resolved_, name,
                                               static_cast<uint32_t>(window), freshness);
        if (on_wire.folder) on_wire.folder = name;
        if (refreshed) {
            db.emplace(std::move(refreshed->db));
            unfinished_ = std::move(refreshed->unfinished);
        } else {
            if (!imap::may_answer_from_cache(refreshed.error())) return make_error(refreshed.error());
            if (platform::debug_log_enabled()) {
                platform::debug_log("conversations",
                                 fmt::format("sync failed ({}); falling back to local cache", refreshed.error()));
            }
            refresh_error = refreshed.error();
        }
    }
    if (!db) {
        auto opened = cache::open_account_cache_for_reading(config::account_cache_key(account_));
        if (!opened) return make_error(refresh_error.value_or(opened.error()));
        db.emplace(std::move(*opened));
        if (freshness.offline) mail::note_cache_answer();
    }
    auto built = build_conversations(*db, on_wire);
    if (built) built->folder = on_wire.folder;
    if (!built || !refresh_error) return built;
    const bool empty = built->conversations.empty();
    return answered_from_cache(account_, *refresh_error, std::move(*built), empty);
}

Result<sync::AccountSyncStats> ServerStore::sync(const std::optional<std::string>& folder, bool headers_only,
                                                 const sync::SyncMode& mode) {
    // Sent messages kept as files because their copy could not be filed when they were sent go
    // into the Sent folder first, over the sync's own session once it is logged in: a server that
    // cannot be reached or refuses the login fails the sync once, with one message, and the kept
    // files wait untouched for the next time.
    std::optional<mail::send::KeptCopiesFiled> kept;
    bool first = true;
    const auto data = platform::data_dir();
    const sync::ImapConnector connect = [&](const config::EmailConfig& account) {
        auto session = imap::connect_imap(account);
        if (session && first && data) kept = mail::send::file_kept_sent_copies(**session, account, *data);
        first = false;  // a second connection of the same run files nothing
        return session;
    };
    // The sync resolves a folder name against the server's own listing.
    auto synced = sync::sync_account(account_, folder ? std::optional(imap::imap_folder_wire_name(*folder)) : folder,
                                     headers_only, mode, connect);
    if (kept) {
        auto lines = mail::send::kept_copies_lines(*kept);
        if (synced) {
            synced->notices = std::move(lines);
            synced->notice_kinds = mail::send::kept_copies_kinds(*kept);
        }
        else
            for (const auto& line : lines) mail::say_err(line + "\n");
    }
    return synced;
}

Status ServerStore::send(const mail::send::OutgoingMail& mail) { return mail::send::send_message(account_, mail); }

cache::AccountStorageStats ServerStore::storage_status(const std::string& account_name,
                                                       const std::optional<std::string>& folder) {
    return cache::account_storage_stats(account_name, account_.username, config::account_cache_key(account_), folder);
}

}  // namespace qel::store
