/*
 * Turns CSS text into tokens and writes tokens back as CSS text. One position, p_, runs over the
 * text: each reader starts at it, fills the token it is handed and leaves p_ on the first byte it
 * did not use, so the readers can call one another. Escapes are decoded while reading, so token
 * values hold plain text and the append functions must escape it again. Comments leave no token,
 * so two tokens can be neighbours that would run together as bare text; css_tokens_need_separator
 * tells which pairs do. Malformed input raises no error but ends as a BadString, BadUrl or Delim
 * token.
 */
#include "html/css_tokenizer.hpp"

#include "base/utf8.hpp"

namespace qel::html {

namespace {

// U+FFFD in UTF-8, put in place of NUL bytes and of escapes that name no usable code point.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_newline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
bool is_space(char c) { return c == ' ' || c == '\t' || is_newline(c); }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// NUL counts as a name character because it is read as U+FFFD. Each byte of a multi-byte UTF-8
// sequence is 0x80 or more, so a name never ends in the middle of a code point.
bool is_ident_start(char c) { return is_letter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80 || c == '\0'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c) || c == '-'; }
// Leaves out NUL, which a URL takes as U+FFFD, and tab, line feed, form feed and carriage return,
// which are handled as blanks.
bool is_non_printable(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u <= 0x08 && u != 0) || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
}

// Holds only a view of the text, which must outlive the object; tokenize_css runs it at once and
// lets it go.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view css) : s_(css) {}

    std::vector<CssToken> run() {
        std::vector<CssToken> tokens;
        // Comments are skipped before the end test, so a comment closing the text adds no empty
        // token. The loop ends because read_token uses up at least one byte on every path.
        while (true) {
            skip_comments();
            if (p_ >= s_.size()) break;
            tokens.emplace_back();
            read_token(tokens.back());
        }
        return tokens;
    }

