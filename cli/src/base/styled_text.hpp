#pragma once
// Text with the places a terminal may show in a style. The text itself is plain: no escape
// sequences, so it can go into JSON, a pipe, a search or a quoted reply as it is. A span marks
// bytes of the text; spans may nest (a link inside a link's text) but never cross.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel::base {

enum class TextStyle : uint8_t {
    Link,     // a link's text, underlined
    LinkUrl,  // a link's URL in brackets after its text, grey
};

struct StyledSpan {
    size_t begin = 0;  // byte offsets into the text, begin <= end
    size_t end = 0;
    TextStyle style = TextStyle::Link;

    bool operator==(const StyledSpan&) const = default;
};

}  // namespace qel::base
