/*
 * Lets the user write text in an editor program and returns what was saved, without the
 * instruction lines. A call makes a fresh directory, writes a starting file into it, runs the
 * editor on that file and waits, then reads the file back and strips it. The directory object
 * lives as long as the call, so error returns clean up in the same way as success.
 */
#include "utils/external_editor.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/env.hpp"
#include "utils/child_process.hpp"
#include "utils/io_error.hpp"
#include "utils/stdin_reader.hpp"
#include "utils/text.hpp"

namespace qel::utils {

namespace {

// The private directory of one compose and the file in it; both go when the call ends.
class ComposeDirectory {
public:
    ComposeDirectory() = default;
    ~ComposeDirectory() {
        // The path is set only once create() has succeeded; while it is empty there is nothing to
        // remove.
        if (dir_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);  // editors may leave swap or backup files beside it
    }
    // A copy would remove the directory while the other object still uses it.
    ComposeDirectory(const ComposeDirectory&) = delete;
    ComposeDirectory& operator=(const ComposeDirectory&) = delete;

    Status create() {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string pattern = (base / "qel-compose-XXXXXX").string();
        // mkdtemp replaces the six X in place and makes the directory with mode 0700, so the
        // pattern must be writable and holds the real name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) return make_error(io_error_text(errno));
        dir_ = pattern;
        return {};
    }

    std::filesystem::path file() const { return dir_ / std::string(editor_file_name); }

private:
    std::filesystem::path dir_;
};

Status write_new_file(const std::filesystem::path& path, std::string_view content) {
    // O_EXCL makes the open fail if the name is taken, even by a link, and O_CLOEXEC keeps the
    // descriptor out of the editor.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return make_error(io_error_text(errno));
    bool written = write_all_fd(fd, content);
    // close() may change errno, so the write's error is kept first; a close error is reported only
    // when the write itself succeeded.
    int saved = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (!written) return make_error(io_error_text(saved));
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
    // Editors often save by writing a new file and renaming it over the old one: open by name.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return make_error(io_error_text(errno));
    std::string content;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Both end of file (n == 0) and a real error come here; the error number is kept across
        // close().
        int saved = errno;
        ::close(fd);
        if (n < 0) return make_error(io_error_text(saved));
        break;
    }
    // Checked on the whole content, because one read may end in the middle of a character.
    if (!platform::is_valid_utf8(content)) return make_error(std::string("stream did not contain valid UTF-8"));
    return content;
}

std::optional<std::string> editor_setting(const char* name) {
    auto value = platform::env_text(name);
    if (!value) return std::nullopt;
    // A blank value counts as unset, so QEL_EDITOR="  " falls through to EDITOR.
    std::string trimmed = trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

std::string chosen_editor() {
    if (auto v = editor_setting("QEL_EDITOR")) return *v;
    if (auto v = editor_setting("EDITOR")) return *v;
    return "vi";
}

std::string editor_initial_content(const std::optional<std::string>& initial_text) {
    // The two empty lines on top leave room for typing; any initial text comes below the
    // instructions, after one more empty line.
    std::string content = fmt::format("\n\n{}\n{}\n", editor_instruction_body, editor_instruction_save);
    if (initial_text) {
        content += '\n';
        content += *initial_text;
    }
    return content;
}

std::string strip_editor_instructions(std::string_view content) {
    std::string kept;
    size_t start = 0;
    while (start < content.size()) {
        size_t lf = content.find('\n', start);
        size_t end = lf == std::string_view::npos ? content.size() : lf;
        std::string_view line = content.substr(start, end - start);
        // Turns CR LF into LF. A CR on a last line without LF stays here, but the final trim
        // removes it as white space.
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string bare = trim(line);
        // The comparison ignores white space around the line, so an indented instruction is
        // dropped too, while one the user has edited is kept as text.
        if (bare != editor_instruction_body && bare != editor_instruction_save) {
            kept.append(line);
            kept.push_back('\n');
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return trim(kept);
}

Result<std::string> edit_in_external_editor(const std::optional<std::string>& initial_text) {
    ComposeDirectory workspace;
    if (auto created = workspace.create(); !created) {
        return make_error(fmt::format("Failed to create temporary file: {}", created.error()));
    }
    const std::filesystem::path file = workspace.file();
    if (auto written = write_new_file(file, editor_initial_content(initial_text)); !written) {
        return make_error(fmt::format("Failed to create temporary file: {}", written.error()));
    }

    const std::string editor = chosen_editor();
    // The setting is not blank, so there is at least one word to run. "code --wait" gives "code",
    // "--wait" and the path, which stays one argument even if it holds spaces.
    std::vector<std::string> argv = split_command_words(editor);
    argv.push_back(file.string());
    {
        // Entered before the editor starts, so that Ctrl-C cannot end this process between the
        // start and the wait.
        IgnoreInterruptsScope interrupts;
        SpawnOutcome started = spawn_program(argv);
        if (started.pid < 0) {
            return make_error(fmt::format(
                "Failed to run editor '{}': {}. Make sure it is installed or set $QEL_EDITOR / $EDITOR.", editor,
                io_error_text(started.error)));
        }
        std::optional<int> status = wait_for_child(started.pid);
        // WEXITSTATUS has a meaning only after WIFEXITED. An editor ended by a signal or with a
        // nonzero status means the file is not read, and its text goes with the directory.
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            return make_error(std::string("Editor exited with error status"));
        }
    }

    auto content = read_file(file);
    if (!content) return make_error(fmt::format("Failed to read temporary file: {}", content.error()));
    return strip_editor_instructions(*content);
}

}  // namespace qel::utils
