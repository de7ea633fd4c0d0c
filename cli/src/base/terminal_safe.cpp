/*
 * Replaces control characters and broken UTF-8 in text bound for a terminal and closes the bidi
 * controls it leaves open. sanitize_for_terminal first asks is_terminal_safe and copies the text
 * if nothing needs changing; otherwise it rebuilds it code point by code point. Both feed an
 * OpenBidiControls, a stack of pending openers, so their rules have to change together. URLs take
 * a separate path that percent-encodes bidi controls instead of closing them.
 */
#include "base/terminal_safe.hpp"

#include "base/utf8.hpp"

namespace qel::base {

namespace {

// The caller has already advanced pos, so text[pos] is the character after cp: the CR of "a\r\n"
// is looked at with pos 2 and kept, the one in "a\rb" is not.
bool is_kept_control(std::string_view text, size_t pos, char32_t cp, TerminalSafeOptions options) {
    if (cp == '\t') return options.keep_tab;
    if (cp == '\n') return options.keep_newline;
    if (cp == '\r') return options.keep_newline && pos < text.size() && text[pos] == '\n';  // pos is past the CR
    return false;
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// U+202C lies inside the range but is a closer, so it is left out.
bool opens_embedding(char32_t cp) { return cp >= 0x202A && cp <= 0x202E && cp != 0x202C; }
bool opens_isolate(char32_t cp) { return cp >= 0x2066 && cp <= 0x2068; }
bool is_bidi_control(char32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F ||
           cp == 0x061C;
}

}  // namespace

std::string sanitize_for_terminal(std::string_view text, TerminalSafeOptions options) {
    if (is_terminal_safe(text, options)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    OpenBidiControls bidi;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        char32_t cp = next_code_point(text, pos);
        // The closers go in before the line break, so they land on the line that opened the
        // controls. With CR LF the CR triggers this and the LF finds nothing open.
        if (cp == '\n' || (cp == '\r' && options.keep_newline)) bidi.close(out);
        bidi.take(cp);
        if (is_control(cp) && !is_kept_control(text, pos, cp, options)) {
            base::append_utf8(out, 0xFFFD);
        } else if (cp == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
            base::append_utf8(out, 0xFFFD);  // an invalid byte
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    bidi.close(out);
    return out;
}

bool is_terminal_safe(std::string_view text, TerminalSafeOptions options) {
    OpenBidiControls bidi;
    size_t pos = 0;
    while (pos < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x20 && c < 0x7F) {
            ++pos;
            continue;
        }
        size_t start = pos;
        char32_t cp = next_code_point(text, pos);
        if (cp == '\n' && !bidi.empty()) return false;
        bidi.take(cp);
        if (is_control(cp) && !is_kept_control(text, pos, cp, options)) return false;
        // U+FFFD may really stand in the text; the bytes EF BF BD tell that case from the
        // decoder's replacement for a broken sequence.
        if (cp == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD") return false;
    }
    return bidi.empty();
}

void OpenBidiControls::take(char32_t cp) {
    if (opens_embedding(cp)) {
        open_ += 'E';
    } else if (opens_isolate(cp)) {
        open_ += 'I';
    } else if (cp == 0x2069) {
        // Cutting at the last 'I' also drops what was opened inside that isolate: "EIE" becomes
        // "E". Without an open isolate nothing changes.
        const size_t isolate = open_.rfind('I');
        if (isolate != std::string::npos) open_.resize(isolate);
    } else if (cp == 0x202C) {
        // An 'I' on top blocks the closer: "EI" stays "EI".
        if (!open_.empty() && open_.back() == 'E') open_.pop_back();
    }
}

void OpenBidiControls::read(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        take(next_code_point(text, pos));
    }
}

void OpenBidiControls::close(std::string& out) {
    // Walks from the top of the stack down, so "EI" appends U+2069 and then U+202C.
    for (size_t i = open_.size(); i-- > 0;) base::append_utf8(out, open_[i] == 'E' ? 0x202C : 0x2069);
    open_.clear();
}

std::string escape_bidi_controls_in_url(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    size_t pos = 0;
    while (pos < url.size()) {
        const size_t start = pos;
        if (static_cast<unsigned char>(url[pos]) < 0x80) {
            out += url[pos++];
            continue;
        }
        const char32_t cp = next_code_point(url, pos);
        if (!is_bidi_control(cp)) {
            out.append(url.substr(start, pos - start));
            continue;
        }
        static constexpr char kHex[] = "0123456789ABCDEF";
        // Each byte of the sequence is escaped by itself: U+202E is E2 80 AE and becomes
        // %E2%80%AE.
        for (size_t i = start; i < pos; ++i) {
            const auto byte = static_cast<unsigned char>(url[i]);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

}  // namespace qel::base
