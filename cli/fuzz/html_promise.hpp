/*
 * Judges HTML in one forward pass and returns the first fault as a phrase, or an empty string.
 * broken_promise walks the tags, holds names against fixed lists, decodes attribute values with
 * decode_value, then passes URLs to link_ok or image_ok and style text to css_broken. css_broken
 * has css_tokens cut the text up first, then follows the open blocks and the current property, and
 * sends image URLs back to image_ok. Names are lower-cased before they meet the lists, which hold
 * lower case only. No call leaves state behind for the next.
 */
#pragma once
// What sanitize_html promises about its output, judged by reading the output afresh as a browser
// reads it, with a tokenizer of its own for HTML and one for CSS (none of the sanitizer's code):
// every "<" opens an element's tag or an end tag, complete; only elements and attributes of the
// mail allow-list, each attribute once; no event handler; links to http, https, mailto or a
// fragment and images from http, https, cid or raster data: only; every link opens a new window
// without a referrer; attribute values hold no reference but &amp; &quot; &lt; &gt;; style text
// with no at-rule but @media, only listed properties, no bad string or bad URL, and url() only
// in background, background-image and list-style-image, to an image. Used by the fuzz targets
// and the unit tests.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace qel::html_promise {

// Changes ASCII letters only, whatever the locale, so UTF-8 bytes and the length stay as they
// were.
inline std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return out;
}

// An exact, case-sensitive match, so callers pass a lowered name.
inline bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

inline bool allowed_element(std::string_view name) {
    return one_of(name, {"a", "abbr", "acronym", "address", "area", "article", "aside", "b", "bdi", "bdo", "big",
                         "blockquote", "br", "caption", "center", "cite", "code", "col", "colgroup", "dd", "del",
                         "details", "dfn", "dir", "div", "dl", "dt", "em", "figcaption", "figure", "font", "footer",
                         "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "i", "img", "ins", "kbd",
                         "li", "main", "map", "mark", "menu", "nav", "nobr", "ol", "p", "pre", "q", "rp", "rt",
                         "ruby", "s", "samp", "section", "small", "span", "strike", "strong", "style", "sub",
                         "summary", "sup", "table", "tbody", "td", "tfoot", "th", "thead", "time", "tr", "tt",
                         "u", "ul", "var", "wbr"});
}

// Attributes accepted on any allowed element with no check of what the value means. href, src,
// background, style, target and rel are left out on purpose: broken_promise takes them only on the
// elements where it can judge them, so href on a div ends up here and is refused.
inline bool plain_attribute(std::string_view name) {
    return one_of(name, {"abbr", "align", "alt", "axis", "bgcolor", "border", "cellpadding", "cellspacing", "char",
                         "charoff", "class", "clear", "color", "cols", "colspan", "compact", "coords", "datetime",
                         "dir", "face", "frame", "headers", "height", "hidden", "hspace", "id", "lang", "name",
                         "noshade", "nowrap", "open", "reversed", "rows", "rowspan", "rules", "scope", "shape",
                         "size", "span", "start", "summary", "title", "type", "usemap", "valign", "value",
                         "vspace", "width"});
}

inline bool allowed_property(std::string_view name) {
    static const std::vector<std::string_view> kBoxes = {"margin", "padding", "border"};
    if (one_of(name, {"-webkit-text-size-adjust", "background", "background-color", "background-image",
                      "background-position", "background-repeat", "background-size", "border-collapse",
                      "border-spacing", "border-radius", "box-sizing", "caption-side", "clear", "color",
                      "direction", "display", "empty-cells", "float", "font", "font-family", "font-size",
                      "font-style", "font-variant", "font-weight", "height", "letter-spacing", "line-height",
                      "list-style", "list-style-image", "list-style-position", "list-style-type", "max-height",
                      "max-width", "min-height", "min-width", "opacity", "overflow", "overflow-wrap", "overflow-x",
                      "overflow-y", "table-layout", "text-align", "text-decoration", "text-decoration-color",
                      "text-decoration-line", "text-decoration-style", "text-indent", "text-overflow",
                      "text-size-adjust", "text-transform", "vertical-align", "visibility", "white-space", "width",
                      "word-break", "word-spacing", "word-wrap"}))
        return true;
    // margin, padding, border and their sides, border widths, styles, colours and corners.
    for (std::string_view box : kBoxes) {
        // What follows the box name decides. "border-top-width" leaves "-top-width", then "-width"
        // once the side is off, and passes; "margin-width" fails because widths are taken for
        // border alone.
        if (name.substr(0, box.size()) != box) continue;
        std::string_view rest = name.substr(box.size());
        if (rest.empty()) return true;
        // A corner names two sides, so it is read before one side is taken off.
        if (box == "border" && one_of(rest, {"-top-left-radius", "-top-right-radius", "-bottom-left-radius",
                                             "-bottom-right-radius"}))
            return true;
        // At most one side comes off, so "border-top-left" still has "-left" over and is refused.
        for (std::string_view side : {"-top", "-right", "-bottom", "-left"}) {
            if (rest.substr(0, side.size()) == side) {
                rest.remove_prefix(side.size());
                break;
            }
        }
        if (rest.empty()) return true;
        if (box == "border" && one_of(rest, {"-width", "-style", "-color"})) return true;
    }
    return false;
}

