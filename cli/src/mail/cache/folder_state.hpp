#pragma once
// Folder state records of the cache (table `folders`): every folder name the server listed and,
// for synchronised folders, UIDVALIDITY, UIDNEXT, counts and the time of the last sync. Also
// what the last listing said about the folders (special-use roles in table `folder_marks`, the
// personal namespace in table `namespaces`), so that offline commands find Sent or Trash the
// way online ones do.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "mail/cache/sqlite_db.hpp"
#include "mail/imap/folders.hpp"
#include "mail/imap/special_folders.hpp"

namespace qel::cache {

struct FolderState {
    std::string folder_name;
    uint32_t uidvalidity = 0;  // 0: none known
    uint32_t uidnext = 0;
    uint32_t total_messages = 0;
    uint32_t unread_messages = 0;
    int64_t last_synced_timestamp = 0;  // Unix seconds; 0: never synchronised

    bool operator==(const FolderState&) const = default;
};

// The newest messages of a folder whose rows were all cached when its state was saved: `size` of
// them, from `lowest_uid` up (0: none known). Saved with the state, so it stands for the UIDNEXT
// and the message count saved with it.
struct CachedWindow {
    uint32_t lowest_uid = 0;
    uint32_t size = 0;
};

Result<std::optional<FolderState>> get_folder_state(CacheDb& db, std::string_view folder);
Result<std::vector<FolderState>> list_folder_states(CacheDb& db);
// A saved state replaces the window saved with the one before.
Status save_folder_state(CacheDb& db, std::string_view folder, uint32_t uidvalidity, uint32_t uidnext,
                         uint32_t total_messages, uint32_t unread_messages, int64_t last_synced_timestamp,
                         CachedWindow window = {});
// The window saved with the folder's state, when that state was saved for `uidnext` and `exists`
// (nothing arrived and nothing left since, so the folder holds the same messages) and every row of
// the window is cached still; none otherwise.
Result<std::optional<CachedWindow>> cached_window(CacheDb& db, std::string_view folder, uint32_t uidnext,
                                                  uint32_t exists);
// Records the folder's UIDVALIDITY (UIDNEXT back to 0: none known for it yet, and its change mark
// forgotten) with the server's message count, before anything of the folder is written under it,
// so that the storage report of a sync under way counts against the server; the other values stay.
Status record_folder_uidvalidity(CacheDb& db, std::string_view folder, uint32_t uidvalidity,
                                 uint32_t total_messages = 0);
// Adds rows for names not yet known; known rows keep their state. Not one transaction: names
// before a failure stay saved.
Status save_folder_name(CacheDb& db, const std::vector<std::string>& folders);

// Replaces the cached listing with the server's: the listed names (as save_folder_name), each
// listed folder's special-use role (a folder listed without one loses an old one) and the personal
// namespace when the listing has one. A cached folder the listing no longer holds leaves the
// cache with its rows, body files, change mark and role. One transaction; an empty listing (a
// server always lists INBOX) changes nothing. `before_removing` (when given) runs once before the
// first body files are removed: a sync waits there for the listing of its body files.
Status save_folder_listing(CacheDb& db, std::string_view key, const imap::FolderListing& listing,
                           const std::function<void()>& before_removing = {});
// Whether a whole listing of the server's folders was ever saved. Without one, the cache's
// folder rows are only the folders synced or listed one by one.
Result<bool> folder_listing_recorded(CacheDb& db);

// The cached folders with their roles, given once as a listing gives them (imap::assign_folder_roles:
// the last listing's marks, else the usual names below the personal prefix), and the personal
// namespace prefix; none when no listing ever gave one.
struct CachedFolderMarks {
    std::vector<imap::MarkedFolder> folders;
    std::optional<std::string> personal_prefix;

    // The role of one cached name; none when it has none.
    std::optional<imap::FolderRole> role_of(std::string_view folder) const;
    // Whether a cached name is the Trash or the Spam folder.
    bool trash_or_spam(std::string_view folder) const;
};
Result<CachedFolderMarks> load_folder_marks(CacheDb& db);

}  // namespace qel::cache
