#include "mail/search/online_search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "base/ascii.hpp"
#include "mail/cache/db.hpp"
#include "mail/cache/email_rows.hpp"
#include "mail/cache/search.hpp"
#include "mail/imap/error.hpp"
#include "mail/imap/folder_names.hpp"
#include "mail/imap/folders.hpp"
#include "mail/imap/session.hpp"
#include "mail/imap/special_folders.hpp"
#include "mail/notices.hpp"
#include "mail/search/imap_search.hpp"
#include "mail/sync/account.hpp"
#include "mail/sync/selected_folder.hpp"
#include "mail/sync/strategies.hpp"
#include "mail/sync/sync_mode.hpp"
#include "mail/sync/sync_session.hpp"
#include "platform/debug_log.hpp"
#include "unicode/imap_utf7.hpp"

namespace qel::search {

namespace {

constexpr size_t kFlagBatch = 250;


bool contains_ascii_ci(const std::vector<std::string>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(), [&](const auto& n) { return base::equal_ignoring_ascii_case(n, name); });
}

struct FolderChoice {
    std::vector<std::string> folders;
    std::vector<std::string> labels;
};

Result<FolderChoice> choose_all_folders(imap::Client& session, bool include_spam) {
    auto listed = imap::list_folders(session);
    if (!listed) return make_error(imap::describe_imap_error(listed.error()));
    FolderChoice choice;
    choice.folders = imap::all_folders_searched(listed->folders(), include_spam);
    choice.labels.push_back(include_spam ? "All Folders (inc. Spam)" : "All Folders");
    return choice;
}

// The server's name for one requested folder (in its modified UTF-7 form): resolved against the
// server's listing, else the name itself when the server selects it; none when the server has no
// such folder. The listing is asked for once per search, when a name first needs it.
class ServerFolderNames {
public:
    explicit ServerFolderNames(imap::Client& session) : session_(session) {}

    const std::optional<imap::FolderListing>& listing() {
        if (!asked_) {
            asked_ = true;
            if (auto listed = imap::list_folders(session_)) listing_ = std::move(*listed);
        }
        return listing_;
    }

