#include "html/text_hidden.hpp"

#include <string>

#include "base/ascii.hpp"
#include "html/char_refs.hpp"
#include "html/text_scan.hpp"

namespace qel::html {

namespace {

// One property's value as the cascade of a single style attribute leaves it: the last
// declaration, unless an earlier one was !important and this one is not.
struct Declared {
    std::string value;
    bool important = false;
    bool set = false;

    void take(std::string value_text, bool is_important) {
        if (set && important && !is_important) return;
        value = std::move(value_text);
        important = is_important;
        set = true;
    }
};

// Comments out, ASCII letters in lower case (property names and the keywords read here are ASCII).
std::string plain_css(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    for (size_t i = 0; i < css.size(); ++i) {
        if (css[i] == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            const size_t end = css.find("*/", i + 2);
            if (end == std::string_view::npos) break;
            i = end + 1;
            out += ' ';
            continue;
        }
        out += base::ascii_lower(css[i]);
    }
    return out;
}

// "0", "0px", "0.0em", "0%": a length or number of zero.
bool is_zero(std::string_view value) {
    size_t pos = 0;
    if (pos < value.size() && (value[pos] == '+' || value[pos] == '-')) ++pos;
    bool digit = false;
    for (; pos < value.size() && (value[pos] == '0' || value[pos] == '.'); ++pos) digit = digit || value[pos] == '0';
    if (!digit) return false;
    for (; pos < value.size(); ++pos) {
        if (!((value[pos] >= 'a' && value[pos] <= 'z') || value[pos] == '%')) return false;
    }
    return true;
}

}  // namespace

bool style_hides_element(std::string_view css_text) {
    const std::string css = plain_css(css_text);
    Declared display;
    Declared visibility;
    Declared opacity;
    Declared height;
    Declared max_height;
    Declared overflow;
    size_t start = 0;
    while (start <= css.size()) {
        // Declarations end at ";" outside quotes and brackets.
        size_t end = start;
        char quote = 0;
        int depth = 0;
        for (; end < css.size(); ++end) {
            const char c = css[end];
            if (quote) {
                if (c == '\\') ++end;
                else if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && depth > 0) {
                --depth;
            } else if (c == ';' && depth == 0) {
                break;
            }
        }
        const std::string_view declaration = std::string_view(css).substr(start, std::min(end, css.size()) - start);
        start = end + 1;
        const size_t colon = declaration.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trim_space(declaration.substr(0, colon));
        std::string_view value = trim_space(declaration.substr(colon + 1));
        bool important = false;
        if (const size_t bang = value.rfind('!'); bang != std::string_view::npos && trim_space(value.substr(bang + 1)) == "important") {
            important = true;
            value = trim_space(value.substr(0, bang));
        }
        Declared* property = name == "display"      ? &display
                             : name == "visibility" ? &visibility
                             : name == "opacity"    ? &opacity
                             : name == "height"     ? &height
                             : name == "max-height" ? &max_height
                             : name == "overflow"   ? &overflow
                                                    : nullptr;
        if (property) property->take(std::string(value), important);
    }
    if (display.value == "none" || visibility.value == "hidden" || visibility.value == "collapse") return true;
    if (opacity.set && is_zero(opacity.value)) return true;
    const bool no_height = (height.set && is_zero(height.value)) || (max_height.set && is_zero(max_height.value));
    return no_height && overflow.value == "hidden";
}

bool is_hidden_element(const std::vector<Attribute>& attributes) {
    if (find_attribute(attributes, "hidden")) return true;
    const Attribute* style = find_attribute(attributes, "style");
    if (!style || !style->value || style->value->empty()) return false;
    if (style->value->find('&') == std::string_view::npos) return style_hides_element(*style->value);
    return style_hides_element(decode_html_entities(*style->value, RefContext::Attribute));
}

}  // namespace qel::html
