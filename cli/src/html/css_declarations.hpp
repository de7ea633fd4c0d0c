#pragma once
// The declarations of CSS, read once for all who read them: the filter that keeps what a message
// may keep (css_filter.hpp) and the text view that asks what a page hides (text_hidden.hpp). A
// list of declarations (a style attribute, a rule's block) is read as the CSS Syntax standard
// reads one: each declaration runs to a ";" outside the blocks its value opens; a name, a ":" and
// a value, white space around them dropped and "!important" at the end set apart. What is no
// declaration there (a nested rule, a name without ":") is passed over.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html/css_tokenizer.hpp"

namespace qel::html {

using CssTokens = std::vector<CssToken>;

struct CssDeclaration {
    std::string name;        // ASCII lower case
    size_t value_begin = 0;  // the value's tokens [value_begin, value_end), no white space at either end
    size_t value_end = 0;
    bool important = false;
};

// Whether a token opens a block (a function, "(", "[" or "{"), and the token that closes it.
bool css_opens_block(CssType type);
CssType css_closer_of(CssType type);

// The end of the component value at `i`: after the block it opens (to its own closer, blocks inside
// nested), or after the token.
size_t css_component_end(const CssTokens& tokens, size_t i);

// Reads the next declaration of tokens [at, to) into `out` and moves `at` past it; false when none is left.
bool next_css_declaration(const CssTokens& tokens, size_t& at, size_t to, CssDeclaration& out);

// Calls `take(declaration)` for every declaration of tokens [from, to).
template <typename Take>
void for_each_css_declaration(const CssTokens& tokens, size_t from, size_t to, Take&& take) {
    CssDeclaration declaration;
    while (next_css_declaration(tokens, from, to, declaration)) take(declaration);
}

// Calls `take(declaration)` for every declaration of every rule of a style sheet, in the blocks of
// @media rules too.
template <typename Take>
void for_each_css_sheet_declaration(const CssTokens& tokens, Take&& take) {
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].type != CssType::OpenCurly) continue;
        const size_t end = css_component_end(tokens, i);
        bool rules_inside = false;
        for (size_t j = i + 1; j < end && !rules_inside; ++j) rules_inside = tokens[j].type == CssType::OpenCurly;
        if (rules_inside) continue;  // read rule by rule from its first
        const size_t inner_end = end > i + 1 && tokens[end - 1].type == CssType::CloseCurly ? end - 1 : end;
        for_each_css_declaration(tokens, i + 1, inner_end, take);
        i = end - 1;
    }
}

// The value when it is one token.
const CssToken* css_single_value(const CssTokens& tokens, const CssDeclaration& declaration);

// Whether the value is that one keyword (given in lower case).
bool css_is_keyword(const CssTokens& tokens, const CssDeclaration& declaration, std::string_view word);

// The number of a Number, Percentage or Dimension token.
std::optional<double> css_number(const CssToken& token);

// An absolute length (or a font-relative one, of the initial 16px) in CSS pixels: a Dimension of
// such a unit, or a Number 0; nothing for anything else.
std::optional<double> css_pixels(const CssToken& token);

}  // namespace qel::html
