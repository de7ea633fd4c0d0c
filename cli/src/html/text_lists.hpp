#pragma once
// The lists open around the text view's current text: an ordered list numbers its items from its
// `start` (1 when absent or not a number), the others mark them with a bullet; an item's lines
// are indented under the text of the items around it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::html {

bool is_list_element(std::string_view name);

class ListNesting {
public:
    // A list begins: `name` is its element, `start` the value of its start attribute, decoded.
    void open(std::string_view name, const std::optional<std::string>& start);
    void close();
    // The mark of the next item of the innermost list ("• ", "3. ").
    std::string next_marker();
    // Columns before the innermost item's mark, and before its text.
    size_t item_indent() const;
    size_t text_indent() const;

private:
    static constexpr size_t kMaxDepth = 64;
    struct Level {
        std::optional<long long> next;  // the next number of an ordered list
        size_t marker_width = 2;        // columns of its current item's mark
    };
    std::vector<Level> open_;
    size_t ignored_ = 0;
};

}  // namespace qel::html
