#pragma once
// What the strategies (strategies.hpp) share: the folder run and its reading (folder_run.hpp), the
// stream that stores what the server sends (message_stream.hpp), the removal of messages the
// server no longer has and the window's passes. Only the strategies' own files include it.

#include <cstdint>
#include <string>
#include <vector>

#include "mail/sync/folder_run.hpp"
#include "mail/sync/message_stream.hpp"

namespace qel::sync {

// Removes the cached messages in [`lowest`, `end`) that the server did not list (`listed`, sorted,
// is every UID the server holds in that range). `cached`, sorted, are the folder's cached UIDs
// from `lowest` up when the caller has read them; none: they are read here. A failure to remove is
// the folder's failure.
void remove_unlisted(FolderRun& run, const std::vector<uint32_t>& listed, uint32_t lowest, uint64_t end,
                     const std::vector<uint32_t>* cached = nullptr);
// A first sync, which has no rows to compare: the body files in [`lowest`, `end`) without a row (an
// online read keeps the body of a message the cache holds no row of) whose messages the server no
// longer holds, as a UID FETCH of them says, leave the cache. A failure to ask is the folder's.
void remove_gone_bodies(FolderRun& run, uint32_t lowest, uint64_t end);

// The folder's rows an earlier run stored without any header (where bodies are kept: and without
// a body, as a message kept whole that holds no header is done), a batch of them at most.
std::vector<uint32_t> headerless_rows(FolderRun& run);
// Asks once more for the headers of the messages whose answers could not be read, and of the rows
// to `repair` (headerless_rows, read before the strategy ran); stores those that can be read now
// and returns their UIDs, sorted. A message not cached that still cannot be read leaves the folder
// incomplete.
std::vector<uint32_t> reread_headers(FolderRun& run, const std::vector<uint32_t>& repair);

// The refresh-flags, fill-missing and targeted strategies (strategies.cpp), and the window
// strategy (window.cpp) with its first-sync passes (first_window.cpp).
void sync_window(FolderRun& run, uint32_t number);
// A large window over a folder without cached rows, in one pass of whole messages; `window_lowest`
// receives the window's lowest UID.
bool window_whole_messages(FolderRun& run, uint32_t start, uint32_t& window_lowest);
// The missing bodies of a window whose rows are cached, shared with a second session.
bool bodies_on_two_sessions(FolderRun& run, std::vector<uint32_t> missing);

}  // namespace qel::sync
