/*
 * Splits one address text into its lower-cased address and its display name by looking for angle
 * brackets, without parsing quoting or lists. display_name_of runs normalize_address on the same
 * text, so a name that merely repeats the address counts as no name.
 */
#include "mail/address_text.hpp"

#include "html/text_scan.hpp"

namespace qel::mail {

namespace {

std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
        char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string normalize_address(std::string_view text) {
    std::string_view trimmed = html::trim_space(text);
    size_t open = trimmed.find('<');
    if (open != std::string_view::npos) {
        size_t close = trimmed.find('>');
        if (close != std::string_view::npos && close > open) trimmed = html::trim_space(trimmed.substr(open + 1, close - open - 1));
    }
    return html::lower_full(trimmed);
}

std::string display_name_of(std::string_view text) {
    std::string_view trimmed = html::trim_space(text);
    size_t open = trimmed.find('<');
    if (open != std::string_view::npos) {
        std::string_view name = html::trim_space(strip_quotes(html::trim_space(trimmed.substr(0, open))));
        if (name.empty() || equals_ignoring_ascii_case(name, normalize_address(trimmed))) return {};
        return std::string(name);
    }
    std::string_view name = html::trim_space(strip_quotes(trimmed));
    if (name.find('@') != std::string_view::npos) return {};
    return std::string(name);
}

}  // namespace qel::mail
