#include "mail/cache/email_rows.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "mail/cache/body_files.hpp"
#include "mail/cache/change_mark.hpp"
#include "mail/cache/paths.hpp"
#include "platform/debug_log.hpp"

namespace qel::cache {

namespace {

void log_line(const char* category, const std::string& message) {
    if (platform::debug_log_enabled()) platform::debug_log(category, message);
}

}  // namespace

Status delete_cached_emails(CacheDb& db, std::string_view key, std::string_view folder,
                            const std::vector<uint32_t>& uids) {
    if (uids.empty()) return {};
    auto transaction = Transaction::begin(db);
    if (!transaction) return make_error(transaction.error());
    auto remove = db.prepare("DELETE FROM emails WHERE folder_name = ?1 AND uid = ?2");
    if (!remove) return make_error(remove.error());
    for (uint32_t uid : uids) {
        auto bound = remove->bind(folder, uid);
        Result<int> ran = bound ? remove->run() : Result<int>(make_error(bound.error()));
        sqlite3_reset(remove->raw());
        if (!ran)
            return make_error(ran.error().reworded(
                fmt::format("Failed to delete email UID {} from cache: {}", uid, ran.error())));
    }
    if (auto committed = (*transaction)->commit(); !committed) return make_error(committed.error());
    // The rows go first: a body file without its row is not shown, a row without its file is
    // fetched again.
    for (uint32_t uid : uids) delete_cached_body(key, folder, uid);
    log_line("cache:delete", fmt::format("deleted {} cached email(s) in folder '{}' on account '{}'", uids.size(),
                                         folder, key));
    return {};
}

Status delete_cached_email(CacheDb& db, std::string_view key, std::string_view folder, uint32_t uid) {
    auto remove = db.prepare("DELETE FROM emails WHERE folder_name = ?1 AND uid = ?2");
    Result<int> ran = remove ? Result<int>(0) : Result<int>(make_error(remove.error()));
    if (remove) {
        auto bound = remove->bind(folder, uid);
        ran = bound ? remove->run() : Result<int>(make_error(bound.error()));
    }
    if (!ran) return make_error(ran.error().reworded(
            fmt::format("Failed to delete email UID {} from cache: {}", uid, ran.error())));
    delete_cached_body(key, folder, uid);
    log_line("cache:delete",
             fmt::format("deleted cached email UID {} in folder '{}' on account '{}'", uid, folder, key));
    return {};
}

Status invalidate_cached_folder(CacheDb& db, std::string_view key, std::string_view folder) {
    auto remove = db.prepare("DELETE FROM emails WHERE folder_name = ?1");
    Result<int> ran = remove ? Result<int>(0) : Result<int>(make_error(remove.error()));
    if (remove) {
        auto bound = remove->bind(folder);
        ran = bound ? remove->run() : Result<int>(make_error(bound.error()));
    }
    if (!ran) return make_error(ran.error().reworded(
            fmt::format("Failed to delete invalidated emails from database: {}", ran.error())));
    if (auto dir = confined_folder_body_dir(key, folder)) {
        // Bodies left behind would be read as the new messages with the same UIDs. Anything else
        // under the directory's name holds no bodies and is left alone.
        std::error_code probe;
        const auto type = std::filesystem::symlink_status(*dir, probe).type();
        if (type == std::filesystem::file_type::directory || type == std::filesystem::file_type::symlink) {
            std::error_code ec;
            std::filesystem::remove_all(*dir, ec);
            if (ec)
                return make_error(fmt::format("Failed to remove invalidated message files {}: {}", dir->string(),
                                              ec.message()));
        }
    }
    log_line("cache:invalidate", fmt::format("invalidated cache for folder '{}' on account '{}'", folder, key));
    return {};
}

Result<bool> drop_untrusted_folder_cache(CacheDb& db, std::string_view key, std::string_view folder,
                                         uint32_t recorded, uint32_t server) {
    if (server == 0 || recorded == server) return false;
    // Rows or files without a recorded UIDVALIDITY may come from an interrupted run against a
    // folder that has been recreated since: they are as unknown as those of another UIDVALIDITY.
    // The folder's change mark speaks of those rows: a later sync must not trust it either.
    if (auto cleared = forget_change_marks(db, folder); !cleared) return make_error(cleared.error());
    if (auto emptied = invalidate_cached_folder(db, key, folder); !emptied) return make_error(emptied.error());
    return true;
}

}  // namespace qel::cache
