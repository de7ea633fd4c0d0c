#pragma once
// CSS read as a browser reads it, by the tokenizer of the CSS Syntax standard: comments dropped,
// escapes decoded in names, strings and URLs, a string cut by a line break a bad string, an
// unquoted url( that meets a quote, "(" or a stray character a bad URL running to the first ")"
// (an escaped one aside), numbers with their units. And the way back: tokens written so that a
// browser reads the very same tokens again, with no "<" that could end a style element.

#include <string>
#include <string_view>
#include <vector>

namespace qel::html {

enum class CssType {
    Ident, Function, AtKeyword, Hash, String, BadString, Url, BadUrl, Delim, Number, Percentage, Dimension,
    Whitespace, Cdo, Cdc, Colon, Semicolon, Comma, OpenSquare, CloseSquare, OpenParen, CloseParen, OpenCurly,
    CloseCurly,
};

struct CssToken {
    CssType type = CssType::Delim;
    // Ident, Function, AtKeyword, Hash: the name; String, Url: the text; Delim: the character;
    // Dimension: the unit. Escapes decoded, a NUL read as U+FFFD.
    std::string value;
    std::string_view number;  // Number, Percentage, Dimension: the number as written (ASCII)
};

// Every token of the text, in order.
std::vector<CssToken> tokenize_css(std::string_view css);

// Appends the token as CSS that reads back as the same token. A bad string or bad URL is never
// written (callers drop what holds one); nor are CDO and CDC.
void append_css_token(std::string& out, const CssToken& token);

// True when two tokens written one after the other would read as something else ("a" "b" as
// "ab", "1" "%" as "1%"), so that a comment must part them.
bool css_tokens_need_separator(const CssToken& before, const CssToken& after);

// Escaped as CSS writes an identifier, and as a quoted string.
void append_css_identifier(std::string& out, std::string_view name);
void append_css_string(std::string& out, std::string_view text);

// The ASCII lower case of a name, for comparisons.
std::string css_lower(std::string_view name);

}  // namespace qel::html
