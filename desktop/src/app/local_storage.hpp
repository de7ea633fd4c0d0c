// The page keeps reply and message drafts in its local storage, which the web view writes to a
// SQLite database in write-ahead-log mode. A draft removed after it was sent is gone from the
// database, but its text stays in the log file until the log is written back, which the web view
// leaves until it closes the database. Writing the log back removes it sooner.
#pragma once

#include <filesystem>

namespace nuvra::app {

// Writes the log back into each local-storage database under `web_dir` (the web view's data
// directory) and empties it. A database in use is waited for a little; one that stays busy, or
// cannot be opened, is left as it is.
void checkpoint_local_storage(const std::filesystem::path& web_dir);

// After a message was sent: the page removes its draft right after the answer, and the web view
// writes that a moment later, so the logs are written back twice over the next seconds, as a
// background task (which stops waiting when the program closes).
void forget_sent_draft_soon();

}  // namespace nuvra::app