private:
    // Past the end this gives a byte that equals none of the characters its callers compare with,
    // so they need no bounds test. Code that must tell the end from a real byte asks has().
    char at(size_t offset) const { return p_ + offset < s_.size() ? s_[p_ + offset] : '\x01'; }
    bool has(size_t offset) const { return p_ + offset < s_.size(); }
    // A "\" at `offset` that begins an escape (one before the end of the text counts).
    bool escape_at(size_t offset) const { return has(offset) && s_[p_ + offset] == '\\' && !(has(offset + 1) && is_newline(s_[p_ + offset + 1])); }
    // Tells whether a name begins at `offset`, looking up to three bytes ahead and moving nothing.
    // A "-" needs a name start, a second "-" or an escape after it: "-a" and "--" begin names,
    // "-1" does not.
    bool starts_ident(size_t offset) const {
        if (!has(offset)) return false;
        const char c = s_[p_ + offset];
        if (c == '-') return (has(offset + 1) && (is_ident_start(s_[p_ + offset + 1]) || s_[p_ + offset + 1] == '-')) || escape_at(offset + 1);
        if (c == '\\') return escape_at(offset);
        return is_ident_start(c);
    }
    // A sign or a dot counts only with a digit behind it: "+.5" and "-2" begin numbers, "+a" and
    // "." do not.
    bool starts_number(size_t offset) const {
        if (!has(offset)) return false;
        const char c = s_[p_ + offset];
        if (c == '+' || c == '-') {
            return (has(offset + 1) && is_digit(s_[p_ + offset + 1])) ||
                   (has(offset + 2) && s_[p_ + offset + 1] == '.' && is_digit(s_[p_ + offset + 2]));
        }
        if (c == '.') return has(offset + 1) && is_digit(s_[p_ + offset + 1]);
        return is_digit(c);
    }

    void skip_comments() {
        // A loop, since one comment may follow another directly. A comment that is never closed
        // takes the rest of the text.
        while (s_.compare(p_, 2, "/*") == 0) {
            const size_t end = s_.find("*/", p_ + 2);
            p_ = end == std::string_view::npos ? s_.size() : end + 2;
        }
    }

    // After the "\": the escaped code point.
    void read_escape(std::string& out) {
        // p_ must stand on the "\". With nothing after it the result is U+FFFD, so a name ending
        // in "\" at the end of the text still gets a character.
        ++p_;
        if (p_ >= s_.size()) {
            out += kReplacement;
            return;
        }
        if (!is_hex(s_[p_])) {
            if (s_[p_] == '\0') {
                out += kReplacement;
                ++p_;
                return;
            }
            // Any other character stands for itself. A multi-byte one is copied whole, which
            // relies on next_code_point moving p_ past the sequence.
            const size_t start = p_;
            if (static_cast<unsigned char>(s_[p_]) < 0x80) ++p_;
            else base::next_code_point(s_, p_);
            out.append(s_.substr(start, p_ - start));
            return;
        }
        char32_t value = 0;
        // Six hex digits at most, so the value stays within 0xFFFFFF and cannot overflow.
        for (int digits = 0; digits < 6 && p_ < s_.size() && is_hex(s_[p_]); ++digits, ++p_) {
            const char c = s_[p_];
            value = value * 16 + static_cast<char32_t>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        // One blank after the digits belongs to the escape, and "\r\n" counts as one. So "\41 b"
        // gives "Ab", while "\41b" is the single code point 0x41B.
        if (s_.compare(p_, 2, "\r\n") == 0) p_ += 2;
        else if (p_ < s_.size() && is_space(s_[p_])) ++p_;
        // Zero, surrogates and values past the Unicode range have no valid UTF-8 form, so they
        // become U+FFFD before encoding.
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
        base::append_utf8(out, value);
    }

    // Appends to `out` and checks no start rule: callers look first, with starts_ident or, for a
    // hash, a looser test.
    void read_name(std::string& out) {
        while (p_ < s_.size()) {
            const char c = s_[p_];
            if (c == '\0') {
                out += kReplacement;
                ++p_;
            } else if (is_ident_char(c)) {
                // Copies a run of plain characters at once. The run has to stop at NUL, which
                // is_ident_char accepts, or the raw byte would reach the value instead of U+FFFD.
                const size_t start = p_;
                while (p_ < s_.size() && is_ident_char(s_[p_]) && s_[p_] != '\0') ++p_;
                out.append(s_.substr(start, p_ - start));
            } else if (escape_at(0)) {
                read_escape(out);
            } else {
                break;
            }
        }
    }

    // The opening quote decides which quote closes the string; the other kind is plain text inside
    // it. A string cut off by the end of the text stays a String with what was read.
    void read_string(CssToken& token) {
        const char quote = s_[p_++];
        token.type = CssType::String;
        while (p_ < s_.size()) {
            const char c = s_[p_];
            if (c == quote) {
                ++p_;
                return;
            }
            // The newline is not used up, so it becomes the next Whitespace token and reading goes
            // on after the broken string.
            if (is_newline(c)) {
                token.type = CssType::BadString;
                return;
            }
            if (c == '\\') {
                // A "\" as the very last byte is dropped here, unlike in a name, where it gives
                // U+FFFD.
                if (!has(1)) {
                    ++p_;
                } else if (is_newline(s_[p_ + 1])) {
                    // An escaped newline joins two lines and adds nothing to the value: the "\"
                    // and one newline byte make 2, the "\" and "\r\n" make 3.
                    p_ += s_.compare(p_ + 1, 2, "\r\n") == 0 ? 3 : 2;
                } else {
                    read_escape(token.value);
                }
            } else if (c == '\0') {
                token.value += kReplacement;
                ++p_;
            } else {
                token.value += c;
                ++p_;
            }
        }
    }

    // After "url(" and its blanks, no quote: an unquoted URL.
    void read_url(CssToken& token) {
        token.type = CssType::Url;
        while (p_ < s_.size() && is_space(s_[p_])) ++p_;
        while (p_ < s_.size()) {
            const char c = s_[p_];
            if (c == ')') {
                ++p_;
                return;
            }
            // Blanks may stand only before the ")" or the end of the text. In "url(a b)" the "b"
            // after the blank makes the URL bad.
            if (is_space(c)) {
                while (p_ < s_.size() && is_space(s_[p_])) ++p_;
                if (p_ >= s_.size()) return;
                if (s_[p_] == ')') {
                    ++p_;
                    return;
                }
                break;
            }
            if (c == '"' || c == '\'' || c == '(' || is_non_printable(c)) break;
            if (c == '\\') {
                if (!escape_at(0)) break;
                read_escape(token.value);
                continue;
            }
            if (c == '\0') token.value += kReplacement;
            else token.value += c;
            ++p_;
        }
        // Reaching the end without a ")" still gives a Url; only a break on an offending character
        // goes on to the bad case.
        if (p_ >= s_.size()) return;
        // A bad URL: everything to the first ")" that is not escaped.
        token.type = CssType::BadUrl;
        token.value.clear();
        while (p_ < s_.size()) {
            if (s_[p_] == ')') {
                ++p_;
                return;
            }
            // The escape is decoded only to step over it with the same rules, so the ")" of "\)"
            // does not end the bad URL.
            if (escape_at(0)) {
                std::string ignored;
                read_escape(ignored);
            } else {
                ++p_;
            }
        }
    }

    // Reads a name, then decides by the next byte: without a "(" right behind it the token is an
    // Ident, so "a (" gives an Ident, a blank and an OpenParen.
    void read_ident_like(CssToken& token) {
        read_name(token.value);
        if (at(0) != '(') {
            token.type = CssType::Ident;
            return;
        }
        ++p_;
        // Leaves at most one blank before the address, so the two bytes looked at below are enough
        // to find a quote. A quoted address makes a Function token, with its blank and String as
        // tokens of their own; anything else is read as one Url.
        if (css_lower(token.value) == "url") {
            while (has(1) && is_space(s_[p_]) && is_space(s_[p_ + 1])) ++p_;
            const char next = at(0);
            const char after = at(1);
            if (next == '"' || next == '\'' || (is_space(next) && (after == '"' || after == '\''))) {
                token.type = CssType::Function;
                return;
            }
            // The value holds the word "url" at this point and must be emptied, as read_url
            // appends the address to it.
            token.value.clear();
            read_url(token);
            return;
        }
        token.type = CssType::Function;
    }

    void read_numeric(CssToken& token) {
        const size_t start = p_;
        if (s_[p_] == '+' || s_[p_] == '-') ++p_;
        while (p_ < s_.size() && is_digit(s_[p_])) ++p_;
        // The dot is taken only with a digit behind it: "1.5" is one number, "1." is the number
        // "1" and a Delim.
        if (at(0) == '.' && has(1) && is_digit(s_[p_ + 1])) {
            p_ += 2;
            while (p_ < s_.size() && is_digit(s_[p_])) ++p_;
        }
        // An "e" is an exponent only when digits follow, with or without a sign. "2e-3" is one
        // number; in "2em" the "e" is left for the unit.
        if ((at(0) == 'e' || at(0) == 'E') &&
            ((has(1) && is_digit(s_[p_ + 1])) || ((at(1) == '+' || at(1) == '-') && has(2) && is_digit(s_[p_ + 2])))) {
            p_ += is_digit(s_[p_ + 1]) ? 1 : 2;
            while (p_ < s_.size() && is_digit(s_[p_])) ++p_;
        }
        // Keeps the spelling, sign and exponent included, so "+.50" is written back as it was
        // read.
        token.number = s_.substr(start, p_ - start);
        if (starts_ident(0)) {
            token.type = CssType::Dimension;
            read_name(token.value);
        } else if (at(0) == '%') {
            token.type = CssType::Percentage;
            ++p_;
        } else {
            token.type = CssType::Number;
        }
    }

    void delim(CssToken& token) {
        token.type = CssType::Delim;
        // One byte is a whole character here, because bytes of 0x80 and up begin names and never
        // reach this.
        token.value = std::string(1, s_[p_++]);
    }

    void read_token(CssToken& token) {
        const char c = s_[p_];
        if (is_space(c)) {
            while (p_ < s_.size() && is_space(s_[p_])) ++p_;
            token.type = CssType::Whitespace;
            return;
        }
        switch (c) {
            case '"': case '\'': return read_string(token);
            case '(': ++p_; token.type = CssType::OpenParen; return;
            case ')': ++p_; token.type = CssType::CloseParen; return;
            case '[': ++p_; token.type = CssType::OpenSquare; return;
            case ']': ++p_; token.type = CssType::CloseSquare; return;
            case '{': ++p_; token.type = CssType::OpenCurly; return;
            case '}': ++p_; token.type = CssType::CloseCurly; return;
            case ',': ++p_; token.type = CssType::Comma; return;
            case ':': ++p_; token.type = CssType::Colon; return;
            case ';': ++p_; token.type = CssType::Semicolon; return;
            default: break;
        }
        if (c == '#') {
            // Looser than starts_ident: a digit may come first, so "#1a" is a Hash though "1a" is
            // no identifier.
            if ((has(1) && is_ident_char(s_[p_ + 1])) || escape_at(1)) {
                ++p_;
                token.type = CssType::Hash;
                read_name(token.value);
                return;
            }
            return delim(token);
        }
        if (c == '+' || c == '.') return starts_number(0) ? read_numeric(token) : delim(token);
        // The order matters: "-5" must be tried as a number and "-->" as Cdc before names, since
        // starts_ident accepts any "--" and would take the "-->" apart.
        if (c == '-') {
            if (starts_number(0)) return read_numeric(token);
            if (s_.compare(p_, 3, "-->") == 0) {
                p_ += 3;
                token.type = CssType::Cdc;
                return;
            }
            return starts_ident(0) ? read_ident_like(token) : delim(token);
        }
        if (c == '<') {
            if (s_.compare(p_, 4, "<!--") == 0) {
                p_ += 4;
                token.type = CssType::Cdo;
                return;
            }
            return delim(token);
        }
        if (c == '@') {
            if (starts_ident(1)) {
                ++p_;
                token.type = CssType::AtKeyword;
                read_name(token.value);
                return;
            }
            return delim(token);
        }
        // A "\" before a newline escapes nothing and becomes a Delim.
        if (c == '\\') return escape_at(0) ? read_ident_like(token) : delim(token);
        if (is_digit(c)) return read_numeric(token);
        if (is_ident_start(c)) return read_ident_like(token);
        delim(token);
    }

    std::string_view s_;
    size_t p_ = 0;
};

