#include "mail/cache/body_dir_upgrade.hpp"

#include <errno.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/errno_text.hpp"
#include "base/file_write.hpp"
#include "mail/cache/paths.hpp"
#include "platform/debug_log.hpp"

namespace qel::cache {

namespace fs = std::filesystem;

namespace {

void debug(const std::string& message) {
    if (platform::debug_log_enabled()) platform::debug_log("cache:dirs", message);
}

// Every folder the cache holds rows or a folder record for.
Result<std::vector<std::string>> cached_folders(CacheDb& db) {
    auto query = db.prepare("SELECT folder_name FROM folders UNION SELECT folder_name FROM emails");
    if (!query) return make_error(query.error());
    std::vector<std::string> folders;
    for (;;) {
        auto row = query->step();
        if (!row) return make_error(row.error());
        if (!*row) break;
        auto name = query->column_text(0);
        if (!name) return make_error(name.error());
        folders.push_back(std::move(*name));
    }
    return folders;
}

// Kind of the entry at `path` without following a link: the st_mode type bits, 0 when nothing
// is there, an error otherwise.
Result<mode_t> entry_type(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return info.st_mode & S_IFMT;
    if (errno == ENOENT) return mode_t{0};
    return make_error(fmt::format("Failed to read {}: {}", path.string(), base::errno_text(errno)));
}

Status remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return make_error(fmt::format("Failed to remove {}: {}", path.string(), ec.message()));
    return {};
}

Status forget_bodies(CacheDb& db, const std::string& folder) {
    auto update = db.prepare("UPDATE emails SET has_body = 0 WHERE folder_name = ?1");
    if (!update) return make_error(update.error());
    if (auto bound = update->bind(folder); !bound) return make_error(bound.error());
    if (auto ran = update->run(); !ran) return make_error(ran.error());
    return {};
}

Status move_dir(const fs::path& from, const fs::path& to) {
    if (base::rename_no_replace(from, to)) return {};
    if (errno == EEXIST || errno == ENOTEMPTY) {
        if (auto removed = remove_tree(to); !removed) return removed;
        if (base::rename_no_replace(from, to)) return {};
    }
    return make_error(fmt::format("Failed to move {} to {}: {}", from.string(), to.string(), base::errno_text(errno)));
}

}  // namespace

Status move_renamed_body_dirs(CacheDb& db) {
    if (db.in_memory()) return {};
    const fs::path messages = db.path().parent_path() / "messages";
    auto messages_type = entry_type(messages);
    if (!messages_type) return make_error(messages_type.error());
    if (*messages_type != S_IFDIR) return {};  // no bodies yet, or nothing of this program's

    auto folders = cached_folders(db);
    if (!folders) return make_error(folders.error());
    std::map<std::string, std::vector<std::string>> claims;  // earlier directory name -> its folders
    std::vector<std::string> renamed;
    for (const auto& folder : *folders) {
        const std::string previous = previous_folder_dir_name(folder);
        claims[previous].push_back(folder);
        if (previous != folder_dir_name(folder)) renamed.push_back(folder);
    }
    // A new name may be the earlier name of another renamed folder. It is usually longer than the
    // earlier one it replaces, so that folder's directory moves out of the way first; where it
    // did not (names cut to length), its directory was removed to make room, and what now sits
    // under that name is not that folder's.
    std::set<std::string> moved_in;
    std::sort(renamed.begin(), renamed.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    for (const auto& folder : renamed) {
        const std::string previous = previous_folder_dir_name(folder);
        const std::string next = folder_dir_name(folder);
        if (!is_safe_path_component(previous) || !is_safe_path_component(next)) continue;
        const fs::path from = messages / previous;
        if (moved_in.count(previous) != 0) continue;
        auto type = entry_type(from);
        if (!type) return make_error(type.error());
        if (*type != S_IFDIR) continue;  // no bodies cached under the earlier name
        const auto& sharers = claims[previous];
        if (sharers.size() > 1) {
            for (const auto& sharer : sharers) {
                if (auto forgot = forget_bodies(db, sharer); !forgot) return forgot;
            }
            if (auto removed = remove_tree(from); !removed) return removed;
            debug(fmt::format("removed {}: {} folders kept their bodies there", from.string(), sharers.size()));
            continue;
        }
        if (auto moved = move_dir(from, messages / next); !moved) return moved;
        moved_in.insert(next);
        debug(fmt::format("moved the bodies of folder '{}' from {} to {}", folder, previous, next));
    }
    return {};
}

}  // namespace qel::cache