// A URL as the URL standard reads it: tabs and line breaks dropped, C0 controls and spaces
// trimmed; its scheme lower-cased ("" when it has none).
inline std::string scheme_of(std::string_view raw, std::string* url_out = nullptr) {
    // Dropping tabs and line breaks has to come before the scheme is read: "java\tscript:x" has
    // the scheme "javascript", and a reader that kept the tab would find none.
    std::string url;
    for (char c : raw) {
        if (c != '\t' && c != '\n' && c != '\r') url += c;
    }
    size_t begin = 0;
    size_t end = url.size();
    while (begin < end && static_cast<unsigned char>(url[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(url[end - 1]) <= 0x20) --end;
    url = url.substr(begin, end - begin);
    // Handed out before the early returns, so a caller can look at a URL that has no scheme, such
    // as "#top".
    if (url_out) *url_out = url;
    size_t i = 0;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (url.empty() || !alpha(url[0])) return {};
    while (i < url.size() && (alpha(url[i]) || (url[i] >= '0' && url[i] <= '9') || one_of(std::string_view(&url[i], 1), {"+", "-", "."}))) ++i;
    // The scheme must run right up to a colon. "a/b:c" stops at the slash and counts as having
    // none.
    if (i >= url.size() || url[i] != ':') return {};
    return lowered(url.substr(0, i));
}

// A relative URL has no scheme and is refused; only a leading "#" passes without one. The test
// uses the trimmed URL, so spaces before the "#" do not matter.
inline bool link_ok(std::string_view raw) {
    std::string url;
    const std::string scheme = scheme_of(raw, &url);
    return (!url.empty() && url[0] == '#') || scheme == "http" || scheme == "https" || scheme == "mailto";
}

inline bool image_ok(std::string_view raw) {
    std::string url;
    const std::string scheme = scheme_of(raw, &url);
    if (scheme == "http" || scheme == "https" || scheme == "cid") return true;
    if (scheme != "data") return false;
    // The scheme is known to be "data", so the type starts at 5, after the colon, and no ";" or
    // "," can come earlier. In "data:image/png;base64,x" the ";" is at 14, giving 9 characters,
    // "image/png". Without either mark the rest of the URL is the type.
    std::string type = lowered(url.substr(5, url.find_first_of(";,") == std::string::npos ? std::string::npos : url.find_first_of(";,") - 5));
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t' || type.front() == '\f')) type.erase(0, 1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t' || type.back() == '\f')) type.pop_back();
    return one_of(type, {"image/png", "image/gif", "image/jpeg", "image/webp"});
}

// ---- CSS, by the CSS Syntax tokenizer ----

enum class Css { Ident, Function, At, Hash, String, BadString, Url, BadUrl, Delim, Number, Space, Colon, Semi,
                 Comma, Open, Close, OpenCurly, CloseCurly, Cdo, Cdc };

// value is lower-cased for Ident, Function and At, and keeps its case for Hash, String and Url;
// escapes are decoded in all of these. Single-character tokens hold that character; Space, Number,
// Cdo and Cdc hold nothing.
struct CssTok {
    Css type;
    std::string value;
};

