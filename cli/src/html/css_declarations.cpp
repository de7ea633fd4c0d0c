/*
 * Turns a run of CSS tokens into declarations, and single value tokens into numbers or pixel
 * lengths. Reading rests on one step, finding where a component value ends, so that a ";" inside
 * brackets or a function does not end a declaration. The reader keeps no state between calls: the
 * caller's position carries the progress, and results are index ranges into the caller's tokens.
 * The value helpers take those ranges or single tokens and answer with nothing when the value is
 * not of the form asked for.
 */
#include "html/css_declarations.hpp"

#include <charconv>

namespace qel::html {

namespace {

bool is_space(const CssToken& token) { return token.type == CssType::Whitespace; }

}  // namespace

bool css_opens_block(CssType type) {
    return type == CssType::OpenParen || type == CssType::OpenSquare || type == CssType::OpenCurly ||
           type == CssType::Function;
}

CssType css_closer_of(CssType type) {
    if (type == CssType::OpenSquare) return CssType::CloseSquare;
    if (type == CssType::OpenCurly) return CssType::CloseCurly;
    // Both "(" and a function end in ")". A type that opens nothing gets this answer too, so
    // callers ask css_opens_block first.
    return CssType::CloseParen;
}

size_t css_component_end(const CssTokens& tokens, size_t i) {
    if (!css_opens_block(tokens[i].type)) return i + 1;
    // A stack of the closers awaited, innermost last. Only the innermost counts: in "([)])" the
    // first ")" is passed over because "]" is awaited, and the end is 5.
    std::vector<CssType> closers{css_closer_of(tokens[i].type)};
    for (++i; i < tokens.size(); ++i) {
        const CssType type = tokens[i].type;
        if (type == closers.back()) {
            closers.pop_back();
            if (closers.empty()) return i + 1;
        } else if (css_opens_block(type)) {
            closers.push_back(css_closer_of(type));
        }
    }
    // A block left open runs to the end of all tokens, which may lie beyond the range a caller is
    // reading.
    return tokens.size();
}

bool next_css_declaration(const CssTokens& tokens, size_t& at, size_t to, CssDeclaration& out) {
    while (at < to) {
        const CssType type = tokens[at].type;
        if (type == CssType::Whitespace || type == CssType::Semicolon) {
            ++at;
            continue;
        }
        // One declaration (or anything else, a nested rule) runs to a ";" or through a {} block.
        const size_t start = at;
        size_t end = at;
        bool nested_rule = false;
        while (end < to && tokens[end].type != CssType::Semicolon) {
            const bool curly = tokens[end].type == CssType::OpenCurly;
            end = css_component_end(tokens, end);
            // A {} block ends the run without a ";": in "b{color:red} color:blue" the block is
            // passed over and "color:blue" is still read.
            if (curly) {
                nested_rule = true;
                break;
            }
        }
        if (end > to) end = to;
        // Moved before the checks below, so whatever is skipped is never read again and the loop
        // ends.
        at = end;
        if (nested_rule || tokens[start].type != CssType::Ident) continue;
        size_t colon = start + 1;
        while (colon < end && is_space(tokens[colon])) ++colon;
        if (colon >= end || tokens[colon].type != CssType::Colon) continue;
        size_t value_begin = colon + 1;
        size_t value_end = end;
        while (value_end > value_begin && is_space(tokens[value_end - 1])) --value_end;
        bool important = false;
        // "red ! important" is cut back to "red"; without the "!" the word stays part of the
        // value.
        if (value_end > value_begin && tokens[value_end - 1].type == CssType::Ident &&
            css_lower(tokens[value_end - 1].value) == "important") {
            size_t bang = value_end - 1;
            while (bang > value_begin && is_space(tokens[bang - 1])) --bang;
            if (bang > value_begin && tokens[bang - 1].type == CssType::Delim && tokens[bang - 1].value == "!") {
                important = true;
                value_end = bang - 1;
                while (value_end > value_begin && is_space(tokens[value_end - 1])) --value_end;
            }
        }
        while (value_begin < value_end && is_space(tokens[value_begin])) ++value_begin;
        // `out` is written only on success. The value may be empty (begin equals end), as in
        // "color:".
        out.name = css_lower(tokens[start].value);
        out.value_begin = value_begin;
        out.value_end = value_end;
        out.important = important;
        return true;
    }
    return false;
}

const CssToken* css_single_value(const CssTokens& tokens, const CssDeclaration& declaration) {
    return declaration.value_end == declaration.value_begin + 1 ? &tokens[declaration.value_begin] : nullptr;
}

bool css_is_keyword(const CssTokens& tokens, const CssDeclaration& declaration, std::string_view word) {
    const CssToken* value = css_single_value(tokens, declaration);
    return value && value->type == CssType::Ident && css_lower(value->value) == word;
}

std::optional<double> css_number(const CssToken& token) {
    if (token.type != CssType::Number && token.type != CssType::Percentage && token.type != CssType::Dimension)
        return std::nullopt;
    std::string_view text = token.number;
    // std::from_chars does not accept a leading "+".
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number out of double's range, such as 1e999, gives nothing, as does text left unread.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> css_pixels(const CssToken& token) {
    const auto number = css_number(token);
    if (!number) return std::nullopt;
    if (token.type == CssType::Number) return *number == 0 ? number : std::nullopt;
    if (token.type != CssType::Dimension) return std::nullopt;
    const std::string unit = css_lower(token.value);
    double scale = 0;
    if (unit == "px") scale = 1;
    else if (unit == "em" || unit == "rem") scale = 16;
    else if (unit == "pt") scale = 96.0 / 72;
    else if (unit == "pc") scale = 16;
    else if (unit == "in") scale = 96;
    else if (unit == "cm") scale = 96 / 2.54;
    else if (unit == "mm") scale = 96 / 25.4;
    else if (unit == "q") scale = 96 / 101.6;
    else return std::nullopt;
    // For example, 12pt is 12 * 96 / 72 = 16 pixels.
    return *number * scale;
}

}  // namespace qel::html