    std::optional<std::string> resolve(const std::string& requested) {
        if (base::equal_ignoring_ascii_case(requested, "inbox")) return std::string("INBOX");
        if (const auto& known = listing()) {
            auto found = imap::resolve_folder_name(known->folders(), known->personal_prefix(), requested);
            if (found.folder) return found.folder;
        }
        if (session_.select(requested)) return requested;
        return std::nullopt;
    }

private:
    imap::Client& session_;
    bool asked_ = false;
    std::optional<imap::FolderListing> listing_;
};

Result<FolderChoice> choose_requested_folders(imap::Client& session, const std::optional<std::string>& text,
                                              bool include_spam) {
    ServerFolderNames names(session);
    std::vector<std::string> requested;
    if (text) {
        requested = imap::typed_folder_list(*text);
    } else {
        requested.push_back("INBOX");
        if (include_spam) {
            if (const auto& known = names.listing()) {
                for (auto& spam : imap::spam_folders(known->folders()))
                    if (!contains_ascii_ci(requested, spam)) requested.push_back(std::move(spam));
            }
        }
    }
    FolderChoice choice;
    for (const auto& name : requested) {
        auto resolved = names.resolve(name);
        if (!resolved) {
            (void)session.logout();
            return make_error(imap::missing_folder_text(name), ErrorKind::FolderMissing);
        }
        if (const auto& known = names.listing(); known && imap::is_parent_only(known->folders(), *resolved)) {
            (void)session.logout();
            return make_error(imap::parent_only_folder_text(*resolved), ErrorKind::FolderParentOnly);
        }
        choice.folders.push_back(*resolved);
    }
    choice.labels = choice.folders;
    return choice;
}

// Checks the cached extras' flags on the server (the folder is still selected); keeps those the
// server still has and that still satisfy the unread and starred criteria, with the server's flags.
// The server is asked first which of them it still holds, and only those are named; the others
// leave the cache.
std::vector<mail::EmailSummary> verify_extras(imap::Client& session, cache::CacheDb& db, std::string_view key,
                                              const std::string& folder, std::vector<mail::EmailSummary> extras,
                                              const mail::SearchCriteria& criteria) {
    if (extras.empty()) return extras;
    std::vector<uint32_t> asked;
    for (const auto& e : extras) asked.push_back(e.uid);
    sync::SyncSession checking(session);
    auto present = checking.present_uids(asked);
    if (!present) {
        if (platform::debug_log_enabled())
            platform::debug_log("search", fmt::format("could not check which cached UIDs are still in '{}': {}; leaving "
                                                   "them out",
                                                   folder, imap::describe_imap_error(present.error())));
        return {};
    }
    std::vector<uint32_t> gone;
    std::erase_if(extras, [&](const mail::EmailSummary& e) {
        if (std::binary_search(present->begin(), present->end(), e.uid)) return false;
        gone.push_back(e.uid);
        return true;
    });
    if (!gone.empty()) (void)cache::delete_cached_emails(db, key, folder, gone);
    std::vector<mail::EmailSummary> kept;
    for (size_t begin = 0; begin < extras.size(); begin += kFlagBatch) {
        size_t end = std::min(extras.size(), begin + kFlagBatch);
        std::vector<uint32_t> uids;
        for (size_t i = begin; i < end; ++i) uids.push_back(extras[i].uid);
        std::map<uint32_t, std::pair<bool, bool>> flags;
        auto fetched = session.fetch(join_uids(uids, 0, uids.size()), "(UID FLAGS)", true, [&](imap::FetchItem& item) {
            auto uid = item.uid();
            if (!uid || !item.flags()) return;
            flags[*uid] = {item.has_flag("\\Seen"), item.has_flag("\\Flagged")};
        });
        if (!fetched) {
            if (platform::debug_log_enabled())
                platform::debug_log("search", fmt::format("failed to verify flags for cached UIDs in '{}': {}; keeping cached state",
                                                       folder, imap::describe_imap_error(fetched.error())));
            for (size_t i = begin; i < end; ++i) kept.push_back(std::move(extras[i]));
            continue;
        }
        for (size_t i = begin; i < end; ++i) {
            auto found = flags.find(extras[i].uid);
            if (found == flags.end()) continue;
            extras[i].read = found->second.first;
            extras[i].starred = found->second.second;
            if ((criteria.unread && extras[i].read) || (criteria.starred && !extras[i].starred)) continue;
            kept.push_back(std::move(extras[i]));
        }
    }
    return kept;
}

// The search of a folder whose cache is of the server's UIDVALIDITY: the newest `limit` matches
// reach the cache as a sync's messages do, through its one stream (in batches, committed as they
// arrive and while the server pauses, an answer without a header asked for again and never stored
// as an empty row), and the results are those rows, UID descending. A full disk keeps the rows
// stored (the newest first) as the results, and names the folder in `unfinished`.
Result<std::vector<mail::EmailSummary>> search_into_cache(imap::Client& session, sync::SyncSession& selecting,
                                                          cache::CacheDb& db,
                                                          std::string_view key, std::string_view account_name,
                                                          const std::string& folder, const sync::SelectedFolder& selected,
                                                          bool quiet, const mail::SearchCriteria& criteria,
                                                          uint32_t limit, std::optional<ErrorText>& unfinished) {
    auto chosen = search_selected_uids(session, folder, quiet, criteria, limit);
    if (!chosen) return make_error(chosen.error());
    if (chosen->empty()) return std::vector<mail::EmailSummary>{};
    const sync::FolderContext ctx{selecting, db, key, account_name, folder, selected.exists, true,
                                  selected.uidvalidity, selected.uidnext};
    const sync::StrategyOutcome outcome = sync::run_strategy(ctx, sync::SyncMode::targeted(*chosen));
    if (!outcome.complete || !outcome.failure.empty()) {
        ErrorText failure = sync::folder_failure_text(folder, account_name, sync::incomplete_cause(outcome));
        if (!failure.is(ErrorKind::DiskFull)) return make_error(sync::incomplete_cause(outcome));
        if (!unfinished) unfinished = std::move(failure);
    }
    auto rows = cache::load_cached_emails(db, folder, *chosen);
    if (!rows) return make_error(rows.error());
    return rows;
}

}  // namespace

