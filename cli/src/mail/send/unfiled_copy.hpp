#pragma once
// A message that was delivered but whose copy could not be filed in the Sent folder is kept as
// a file in the data directory, so the only copy the sender has is never lost. It is mail, so it
// is private (0600 in a 0700 directory) and written whole; an existing file is never replaced.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace qel::mail::send {

// "sent_2026-06-23_114000.eml" for that local time; "sent_2026-06-23_114000_2.eml" and on when
// the name is taken.
std::string unfiled_copy_name(std::time_t when, unsigned number);

// Writes the message's bytes under the first free name in `directory` (the data directory when
// absent, else "."); returns the file's path or the system's error text.
Result<std::filesystem::path> keep_unfiled_copy(std::string_view bytes, std::time_t when,
                                                const std::optional<std::filesystem::path>& directory = std::nullopt);

// The one warning line for standard error when the copy was not filed: where the message is
// kept and how to file it, or that it could not be kept either.
std::string unfiled_copy_warning(std::string_view reason, const Result<std::filesystem::path>& kept);
// The same for an account that has no Sent folder: it says so, where the message is kept, and the
// folder (`suggested`, decoded) to create so that the next sync or send files it.
std::string no_sent_folder_warning(std::string_view suggested, const Result<std::filesystem::path>& kept);

}  // namespace qel::mail::send
