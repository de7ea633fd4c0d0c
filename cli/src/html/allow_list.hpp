#pragma once
// What of HTML a mail message may keep: the elements and attributes of text, blocks, lists,
// tables, images and links, with the presentational attributes newsletters use. Everything else
// is left out: scripts, styles sheets from elsewhere, frames, forms, media, embeds, SVG and
// MathML, meta, base and link elements, event handlers, and every attribute not named here.

#include <initializer_list>
#include <string_view>

namespace qel::html {

// Whether a (lower-case) name is one of those listed.
inline bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    if (name.empty()) return false;
    for (std::string_view listed : names) {
        // Length and first letter first: most names differ there, without a call to compare.
        if (listed.size() == name.size() && listed[0] == name[0] && listed == name) return true;
    }
    return false;
}

// An element of the HTML namespace a message keeps (its tags; "style" is kept too, its text
// filtered). The name in lower case.
bool is_allowed_element(std::string_view name);

// Elements without content or end tag.
bool is_void_element(std::string_view name);

// How an attribute of an allowed element comes out.
enum class AttributeRule {
    Drop,
    Keep,   // as text
    Link,   // a URL followed on a click: http, https, mailto or a "#" fragment
    Image,  // a URL drawn as an image: http, https, cid or a raster data: image
    Style,  // declarations, filtered
};

// The rule for an attribute (lower-case name) of an allowed element (lower-case name).
AttributeRule attribute_rule(std::string_view element, std::string_view attribute);

}  // namespace qel::html
