#pragma once
// The one way a folder is selected before anything acts on the UIDs its cache holds: the sync, the
// listing refresh, reading, flagging and deleting a message, and the online search.
//
// A cached UID names a message only under the UIDVALIDITY it was recorded with. The selection
// sends SELECT (with CONDSTORE when asked) and compares the server's UIDVALIDITY with the recorded
// one. When they differ, or when rows or bodies are cached without a recorded UIDVALIDITY, the
// folder's rows and body files are removed and the server's UIDVALIDITY is recorded, before
// anything of the folder is shown, marked, deleted or written. The folder's change mark is loaded
// only under the recorded UIDVALIDITY.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "mail/cache/change_mark.hpp"
#include "mail/cache/folder_state.hpp"
#include "mail/cache/sqlite_db.hpp"
#include "mail/imap/client.hpp"
#include "mail/sync/sync_session.hpp"

namespace qel::sync {

struct SelectedFolder {
    uint32_t exists = 0;
    uint32_t uidvalidity = 0;  // 0: the server sent none
    uint32_t uidnext = 0;      // 0: the server sent none
    // Of a SELECT with CONDSTORE; none for a plain SELECT or a folder without mod-sequences.
    std::optional<uint64_t> highest_modseq;
    // The folder's recorded state; none when it had none, or when its cache was emptied now.
    std::optional<cache::FolderState> stored;
    // The folder's rows and bodies were removed and the server's UIDVALIDITY recorded: they were
    // cached under another UIDVALIDITY, or under none recorded (a folder seen the first time).
    bool emptied = false;
    // ...and the UIDs they named stood for other messages: a UIDVALIDITY was recorded and the
    // server's differs, or messages were cached without one. A UID the user took from the cache
    // names nothing known now.
    bool replaced = false;
    // With CONDSTORE, on a folder with mod-sequences: the change mark and its generation (no mark
    // once the cache was emptied).
    std::optional<cache::LoadedMark> mark;
    // What a SELECT with QRESYNC brought since `mark` (same UIDVALIDITY, same mod-sequence); none
    // when the session does not resync, there was no mark, or the answer could not be read.
    std::optional<imap::Resync> resync;
};

// Why a selection failed: the SELECT itself (the server refused it, or the connection is gone),
// or the cache (its recorded state could not be read, or a cache that could not be trusted could
// not be emptied or the new UIDVALIDITY recorded). The folder's cache is left as it was.
struct SelectFailure {
    std::optional<imap::ImapError> server;
    ErrorText cache;  // when `server` is none
};

// `before_emptying` (when given) runs before the cache of a folder that cannot be trusted is
// emptied: a sync waits there for the listing of its body files.
Result<SelectedFolder, SelectFailure> select_folder(SyncSession& session, cache::CacheDb& db, std::string_view key,
                                                    std::string_view folder, bool condstore = false,
                                                    const std::function<void()>& before_emptying = {});

// What a failed SELECT says: for a folder the server refused and does not list, that there is no
// such folder, naming it and `qel folders` (kind FolderMissing); otherwise the server's answer.
ErrorText describe_select_failure(SyncSession& session, std::string_view folder, const imap::ImapError& error);

// What read, flag and delete say when the folder they act on was replaced on the server: nothing
// was done by the UID, the cache of the folder is gone, and the folder should be listed again.
ErrorText folder_replaced_text(std::string_view folder);

}  // namespace qel::sync
