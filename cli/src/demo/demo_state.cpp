#include "demo/demo_state.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "demo/demo_seed.hpp"
#include "utils/dirs.hpp"

namespace qel::demo {

namespace {

constexpr const char* state_file_name = "demo_state.toml";

std::string system_error_text(int error) { return std::strerror(error); }

// Creates the missing folders of a path, each readable by its owner only. Folders that exist
// are left as they are.
void create_private_directories(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& component : dir) {
        partial /= component;
        if (component.empty() || component == "/") continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

// Replaces the file with the text in one step: a private temporary file in the same folder,
// written, flushed to disk and renamed over the old one. An existing file that we may not write
// stays as it is and the write fails, as rewriting it in place would.
Status write_file_whole(const std::filesystem::path& path, std::string_view text) {
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) return make_error(system_error_text(errno));
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temp.data());  // created 0600
    if (fd < 0) return make_error(system_error_text(errno));
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        return make_error(system_error_text(error));
    };
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return make_error(system_error_text(error));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return make_error(system_error_text(error));
    }
    // Make the rename itself durable; a failure here loses nothing that was not already at risk.
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(bytes).str();
}

bool ascii_lower_equal(char a, char b) {
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    return a == b;
}

}  // namespace

std::optional<std::filesystem::path> demo_state_path() {
    auto dir = utils::config_dir();
    if (!dir) return std::nullopt;
    return utils::join_path(*dir, state_file_name);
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
    create_private_directories(path->parent_path());
    auto text = demo_state_to_toml(state);
    if (!text) return make_error("Failed to serialize demo state to TOML: " + text.error());
    if (auto written = write_file_whole(*path, *text); !written) return make_error("Failed to write demo state file: " + written.error());
    return {};
}

bool demo_folder_equals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!ascii_lower_equal(a[i], b[i])) return false;
    }
    return true;
}

Result<size_t> find_demo_email_index(const DemoState& state, std::string_view folder, uint32_t uid) {
    for (size_t i = 0; i < state.emails.size(); ++i) {
        if (state.emails[i].uid == uid && demo_folder_equals(state.emails[i].folder, folder)) return i;
    }
    return make_error("Email with UID " + std::to_string(uid) + " not found in folder " + std::string(folder));
}

}  // namespace qel::demo
