#include "base/terminal_safe.hpp"

#include "base/utf8.hpp"

namespace qel::base {

namespace {

bool is_kept_control(std::string_view text, size_t pos, char32_t cp, TerminalSafeOptions options) {
    if (cp == '\t') return options.keep_tab;
    if (cp == '\n') return options.keep_newline;
    if (cp == '\r') return options.keep_newline && pos < text.size() && text[pos] == '\n';  // pos is past the CR
    return false;
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::string sanitize_for_terminal(std::string_view text, TerminalSafeOptions options) {
    if (is_terminal_safe(text, options)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        char32_t cp = next_code_point(text, pos);
        if (is_control(cp) && !is_kept_control(text, pos, cp, options)) {
            base::append_utf8(out, 0xFFFD);
        } else if (cp == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
            base::append_utf8(out, 0xFFFD);  // an invalid byte
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

bool is_terminal_safe(std::string_view text, TerminalSafeOptions options) {
    size_t pos = 0;
    while (pos < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x20 && c < 0x7F) {
            ++pos;
            continue;
        }
        size_t start = pos;
        char32_t cp = next_code_point(text, pos);
        if (is_control(cp) && !is_kept_control(text, pos, cp, options)) return false;
        if (cp == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD") return false;
    }
    return true;
}

}  // namespace qel::base
