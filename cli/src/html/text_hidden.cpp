#include "html/text_hidden.hpp"

#include <string>

#include "html/char_refs.hpp"
#include "html/css_tokenizer.hpp"

namespace qel::html {

namespace {

struct Declaration {
    std::string name;          // lower case
    const CssToken* value = nullptr;  // its first token that is not white space, if any
    bool single = false;       // the value is that one token
    bool important = false;
};

bool is_space(const CssToken& token) { return token.type == CssType::Whitespace; }

// Reads the declaration in tokens [from, to): a name, ":", a value, an optional "!important".
std::optional<Declaration> read_declaration(const std::vector<CssToken>& tokens, size_t from, size_t to) {
    while (from < to && is_space(tokens[from])) ++from;
    if (from >= to || tokens[from].type != CssType::Ident) return std::nullopt;
    Declaration declaration;
    declaration.name = css_lower(tokens[from].value);
    size_t i = from + 1;
    while (i < to && is_space(tokens[i])) ++i;
    if (i >= to || tokens[i].type != CssType::Colon) return std::nullopt;
    ++i;
    size_t end = to;
    while (end > i && is_space(tokens[end - 1])) --end;
    if (end > i && tokens[end - 1].type == CssType::Ident && css_lower(tokens[end - 1].value) == "important") {
        size_t bang = end - 1;
        while (bang > i && is_space(tokens[bang - 1])) --bang;
        if (bang > i && tokens[bang - 1].type == CssType::Delim && tokens[bang - 1].value == "!") {
            declaration.important = true;
            end = bang - 1;
            while (end > i && is_space(tokens[end - 1])) --end;
        }
    }
    while (i < end && is_space(tokens[i])) ++i;
    if (i < end) {
        declaration.value = &tokens[i];
        declaration.single = i + 1 == end;
    }
    return declaration;
}

// The end of the declaration that begins at `i`: its ";" or the "}" of its block, blocks inside skipped.
size_t declaration_end(const std::vector<CssToken>& tokens, size_t i, size_t to) {
    int depth = 0;
    for (; i < to; ++i) {
        const CssType type = tokens[i].type;
        if (type == CssType::OpenParen || type == CssType::OpenSquare || type == CssType::OpenCurly ||
            type == CssType::Function) {
            ++depth;
        } else if (type == CssType::CloseParen || type == CssType::CloseSquare || type == CssType::CloseCurly) {
            if (depth == 0) return i;
            --depth;
        } else if (type == CssType::Semicolon && depth == 0) {
            return i;
        }
    }
    return to;
}

bool is_keyword(const Declaration& declaration, std::string_view word) {
    return declaration.value && declaration.single && declaration.value->type == CssType::Ident &&
           css_lower(declaration.value->value) == word;
}

bool is_zero(const Declaration& declaration) {
    if (!declaration.value || !declaration.single) return false;
    const CssType type = declaration.value->type;
    if (type != CssType::Number && type != CssType::Dimension && type != CssType::Percentage) return false;
    bool digit = false;
    for (char c : declaration.value->number) {
        if (c >= '1' && c <= '9') return false;
        digit = digit || c == '0';
    }
    return digit;
}

// One property's value as the cascade of a single style attribute leaves it: the last
// declaration, unless an earlier one was !important and this one is not.
struct Declared {
    Declaration declaration;
    bool set = false;

    void take(const Declaration& next) {
        if (set && declaration.important && !next.important) return;
        declaration = next;
        set = true;
    }
};

std::string decoded(std::string_view raw) {
    return raw.find('&') == std::string_view::npos ? std::string(raw) : decode_html_entities(raw, RefContext::Attribute);
}

// Whether a style attribute as the sanitizer writes it (each property name in lower case, as
// written by the filter) names a property read here; most do not, and are not read further.
bool mentions_hiding(std::string_view style) {
    for (std::string_view name : {"display", "visibility", "opacity", "height"}) {
        if (style.find(name) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

void SheetOverrides::read_sheet(std::string_view css) {
    const std::vector<CssToken> tokens = tokenize_css(css);
    int depth = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const CssType type = tokens[i].type;
        if (type == CssType::OpenCurly) {
            ++depth;
            continue;
        }
        if (type == CssType::CloseCurly) {
            if (depth > 0) --depth;
            continue;
        }
        if (depth == 0 || type != CssType::Ident) continue;
        const size_t end = declaration_end(tokens, i, tokens.size());
        const auto declaration = read_declaration(tokens, i, end);
        if (!declaration) continue;
        const std::string& name = declaration->name;
        const bool important = declaration->important;
        if (name == "display") {
            display = true;
            display_important = display_important || important;
        } else if (name == "visibility") {
            visibility = true;
        } else if (name == "opacity") {
            opacity_important = opacity_important || important;
        } else if (name == "height" || name == "max-height") {
            height_important = height_important || important;
        } else if (name == "overflow" || name == "overflow-y") {
            overflow_important = overflow_important || important;
        } else if (name == "min-height") {
            min_height = true;
        }
        if (end > i) i = end - 1;
    }
}

ElementHiding element_hiding(const std::vector<TagAttribute>& attributes, const SheetOverrides& sheets) {
    ElementHiding hiding;
    bool hidden_attribute = false;
    std::string css;                // the style attribute's text and tokens, which the declarations point into
    std::vector<CssToken> tokens;
    Declared display, visibility, opacity, height, max_height, min_height, overflow;
    for (const TagAttribute& attribute : attributes) {
        if (attribute.name == "hidden") {
            hidden_attribute = true;
        } else if (attribute.name == "style" && attribute.value && mentions_hiding(*attribute.value)) {
            css = decoded(*attribute.value);
            tokens = tokenize_css(css);
            for (size_t i = 0; i < tokens.size();) {
                const size_t end = declaration_end(tokens, i, tokens.size());
                if (const auto declaration = read_declaration(tokens, i, end)) {
                    const std::string& name = declaration->name;
                    Declared* property = name == "display"      ? &display
                                         : name == "visibility" ? &visibility
                                         : name == "opacity"    ? &opacity
                                         : name == "height"     ? &height
                                         : name == "max-height" ? &max_height
                                         : name == "min-height" ? &min_height
                                         : name == "overflow"   ? &overflow
                                                                : nullptr;
                    if (property) property->take(*declaration);
                }
                i = end + 1;
            }
        }
    }
    // Sure when no sheet can undo it: an important declaration of a sheet beats a plain one here.
    auto sure = [](const Declared& declared, bool sheet_important) {
        return declared.set && (declared.declaration.important || !sheet_important);
    };
    if (display.set) {
        hiding.subtree = is_keyword(display.declaration, "none") && sure(display, sheets.display_important);
    } else {
        hiding.subtree = hidden_attribute && !sheets.display;
    }
    if (sure(opacity, sheets.opacity_important) && is_zero(opacity.declaration)) hiding.subtree = true;
    const bool no_height = (sure(height, sheets.height_important) && is_zero(height.declaration)) ||
                           (sure(max_height, sheets.height_important) && is_zero(max_height.declaration));
    if (no_height && !min_height.set && !sheets.min_height && sure(overflow, sheets.overflow_important) &&
        is_keyword(overflow.declaration, "hidden"))
        hiding.subtree = true;
    if (visibility.set && !sheets.visibility) {
        if (is_keyword(visibility.declaration, "hidden") || is_keyword(visibility.declaration, "collapse"))
            hiding.visibility = true;
        else if (is_keyword(visibility.declaration, "visible"))
            hiding.visibility = false;
    }
    return hiding;
}

}  // namespace qel::html