// Writes the shortest hex form and a blank to end it: 0x0A gives "\a ". Without the blank, a hex
// digit written next would be read as part of the escape.
void append_hex_escape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '\\';
    if (c >= 16) out += kHex[c >> 4];
    out += kHex[c & 15];
    out += ' ';
}

bool is_delim(const CssToken& token, char c) { return token.type == CssType::Delim && token.value.size() == 1 && token.value[0] == c; }

}  // namespace

std::vector<CssToken> tokenize_css(std::string_view css) { return Tokenizer(css).run(); }

// Changes ASCII letters only; the bytes of UTF-8 sequences stay as they are.
std::string css_lower(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return out;
}

void append_css_identifier(std::string& out, std::string_view name) {
    // A lone "-" would read back as a Delim, so it is escaped to stay a name.
    if (name == "-") {
        out += "\\-";
        return;
    }
    size_t i = 0;
    if (name.substr(0, 2) == "--") {
        // Escaped, so that "--" before a ">" never reads back as "-->" (which a reader drops).
        out += "\\-";
        i = 1;
    }
    // A digit that comes first, or second after a "-", would start a number, so it goes out in
    // hex: "1a" becomes "\31 a" and "-1" becomes "-\31 ". A plain "\" would not do, since "\1" is
    // itself a hex escape. An empty name writes nothing.
    for (; i < name.size(); ++i) {
        const char c = name[i];
        const auto u = static_cast<unsigned char>(c);
        if (u == 0) out += kReplacement;
        else if (u < 0x20 || u == 0x7F || c == '<') append_hex_escape(out, u);
        else if (is_digit(c) && (i == 0 || (i == 1 && name[0] == '-'))) append_hex_escape(out, u);
        else if (u >= 0x80 || is_letter(c) || is_digit(c) || c == '-' || c == '_') out += c;
        else {
            out += '\\';
            out += c;
        }
    }
}

