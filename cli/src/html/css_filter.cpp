#include "html/css_filter.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "html/url_policy.hpp"

namespace qel::html {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// A CSS escape begins at "\": a backslash before a line break is none.
bool escape_at(std::string_view css, size_t pos) {
    return pos + 1 < css.size() && css[pos] == '\\' && css[pos + 1] != '\n' && css[pos + 1] != '\r' &&
           css[pos + 1] != '\f';
}

// Reads the escape at `pos` (its "\" included), appends what it stands for, returns the end.
size_t read_escape(std::string_view css, size_t pos, std::string& out) {
    size_t i = pos + 1;
    if (!is_hex(css[i])) {
        const size_t start = i;
        const auto lead = static_cast<unsigned char>(css[i]);
        i += lead < 0x80 ? 1 : std::max<size_t>(base::decode_utf8(css, i).length, 1);
        out.append(css.substr(start, i - start));
        return i;
    }
    char32_t value = 0;
    const size_t digits = i;
    while (i < css.size() && i - digits < 6 && is_hex(css[i])) {
        const char c = css[i++];
        value = value * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (i + 1 < css.size() && css[i] == '\r' && css[i + 1] == '\n') i += 2;
    else if (i < css.size() && is_css_space(css[i])) ++i;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
    base::append_utf8(out, value);
    return i;
}

// The first characters of a name, escapes decoded, in ASCII lower case: enough to compare with
// the few names that matter, without an allocation per name.
class ShortName {
public:
    void clear() { size_ = 0; }
    void add(char c) {
        if (size_ < sizeof(text_)) text_[size_] = base::ascii_lower(c);
        ++size_;
    }
    bool operator==(std::string_view name) const {
        return size_ == name.size() && std::string_view(text_, std::min(size_, sizeof(text_))) == name;
    }

private:
    char text_[16] = {};
    size_t size_ = 0;
};

// Reads a name (identifier) at `pos` into `name`. Returns its end.
size_t read_name(std::string_view css, size_t pos, ShortName& name) {
    name.clear();
    std::string decoded;
    while (pos < css.size()) {
        if (is_name_char(css[pos])) {
            name.add(css[pos++]);
        } else if (escape_at(css, pos)) {
            decoded.clear();
            pos = read_escape(css, pos, decoded);
            for (char c : decoded) name.add(c);
        } else {
            break;
        }
    }
    return pos;
}

// Reads the string that opens with the quote at `pos`; `value` gets its decoded text. A string
// ends at its quote, at an unescaped line break or at the end of the text.
size_t read_string(std::string_view css, size_t pos, std::string* value) {
    const char quote = css[pos++];
    while (pos < css.size()) {
        const char c = css[pos];
        if (c == quote) return pos + 1;
        if (c == '\n' || c == '\r' || c == '\f') return pos;
        if (c == '\\') {
            if (pos + 1 >= css.size()) return pos + 1;
            if (escape_at(css, pos)) {
                std::string ignored;
                pos = read_escape(css, pos, value ? *value : ignored);
            } else {
                pos += (css[pos + 1] == '\r' && pos + 2 < css.size() && css[pos + 2] == '\n') ? 3 : 2;  // continued line
            }
            continue;
        }
        if (value) *value += c;
        ++pos;
    }
    return pos;
}

// Past the comment or string that begins at `pos`; `pos` itself when none begins there.
size_t skip_comment_or_string(std::string_view css, size_t pos) {
    if (css[pos] == '"' || css[pos] == '\'') return read_string(css, pos, nullptr);
    if (css[pos] != '/' || pos + 1 >= css.size() || css[pos + 1] != '*') return pos;
    const size_t end = css.find("*/", pos + 2);
    return end == std::string_view::npos ? css.size() : end + 2;
}

// The argument of url( or src( that begins at `pos` (after the "("), read to its ")": `url` gets
// the URL with escapes decoded. Returns the position after the ")" (or the end of the text).
size_t read_url_argument(std::string_view css, size_t pos, std::string& url) {
    while (pos < css.size() && is_css_space(css[pos])) ++pos;
    if (pos < css.size() && (css[pos] == '"' || css[pos] == '\'')) pos = read_string(css, pos, &url);
    while (pos < css.size() && css[pos] != ')') {
        if (css[pos] == '\\' && pos + 1 < css.size()) {
            pos = escape_at(css, pos) ? read_escape(css, pos, url) : pos + 2;
        } else if (css[pos] == '"' || css[pos] == '\'') {
            pos = read_string(css, pos, nullptr);
        } else {
            url += css[pos++];
        }
    }
    return pos < css.size() ? pos + 1 : pos;
}

// The end of the at-rule whose prelude begins at `pos`: after its ";" or its block, before the
// "}" that closes an enclosing block, or the end of the text.
size_t at_rule_end(std::string_view css, size_t pos) {
    int depth = 0;
    while (pos < css.size()) {
        const char c = css[pos];
        if (const size_t after = skip_comment_or_string(css, pos); after != pos) {
            pos = after;
        } else if (c == '\\') {
            pos += 2;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
            ++pos;
        } else if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) return pos;  // closes a block around the rule
            --depth;
            ++pos;
            if (c == '}' && depth == 0) return pos;
        } else if (c == ';' && depth == 0) {
            return pos + 1;
        } else {
            ++pos;
        }
    }
    return css.size();
}

}  // namespace

std::optional<std::string> filter_style_text(std::string_view css) {
    std::string out;
    size_t copied = 0;
    bool changed = false;
    auto replace = [&](size_t begin, size_t end, std::string_view with) {
        out.append(css.substr(copied, begin - copied));
        out.append(with);
        copied = end;
        changed = true;
    };
    ShortName name;
    size_t pos = 0;
    while (pos < css.size()) {
        const char c = css[pos];
        if (const size_t after = skip_comment_or_string(css, pos); after != pos) {
            pos = after;
        } else if (c == '@') {
            const size_t end = read_name(css, pos + 1, name);
            if (name == "import" || name == "font-face") {
                const size_t rule_end = at_rule_end(css, end);
                replace(pos, rule_end, " ");
                pos = rule_end;
            } else {
                pos = end;
            }
        } else if (is_name_char(c) || escape_at(css, pos)) {
            const size_t start = pos;
            pos = read_name(css, pos, name);
            if (pos < css.size() && css[pos] == '(' && (name == "url" || name == "src")) {
                std::string url;
                const size_t end = read_url_argument(css, pos + 1, url);
                if (is_refused_url(url)) replace(start, end, "url()");
                pos = end;
            }
        } else {
            pos += c == '\\' ? 2 : 1;
        }
    }
    if (!changed) return std::nullopt;
    out.append(css.substr(copied));
    return out;
}

}  // namespace qel::html