Result<OnlineSearchResult> search_online(const config::EmailConfig& account, const std::optional<std::string>& folders,
                                         bool all_folders, bool include_spam, const mail::SearchCriteria& criteria,
                                         uint32_t limit, const SearchConnector& connect) {
    auto connected = connect ? connect(account) : imap::connect_imap(account);
    if (!connected) return make_error(connected.error());
    imap::Client& session = **connected;

    auto choice = all_folders ? choose_all_folders(session, include_spam)
                              : choose_requested_folders(session, folders, include_spam);
    if (!choice) return make_error(choice.error());

    const std::string key = config::account_cache_key(account);
    std::optional<cache::CacheDb> db;
    if (auto opened = cache::open_account_cache(key)) db.emplace(std::move(*opened));
    sync::SyncSession selecting(session);

    // The cache keeps no message sizes, so with a size filter it cannot tell which cached messages
    // the server left out for being too small: only the server's results count then.
    const bool cache_can_match = !(criteria.larger && parse_larger_size(*criteria.larger));
    const auto& searched = choice->folders;
    const bool several = searched.size() >= 2;
    const mail::FolderBar progress = mail::start_folder_bar(searched.size());
    std::vector<mail::EmailSummary> from_server;
    std::vector<mail::EmailSummary> from_cache;
    std::set<std::string> trusted;  // folders whose cache is of the server's UIDVALIDITY
    std::optional<ErrorText> unfinished;  // a full disk stopped the storing of matches
    for (size_t i = 0; i < searched.size(); ++i) {
        const std::string& folder = searched[i];
        progress.update(i + 1, imap::decode_imap_utf7(folder));
        // Through the selection every path that acts on cached UIDs takes: the rows written below
        // and the cached matches added are of the server's UIDVALIDITY. A folder whose cache cannot
        // be checked is searched on the server alone.
        Result<std::vector<mail::EmailSummary>> found = std::vector<mail::EmailSummary>{};
        bool cache_usable = db.has_value();
        if (db) {
            auto selected = sync::select_folder(selecting, *db, key, folder);
            if (!selected && selected.error().server) {
                found = make_error(imap::describe_imap_error(*selected.error().server));
            } else {
                if (!selected && platform::debug_log_enabled())
                    platform::debug_log("search", fmt::format("not using the cache of folder '{}': {}", folder,
                                                           selected.error().cache));
                cache_usable = selected.ok();
                found = selected ? search_into_cache(session, selecting, *db, key, account.name, folder, *selected, several,
                                                     criteria, limit, unfinished)
                                 : search_selected_folder(session, folder, several, criteria, limit);
            }
        } else {
            found = search_imap_folder(session, folder, several, criteria, limit);
        }
        if (!found) cache_usable = false;
        if (cache_usable) trusted.insert(folder);
        std::vector<mail::EmailSummary> returned;
        if (found) {
            returned = std::move(*found);
        } else if (all_folders) {
            if (platform::debug_log_enabled())
                platform::debug_log("search", fmt::format("skipping folder '{}' due to error: {}", folder, found.error()));
        } else {
            progress.finish();
            (void)session.logout();
            return make_error(found.error());
        }
        if (db && cache_usable) {
            std::vector<mail::EmailSummary> extras;
            auto cached = cache_can_match ? cache::search_cache(*db, key, {folder}, criteria, limit)
                                          : Result<std::vector<mail::EmailSummary>>(std::vector<mail::EmailSummary>{});
            if (cached) {
                std::set<uint32_t> returned_uids;
                for (const auto& e : returned) returned_uids.insert(e.uid);
                for (auto& e : *cached)
                    if (!returned_uids.count(e.uid)) extras.push_back(std::move(e));
            }
            for (auto& e : verify_extras(session, *db, key, folder, std::move(extras), criteria))
                from_cache.push_back(std::move(e));
        }
        for (auto& e : returned) from_server.push_back(std::move(e));
    }
    progress.finish();
    (void)session.logout();

    OnlineSearchResult result;
    std::set<std::pair<std::string, uint32_t>> seen;
    for (auto* list : {&from_server, &from_cache}) {
        for (auto& e : *list) {
            if (seen.insert({e.folder.value_or(""), e.uid}).second) result.emails.push_back(std::move(e));
        }
    }
    std::stable_sort(result.emails.begin(), result.emails.end(), [](const auto& a, const auto& b) {
        if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
        return a.uid > b.uid;
    });
    if (result.emails.size() > limit) result.emails.resize(limit);

    if (db) {
        std::set<std::string> done;
        for (const auto& folder : searched) {
            if (!trusted.count(folder) || !done.insert(folder).second) continue;
            std::vector<cache::FlagTriple> triples;
            for (const auto& e : result.emails)
                if (e.folder && *e.folder == folder) triples.push_back({e.uid, e.read, e.starred});
            if (!triples.empty()) (void)cache::reconcile_cached_flags(*db, key, folder, triples);
        }
    }
    result.folders = std::move(choice->labels);
    result.unfinished = std::move(unfinished);
    return result;
}

}  // namespace qel::search
