/*
 * Splits a List-Unsubscribe value at its commas in one pass and notes the first web target, the
 * first mail target and the first of any kind separately. The choice waits until the end, so a web
 * target wins even when it comes last.
 */
#include "mail/unsubscribe.hpp"

#include "html/text_scan.hpp"

namespace qel::mail {

std::optional<std::string> parse_list_unsubscribe(std::string_view value) {
    std::string_view text = html::trim_space(value);
    if (text.empty()) return std::nullopt;
    std::optional<std::string> first;
    std::optional<std::string> web;
    std::optional<std::string> mail;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        std::string_view piece = html::trim_space(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        size_t open = piece.find('<');
        size_t close = piece.rfind('>');
        std::string_view candidate;
        // The outermost brackets bound the target, and text around them is dropped.
        if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
            candidate = html::trim_space(piece.substr(open + 1, close - open - 1));
        } else {
            // Without a proper pair the piece itself is the target, less stray brackets at its
            // ends: "<x" gives "x".
            candidate = piece;
            while (!candidate.empty() && (candidate.front() == '<' || candidate.front() == '>')) candidate.remove_prefix(1);
            while (!candidate.empty() && (candidate.back() == '<' || candidate.back() == '>')) candidate.remove_suffix(1);
        }
        // Empty pieces, from a doubled comma or "<>", are passed over.
        if (!candidate.empty()) {
            if (!first) first = std::string(candidate);
            bool is_web = candidate.rfind("https://", 0) == 0 || candidate.rfind("http://", 0) == 0;
            if (is_web && !web) web = std::string(candidate);
            if (!is_web && candidate.rfind("mailto:", 0) == 0 && !mail) mail = std::string(candidate);
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (web) return web;
    if (mail) return mail;
    return first;
}

}  // namespace qel::mail
