#pragma once
// The change mark of a folder, kept on its row of `folders`: what the last complete window sync
// saw on a server with CONDSTORE (the folder's HIGHESTMODSEQ, UIDNEXT and EXISTS at its SELECT,
// and its window: the lowest UID and how many messages). It stands for a promise: every message of
// that window has its row, with flags as of that HIGHESTMODSEQ, and its body. So a later sync asks
// the server only for what changed since. The bodies it vouches for only while the folder's body
// directory is as the mark saw it: a body file removed since (or one a crash left behind) makes the
// mark stand for nothing, and the sync checks the whole window again.
//
// This module is the mark's one owner. A sync loads it together with the folder's mark generation,
// asks whether it fits the server's answer to the SELECT, and advances it once the folder's sync
// has completed. Whatever makes the cache differ from the server behind the server's back (a read
// marked only in the cache, a flag change the server refused, bodies pruned, a new UIDVALIDITY)
// forgets the mark, which also moves the generation on: a sync that loaded the mark before such a
// change cannot store a new one over it, since that one would vouch for the changed rows too.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "mail/cache/sqlite_db.hpp"

namespace qel::cache {

struct ChangeMark {
    uint64_t highest_modseq = 0;  // 0: none
    uint32_t uidnext = 0;
    uint32_t exists = 0;
    uint32_t lowest_uid = 0;  // 0: the window was empty
    uint32_t window = 0;
    // The body directory when the mark was made (body_dir_stamp); 0: not known.
    int64_t bodies = 0;

    // Whether the mark can stand for the folder a SELECT answered with `highest_modseq`: the
    // server's HIGHESTMODSEQ has not gone back, and a mark of a folder that had messages names
    // the lowest UID of its window.
    bool fits(uint64_t highest_modseq) const;

    bool operator==(const ChangeMark&) const = default;
};

// The folder's mark (none when it has none, or no row) and the generation it was read at.
struct LoadedMark {
    std::optional<ChangeMark> mark;
    int64_t generation = 0;
};

Result<LoadedMark> load_change_mark(CacheDb& db, std::string_view folder);
// The same, for a sync that keeps bodies: no mark (with its generation) when the account's body
// directory of the folder has changed since the mark was made.
Result<LoadedMark> load_vouching_mark(CacheDb& db, std::string_view key, std::string_view folder);

// Stores `mark` on the folder's row unless the folder's mark was forgotten since `loaded` was read
// (its generation moved on) or the folder has no row; false then, and nothing is stored.
Result<bool> advance_change_mark(CacheDb& db, std::string_view folder, const LoadedMark& loaded,
                                 const ChangeMark& mark);

// Clears the mark of one folder (`folder`) or of every folder (none) and moves its generation on.
Status forget_change_marks(CacheDb& db, std::optional<std::string_view> folder);

}  // namespace qel::cache
