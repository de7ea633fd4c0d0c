/*
 * Keeps a stack of open lists, where next_marker() numbers or bullets an item and records the
 * mark's width, which the indent sums then read, so it comes first for each item.
 */
#include "html/text_lists.hpp"

#include <charconv>

#include "html/text_scan.hpp"

namespace qel::html {

bool is_list_element(std::string_view name) { return name == "ol" || name == "ul" || name == "menu" || name == "dir"; }

void ListNesting::open(std::string_view name, const std::optional<std::string>& given) {
    // Lists nested too deep are only counted, so that close() drops them before any kept level;
    // their items continue the innermost kept list.
    if (open_.size() >= kMaxDepth) {
        ++ignored_;
        return;
    }
    if (name != "ol") {
        open_.push_back({});
        return;
    }
    long long start = 1;
    if (given) {
        const std::string_view value = trim_space(*given);
        long long number = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        // The whole trimmed value must parse: "7" starts at 7, "7a" stays at 1.
        if (error == std::errc() && end == value.data() + value.size() && number > -1000000000 && number < 1000000000)
            start = number;
    }
    open_.push_back({start, 2});
}

void ListNesting::close() {
    if (ignored_ > 0) --ignored_;
    else if (!open_.empty()) open_.pop_back();
}

std::string ListNesting::next_marker() {
    if (open_.empty()) return "\u2022 ";
    Level& level = open_.back();
    if (!level.next) {
        // Columns, not bytes: the bullet takes three bytes in UTF-8.
        level.marker_width = 2;
        return "\u2022 ";
    }
    std::string marker = std::to_string((*level.next)++) + ". ";
    level.marker_width = marker.size();
    return marker;
}

size_t ListNesting::item_indent() const {
    size_t columns = 0;
    // Writing i + 1 keeps an empty stack from wrapping below zero.
    for (size_t i = 0; i + 1 < open_.size(); ++i) columns += open_[i].marker_width;
    return columns;
}

size_t ListNesting::text_indent() const { return open_.empty() ? 0 : item_indent() + open_.back().marker_width; }

}  // namespace qel::html
