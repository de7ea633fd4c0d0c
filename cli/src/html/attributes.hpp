#pragma once
// A tag read as a browser reads it: whether it closes an element, the element's name and its
// attributes. Both converters read tags here, so the text view and the sanitized HTML agree on
// which attribute is which ("title='see href=...'" holds no href).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::html {

struct TagParts {
    bool closing = false;
    std::string name;              // lower-cased; ends at white space or "/", as a browser ends it
    std::string_view attributes;   // the text after the name (without a self-closing "/")
    bool self_closing = false;
};

// The parts of a tag text as read_tag_text gives it; nothing for a blank one.
std::optional<TagParts> split_tag(std::string_view tag_text);

struct Attribute {
    std::string_view name;                  // as written
    std::optional<std::string_view> value;  // as written: not decoded; absent for a bare name
};

// The attributes of a tag's attribute text, in order, the first of each name only (as a browser
// uses the first). A name runs to white space, "/", "=" or ">"; a value is quoted (to the same
// quote, or to the end) or runs to white space or ">", so "href=/x/y/" is "/x/y/", as in a
// browser. `ends_in_unquoted_value`, when given, tells whether the text ends inside one.
std::vector<Attribute> parse_attributes(std::string_view text, bool* ends_in_unquoted_value = nullptr);

// The first attribute of that name (compared in lower case), as browsers take the first.
const Attribute* find_attribute(const std::vector<Attribute>& attributes, std::string_view lower_name);

}  // namespace qel::html