void append_css_string(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        // Control characters go out in hex because a raw newline would end the string as a
        // BadString. "<" does too, so string text never puts a raw "<" in the output. A single
        // quote needs nothing between double quotes.
        const auto u = static_cast<unsigned char>(c);
        if (u == 0) out += kReplacement;
        else if (u < 0x20 || u == 0x7F || c == '<') append_hex_escape(out, u);
        else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    out += '"';
}

void append_css_token(std::string& out, const CssToken& token) {
    switch (token.type) {
        case CssType::Ident: return append_css_identifier(out, token.value);
        case CssType::Function:
            append_css_identifier(out, token.value);
            out += '(';
            return;
        case CssType::AtKeyword:
            out += '@';
            return append_css_identifier(out, token.value);
        case CssType::Hash:
            out += '#';
            for (char c : token.value) {
                const auto u = static_cast<unsigned char>(c);
                if (u >= 0x80 || is_ident_char(c)) out += c;
                else append_hex_escape(out, u);
            }
            return;
        case CssType::String: return append_css_string(out, token.value);
        case CssType::Url:
            out += "url(";
            // Written quoted, so blanks and parentheses in the address need no rule of their own.
            // Read again, it comes back as a Function, a String and a CloseParen, not as one Url.
            append_css_string(out, token.value);
            out += ')';
            return;
        case CssType::Delim:
            if (token.value == "\\") out += "\\5c ";
            else out += token.value;
            return;
        case CssType::Number: out += token.number; return;
        case CssType::Percentage:
            out += token.number;
            out += '%';
            return;
        case CssType::Dimension: {
            out += token.number;
            // The unit must not be empty, as its first character is read at once. read_numeric
            // sets Dimension only where a name starts, which ensures it.
            const std::string_view unit = token.value;
            // A unit that would read as an exponent ("1" "e3") or start a number is escaped.
            const bool exponent = (unit[0] == 'e' || unit[0] == 'E') && unit.size() > 1 &&
                                  (is_digit(unit[1]) || ((unit[1] == '+' || unit[1] == '-') && unit.size() > 2 && is_digit(unit[2])));
            if (exponent) {
                // For the unit "e3" after "1", this writes "1\65 " and then "\33 ", as the rest of
                // the unit starts with a digit. The escapes keep "1e3" from being read as one
                // number.
                append_hex_escape(out, static_cast<unsigned char>(unit[0]));
                append_css_identifier(out, unit.substr(1));
            } else {
                append_css_identifier(out, unit);
            }
            return;
        }
        case CssType::Whitespace: out += ' '; return;
        case CssType::Colon: out += ':'; return;
        case CssType::Semicolon: out += ';'; return;
        case CssType::Comma: out += ','; return;
        case CssType::OpenSquare: out += '['; return;
        case CssType::CloseSquare: out += ']'; return;
        case CssType::OpenParen: out += '('; return;
        case CssType::CloseParen: out += ')'; return;
        case CssType::OpenCurly: out += '{'; return;
        case CssType::CloseCurly: out += '}'; return;
        // These write nothing, so a list that holds them comes out without them.
        case CssType::BadString: case CssType::BadUrl: case CssType::Cdo: case CssType::Cdc: return;
    }
}