// Each turn of the main loop uses up at least one byte, so it ends on any input. The order of the
// branches matters: "-->" must be tried before names, because "--" also starts a name. Comments
// give no token at all.
inline std::vector<CssTok> css_tokens(std::string_view s) {
    std::vector<CssTok> out;
    size_t p = 0;
    const size_t n = s.size();
    auto nl = [](char c) { return c == '\n' || c == '\r' || c == '\f'; };
    auto ws = [&](char c) { return c == ' ' || c == '\t' || nl(c); };
    auto hex = [](char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto name_start = [](char c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80 || c == '\0'; };
    auto name_char = [&](char c) { return name_start(c) || digit(c) || c == '-'; };
    // A backslash before a line break is no escape, but one at the very end of the text is;
    // escape() then adds nothing.
    auto esc = [&](size_t at) { return at < n && s[at] == '\\' && !(at + 1 < n && nl(s[at + 1])); };
    // A lone "-" starts no name; it needs a name character, a second "-" or an escape after it.
    auto ident_at = [&](size_t at) {
        if (at >= n) return false;
        if (s[at] == '-') return (at + 1 < n && (name_start(s[at + 1]) || s[at + 1] == '-')) || esc(at + 1);
        return name_start(s[at]) || esc(at);
    };
    // Looks ahead only: "+.5" starts a number, while "-a" and a bare "." do not.
    auto number_at = [&](size_t at) {
        if (at >= n) return false;
        if (s[at] == '+' || s[at] == '-') ++at;
        if (at < n && s[at] == '.') ++at;
        return at < n && digit(s[at]);
    };
    // Decoding here lets the checks see the name a browser sees: "\75 rl(" gives 0x75, "u", the
    // space after the digits is swallowed, and the word becomes "url".
    auto escape = [&](std::string& value) {  // at "\"
        ++p;
        if (p >= n) return;
        if (!hex(s[p])) {
            value += s[p++];
            return;
        }
        unsigned long cp = 0;
        // Six hex digits at most, so the value stays within 0xFFFFFF and cannot overflow.
        for (int i = 0; i < 6 && p < n && hex(s[p]); ++i, ++p) cp = cp * 16 + static_cast<unsigned long>(digit(s[p]) ? s[p] - '0' : (s[p] | 0x20) - 'a' + 10);
        // One white space after the digits belongs to the escape, and CR LF counts as one.
        if (p + 1 < n && s[p] == '\r' && s[p + 1] == '\n') p += 2;
        else if (p < n && ws(s[p])) ++p;
        // Only ASCII matters to what is judged; anything else is one non-ASCII name character.
        value += cp > 0 && cp < 0x80 ? static_cast<char>(cp) : '\x80';
    };
    auto name = [&] {
        std::string value;
        while (p < n) {
            if (name_char(s[p])) value += s[p++];
            else if (esc(p)) escape(value);
            else break;
        }
        return value;
    };
    while (p < n) {
        if (s.compare(p, 2, "/*") == 0) {
            // An unclosed comment takes the rest of the text, as in a browser.
            const size_t end = s.find("*/", p + 2);
            p = end == std::string_view::npos ? n : end + 2;
            continue;
        }
        const char c = s[p];
        if (ws(c)) {
            while (p < n && ws(s[p])) ++p;
            out.push_back({Css::Space, ""});
        } else if (c == '"' || c == '\'') {
            CssTok t{Css::String, ""};
            ++p;
            while (p < n && s[p] != c) {
                // The line break is left unread, so it becomes the next Space token and reading
                // goes on after the bad string.
                if (nl(s[p])) {
                    t.type = Css::BadString;
                    break;
                }
                if (s[p] == '\\') {
                    // A backslash before a line break continues the string and adds nothing: 3
                    // bytes are skipped for CR LF, 2 otherwise.
                    if (p + 1 < n && nl(s[p + 1])) p += (s[p + 1] == '\r' && p + 2 < n && s[p + 2] == '\n') ? 3 : 2;
                    else escape(t.value);
                } else {
                    t.value += s[p++];
                }
            }
            // A string cut off by the end of the text has no closing quote to skip and stays a
            // String.
            if (p < n && s[p] == c) ++p;
            out.push_back(std::move(t));
        } else if (number_at(p)) {
            if (s[p] == '+' || s[p] == '-') ++p;
            while (p < n && digit(s[p])) ++p;
            // The dot belongs to the number only when a digit follows; in "1." it is left over as
            // a Delim.
            if (p + 1 < n && s[p] == '.' && digit(s[p + 1])) for (p += 1; p < n && digit(s[p]);) ++p;
            // An exponent needs a digit, with or without a sign, so "1e3px" is 1e3 with unit px,
            // while the "em" of "1em" is read as a unit below.
            if (p + 1 < n && (s[p] | 0x20) == 'e' && (digit(s[p + 1]) || ((s[p + 1] == '+' || s[p + 1] == '-') && p + 2 < n && digit(s[p + 2]))))
                for (p += 2; p < n && digit(s[p]);) ++p;
            if (ident_at(p)) (void)name();
            else if (p < n && s[p] == '%') ++p;
            out.push_back({Css::Number, ""});
        } else if (c == '#' && p + 1 < n && (name_char(s[p + 1]) || esc(p + 1))) {
            ++p;
            out.push_back({Css::Hash, name()});
        } else if (c == '@' && ident_at(p + 1)) {
            ++p;
            out.push_back({Css::At, lowered(name())});
        } else if (s.compare(p, 4, "<!--") == 0) {
            p += 4;
            out.push_back({Css::Cdo, ""});
        } else if (s.compare(p, 3, "-->") == 0) {
            p += 3;
            out.push_back({Css::Cdc, ""});
        } else if (ident_at(p)) {
            std::string word = lowered(name());
            if (p < n && s[p] == '(') {
                ++p;
                size_t q = p;
                while (q < n && ws(s[q])) ++q;
                // Without a quote the whole url(...) becomes one Url token. With one it is a
                // Function followed by a String, the shape css_broken looks for. q only peeks, so
                // white space before the quote still gives a Space token.
                if (word == "url" && !(q < n && (s[q] == '"' || s[q] == '\''))) {
                    CssTok t{Css::Url, ""};
                    p = q;
                    while (p < n && s[p] != ')') {
                        if (ws(s[p])) {
                            while (p < n && ws(s[p])) ++p;
                            // White space may only stand before the ")": "url(a b)" turns bad.
                            // Reading still goes on to the ")", so the remains do not come out as
                            // tokens of their own.
                            if (p < n && s[p] != ')') t.type = Css::BadUrl;
                            continue;
                        }
                        const auto u = static_cast<unsigned char>(s[p]);
                        if (s[p] == '"' || s[p] == '\'' || s[p] == '(' || (u < 0x20 && u != 0 && !ws(s[p])) || u == 0x7f) t.type = Css::BadUrl;
                        if (s[p] == '\\') {
                            if (!esc(p)) {
                                t.type = Css::BadUrl;
                                ++p;
                            } else {
                                escape(t.value);
                            }
                            continue;
                        }
                        t.value += s[p++];
                    }
                    if (p < n) ++p;
                    out.push_back(std::move(t));
                } else {
                    out.push_back({Css::Function, word});
                }
            } else {
                out.push_back({Css::Ident, word});
            }
        } else {
            ++p;
            Css type = c == ':' ? Css::Colon : c == ';' ? Css::Semi : c == ',' ? Css::Comma
                     : (c == '(' || c == '[') ? Css::Open : (c == ')' || c == ']') ? Css::Close
                     : c == '{' ? Css::OpenCurly : c == '}' ? Css::CloseCurly : Css::Delim;
            out.push_back({type, std::string(1, c)});
        }
    }
    return out;
}

// The first broken promise of a style sheet (`declarations`: a style attribute's value).
inline std::string css_broken(std::string_view css, bool declarations) {
    const std::vector<CssTok> tokens = css_tokens(css);
    // What each open {} block holds: rules (the sheet, @media) or declarations.
    std::vector<bool> rules_block{!declarations};
    bool at_declaration_start = declarations;
    std::string property;  // of the declaration being read; empty in preludes
    int depth = 0;         // () [] and functions open inside a declaration or prelude
    // Set by @media until its "{" arrives, to tell that this block holds rules and not
    // declarations.
    std::string pending_at;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const CssTok& t = tokens[i];
        // Tested ahead of the nesting checks, so it applies at any depth and in selectors too.
        if (t.type == Css::BadString || t.type == Css::BadUrl) return "a bad string or URL in CSS";
        if (t.type == Css::Space || t.type == Css::Cdo || t.type == Css::Cdc) continue;
        if (t.type == Css::At) {
            // @media passes only where rules are expected, which a style attribute never is, and
            // not inside brackets.
            if (t.value != "media" || !rules_block.back() || depth > 0) return "an at-rule: @" + t.value;
            pending_at = t.value;
            continue;
        }
        if (t.type == Css::Open || t.type == Css::Function) ++depth;
        if (t.type == Css::Close && depth > 0) --depth;
        // Catches each way to name an image, src() and names such as image-set() included.
        // property is empty in selectors and media queries, so a URL there is refused as well.
        if (t.type == Css::Url || (t.type == Css::Function && (t.value == "url" || t.value == "src" || t.value.find("image") != std::string::npos))) {
            if (!one_of(property, {"background", "background-image", "list-style-image"})) return "url() outside an image property";
            std::string url = t.value;
            if (t.type == Css::Function) {
                if (t.value != "url") return "an image function";
                // The tokenizer gives a url Function only when a quote follows, so the string is
                // the next token that is not a space.
                size_t j = i + 1;
                while (j < tokens.size() && tokens[j].type == Css::Space) ++j;
                if (j >= tokens.size() || tokens[j].type != Css::String) return "url() without its string";
                url = tokens[j].value;
            }
            if (!image_ok(url)) return "a refused image URL in CSS: " + url;
            continue;
        }
        // Inside brackets a ";" or ":" is part of the value and must not end the declaration.
        if (depth > 0) continue;
        if (rules_block.back()) {
            if (t.type == Css::OpenCurly) {
                // For "@media print{p{color:red}}" the stack goes from [true] to [true, true] at
                // the first "{", then [true, true, false] at the second, and each "}" takes one
                // off again.
                rules_block.push_back(!pending_at.empty());
                at_declaration_start = pending_at.empty();
                pending_at.clear();
            } else if (t.type == Css::CloseCurly && rules_block.size() > 1) {
                rules_block.pop_back();
            } else if (t.type == Css::Semi) {
                // Also refuses "@media print;", which never opens its block.
                return "a rule ended by \";\"";
            }
            continue;
        }
        // In declarations.
        if (t.type == Css::Semi) {
            at_declaration_start = true;
            // Forgetting the property here keeps a later url() from passing on the strength of an
            // earlier background.
            property.clear();
        } else if (t.type == Css::CloseCurly) {
            // The attribute's own block is the only one open, so this "}" closes nothing.
            if (rules_block.size() == 1) return "a \"}\" in a style attribute";
            rules_block.pop_back();
            property.clear();
        } else if (t.type == Css::OpenCurly) {
            return "a block inside declarations";
        } else if (at_declaration_start) {
            // Needs a plain name first, so "*color:red" is refused at the "*". Empty declarations,
            // as in ";;", are taken by the branch above.
            if (t.type != Css::Ident) return "something other than a declaration in CSS";
            size_t j = i + 1;
            while (j < tokens.size() && tokens[j].type == Css::Space) ++j;
            if (j >= tokens.size() || tokens[j].type != Css::Colon) return "a declaration without \":\"";
            if (!allowed_property(t.value)) return "a property off the list: " + t.value;
            property = t.value;
            at_declaration_start = false;
            // Jumps to the colon, and the loop's own step moves on to the value. From there until
            // ";" or "}" only URLs, bad strings, at-rules and blocks are looked for.
            i = j;
        }
    }
    return {};
}

