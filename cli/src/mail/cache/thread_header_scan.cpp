/*
 * Splits a message's header block into fields without decoding them, and hands out either this
 * scanner or the one plugged in. The plugged-in parser is a plain global without a lock, so it
 * must be set before other threads ask for it.
 */
#include "mail/cache/thread_header_scan.hpp"

namespace qel::cache {
namespace {

ThreadHeaderParser g_parser = nullptr;

// Accepts codes 33 to 126 except the colon. "Subject : x" therefore fails, because of the blank
// before the colon, and the whole scan gives none.
bool is_field_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 33 || u > 126 || c == ':') return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<HeaderField>> scan_thread_headers(std::string_view message) {
    std::vector<HeaderField> fields;
    size_t pos = 0;
    while (pos < message.size()) {
        size_t end = message.find('\n', pos);
        size_t next = end == std::string_view::npos ? message.size() : end + 1;
        std::string_view line = message.substr(pos, (end == std::string_view::npos ? message.size() : end) - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = next;
        if (line.empty()) break;  // end of the header block
        if (line.front() == ' ' || line.front() == '\t') {
            if (fields.empty()) return std::nullopt;
            // Only the line break is dropped; the leading blank stays, so "a" followed by " b"
            // becomes "a b".
            fields.back().value.append(line);
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || !is_field_name(line.substr(0, colon))) return std::nullopt;
        fields.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
    }
    if (fields.empty()) return std::nullopt;
    return fields;
}

void set_thread_header_parser(ThreadHeaderParser parser) { g_parser = parser; }

ThreadHeaderParser thread_header_parser() { return g_parser != nullptr ? g_parser : &scan_thread_headers; }

}  // namespace qel::cache
