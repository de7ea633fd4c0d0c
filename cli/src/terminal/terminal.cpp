/*
 * Answers what kind of terminal the output has and fits text to it. The first half reads the
 * environment, the process's arguments and the descriptors afresh at each call, with nothing
 * cached. The second half measures text by code point: display_width sums code_point_width, and
 * the padding and cutting functions build on the same decoding.
 */
#include "terminal/terminal.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/env.hpp"
#include "platform/terminal.hpp"
#include "terminal/char_width.hpp"

namespace qel::terminal {

namespace {

// The kernel separates the arguments with NUL bytes, and an empty argument is kept as an empty
// string. If the file cannot be read the list is empty, so --json counts as not requested.
std::vector<std::string> process_arguments() {
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all, start, end - start);
        start = end + 1;
    }
    return args;
}

// Each replacement is one byte for one byte and cannot hit the inside of a multibyte UTF-8
// character. A tab thus counts as one column instead of none.
std::string one_line(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

}  // namespace

bool is_interactive_terminal() {
    if (!platform::is_terminal(STDOUT_FILENO)) return false;
    if (!platform::is_terminal(STDERR_FILENO)) return false;
    if (auto term = platform::env_text("TERM"); term && *term == "dumb") return false;
    // CI with any value makes the run non-interactive, even one that is not valid UTF-8.
    if (std::getenv("CI") != nullptr) return false;
    return true;
}

bool json_requested_in(std::span<const std::string> arguments) {
    for (const auto& arg : arguments) {
        if (arg == "--json" || arg.starts_with("--json=")) return true;
    }
    return false;
}

namespace {
// Set once and not cleared again here; atomic so that threads may set and test it without a lock.
std::atomic<bool> answer_on_stdout{false};
}  // namespace

void note_answer_written() { answer_on_stdout = true; }
bool answer_written() { return answer_on_stdout; }

bool json_output_requested() {
    auto args = process_arguments();
    return json_requested_in(args);
}

bool color_enabled() {
    if (json_output_requested()) return false;
    // The order of these tests is the precedence: NO_COLOR beats CLICOLOR_FORCE, which in turn
    // beats a dumb TERM, CLICOLOR=0 and output into a pipe. An empty NO_COLOR does not count.
    if (auto v = platform::env_text("NO_COLOR"); v && !v->empty()) return false;
    if (auto v = platform::env_text("CLICOLOR_FORCE"); v && *v != "0") return true;
    if (auto v = platform::env_text("TERM"); v && *v == "dumb") return false;
    if (auto v = platform::env_text("CLICOLOR"); v && *v == "0") return false;
    return platform::is_terminal(STDOUT_FILENO);
}

unsigned terminal_width(unsigned default_width) {
    unsigned long long width = 0;
    if (auto columns = platform::env_text("COLUMNS")) {
        std::string_view digits = *columns;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        bool ok = !digits.empty();
        unsigned long long value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            unsigned d = static_cast<unsigned>(c - '0');
            // Tests before multiplying that value * 10 + d still fits, as unsigned overflow would
            // wrap silently to a wrong width.
            if (value > (~0ULL - d) / 10) {
                ok = false;
                break;
            }
            value = value * 10 + d;
        }
        // "+120" gives 120, while "12x", "0" or an overflowing number leaves the width at 0, so
        // the terminal is asked next.
        if (ok && value != 0) width = value;
    }
    if (width == 0) {
        if (auto cols = platform::terminal_columns(STDOUT_FILENO)) width = *cols;
    }
    if (width == 0) width = default_width;
    // The minimum applies to every source, the caller's default included: COLUMNS=20 gives 40.
    if (width < 40) width = 40;
    if (width > 0xFFFFFFFFULL) width = 0xFFFFFFFFULL;
    return static_cast<unsigned>(width);
}

unsigned code_point_width(char32_t cp) {
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return 0;
    if (cp >= 0x200B && cp <= 0x200D) return 0;
    if (cp >= 0xFE00 && cp <= 0xFE0F) return 0;
    return is_wide_code_point(cp) ? 2 : 1;
}

// Escape sequences are not recognised: ESC counts nothing but the characters after it do, so ESC
// [1m adds 3. Measure and pad text before styling it.
unsigned display_width(std::string_view text) {
    unsigned width = 0;
    size_t pos = 0;
    while (pos < text.size()) width += code_point_width(next_code_point(text, pos));
    return width;
}

std::string pad_to_width(std::string_view text, unsigned width) {
    std::string out(text);
    unsigned w = display_width(text);
    if (w < width) out.append(width - w, ' ');
    return out;
}

std::string truncate_to_width(std::string_view text, unsigned width) {
    std::string line = one_line(text);
    if (display_width(line) <= width) return line;
    // Three columns are set aside for the dots: "abcdefgh" at width 6 has a limit of 3 and becomes
    // "abc...".
    const unsigned limit = width >= 3 ? width - 3 : 0;
    unsigned sum = 0;
    size_t pos = 0;
    size_t keep = 0;
    while (pos < line.size()) {
        size_t before = pos;
        unsigned w = code_point_width(next_code_point(line, pos));
        // A two-column character that would cross the limit is left out whole, so the result can
        // be one column narrower than the width.
        if (sum + w > limit) {
            pos = before;
            break;
        }
        sum += w;
        keep = pos;
    }
    return line.substr(0, keep) + "...";
}

std::string truncate_one_line(std::string_view text, size_t max_chars) {
    std::string line = one_line(text);
    size_t count = 0;
    size_t pos = 0;
    while (pos < line.size()) {
        next_code_point(line, pos);
        ++count;
    }
    if (count <= max_chars) return line;
    // Counts code points, not columns: 10 characters with a maximum of 8 keep 5 and the dots. The
    // second pass finds the byte position of that cut, so no character is split.
    const size_t keep_chars = max_chars >= 3 ? max_chars - 3 : 0;
    pos = 0;
    for (size_t i = 0; i < keep_chars; ++i) next_code_point(line, pos);
    return line.substr(0, pos) + "...";
}

}  // namespace qel::terminal
