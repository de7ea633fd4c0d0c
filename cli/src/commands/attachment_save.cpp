/*
 * Writes an attachment's bytes into a directory and words the report of what happened.
 * save_without_replacing first tries to create the plain name, and only when that is taken does it
 * consult the question it was given; ask_about_existing_file can supply that decision from a
 * prompt. The decision leads to skipping, replacing, or trying the names from numbered_file_name
 * in turn. The outcome and both paths travel in a SavedAttachmentFile, which saved_attachment_line
 * turns into one line.
 */
#include "commands/attachment_save.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "base/errno_text.hpp"
#include "base/file_write.hpp"
#include "commands/terminal_text.hpp"
#include "unicode/text.hpp"

namespace qel::commands {

namespace fs = std::filesystem;

namespace {

// Free names are looked for this far; a directory holding all of them is not worth searching on.
constexpr unsigned kMaxNumberedNames = 10000;

// The saved file is the person's own copy: the usual permissions (0666 less the umask), and no
// flush to disk, since it can be saved again from the mail.
constexpr base::FileWriteOptions kAttachmentFile{0666, false};

Error write_failure(const fs::path& path, int code) {
    return make_error(fmt::format("Failed to write attachment '{}': {}", path.string(), base::os_error_text(code)));
}

}  // namespace

ExistingFileChoice decide_existing_file_answer(std::string_view answer) {
    const std::string word = unicode::to_lower(unicode::trim(answer));
    if (word == "o" || word == "overwrite") return ExistingFileChoice::Overwrite;
    if (word == "s" || word == "skip") return ExistingFileChoice::Skip;
    return ExistingFileChoice::KeepBoth;
}

// The path is passed through one_line_safe for display only; the file operations use the original.
ExistingFileChoice ask_about_existing_file(const confirm::PromptIo& io, const fs::path& existing) {
    const std::string label =
        fmt::format("'{}' already exists. Overwrite, keep both or skip? (o/k/s)", one_line_safe(existing.string()));
    auto answer = confirm::prompt_with_default(io, label, std::string("k"));
    // No answer to be had: both files are kept.
    return answer ? decide_existing_file_answer(*answer) : ExistingFileChoice::KeepBoth;
}

std::string numbered_file_name(std::string_view name, unsigned n) {
    const size_t dot = name.rfind('.');
    // A leading dot does not start an extension, but a final one does: "notes." becomes "notes
    // (1).".
    const bool has_extension = dot != std::string_view::npos && dot > 0;
    const std::string_view stem = has_extension ? name.substr(0, dot) : name;
    const std::string_view extension = has_extension ? name.substr(dot) : std::string_view();
    return fmt::format("{} ({}){}", stem, n, extension);
}

Result<SavedAttachmentFile> save_without_replacing(const fs::path& dir, const std::string& name,
                                                   std::string_view bytes, const ExistingFileQuestion& ask) {
    SavedAttachmentFile saved;
    saved.path = dir / name;
    // Creating the file is also the test for a taken name. A separate check beforehand would leave
    // a gap in which another program could create it.
    auto created = base::create_file(saved.path, bytes, kAttachmentFile);
    if (created) return saved;
    // Only a taken name leads to the question; any other failure, such as a missing directory,
    // ends here.
    if (created.error().code != EEXIST) return write_failure(saved.path, created.error().code);

    // Remembered now because the search below overwrites saved.path with each candidate.
    saved.existing = saved.path;
    const ExistingFileChoice choice = ask ? ask(saved.existing) : ExistingFileChoice::KeepBoth;
    if (choice == ExistingFileChoice::Skip) {
        saved.outcome = SavedAttachmentFile::Outcome::Skipped;
        return saved;
    }
    if (choice == ExistingFileChoice::Overwrite) {
        // Whatever has the name (a symbolic link included) is replaced, never written through.
        if (auto replaced = base::replace_file(saved.path, bytes, kAttachmentFile); !replaced)
            return write_failure(saved.path, replaced.error().code);
        saved.outcome = SavedAttachmentFile::Outcome::Replaced;
        return saved;
    }
    // Each candidate is created exclusively as well, so a name taken in the meantime just moves
    // the search on to the next number.
    for (unsigned n = 1; n <= kMaxNumberedNames; ++n) {
        saved.path = dir / numbered_file_name(name, n);
        auto numbered = base::create_file(saved.path, bytes, kAttachmentFile);
        if (numbered) {
            saved.outcome = SavedAttachmentFile::Outcome::Renamed;
            return saved;
        }
        if (numbered.error().code != EEXIST) return write_failure(saved.path, numbered.error().code);
    }
    // All 10000 numbered names were taken; the error names the original path, not the last
    // candidate.
    return write_failure(saved.existing, EEXIST);
}

std::string saved_attachment_line(std::string_view filename, std::string_view size, const SavedAttachmentFile& saved) {
    const std::string shown_name = one_line_safe(filename);
    const std::string path = one_line_safe(saved.path.string());
    const std::string existing = one_line_safe(saved.existing.string());
    // A plain save leaves the switch for the common line at the end; the other outcomes return
    // their own wording.
    switch (saved.outcome) {
        case SavedAttachmentFile::Outcome::Saved:
            break;
        case SavedAttachmentFile::Outcome::Renamed:
            return fmt::format("Saved attachment '{}' ({}) to '{}' ('{}' is already there and was kept)\n",
                               shown_name, size, path, existing);
        case SavedAttachmentFile::Outcome::Replaced:
            return fmt::format("Saved attachment '{}' ({}) to '{}', replacing the file that was there\n", shown_name,
                               size, path);
        case SavedAttachmentFile::Outcome::Skipped:
            return fmt::format("Skipped attachment '{}': '{}' already exists and was kept\n", shown_name, existing);
    }
    return fmt::format("Saved attachment '{}' ({}) to '{}'\n", shown_name, size, path);
}

}  // namespace qel::commands