// ---- HTML, by the HTML tokenizer ----

// An attribute value as a browser decodes it; false when it holds a reference other than the
// four the sanitizer writes.
inline bool decode_value(std::string_view raw, std::string& out) {
    // On false, out holds only the part before the offending "&".
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        bool known = false;
        for (auto [ref, c] : {std::pair<std::string_view, char>{"&amp;", '&'}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}}) {
            if (raw.compare(i, ref.size(), ref) == 0) {
                out += c;
                // One short of the reference's length, because the loop adds the last step.
                // Decoding happens once: "&amp;lt;" gives "&lt;", not "<".
                i += ref.size() - 1;
                known = true;
                break;
            }
        }
        // A bare "&" fails too, as in "a&b", so the writer must have escaped each one.
        if (!known) return false;
    }
    return true;
}

// The first promise the sanitized HTML breaks, in words; empty when it keeps them all.
inline std::string broken_promise(std::string_view html) {
    const size_t n = html.size();
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    auto alpha = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
    size_t p = 0;
    while (true) {
        p = html.find('<', p);
        // A "<" as the last byte opens nothing and is text.
        if (p == std::string_view::npos || p + 1 >= n) return {};
        const char next = html[p + 1];
        const bool end_tag = next == '/';
        if (next == '!' || next == '?') return "a comment or declaration";
        // As in "a < b": without a letter, or a "/" with something after it, the "<" is text.
        if (!alpha(next) && !(end_tag && p + 2 < n)) {
            ++p;  // text
            continue;
        }
        if (end_tag && !alpha(html[p + 2])) return "a \"</\" that opens no end tag";
        size_t i = p + (end_tag ? 2 : 1);
        const size_t name_start = i;
        while (i < n && !space(html[i]) && html[i] != '/' && html[i] != '>') ++i;
        // The name runs to white space, "/" or ">", so "<a<b>" has the name "a<b", which is on no
        // list.
        const std::string name = lowered(html.substr(name_start, i - name_start));
        if (!allowed_element(name)) return "an element off the list: " + name;
        std::vector<std::string> seen;
        // target and rel are gathered and judged after the whole tag is read, since they may stand
        // before or after href.
        std::string target;
        std::string rel;
        while (true) {
            while (i < n && (space(html[i]) || html[i] == '/')) ++i;
            if (i >= n) return "a tag cut off";
            if (html[i] == '>') break;
            // The first character is taken unseen, even a "=", as HTML reads it; this also makes
            // each turn move forward.
            const size_t attr_start = i++;
            while (i < n && !space(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') ++i;
            const std::string attr = lowered(html.substr(attr_start, i - attr_start));
            while (i < n && space(html[i])) ++i;
            std::string raw;
            bool has_value = false;
            if (i < n && html[i] == '=') {
                has_value = true;
                ++i;
                while (i < n && space(html[i])) ++i;
                if (i < n && (html[i] == '"' || html[i] == '\'')) {
                    // A quoted value may hold ">" and "<"; only the same quote ends it.
                    const size_t close = html.find(html[i], i + 1);
                    if (close == std::string_view::npos) return "a tag cut off";
                    raw = html.substr(i + 1, close - i - 1);
                    i = close + 1;
                } else {
                    // In an unquoted value "/" is part of the value, unlike in names.
                    const size_t value_start = i;
                    while (i < n && !space(html[i]) && html[i] != '>') ++i;
                    raw = html.substr(value_start, i - value_start);
                }
            }
            if (end_tag) return "an end tag with attributes";
            // Names are lowered first, so HREF repeats href. Browsers keep only the first of two.
            if (std::find(seen.begin(), seen.end(), attr) != seen.end()) return "a repeated attribute: " + attr;
            seen.push_back(attr);
            std::string value;
            if (!decode_value(raw, value)) return "an unexpected reference in " + attr;
            if (attr.rfind("on", 0) == 0) return "an event handler: " + attr;
            const bool link = name == "a" || name == "area";
            if (link && attr == "target") target = value;
            else if (link && attr == "rel") rel = value;
            else if (attr == "href" && link) {
                // An href with no value at all is refused along with bad schemes.
                if (!has_value || !link_ok(value)) return "a refused link: " + value;
            } else if (attr == "src" && name == "img") {
                if (!has_value || !image_ok(value)) return "a refused image: " + value;
            } else if (attr == "background" && one_of(name, {"table", "tbody", "td", "tfoot", "th", "thead", "tr"})) {
                if (!has_value || !image_ok(value)) return "a refused background: " + value;
            } else if (attr == "style") {
                // The decoded value is judged, because a browser decodes references before CSS
                // reads the text: url(&quot;cid:a&quot;) holds a real quoted string.
                if (std::string broken = css_broken(value, true); !broken.empty()) return broken;
            } else if (!plain_attribute(attr)) {
                return "an attribute off the list: " + name + " " + attr;
            }
        }
        ++i;
        // Holds for each a and area start tag, with or without an href, and the two values must
        // match exactly, case included.
        if ((name == "a" || name == "area") && !end_tag && (target != "_blank" || rel != "noopener noreferrer")) {
            return "a link without target and rel";
        }
        if (name == "style" && !end_tag) {
            if (!seen.empty()) return "a style element with attributes";
            // Raw text up to "</style" followed by white space, "/" or ">".
            size_t end = i;
            while ((end = html.find("</", end)) != std::string_view::npos) {
                // "</styles" does not end the element, since the byte after the name must close it
                // off.
                if (lowered(html.substr(end + 2, 5)) == "style" && end + 7 < n &&
                    (space(html[end + 7]) || html[end + 7] == '/' || html[end + 7] == '>'))
                    break;
                ++end;
            }
            // With no end tag the rest of the page is style text.
            const std::string_view css = html.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
            if (std::string broken = css_broken(css, false); !broken.empty()) return broken + " (style element)";
            // Stops at the "</style" itself, so the outer loop checks that end tag like the
            // others.
            i = end == std::string_view::npos ? n : end;
        }
        // Going on after the tag means a "<" inside an attribute value or style text is never
        // taken for a tag.
        p = i;
    }
}

}  // namespace qel::html_promise
