#include "html/text_hidden.hpp"

#include <string>

#include "html/allow_list.hpp"
#include "html/char_refs.hpp"
#include "html/css_declarations.hpp"

namespace qel::html {

namespace {

// Lengths every engine the page is shown in reads; a zero in any other unit may be dropped as unknown.
bool is_length_unit(std::string_view unit) {
    const std::string lower = css_lower(unit);
    return is_one_of(lower, {"px", "em", "rem", "ex", "ch", "vw", "vh", "vmin", "vmax", "cm", "mm", "in", "pt", "pc"});
}

// A length of 0. A percentage is none: against a containing block of no set height a browser
// reads it as auto.
bool is_zero_length(const CssToken& token) {
    if (token.type != CssType::Number && !(token.type == CssType::Dimension && is_length_unit(token.value)))
        return false;
    const auto number = css_number(token);
    return number && *number == 0;
}

bool is_zero_length(const CssTokens& tokens, const CssDeclaration& declaration) {
    const CssToken* value = css_single_value(tokens, declaration);
    return value && is_zero_length(*value);
}

// Displays under which a box's height applies and clips what it holds (a table and its parts grow
// to their content, an inline box has no height of its own).
bool is_boxed_display(std::string_view lower) {
    return is_one_of(lower, {"block", "list-item", "inline-block", "flow-root", "flex", "inline-flex", "grid",
                             "inline-grid"});
}

// The elements a browser shows as blocks before any style.
bool is_block_by_default(std::string_view name) {
    return is_one_of(name, {"address", "article", "aside", "blockquote", "center", "dd", "details", "dir", "div", "dl",
                            "dt", "figcaption", "figure", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header",
                            "hgroup", "hr", "li", "main", "menu", "nav", "ol", "p", "pre", "section", "summary", "ul"});
}

// Whether a padding declaration gives a box room of its own: anything but zeros. (A border does
// not: what the box holds is clipped inside it.)
bool gives_room(const CssTokens& tokens, const CssDeclaration& declaration) {
    if (declaration.name.rfind("padding", 0) != 0) return false;
    for (size_t i = declaration.value_begin; i < declaration.value_end; ++i) {
        if (tokens[i].type != CssType::Whitespace && !is_zero_length(tokens[i])) return true;
    }
    return false;
}

// What a font size (or the font shorthand) does to text of a zero size around it: true keeps it
// at zero (0, or a size relative to the one around it), false shows it again (a size of its own),
// nothing for "as the element around it".
std::optional<bool> font_size_zero(const CssTokens& tokens, const CssDeclaration& declaration) {
    const CssToken* size = nullptr;
    if (declaration.name == "font-size") {
        size = css_single_value(tokens, declaration);
        if (size && size->type == CssType::Ident) {
            const std::string word = css_lower(size->value);
            if (word == "inherit" || word == "unset" || word == "smaller") return std::nullopt;
            return false;
        }
    } else {
        // font: [style variant weight] size[/line-height] family. A weight is a number, never 0.
        for (size_t i = declaration.value_begin; i < declaration.value_end && !size; ++i) {
            const CssToken& token = tokens[i];
            if (token.type == CssType::Dimension || token.type == CssType::Percentage) size = &token;
            else if (token.type == CssType::Number && css_number(token) == 0.0) size = &token;
            else if (token.type == CssType::Delim || token.type == CssType::String || token.type == CssType::Comma) break;
        }
    }
    if (!size || (size->type == CssType::Dimension && !is_length_unit(size->value))) return false;
    const auto number = css_number(*size);
    if (!number) return false;
    if (*number <= 0) return true;
    const bool relative = size->type == CssType::Percentage ||
                          (size->type == CssType::Dimension &&
                           is_one_of(css_lower(size->value), {"em", "ex", "ch"}));
    return relative ? std::optional<bool>() : std::optional<bool>(false);
}

// One property's value as the cascade of a single style attribute leaves it: the last
// declaration, unless an earlier one was !important and this one is not.
struct Declared {
    CssDeclaration declaration;
    bool set = false;

