/*
 * Helpers for UTF-8 text that answer for ASCII and white space themselves and turn to ICU only for
 * other characters. Lower-casing and the letter and number tests share this split at 0x80, so
 * plain ASCII input does not cause the library to load. Trimming, word splitting and the
 * shortening of error texts all rest on the local white-space test.
 */
#include "unicode/text.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "unicode/icu.hpp"

namespace qel::unicode {

std::string to_lower(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return base::ascii_lowered(text);
    return icu::lower(text);
}

// White_Space is a fixed list of 25 code points (unchanged since Unicode 6.3; the unit tests hold
// it against ICU's answer for every code point), so trimming and splitting never load ICU.
bool is_white_space(char32_t cp) {
    if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool is_alphabetic(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return icu::alphabetic(cp);
}
bool is_number(char32_t cp) {
    if (cp < 0x80) return cp >= '0' && cp <= '9';
    return icu::number(cp);
}

namespace {

// Byte offsets of the first and one-past-last non-white-space code points.
std::pair<size_t, size_t> content_bounds(std::string_view text) {
    size_t pos = 0;
    size_t first = text.size();
    size_t last = 0;
    while (pos < text.size()) {
        size_t start = pos;
        char32_t cp = base::next_code_point(text, pos);
        if (!is_white_space(cp)) {
            if (first == text.size()) first = start;
            last = pos;
        }
    }
    if (first == text.size()) return {text.size(), text.size()};
    return {first, last};
}

}  // namespace

std::string trim(std::string_view text) {
    auto [first, last] = content_bounds(text);
    if (first >= last) return {};
    return std::string(text.substr(first, last - first));
}

std::string trim_start(std::string_view text) {
    auto [first, last] = content_bounds(text);
    (void)last;
    return std::string(text.substr(first));
}

// Quotes and backslashes have no special meaning: a "b c" gives three words, with the quotes still
// in them. Runs of white space make no empty words.
std::vector<std::string> split_command_words(std::string_view setting) {
    std::vector<std::string> words;
    std::string current;
    size_t pos = 0;
    while (pos < setting.size()) {
        size_t start = pos;
        char32_t cp = base::next_code_point(setting, pos);
        if (is_white_space(cp)) {
            if (!current.empty()) words.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it must be cleared before the next
            // word is gathered.
            current.clear();
        } else {
            current.append(setting.substr(start, pos - start));
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

// Joins the telling lines of a multi-line error with ": " and drops source excerpts: lines that
// begin with "^" or "|" once trimmed, and numbered ones such as "3 | x = 1". "error: bad", "3 | x
// = 1", "| ^", "expected y" become "error: bad: expected y".
std::string compact_error_text(std::string_view text) {
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view raw = text.substr(start, nl - start);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::string line = trim(raw);
        // Moved on before the checks below, since their continue would otherwise repeat the same
        // line forever. After the last line it exceeds the size and ends the loop.
        start = nl + 1;
        if (line.empty() || line[0] == '^' || line[0] == '|') continue;
        if (line[0] >= '0' && line[0] <= '9' && line.find('|') != std::string::npos) continue;
        if (!out.empty()) out += ": ";
        out += line;
    }
    return out;
}

}  // namespace qel::unicode
