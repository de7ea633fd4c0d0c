/*
 * Answers a search from one of three sources: the cache alone when offline or while another
 * process syncs the account, otherwise the server, with the cache as fallback for failures that
 * allow it. Each cache search first turns the request's folder options into a plan of folders and
 * labels, then runs the query over that plan. The fallback also asks whether the cache holds the
 * requested folders, so that an empty result can be told from no answer.
 */
#include "mail/store/server_search.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/ascii.hpp"
#include "mail/cache/db.hpp"
#include "mail/cache/folder_state.hpp"
#include "mail/cache/search.hpp"
#include "mail/cache/sync_lock.hpp"
#include "mail/imap/folder_names.hpp"
#include "mail/imap/session.hpp"
#include "mail/imap/special_folders.hpp"
#include "mail/cache_answer.hpp"
#include "mail/notices.hpp"
#include "mail/search/online_search.hpp"
#include "mail/sync/folder.hpp"
#include "platform/debug_log.hpp"

namespace qel::store {

namespace {

bool contains_ascii_ci(const std::vector<std::string>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(), [&](const auto& n) { return base::equal_ignoring_ascii_case(n, name); });
}

// A failed listing counts as an empty one, so callers treat a cache they cannot list as holding no
// folders.
std::vector<std::string> cached_names_or_none(cache::CacheDb& db) {
    auto names = cache::list_cached_folder_names(db);
    return names ? std::move(*names) : std::vector<std::string>{};
}

// The first step that fails ends the search with its own error. No refresh happens here, so the
// outcome never carries an unfinished one.
Result<SearchOutcome> search_the_cache(const config::EmailConfig& account, const SearchRequest& request, bool strict) {
    const std::string key = config::account_cache_key(account);
    auto db = cache::open_account_cache_for_reading(key);
    if (!db) return make_error(db.error());
    auto plan = plan_cache_folders(*db, request.folder, request.all_folders, request.include_spam, strict);
    if (!plan) return make_error(plan.error());
    auto found = cache::search_cache(*db, key, plan->searched, request.criteria, request.limit);
    if (!found) return make_error(found.error());
    return SearchOutcome{std::move(*found), std::move(plan->labels), std::nullopt};
}

// Whether the cache holds the folders the request names (any folder, for all of them): a search
// of those that matches nothing is an answer; one of a folder never cached has none to give.
bool cache_holds_folders(const config::EmailConfig& account, const SearchRequest& request) {
    auto db = cache::open_account_cache_for_reading(config::account_cache_key(account));
    if (!db) return false;
    if (request.all_folders) return !cached_names_or_none(*db).empty();
    // Strict, unlike the fallback search itself: a name that does not resolve makes this false,
    // and the server's error is then reported.
    auto plan = plan_cache_folders(*db, request.folder, false, request.include_spam, true);
    if (!plan) return false;
    const auto cached = cached_names_or_none(*db);
    // One cached folder among those planned is enough.
    return std::any_of(plan->searched.begin(), plan->searched.end(),
                       [&](const std::string& name) { return contains_ascii_ci(cached, name); });
}

}  // namespace

Result<CacheFolderPlan> plan_cache_folders(cache::CacheDb& db, const std::optional<std::string>& folder,
                                           bool all_folders, bool include_spam, bool strict) {
    CacheFolderPlan plan;
    // The roles each cached folder has, as a listing gives them online.
    cache::CachedFolderMarks marks;
    // Unreadable marks are not an error: the plan goes on with none, so no spam folder can be
    // recognised from them.
    if (auto loaded = cache::load_folder_marks(db)) marks = std::move(*loaded);
    if (all_folders) {
        // The names come from the marks themselves, so nothing is resolved and `strict` has no
        // effect.
        plan.searched = imap::all_folders_searched(marks.folders, include_spam);
        plan.labels = {include_spam ? "All Folders (inc. Spam)" : "All Folders"};
        return plan;
    }
    std::vector<std::string> requested;
    if (folder) {
        requested = imap::typed_folder_list(*folder);
    } else {
        requested.push_back("INBOX");
        // Spam is added only to the default INBOX search; folders named in the request are
        // searched as named. The check against `requested` keeps a folder from being listed twice
        // when names differ only in case.
        if (include_spam) {
            for (auto& spam : imap::spam_folders(marks.folders))
                if (!contains_ascii_ci(requested, spam)) requested.push_back(std::move(spam));
        }
    }
    auto resolved = cache::resolve_cached_folder_name(db, requested, strict);
    if (!resolved) return make_error(resolved.error());
    // Copied before the move on the next line, which empties `resolved`; both lists then hold the
    // same names.
    plan.searched = *resolved;
    plan.labels = std::move(*resolved);
    return plan;
}

bool cache_may_answer(const ErrorText& failure) {
    return imap::may_answer_from_cache(failure);
}

Result<SearchOutcome> search_server_account(const config::EmailConfig& account, const SearchRequest& request,
                                            bool offline) {
    if (offline) {
        mail::note_cache_answer();
        // Only a folder the user named is resolved strictly; the default INBOX is not.
        return search_the_cache(account, request, request.folder.has_value());
    }
    // A running sync holds the cache's writes; the online search would wait for it to store what
    // it fetched. The cache answers at once, as far as the sync has committed it.
    if (cache::sync_lock_held_elsewhere(config::account_cache_key(account))) {
        if (platform::debug_log_enabled()) platform::debug_log("search", "a sync is running; searching the local cache");
        // A failure here is returned as it is, without notices and without trying the server.
        auto cached = search_the_cache(account, request, false);
        if (cached) {
            mail::say_err(sync::sync_running_notice(account.name) + "\n");
            mail::note_cache_answer();
        }
        return cached;
    }

    auto online = search::search_online(account, request.folder, request.all_folders, request.include_spam,
                                        request.criteria, request.limit);
    // A successful search can still carry an unfinished refresh, which the caller reports after
    // showing the results.
    if (online) return SearchOutcome{std::move(online->emails), std::move(online->folders), std::move(online->unfinished)};
    const ErrorText& error = online.error();
    if (!cache_may_answer(error)) {
        return make_error(error);
    }
    if (platform::debug_log_enabled())
        platform::debug_log("search", fmt::format("online search failed ({}); checking local cache fallback", error));
    auto cached = search_the_cache(account, request, false);
    // The server's error is returned rather than the cache's, since the server's failure is what
    // led here.
    if (!cached) return make_error(error);
    if (platform::debug_log_enabled())
        platform::debug_log("search", fmt::format("found {} results in local cache fallback", cached->emails.size()));
    // Offline whatever it finds: no cached match is "no emails found", with the offline notice.
    const bool empty = cached->emails.empty() && !cache_holds_folders(account, request);
    // `empty` is worked out before the move takes the emails. With no matches, a cached INBOX
    // gives false, so an empty list is returned with the notice; a folder never cached gives true,
    // and the server's error is returned.
    return answered_from_cache(account, error, std::move(*cached), empty);
}

void print_offline_notice(const config::EmailConfig& account, const ErrorText& failure, std::string_view shown) {
    mail::answer_from_cache(account, failure, shown);
}

}  // namespace qel::store