    void take(const CssDeclaration& next) {
        if (set && declaration.important && !next.important) return;
        declaration = next;
        set = true;
    }
    // Set, and no sheet can undo it: an important declaration of a sheet beats a plain one here.
    bool sure(bool sheet_important) const { return set && (declaration.important || !sheet_important); }
};

std::string decoded(std::string_view raw) {
    return raw.find('&') == std::string_view::npos ? std::string(raw) : decode_html_entities(raw, RefContext::Attribute);
}

// Whether a style attribute as the sanitizer writes it (each property name in lower case followed
// by ":", as written by the filter) names a property read here; most do not, and are not read
// further. A font size matters where text around has none, or where it may be 0 itself.
bool mentions_hiding(std::string_view style, bool no_size_around) {
    for (std::string_view name : {"display", "visibility", "opacity", "height"}) {
        if (style.find(name) != std::string_view::npos) return true;
    }
    if (style.find("font") == std::string_view::npos) return false;
    if (no_size_around || style.find("font:") != std::string_view::npos) return true;
    for (size_t at = style.find("font-size:"); at != std::string_view::npos; at = style.find("font-size:", at + 1)) {
        const size_t value = at + 10;
        if (value < style.size() && (style[value] == '0' || style[value] == '.' || style[value] == '-' ||
                                     style[value] == '+' || style[value] == '\\' || style[value] == '&'))
            return true;
    }
    return false;
}

}  // namespace

void SheetOverrides::read_sheet(std::string_view css) {
    const CssTokens tokens = tokenize_css(css);
    for_each_css_sheet_declaration(tokens, [&](const CssDeclaration& declaration) {
        const std::string& name = declaration.name;
        const bool important = declaration.important;
        if (name == "display") {
            display = true;
            display_important = display_important || important;
            const CssToken* value = css_single_value(tokens, declaration);
            const bool none_or_boxed = value && value->type == CssType::Ident &&
                                       (css_lower(value->value) == "none" || is_boxed_display(css_lower(value->value)));
            display_unboxed = display_unboxed || !none_or_boxed;
        } else if (name == "visibility") {
            visibility = true;
        } else if (name == "height" || name == "max-height") {
            height_important = height_important || important;
        } else if (name == "overflow" || name == "overflow-y") {
            overflow_important = overflow_important || important;
        } else if (name == "min-height") {
            min_height = true;
        } else if (name == "font-size" || name == "font") {
            font_size = true;
        } else {
            padding = padding || gives_room(tokens, declaration);
        }
    });
}

ElementHiding element_hiding(std::string_view name, const std::vector<TagAttribute>& attributes,
                             const SheetOverrides& sheets, bool no_size_around) {
    ElementHiding hiding;
    bool hidden_attribute = false;
    std::string css;  // the style attribute's text and tokens, which the declarations point into
    CssTokens tokens;
    Declared display, visibility, opacity, height, max_height, min_height, overflow, font_size;
    bool room = false;  // padding of its own
    for (const TagAttribute& attribute : attributes) {
        if (attribute.name == "hidden") {
            hidden_attribute = true;
        } else if (attribute.name == "style" && attribute.value &&
                   mentions_hiding(*attribute.value, no_size_around)) {
            css = decoded(*attribute.value);
            tokens = tokenize_css(css);
            for_each_css_declaration(tokens, 0, tokens.size(), [&](const CssDeclaration& declaration) {
                const std::string& property = declaration.name;
                Declared* declared = property == "display"                            ? &display
                                     : property == "visibility"                       ? &visibility
                                     : property == "opacity"                          ? &opacity
                                     : property == "height"                           ? &height
                                     : property == "max-height"                       ? &max_height
                                     : property == "min-height"                       ? &min_height
                                     : property == "overflow" || property == "overflow-y" ? &overflow
                                     : property == "font-size" || property == "font"  ? &font_size
                                                                                      : nullptr;
                if (declared) declared->take(declaration);
                else room = room || gives_room(tokens, declaration);
            });
        }
    }
    if (display.set) {
        hiding.subtree = css_is_keyword(tokens, display.declaration, "none") && display.sure(sheets.display_important);
    } else {
        hiding.subtree = hidden_attribute && !sheets.display;
    }
    if (opacity.set) {
        const CssToken* value = css_single_value(tokens, opacity.declaration);
        const auto number = value ? css_number(*value) : std::nullopt;
        if (number && *number <= 0) hiding.subtree = true;
    }
    // A box clipped to no height.
    bool boxed = false;
    if (display.set) {
        const CssToken* value = css_single_value(tokens, display.declaration);
        boxed = display.sure(sheets.display_important) && value && value->type == CssType::Ident &&
                is_boxed_display(css_lower(value->value));
    } else {
        boxed = is_block_by_default(name) && !sheets.display_unboxed;
    }
    const bool no_height = (height.sure(sheets.height_important) && is_zero_length(tokens, height.declaration)) ||
                           (max_height.sure(sheets.height_important) && is_zero_length(tokens, max_height.declaration));
    const bool clips = overflow.sure(sheets.overflow_important) &&
                       (css_is_keyword(tokens, overflow.declaration, "hidden") ||
                        css_is_keyword(tokens, overflow.declaration, "clip"));
    if (boxed && no_height && clips && !room && !min_height.set && !sheets.min_height && !sheets.padding)
        hiding.subtree = true;
    if (visibility.set && !sheets.visibility) {
        if (css_is_keyword(tokens, visibility.declaration, "hidden") ||
            css_is_keyword(tokens, visibility.declaration, "collapse"))
            hiding.visibility = true;
        else if (css_is_keyword(tokens, visibility.declaration, "visible"))
            hiding.visibility = false;
    }
    if (font_size.set && !sheets.font_size) hiding.no_font_size = font_size_zero(tokens, font_size.declaration);
    return hiding;
}

}  // namespace qel::html
