#pragma once
// Saving one attachment into a directory that may already hold a file of the same name. That
// file is the user's: it is replaced only when the user says so on a terminal; otherwise the
// attachment takes the first free name "report (1).txt", "report (2).txt", ... Every name is
// created exclusively, so a file that appears meanwhile is never written over either.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "confirm/confirm.hpp"

namespace qel::commands {

// What to do about a file that already has the attachment's name.
enum class ExistingFileChoice { Overwrite, KeepBoth, Skip };

// "o"/"overwrite" and "s"/"skip" (any case, trimmed); anything else, the empty answer included,
// keeps both files, which loses nothing.
ExistingFileChoice decide_existing_file_answer(std::string_view answer);

// Asks "'{path}' already exists. Overwrite, keep both or skip? [o/k/s] (k): " on the prompt's
// output and reads the answer line.
ExistingFileChoice ask_about_existing_file(const confirm::PromptIo& io, const std::filesystem::path& existing);

// The n-th free-name candidate: "report (1).txt"; the extension is what follows the last dot
// that is not the name's first character (".profile (1)", "archive.tar (1).gz").
std::string numbered_file_name(std::string_view name, unsigned n);

struct SavedAttachmentFile {
    enum class Outcome { Saved, Renamed, Replaced, Skipped };
    Outcome outcome = Outcome::Saved;
    std::filesystem::path path;      // where the bytes are (the existing file's path when skipped)
    std::filesystem::path existing;  // the file that had the name (Renamed, Replaced, Skipped)
};

// Decides about an existing file; empty means "keep both" without asking.
using ExistingFileQuestion = std::function<ExistingFileChoice(const std::filesystem::path& existing)>;

// Puts `bytes` at dir/name as a new file (0666 less the umask). When the name is taken, `ask`
// decides; without it, or when it says keep both, the first free numbered name is taken.
// The error is the system's text for the path that failed.
Result<SavedAttachmentFile> save_without_replacing(const std::filesystem::path& dir, const std::string& name,
                                                   std::string_view bytes, const ExistingFileQuestion& ask);

// The line that reports one saved attachment, naming the existing file when it was kept or
// replaced.
std::string saved_attachment_line(std::string_view filename, std::string_view size, const SavedAttachmentFile& saved);

}  // namespace qel::commands
