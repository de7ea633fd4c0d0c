/*
 * Keeps the demo mailbox in one TOML file and finds messages in it. Loading tries the stored file
 * and falls back to the seed; saving turns the whole state into text and replaces the file. No
 * state is held between calls, so a caller's change lasts only once it is saved.
 */
#include "demo/demo_state.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "base/ascii.hpp"
#include "base/errno_text.hpp"
#include "base/file_write.hpp"
#include "demo/demo_seed.hpp"
#include "platform/dirs.hpp"

namespace qel::demo {

namespace {

constexpr const char* state_file_name = "demo_state.toml";

// Replaces the file with the text in one step (durably: a person's demo changes live here). An
// existing file that we may not write stays as it is and the write fails, as rewriting it in
// place would.
Status write_file_whole(const std::filesystem::path& path, std::string_view text) {
    // Replacing by rename needs write access to the directory, not to the file, so a read-only
    // file would be overwritten without this check.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) return make_error(base::errno_text(errno));
    if (auto written = base::replace_file(path, text, {0600, true}); !written)
        return make_error(base::errno_text(written.error().code));
    return {};
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    struct stat info;
    // Directories and pipes are turned away before opening, since opening a pipe could block.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // An empty file is not an error: it gives an empty text.
    if (in.bad()) return std::nullopt;
    return std::move(bytes).str();
}

}  // namespace

std::optional<std::filesystem::path> demo_state_path() {
    auto dir = platform::config_dir();
    if (!dir) return std::nullopt;
    return platform::join_path(*dir, state_file_name);
}

DemoState load_demo_state() {
    if (auto path = demo_state_path()) {
        if (auto text = read_file(*path)) {
            if (auto state = demo_state_from_toml(*text)) return std::move(*state);
        }
    }
    DemoState seed = default_demo_state(demo_config_path_text());
    (void)save_demo_state(seed);
    return seed;
}

Status save_demo_state(const DemoState& state) {
    auto path = demo_state_path();
    if (!path) return {};
    (void)base::create_private_directories(path->parent_path());
    // The text is made before the file is touched, so a failure here leaves the stored mailbox as
    // it was.
    auto text = demo_state_to_toml(state);
    if (!text) return make_error("Failed to serialize demo state to TOML: " + text.error());
    if (auto written = write_file_whole(*path, *text); !written) return make_error("Failed to write demo state file: " + written.error());
    return {};
}

bool demo_folder_equals(std::string_view a, std::string_view b) { return base::equal_ignoring_ascii_case(a, b); }

Result<size_t> find_demo_email_index(const DemoState& state, std::string_view folder, uint32_t uid) {
    for (size_t i = 0; i < state.emails.size(); ++i) {
        // The index is a position in state.emails, so erasing an earlier message makes it stale.
        if (state.emails[i].uid == uid && demo_folder_equals(state.emails[i].folder, folder)) return i;
    }
    return make_error(ErrorText("Email with UID " + std::to_string(uid) + " not found in folder " + std::string(folder),
                                ErrorKind::MessageNotFound));
}

}  // namespace qel::demo
