// The drafts qel keeps when a message could not be sent. qel saves the message it failed to send
// as draft_<subject>.toml in its data directory and says where; the file invites the user to send
// it with `qel send -d`. When the same message later goes out from the window, that file would
// send it a second time, so the bridge remembers which file qel named for which message and
// removes exactly that file once the message is sent, also in a later run of the program when the
// memory is kept in a file (keep_failure_drafts_in).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra::qel_cli {

// The draft path qel printed after a failed send ("Your draft was saved to <path>"), as printed
// (a path under the home folder begins with "~/"); nothing when the output names none.
std::optional<std::string> draft_path_in_output(std::string_view output);

// qel's data directory as qel finds it in the same environment: QEL_DATA_DIR, else LOCALAPPDATA
// or APPDATA with "qel", else $XDG_DATA_HOME/qel (when absolute), else ~/.local/share/qel.
std::optional<std::filesystem::path> qel_data_dir();

// The file a printed draft path names, only when it is a draft qel writes: a regular file (not a
// link) named draft_*.toml directly inside `data_dir`. "~/" stands for `home`.
std::optional<std::filesystem::path> failure_draft_file(std::string_view shown, const std::filesystem::path& data_dir,
                                                        const std::optional<std::filesystem::path>& home);

// The process-wide memory of failure drafts, by the message they hold (`key`, see
// failure_draft_key in actions.cpp). Safe to call from any thread.
// From here on the memory is the one kept in `file` (read now, drafts that are gone dropped) and
// every change is written back to it; without a call (or after one with an empty path) it lasts
// as long as the process.
void keep_failure_drafts_in(const std::filesystem::path& file);
// Remembers `file` with what it holds now: it is removed later only while it still holds that.
void remember_failure_draft(const std::string& key, const std::filesystem::path& file);
// Removes the drafts remembered for `key` that are still qel's drafts (checked again now) and
// forgets them all; returns the names of the files removed.
std::vector<std::string> remove_failure_drafts(const std::string& key);

// After a failed run: remembers the draft qel named in `output` for `key`, when it is one of qel's.
void note_failure_draft(const std::string& key, std::string_view output);

}  // namespace nuvra::qel_cli
