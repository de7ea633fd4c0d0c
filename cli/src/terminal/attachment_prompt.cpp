/*
 * Reads one line of comma-separated attachment paths and turns it into a list of existing files.
 * On a terminal the line comes from libedit, loaded at first use, with Tab bound to path
 * completion and Ctrl-C to skipping; otherwise a plain line is read from standard input. Both ways
 * give an AttachmentLine, whose kind prompt_attachments maps to a path list, an empty list or an
 * error. The key callbacks share one EditorState with the reading function, reached through the
 * editor's client data, so it has to be set before the editor reads.
 */
#include "terminal/attachment_prompt.hpp"

#include <histedit.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "base/errno_text.hpp"
#include "base/terminal_safe.hpp"
#include "base/utf8.hpp"
#include "platform/env.hpp"
#include "platform/shared_library.hpp"
#include "platform/terminal.hpp"
#include "terminal/stdin_reader.hpp"
#include "terminal/terminal.hpp"
#include "unicode/text.hpp"

namespace qel::terminal {

namespace {

// Empty when there is no home directory, which expand_home takes as "leave ~ as typed".
std::string home_text() {
    auto home = platform::home_dir();
    if (!home) return {};
    return base::utf8_lossy(home->string());
}

// stat follows symbolic links, so a dangling link counts as absent, while a directory counts as
// present.
bool path_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The line editor works in the C library's character set: it needs a UTF-8 one to edit names
// that are not ASCII. The previous setting comes back when the prompt ends.
class Utf8CtypeScope {
public:
    Utf8CtypeScope() {
        const char* current = std::setlocale(LC_CTYPE, nullptr);
        // Copied, because the next setlocale call may overwrite the string this points to.
        if (current != nullptr) saved_ = current;
        if (std::string_view(::nl_langinfo(CODESET)) != "UTF-8") {
            // Without C.UTF-8 the environment's own locale is the fallback, which need not be
            // UTF-8.
            if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
        }
    }
    ~Utf8CtypeScope() {
        if (saved_) std::setlocale(LC_CTYPE, saved_->c_str());
    }
    Utf8CtypeScope(const Utf8CtypeScope&) = delete;
    Utf8CtypeScope& operator=(const Utf8CtypeScope&) = delete;

private:
    std::optional<std::string> saved_;
};

// libedit, loaded with the first prompt on a terminal (no other command needs it). The variadic
// el_set and el_get are called through pointers of their own type, never forwarded.
struct LineEditor {
    decltype(&::el_init) init = nullptr;
    decltype(&::el_set) set = nullptr;
    decltype(&::el_get) get = nullptr;
    decltype(&::el_gets) gets = nullptr;
    decltype(&::el_line) line = nullptr;
    decltype(&::el_insertstr) insertstr = nullptr;
    decltype(&::el_deletestr) deletestr = nullptr;
    decltype(&::el_end) end = nullptr;
};

// The loaded library, or the reason it could not be loaded.
Result<const LineEditor*> line_editor() {
    // The first call's outcome is kept for the life of the process, a failure too: a library that
    // did not load is not tried again.
    static const Result<const LineEditor*> loaded = []() -> Result<const LineEditor*> {
        std::string error;
        void* library = platform::open_library(QEL_LIBEDIT_SONAME, error);
        if (library == nullptr) return make_error("could not load the line editor: " + error);
        // Static, because the returned pointer outlives this lambda.
        static LineEditor editor;
        platform::SymbolBinder binder(library);
        auto bind = [&](auto& entry, const char* name) { binder.bind(entry, name); };
        bind(editor.init, "el_init");
        bind(editor.set, "el_set");
        bind(editor.get, "el_get");
        bind(editor.gets, "el_gets");
        bind(editor.line, "el_line");
        bind(editor.insertstr, "el_insertstr");
        bind(editor.deletestr, "el_deletestr");
        bind(editor.end, "el_end");
        // Checked once after the last bind: the binder remembers the first name that was not
        // found, and a table with a null entry is never handed out.
        if (binder.missing() != nullptr) {
            return make_error(std::string("could not load the line editor: ") + QEL_LIBEDIT_SONAME + " has no " +
                              binder.missing());
        }
        return static_cast<const LineEditor*>(&editor);
    }();
    return loaded;
}

// What the key callbacks need during one prompt. It lives on the stack of read_with_editor, and
// the editor holds only its address.
struct EditorState {
    const LineEditor* editor = nullptr;
    std::string home;
    bool interrupted = false;
};

// The result of line_editor() needs no check here: only the key callbacks call this, and they run
// only once the library has loaded.
EditorState* state_of(EditLine* el) {
    void* data = nullptr;
    line_editor().value()->get(el, EL_CLIENTDATA, &data);
    return static_cast<EditorState*>(data);
}

// libedit wants a writable char* that stays valid after the return, hence the static copy.
char* editor_prompt(EditLine*) {
    static std::string prompt(attachment_prompt_text);
    return prompt.data();
}

// CC_EOF makes el_gets return as it does at the end of input; the flag lets read_with_editor tell
// the two apart.
unsigned char on_interrupt(EditLine* el, int) {
    state_of(el)->interrupted = true;
    return CC_EOF;
}

// Completes the item under the cursor. With "a.txt, do" and the cursor at 9, the item starts at 7;
// the candidates "docs/" and "document.txt" share "doc", so "do" is replaced by "doc". A second
// Tab finds nothing to add and lists both.
unsigned char on_complete(EditLine* el, int) {
    const LineEditor& editor = *state_of(el)->editor;
    const LineInfo* info = editor.line(el);
    std::string_view line(info->buffer, static_cast<size_t>(info->lastchar - info->buffer));
    auto cursor = static_cast<size_t>(info->cursor - info->buffer);
    AttachmentCompletion completion = complete_attachment(line, cursor, state_of(el)->home);
    if (completion.candidates.empty()) return CC_REFRESH_BEEP;

    std::string_view typed = line.substr(completion.start, cursor - completion.start);
    std::string replacement =
        completion.candidates.size() == 1 ? completion.candidates.front() : common_prefix(completion.candidates);
    // Every candidate begins with the typed text, so a longer replacement means there is something
    // to add.
    if (replacement.size() > typed.size()) {
        // libedit deletes by character, not by byte: a typed "é" is two bytes but counts as one.
        editor.deletestr(el, static_cast<int>(base::count_code_points(typed)));
        editor.insertstr(el, replacement.c_str());
        return CC_REFRESH;
    }
    if (completion.candidates.size() == 1) return CC_REFRESH;

    // Nothing more in common: show the choices below the line, then the line again.
    std::string listing = "\n";
    for (const auto& candidate : completion.candidates) {
        std::string_view body = candidate;
        // Only the last path component is shown, and a directory's final slash must not be taken
        // for the separator: "docs/img/" is listed as "img/".
        if (body.size() > 1 && body.back() == '/') body.remove_suffix(1);
        size_t slash = body.rfind('/');
        std::string_view shown = std::string_view(candidate).substr(slash == std::string_view::npos ? 0 : slash + 1);
        // A file name may hold control characters, which would otherwise act on the terminal.
        listing += base::sanitize_for_terminal(shown);
        listing += "  ";
    }
    listing += "\n";
    write_text(stdout, listing);
    std::fflush(stdout);
    return CC_REDISPLAY;
}

AttachmentLine read_with_editor() {
    auto loaded = line_editor();
    if (!loaded) return {AttachmentLine::Kind::Failed, loaded.error()};
    const LineEditor& editor = *loaded.value();
    // Declared before the editor starts, so the character set is in place for el_init and restored
    // only after el_end.
    Utf8CtypeScope ctype;
    EditorState state{&editor, home_text(), false};
    EditLine* el = editor.init("qel", stdin, stdout, stderr);
    if (el == nullptr) {
        return {AttachmentLine::Kind::Failed, "The line editor could not be started on this terminal"};
    }
    editor.set(el, EL_CLIENTDATA, &state);
    // Choosing the emacs key map resets the key bindings, so it comes before the EL_BIND calls
    // below. Those in turn need the functions that EL_ADDFN names.
    editor.set(el, EL_EDITOR, "emacs");
    editor.set(el, EL_PROMPT, editor_prompt);
    // Ctrl-C reaches the editor as a key instead of a signal, so it can end the prompt cleanly.
    editor.set(el, EL_SETTY, "-d", "-isig", nullptr);
    editor.set(el, EL_ADDFN, "qel-complete", "Complete the attachment path", on_complete);
    editor.set(el, EL_ADDFN, "qel-interrupt", "Skip the attachments", on_interrupt);
    editor.set(el, EL_BIND, "^I", "qel-complete", nullptr);
    editor.set(el, EL_BIND, "^C", "qel-interrupt", nullptr);

    int count = 0;
    // Cleared so that an old value is not reported as the cause if el_gets fails without setting
    // errno; EIO stands in then.
    errno = 0;
    const char* text = editor.gets(el, &count);
    AttachmentLine result;
    if (text != nullptr && count > 0) {
        // The text belongs to the editor and is gone after el_end, so it is copied here.
        result.text.assign(text, static_cast<size_t>(count));
        if (!result.text.empty() && result.text.back() == '\n') result.text.pop_back();
    } else if (state.interrupted) {
        result.kind = AttachmentLine::Kind::Interrupted;
    } else if (count < 0) {
        result = {AttachmentLine::Kind::Failed, base::errno_text(errno != 0 ? errno : EIO)};
    } else {
        result.kind = AttachmentLine::Kind::EndOfInput;
    }
    editor.end(el);
    if (result.kind == AttachmentLine::Kind::Interrupted || result.kind == AttachmentLine::Kind::EndOfInput) {
        // The editor leaves the cursor on the prompt line; the next output starts on a new one.
        write_text(stdout, "\n");
        std::fflush(stdout);
    }
    return result;
}

// Used when standard input is not a terminal; it prints no prompt. "a.txt\r\n" and "a.txt\n" both
// give "a.txt".
AttachmentLine read_plain() {
    std::string line;
    auto read = stdin_reader().read_line(line);
    if (!read.ok()) return {AttachmentLine::Kind::Failed, read.error()};
    if (*read == 0) return {AttachmentLine::Kind::EndOfInput, {}};
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return {AttachmentLine::Kind::Line, std::move(line)};
}

}  // namespace

// With home "/home/u", "~/a" becomes "/home/u/a", while "~bob/a" stays as it is. A home of "/"
// gives "/a", not "//a". The test for an empty home also keeps out.back() valid.
std::string expand_home(std::string_view path, const std::string& home) {
    if (home.empty()) return std::string(path);
    if (path == "~") return home;
    if (path.starts_with("~/")) {
        std::string out = home;
        if (out.back() != '/') out += '/';
        out += path.substr(2);
        return out;
    }
    return std::string(path);
}

// Blank items are skipped, so "a, ,b" gives two paths, and a blank line gives an empty list. One
// missing file fails the whole line. There is no quoting: a comma always separates, so a name
// containing one cannot be entered.
Result<std::vector<std::string>> parse_attachment_line(std::string_view line, const std::string& home) {
    std::vector<std::string> paths;
    std::string whole = unicode::trim(line);
    if (whole.empty()) return paths;
    // A view into `whole`, which therefore must stay unchanged during the loop.
    std::string_view rest = whole;
    for (;;) {
        size_t comma = rest.find(',');
        std::string item = unicode::trim(rest.substr(0, comma));
        if (!item.empty()) {
            std::string expanded = base::utf8_lossy(expand_home(item, home));
            if (!path_exists(expanded)) {
                // Names the item as typed, before ~ is expanded.
                return make_error(fmt::format("Error: Attachment file '{}' not found", base::sanitize_for_terminal(item)));
            }
            paths.push_back(std::move(expanded));
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return paths;
}

// For "~/do" the directory part is "~/" and the name part "do". The expanded directory is read,
// but candidates keep the typed form, as in "~/docs/", so that they can replace the typed text. A
// directory that cannot be opened gives no candidates.
std::vector<std::string> complete_file_name(std::string_view prefix, const std::string& home) {
    size_t slash = prefix.rfind('/');
    std::string_view dir_part = slash == std::string_view::npos ? std::string_view() : prefix.substr(0, slash + 1);
    std::string_view name_part = slash == std::string_view::npos ? prefix : prefix.substr(slash + 1);

    std::string directory = dir_part.empty() ? std::string(".") : expand_home(dir_part, home);
    std::vector<std::string> candidates;
    std::error_code ec;
    std::filesystem::directory_iterator it(directory, ec);
    if (ec) return candidates;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (!name.starts_with(name_part)) continue;
        // Hidden entries are offered only once the typed name itself begins with a dot.
        if (name.starts_with('.') && !name_part.starts_with('.')) continue;
        std::string candidate = std::string(dir_part) + name;
        std::error_code dir_ec;
        // The slash lets the next Tab go on inside the directory. A failed check has its own error
        // code, so it costs the slash but not the rest of the listing.
        if (it->is_directory(dir_ec)) candidate += '/';
        candidates.push_back(std::move(candidate));
    }
    // Directory order is unspecified; sorting keeps the listing steady.
    std::sort(candidates.begin(), candidates.end());
    return candidates;
}

// Only text before the cursor counts. For "a, " with the cursor at 3, the start moves from 2 to 3
// and the empty prefix lists the current directory.
AttachmentCompletion complete_attachment(std::string_view line, size_t cursor, const std::string& home) {
    cursor = std::min(cursor, line.size());
    std::string_view before = line.substr(0, cursor);
    size_t comma = before.rfind(',');
    size_t start = comma == std::string_view::npos ? 0 : comma + 1;
    // Skip the blanks that begin the item: they belong to no name.
    while (start < cursor) {
        size_t pos = start;
        if (!unicode::is_white_space(next_code_point(before, pos))) break;
        start = pos;
    }
    return AttachmentCompletion{start, complete_file_name(before.substr(start), home)};
}

// Compares bytes, shrinking n with each candidate. "é" (C3 A9) and "è" (C3 A8) agree on one byte;
// the step back at the end then gives an empty prefix instead of half a character.
std::string common_prefix(const std::vector<std::string>& candidates) {
    if (candidates.empty()) return {};
    const std::string& first = candidates.front();
    size_t n = first.size();
    for (const auto& c : candidates) {
        size_t i = 0;
        while (i < n && i < c.size() && first[i] == c[i]) ++i;
        n = i;
    }
    // Never end inside a multi-byte character.
    while (n > 0 && n < first.size() && (static_cast<unsigned char>(first[n]) & 0xC0) == 0x80) --n;
    return first.substr(0, n);
}

// Standard input alone decides; where the output goes is not looked at.
AttachmentLine read_line_with_path_completion() {
    if (platform::is_terminal(STDIN_FILENO)) return read_with_editor();
    return read_plain();
}

// Lets a caller learn of a missing library before it prompts; the later prompt reuses the same
// loaded table.
Status load_line_editor() {
    auto loaded = line_editor();
    if (!loaded) return make_error(loaded.error());
    return {};
}

Result<std::vector<std::string>> prompt_attachments() {
    AttachmentLine line = read_line_with_path_completion();
    switch (line.kind) {
    case AttachmentLine::Kind::EndOfInput:
    case AttachmentLine::Kind::Interrupted:
        return std::vector<std::string>{};
    case AttachmentLine::Kind::Failed:
        return make_error(fmt::format("Readline error: {}", line.text));
    case AttachmentLine::Kind::Line:
        break;
    }
    return parse_attachment_line(line.text, home_text());
}

}  // namespace qel::terminal
