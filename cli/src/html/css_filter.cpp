#include "html/css_filter.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "html/css_declarations.hpp"
#include "html/css_tokenizer.hpp"
#include "html/allow_list.hpp"
#include "html/text_hidden.hpp"
#include "html/url_policy.hpp"

namespace qel::html {

namespace {

// Sorted. What lays out, colours and decorates text and boxes, and where a box is placed (read by
// the cascade, never written on an element: see element_style). Left out: what fetches (cursor,
// filter, mask, clip-path, border-image, content, fonts by @font-face), what lays a box over
// the page around it (z-index, transform, translate), animation, and custom properties.
constexpr std::string_view kProperties[] = {
    "-webkit-text-size-adjust", "background", "background-color", "background-image", "background-position",
    "background-repeat", "background-size", "border", "border-bottom", "border-bottom-color",
    "border-bottom-left-radius", "border-bottom-right-radius", "border-bottom-style", "border-bottom-width",
    "border-collapse", "border-color", "border-left", "border-left-color", "border-left-style",
    "border-left-width", "border-radius", "border-right", "border-right-color", "border-right-style",
    "border-right-width", "border-spacing", "border-style", "border-top", "border-top-color",
    "border-top-left-radius", "border-top-right-radius", "border-top-style", "border-top-width",
    "border-width", "bottom", "box-sizing", "caption-side", "clear", "color", "direction", "display", "empty-cells",
    "float", "font", "font-family", "font-size", "font-style", "font-variant", "font-weight", "height",
    "left", "letter-spacing", "line-height", "list-style", "list-style-image", "list-style-position", "list-style-type",
    "margin", "margin-bottom", "margin-left", "margin-right", "margin-top", "max-height", "max-width",
    "min-height", "min-width", "opacity", "overflow", "overflow-wrap", "overflow-x", "overflow-y", "padding",
    "padding-bottom", "padding-left", "padding-right", "padding-top", "position", "right", "table-layout", "text-align",
    "text-decoration", "text-decoration-color", "text-decoration-line", "text-decoration-style", "text-indent",
    "text-overflow", "text-size-adjust", "text-transform", "top", "vertical-align", "visibility", "white-space",
    "width", "word-break", "word-spacing", "word-wrap",
};

// Functions of values that compute a colour, a length or a gradient from what is written.
constexpr std::string_view kFunctions[] = {
    "calc", "clamp", "color", "hsl", "hsla", "hwb", "lab", "lch", "linear-gradient", "max", "min", "oklab",
    "oklch", "radial-gradient", "repeating-linear-gradient", "repeating-radial-gradient", "rgb", "rgba",
};

bool is_image_property(std::string_view name) {
    return name == "background" || name == "background-image" || name == "list-style-image";
}

template <size_t N>
bool listed(const std::string_view (&sorted)[N], std::string_view name) {
    return std::binary_search(std::begin(sorted), std::end(sorted), name);
}

using Tokens = CssTokens;

// Writes tokens [from, to): white space as one blank, none at either end, a comment where two
// tokens would otherwise run together, and the blocks the text left open closed (as a browser
// closes them at its end), so that what follows is not read into them.
void append_tokens(std::string& out, const Tokens& tokens, size_t from, size_t to) {
    const CssToken* previous = nullptr;
    bool blank = false;
    std::string closers;
    for (size_t i = from; i < to; ++i) {
        const CssToken& token = tokens[i];
        if (css_opens_block(token.type)) {
            const CssType closer = css_closer_of(token.type);
            closers += closer == CssType::CloseSquare ? ']' : closer == CssType::CloseCurly ? '}' : ')';
        } else if (!closers.empty() && ((token.type == CssType::CloseParen && closers.back() == ')') ||
                                        (token.type == CssType::CloseSquare && closers.back() == ']') ||
                                        (token.type == CssType::CloseCurly && closers.back() == '}'))) {
            closers.pop_back();
        }
        if (token.type == CssType::Whitespace || token.type == CssType::Cdo || token.type == CssType::Cdc) {
            blank = token.type == CssType::Whitespace || blank;
            continue;
        }
        if (previous) {
            // "<" before "/" or "!" is parted by a blank: no comment there, no "</" in a style element.
            const bool after_lt = previous->type == CssType::Delim && previous->value == "<" &&
                                  token.type == CssType::Delim && (token.value == "/" || token.value == "!");
            if (blank || after_lt) out += ' ';
            else if (css_tokens_need_separator(*previous, token)) out += "/**/";
        }
        append_css_token(out, token);
        previous = &token;
        blank = false;
    }
    out.append(closers.rbegin(), closers.rend());
}

// True when tokens [from, to) hold nothing a selector or media query could fetch with or hide.
bool is_plain_prelude(const Tokens& tokens, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        switch (tokens[i].type) {
            case CssType::Url: case CssType::BadUrl: case CssType::BadString: case CssType::AtKeyword:
            case CssType::Semicolon: case CssType::OpenCurly: case CssType::CloseCurly:
                return false;
            case CssType::Delim:
                if (tokens[i].value == "\\") return false;  // a "\" that escapes nothing
                break;
            case CssType::Function: {
                const std::string name = css_lower(tokens[i].value);
                if (name == "url" || name == "src" || name.find("image") != std::string::npos) return false;
                break;
            }
            default: break;
        }
    }
    return true;
}

// The value of a declaration when it may be kept.
bool is_kept_value(const Tokens& tokens, const CssDeclaration& declaration, bool image_property) {
    const size_t to = declaration.value_end;
    for (size_t i = declaration.value_begin; i < to; ++i) {
        const CssToken& token = tokens[i];
        switch (token.type) {
            case CssType::Url:
                if (!image_property || !is_allowed_image_url(browser_url(token.value))) return false;
                break;
            case CssType::Function: {
                const std::string name = css_lower(token.value);
                if (name == "url") {
                    // url("..."): the string alone, then ")".
                    size_t j = i + 1;
                    while (j < to && tokens[j].type == CssType::Whitespace) ++j;
                    if (j >= to || tokens[j].type != CssType::String || !image_property ||
                        !is_allowed_image_url(browser_url(tokens[j].value)))
                        return false;
                    for (++j; j < to && tokens[j].type == CssType::Whitespace;) ++j;
                    if (j >= to || tokens[j].type != CssType::CloseParen) return false;
                    i = j;
                } else if (!listed(kFunctions, name)) {
                    return false;
                }
                break;
            }
            case CssType::BadString: case CssType::BadUrl: case CssType::AtKeyword: case CssType::Cdo:
            case CssType::Cdc: case CssType::OpenCurly: case CssType::CloseCurly: case CssType::Semicolon:
                return false;
            case CssType::Delim:
                if (token.value == "\\" || token.value == "<") return false;
                break;
            default: break;
        }
    }
    return true;
}

// Where declarations stand: a style sheet's rules, or a style attribute, as the cascade reads them;
// or the declarations written on an element once the cascade is resolved.
enum class Where { Sheet, Cascade, Element };

// Opacity is kept as a number or a percentage: the cascade reads it, the links under a fade are
// judged by it (transparent_links.hpp).
bool is_kept_opacity(const Tokens& tokens, const CssDeclaration& declaration) {
    const CssToken* value = css_single_value(tokens, declaration);
    return value && (value->type == CssType::Number || value->type == CssType::Percentage) && css_number(*value);
}

// The declared value that wins among those read so far (a later one, unless this one is !important
// and it is not): its single token, none where it is not one token.
struct Winner {
    std::optional<CssToken> token;
    bool important = false;
    bool set = false;
    void offer(const Tokens& tokens, const CssDeclaration& declaration) {
        if (set && important && !declaration.important) return;
        const CssToken* value = css_single_value(tokens, declaration);
        token = value ? std::optional<CssToken>(*value) : std::nullopt;
        important = declaration.important;
        set = true;
    }
    std::string keyword() const { return token && token->type == CssType::Ident ? css_lower(token->value) : std::string(); }
};

// Past this far before the page's left or top edge, a box is off the page.
constexpr double kOffPagePixels = 1000;

bool off_the_page(const Winner& offset) {
    if (!offset.token) return false;
    const auto number = css_number(*offset.token);
    if (offset.token->type == CssType::Percentage) return number && *number <= -100;
    const auto pixels = css_pixels(*offset.token);
    return pixels && *pixels <= -kOffPagePixels;
}

// Where a box is drawn, from the declarations that win: what moves it is never written on an
// element; a box moved off the page by them is written as hidden.
struct Placement {
    Winner position, left, top, text_indent, display;

