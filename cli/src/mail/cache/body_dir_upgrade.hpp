#pragma once
// Earlier versions kept a folder name that ends like a digest form ("Mix_One~1a468d333c5fb768")
// as its body directory's name, which is also the name the folder "Mix/One" gets: the two folders
// shared one directory. Such a folder's directory now carries a digest of its own, and a cache
// those versions left is put in order once, when its schema is upgraded:
// - a directory that only one cached folder named moves to that folder's new name, bodies and
//   all (whatever sat under the new name is not the folder's: earlier versions never wrote there
//   for it, so it goes);
// - a directory that two cached folders named holds bodies of both that cannot be told apart:
//   it is emptied and both folders' rows lose their bodies, which the next read or sync fetches
//   again, so neither shows the other's message.

#include "base/result.hpp"
#include "mail/cache/sqlite_db.hpp"

namespace qel::cache {

// Runs inside the caller's write transaction on a disk cache (nothing to do in memory). An error
// means some directory could not be moved or emptied; the caller leaves the upgrade to the next
// open, which finds the moves done so far already made.
Status move_renamed_body_dirs(CacheDb& db);

}  // namespace qel::cache
