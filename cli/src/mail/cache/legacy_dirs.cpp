/*
 * Moves account caches from their earlier directory names to the current ones. It first collects
 * which new names claim each old one, then renames the directories with a single claimant,
 * skipping a directory whenever a check fails.
 */
#include "mail/cache/legacy_dirs.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "base/file_write.hpp"
#include "base/unique_fd.hpp"
#include "mail/cache/paths.hpp"
#include "mail/cache/stats.hpp"
#include "platform/debug_log.hpp"

namespace qel::cache {

namespace fs = std::filesystem;

namespace {

void debug(const std::string& message) {
    if (platform::debug_log_enabled()) platform::debug_log("cache:dirs", message);
}

}  // namespace

std::vector<fs::path> adopt_legacy_account_caches(const std::map<std::string, config::EmailConfig>& accounts) {
    std::vector<fs::path> moved;
    // The new directory names that could claim each earlier one.
    std::map<std::string, std::set<std::string>> claims;
    for (const auto& [name, account] : accounts) {
        // The set merges accounts that share one cache key, so they count as a single claim; only
        // differing keys for one old name make it ambiguous.
        claims[legacy_cache_key_dir_name(config::account_address(account))].insert(
            cache_key_dir_name(config::account_cache_key(account)));
    }
    const fs::path root = cache_root();
    for (const auto& [old_name, new_names] : claims) {
        const fs::path from = root / old_name;
        if (new_names.size() != 1) {
            if (looks_like_account_cache(from))
                debug(fmt::format("cache {} is claimed by {} accounts; it stays where it is", from.string(),
                                  new_names.size()));
            continue;
        }
        const fs::path to = root / *new_names.begin();
        if (to == from) continue;
        struct stat info {};
        // lstat also sees a dangling link as taken. An error other than ENOENT leaves the question
        // open, so the move is skipped then too.
        if (::lstat(to.c_str(), &info) == 0 || errno != ENOENT) continue;
        if (!looks_like_account_cache(from)) continue;
        // A sync of an earlier version may still run there: it keeps its directory this time.
        base::UniqueFd lock(::open((from / "sync.lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        // Without a lock file there is nothing to wait for and the move goes ahead. A lock taken
        // here is held past the rename, until the iteration ends.
        if (lock && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (base::rename_no_replace(from, to)) {
            debug(fmt::format("moved cache {} to {}", from.string(), to.string()));
            moved.push_back(to);
        }
    }
    return moved;
}

}  // namespace qel::cache
