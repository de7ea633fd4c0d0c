/*
 * Takes a text through the user's editor: the starting content goes into a file in a private
 * directory, the editor runs as a child and is waited for, and the file is then read back and
 * stripped of the instruction lines. A failure at any of these steps ends the call with an error
 * text of its own. The directory object lives until the function returns, so the file is still
 * there once the child has exited.
 */
#include "terminal/external_editor.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/errno_text.hpp"
#include "base/file_write.hpp"
#include "base/spawn.hpp"
#include "base/temp_dir.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "platform/env.hpp"
#include "terminal/stdin_reader.hpp"
#include "unicode/text.hpp"

namespace qel::terminal {

namespace {

// O_NOFOLLOW makes the open fail when the name is a symbolic link. Text that is not valid UTF-8 is
// refused, not repaired.
Result<std::string> read_file(const std::filesystem::path& path) {
    // Editors often save by writing a new file and renaming it over the old one: open by name.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return make_error(base::os_error_text(errno));
    std::string content;
    if (auto read = base::read_all(fd.get(), content); !read) return make_error(base::os_error_text(read.error()));
    if (!base::is_valid_utf8(content)) return make_error(std::string("stream did not contain valid UTF-8"));
    return content;
}

// An unset variable and one holding only blanks both give nullopt, so the caller moves on to its
// next choice.
std::optional<std::string> editor_setting(const char* name) {
    auto value = platform::env_text(name);
    if (!value) return std::nullopt;
    std::string trimmed = unicode::trim(*value);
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
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string bare = unicode::trim(line);
        // The comparison uses the trimmed copy, so an indented instruction line is dropped too,
        // while a kept line retains its own blanks. "Hi\r\n" followed by an instruction line
        // leaves "Hi\n" in `kept`, and the last trim returns "Hi".
        if (bare != editor_instruction_body && bare != editor_instruction_save) {
            kept.append(line);
            kept.push_back('\n');
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return unicode::trim(kept);
}

Result<std::string> edit_in_external_editor(const std::optional<std::string>& initial_text) {
    auto workspace = base::PrivateTempDir::create("qel-compose-");
    if (!workspace) {
        return make_error(fmt::format("Failed to create temporary file: {}", base::os_error_text(workspace.error())));
    }
    const std::filesystem::path file = workspace->path() / std::string(editor_file_name);
    if (auto written = base::create_file(file, editor_initial_content(initial_text), {0600, false}); !written) {
        return make_error(fmt::format("Failed to create temporary file: {}", base::os_error_text(written.error().code)));
    }

    const std::string editor = chosen_editor();
    // The setting is split into words first and the path added afterwards as one argument, so
    // blanks in the path cannot break it apart.
    std::vector<std::string> argv = unicode::split_command_words(editor);
    argv.push_back(file.string());
    {
        base::IgnoreInterruptsScope interrupts;
        auto started = base::spawn({argv});
        if (!started) {
            return make_error(fmt::format(
                "Failed to run editor '{}': {}. Make sure it is installed or set $QEL_EDITOR / $EDITOR.", editor,
                base::os_error_text(started.error())));
        }
        auto status = base::wait_for_exit(*started);
        // An editor ended by a signal counts as a failure just like a non-zero exit status: the
        // file is not read and whatever was saved in it is discarded.
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            return make_error(std::string("Editor exited with error status"));
        }
    }

    auto content = read_file(file);
    if (!content) return make_error(fmt::format("Failed to read temporary file: {}", content.error()));
    return strip_editor_instructions(*content);
}

}  // namespace qel::terminal
