#include "html/css_filter.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include "html/css_tokenizer.hpp"
#include "html/url_policy.hpp"

namespace qel::html {

namespace {

// Sorted. What lays out, colours and decorates text and boxes. Left out: what fetches (cursor,
// filter, mask, clip-path, border-image, content, fonts by @font-face), what places a box over
// the page around it (position, z-index, transform), animation, and custom properties.
constexpr std::string_view kProperties[] = {
    "-webkit-text-size-adjust", "background", "background-color", "background-image", "background-position",
    "background-repeat", "background-size", "border", "border-bottom", "border-bottom-color",
    "border-bottom-left-radius", "border-bottom-right-radius", "border-bottom-style", "border-bottom-width",
    "border-collapse", "border-color", "border-left", "border-left-color", "border-left-style",
    "border-left-width", "border-radius", "border-right", "border-right-color", "border-right-style",
    "border-right-width", "border-spacing", "border-style", "border-top", "border-top-color",
    "border-top-left-radius", "border-top-right-radius", "border-top-style", "border-top-width",
    "border-width", "box-sizing", "caption-side", "clear", "color", "direction", "display", "empty-cells",
    "float", "font", "font-family", "font-size", "font-style", "font-variant", "font-weight", "height",
    "letter-spacing", "line-height", "list-style", "list-style-image", "list-style-position", "list-style-type",
    "margin", "margin-bottom", "margin-left", "margin-right", "margin-top", "max-height", "max-width",
    "min-height", "min-width", "opacity", "overflow", "overflow-wrap", "overflow-x", "overflow-y", "padding",
    "padding-bottom", "padding-left", "padding-right", "padding-top", "table-layout", "text-align",
    "text-decoration", "text-decoration-color", "text-decoration-line", "text-decoration-style", "text-indent",
    "text-overflow", "text-size-adjust", "text-transform", "vertical-align", "visibility", "white-space",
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

using Tokens = std::vector<CssToken>;

bool opens_block(CssType type) {
    return type == CssType::OpenParen || type == CssType::OpenSquare || type == CssType::OpenCurly ||
           type == CssType::Function;
}

CssType closer_of(CssType type) {
    if (type == CssType::OpenSquare) return CssType::CloseSquare;
    if (type == CssType::OpenCurly) return CssType::CloseCurly;
    return CssType::CloseParen;
}

// The end of the component value at `i`: after the block it opens (to its own closer, blocks
// inside nested), or after the token.
size_t component_end(const Tokens& tokens, size_t i) {
    if (!opens_block(tokens[i].type)) return i + 1;
    std::vector<CssType> closers{closer_of(tokens[i].type)};
    for (++i; i < tokens.size(); ++i) {
        const CssType type = tokens[i].type;
        if (type == closers.back()) {
            closers.pop_back();
            if (closers.empty()) return i + 1;
        } else if (opens_block(type)) {
            closers.push_back(closer_of(type));
        }
    }
    return tokens.size();
}

// Writes tokens [from, to): white space as one blank, none at either end, a comment where two
// tokens would otherwise run together, and the blocks the text left open closed (as a browser
// closes them at its end), so that what follows is not read into them.
void append_tokens(std::string& out, const Tokens& tokens, size_t from, size_t to) {
    const CssToken* previous = nullptr;
    bool blank = false;
    std::string closers;
    for (size_t i = from; i < to; ++i) {
        const CssToken& token = tokens[i];
        if (opens_block(token.type)) {
            const CssType closer = closer_of(token.type);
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

// The value of a declaration [from, to) when it may be kept.
bool is_kept_value(const Tokens& tokens, size_t from, size_t to, bool image_property) {
    for (size_t i = from; i < to; ++i) {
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

// Reads the declarations of tokens [from, to) and writes those kept as "name:value;".
void append_declarations(std::string& out, const Tokens& tokens, size_t from, size_t to) {
    size_t i = from;
    while (i < to) {
        const CssType type = tokens[i].type;
        if (type == CssType::Whitespace || type == CssType::Semicolon) {
            ++i;
            continue;
        }
        // One declaration (or anything else, a nested rule) runs to a ";" or through a {} block.
        const size_t start = i;
        size_t end = i;
        bool nested_rule = false;
        while (end < to && tokens[end].type != CssType::Semicolon) {
            const bool curly = tokens[end].type == CssType::OpenCurly;
            end = component_end(tokens, end);
            if (curly) {
                nested_rule = true;
                break;
            }
        }
        i = end;
        if (nested_rule || tokens[start].type != CssType::Ident) continue;
        size_t colon = start + 1;
        while (colon < end && tokens[colon].type == CssType::Whitespace) ++colon;
        if (colon >= end || tokens[colon].type != CssType::Colon) continue;
        const std::string name = css_lower(tokens[start].value);
        if (!listed(kProperties, name)) continue;
        size_t value_end = end;
        while (value_end > colon + 1 && tokens[value_end - 1].type == CssType::Whitespace) --value_end;
        // "!important" stays as written after the value.
        bool important = false;
        if (value_end > colon + 1 && tokens[value_end - 1].type == CssType::Ident &&
            css_lower(tokens[value_end - 1].value) == "important") {
            size_t bang = value_end - 1;
            while (bang > colon + 1 && tokens[bang - 1].type == CssType::Whitespace) --bang;
            if (bang > colon + 1 && tokens[bang - 1].type == CssType::Delim && tokens[bang - 1].value == "!") {
                important = true;
                value_end = bang - 1;
            }
        }
        if (!is_kept_value(tokens, colon + 1, value_end, is_image_property(name))) continue;
        out += name;
        out += ':';
        append_tokens(out, tokens, colon + 1, value_end);
        if (important) out += "!important";
        out += ';';
    }
}

}  // namespace

std::string filter_style_declarations(std::string_view css) {
    const Tokens tokens = tokenize_css(css);
    std::string out;
    append_declarations(out, tokens, 0, tokens.size());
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
            end = component_end(tokens, end);
        }
        const bool has_block = end < tokens.size() && tokens[end].type == CssType::OpenCurly;
        const size_t block_end = has_block ? component_end(tokens, end) : end;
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
        append_declarations(declarations, tokens, end + 1, inner_end);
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