// True when the two tokens, written side by side, could read back as something else: the Idents
// "a" and "b" would become "ab". It goes by token types and not by the exact text, so it also says
// true for some harmless pairs, such as "a" before "+5".
bool css_tokens_need_separator(const CssToken& before, const CssToken& after) {
    const CssType a = after.type;
    const bool ident_like_after = a == CssType::Ident || a == CssType::Function || a == CssType::Url || a == CssType::BadUrl;
    const bool numeric_after = a == CssType::Number || a == CssType::Percentage || a == CssType::Dimension;
    switch (before.type) {
        case CssType::Ident:
            // The one case here that minds a following "(", which would turn the name into a
            // Function.
            return ident_like_after || numeric_after || is_delim(after, '-') || a == CssType::Cdc || a == CssType::OpenParen;
        case CssType::AtKeyword: case CssType::Hash: case CssType::Dimension:
            return ident_like_after || numeric_after || is_delim(after, '-') || a == CssType::Cdc;
        case CssType::Number:
            return ident_like_after || numeric_after || is_delim(after, '%');
        case CssType::Delim:
            // A "#" before a name would become a Hash, and a "-" before "5" would become the
            // number "-5".
            if (is_delim(before, '#') || is_delim(before, '-')) return ident_like_after || numeric_after || is_delim(after, '-') || (is_delim(before, '-') && a == CssType::Cdc);
            // Numbers are left out here: "@" needs a name start behind it to become an AtKeyword,
            // so "@5" still reads as two tokens.
            if (is_delim(before, '@')) return ident_like_after || is_delim(after, '-') || a == CssType::Cdc;
            // A number behind these would take them in: "." and "5" would read as ".5".
            if (is_delim(before, '.') || is_delim(before, '+')) return numeric_after;
            // Together the two would open a comment and swallow what follows.
            if (is_delim(before, '/')) return is_delim(after, '*');
            // "\" is written as an escape of its own, which would take the next character in.
            if (is_delim(before, '\\')) return true;
            return false;
        default:
            return false;
    }
}

}  // namespace qel::html