    bool offer(const Tokens& tokens, const CssDeclaration& declaration) {
        const std::string& name = declaration.name;
        Winner* winner = name == "position" ? &position : name == "left" ? &left : name == "top" ? &top
                         : name == "text-indent" ? &text_indent : name == "display" ? &display : nullptr;
        if (winner) winner->offer(tokens, declaration);
        return name == "position" || name == "left" || name == "top" || name == "right" || name == "bottom";
    }

    // An element taken out of the flow and set far off the page, or a block whose first line
    // begins far before it.
    bool off_page(std::string_view element) const {
        const std::string placed = position.keyword();
        if ((placed == "absolute" || placed == "fixed") && (off_the_page(left) || off_the_page(top))) return true;
        if (!off_the_page(text_indent)) return false;
        const std::string shown = display.keyword();
        if (!display.set) return is_block_by_default(element) || element == "td" || element == "th";
        return is_one_of(shown, {"block", "list-item", "inline-block", "table-cell", "flow-root", "table-caption"});
    }
};

// A length that moves a box over what is around it: one below 0, or one computed.
bool moves_over(const CssToken& token) {
    if (token.type == CssType::Function) return true;
    const auto number = css_number(token);
    return number && *number < 0;
}

// The value of a margin or a text indent, every part that could lay the box over what is around
// it written as 0.
void append_no_overlap(std::string& out, const Tokens& tokens, size_t from, size_t to) {
    Tokens value;
    for (size_t i = from; i < to; i = css_component_end(tokens, i)) {
        if (moves_over(tokens[i])) {
            CssToken zero;
            zero.type = CssType::Number;
            zero.number = "0";
            value.push_back(std::move(zero));
        } else {
            value.insert(value.end(), tokens.begin() + static_cast<std::ptrdiff_t>(i),
                         tokens.begin() + static_cast<std::ptrdiff_t>(css_component_end(tokens, i)));
        }
    }
    append_tokens(out, value, 0, value.size());
}

bool is_margin(std::string_view name) { return name.substr(0, 6) == "margin" || name == "text-indent"; }

// Writes the declarations of tokens [from, to) that may be kept, each as "name:value;".
void append_declarations(std::string& out, const Tokens& tokens, size_t from, size_t to, Where where,
                         std::string_view element = {}) {
    Placement placement;
    std::vector<std::string> written;  // on an element: each declaration, then one written again later is left out
    for_each_css_declaration(tokens, from, to, [&](const CssDeclaration& declaration) {
        const std::string& name = declaration.name;
        if (!listed(kProperties, name) || !is_kept_value(tokens, declaration, is_image_property(name))) return;
        if (name == "opacity" && !is_kept_opacity(tokens, declaration)) return;
        std::string one;
        if (where == Where::Element) {
            if (placement.offer(tokens, declaration)) return;
            one = name;
            one += ':';
            if (is_margin(name)) append_no_overlap(one, tokens, declaration.value_begin, declaration.value_end);
            else append_tokens(one, tokens, declaration.value_begin, declaration.value_end);
        } else {
            one = name;
            one += ':';
            append_tokens(one, tokens, declaration.value_begin, declaration.value_end);
        }
        if (declaration.important) one += "!important";  // as written after the value
        one += ';';
        if (where == Where::Element) written.push_back(std::move(one));
        else out += one;
    });
    if (where != Where::Element) return;
    if (placement.off_page(element)) written.emplace_back("display:none!important;");
    for (size_t i = 0; i < written.size(); ++i) {
        if (std::find(written.begin() + static_cast<std::ptrdiff_t>(i) + 1, written.end(), written[i]) == written.end())
            out += written[i];
    }
}

}  // namespace

std::string filter_style_declarations(std::string_view css) {
    const Tokens tokens = tokenize_css(css);
    std::string out;
    append_declarations(out, tokens, 0, tokens.size(), Where::Cascade);
    if (!out.empty()) out.pop_back();  // the last ";"
    return out;
}

void append_css_tokens(std::string& out, const std::vector<CssToken>& tokens, size_t from, size_t to) {
    append_tokens(out, tokens, from, to);
}

std::string element_style(std::string_view css, std::string_view element) {
    const Tokens tokens = tokenize_css(css);
    std::string out;
    append_declarations(out, tokens, 0, tokens.size(), Where::Element, element);
    if (!out.empty()) out.pop_back();  // the last ";"
    return out;
}

std::string filter_style_sheet(std::string_view css) {
    const Tokens tokens = tokenize_css(css);
    std::string out;
    constexpr int kMaxMediaDepth = 8;
    int media_depth = 0;  // @media blocks open
    size_t i = 0;
    while (i < tokens.size()) {
        const CssType type = tokens[i].type;
        if (type == CssType::Whitespace || type == CssType::Cdo || type == CssType::Cdc) {
            ++i;
            continue;
        }
        if (type == CssType::CloseCurly) {
            if (media_depth > 0) {
                out += '}';
                --media_depth;
            }
            ++i;
            continue;
        }
        // A rule's prelude runs to its block (or, for an at-rule, its ";"); a "}" that closes the
        // @media block around it ends it too.
        const bool at_rule = type == CssType::AtKeyword;
        const size_t start = at_rule ? i + 1 : i;
        size_t end = start;
        while (end < tokens.size()) {
            const CssType t = tokens[end].type;
            if (t == CssType::OpenCurly || (at_rule && t == CssType::Semicolon) ||
                (media_depth > 0 && t == CssType::CloseCurly))
                break;
            end = css_component_end(tokens, end);
        }
        const bool has_block = end < tokens.size() && tokens[end].type == CssType::OpenCurly;
        const size_t block_end = has_block ? css_component_end(tokens, end) : end;
        i = has_block ? block_end : (end < tokens.size() && tokens[end].type == CssType::Semicolon ? end + 1 : end);
        if (!has_block || !is_plain_prelude(tokens, start, end)) continue;
        if (at_rule) {
            if (css_lower(tokens[start - 1].value) != "media" || media_depth >= kMaxMediaDepth) continue;
            // The block's rules are read in turn, inside it.
            out += "@media ";
            append_tokens(out, tokens, start, end);
            out += '{';
            ++media_depth;
            i = end + 1;
            continue;
        }
        std::string declarations;
        const size_t inner_end = block_end - (block_end > end + 1 && tokens[block_end - 1].type == CssType::CloseCurly ? 1 : 0);
        append_declarations(declarations, tokens, end + 1, inner_end, Where::Sheet);
        if (declarations.empty()) continue;
        append_tokens(out, tokens, start, end);
        out += '{';
        out += declarations;
        out += '}';
    }
    out.append(static_cast<size_t>(media_depth), '}');
    return out;
}

}  // namespace qel::html
