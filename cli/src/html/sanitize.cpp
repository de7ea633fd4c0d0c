#include "html/sanitize.hpp"

#include <optional>
#include <vector>

#include "html/link_clean.hpp"
#include "html/tag_scan.hpp"
#include "html/text_scan.hpp"

namespace qel::html {

namespace {

struct Attribute {
    std::string_view name;
    std::optional<std::string_view> value;
};

// A browser ends an element name at white space, "/" or ">" only, so a name read here that holds a
// quote, "<", ">", "=" or a control character is not the name a browser sees: the tag would end
// elsewhere there and what follows would be read as markup we never checked. Such tags are dropped.
bool is_plain_element_name(std::string_view name) {
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '`' || c == '<' || c == '>' || c == '=') return false;
    }
    return true;
}

bool is_removed_element(std::string_view name) {
    static constexpr std::string_view kRemoved[] = {"script", "object", "iframe", "applet", "embed", "form", "base"};
    for (std::string_view removed : kRemoved) {
        if (name == removed) return true;
    }
    return false;
}

// Attributes whose value a browser loads or navigates to.
bool is_url_attribute(std::string_view lower_name) {
    static constexpr std::string_view kUrlAttributes[] = {"href",       "src",    "xlink:href", "action",
                                                          "formaction", "srcset", "poster",     "background"};
    for (std::string_view name : kUrlAttributes) {
        if (lower_name == name) return true;
    }
    return false;
}

// Named references a browser would turn into characters that matter for a URL scheme.
std::optional<char32_t> named_reference(std::string_view name) {
    struct Entry {
        std::string_view name;
        char32_t cp;
    };
    static constexpr Entry kNames[] = {
        {"tab", 0x09},  {"newline", 0x0A}, {"colon", ':'}, {"sol", '/'},   {"amp", '&'},   {"lt", '<'},
        {"gt", '>'},    {"quot", '"'},     {"apos", '\''}, {"nbsp", 0xA0}, {"lpar", '('}, {"rpar", ')'},
        {"semi", ';'},  {"comma", ','},    {"period", '.'}, {"excl", '!'}, {"num", '#'},   {"percnt", '%'},
        {"plus", '+'},  {"equals", '='},   {"quest", '?'}, {"commat", '@'}, {"bsol", '\\'}, {"lowbar", '_'},
    };
    for (const auto& entry : kNames) {
        if (name == entry.name) return entry.cp;
    }
    return std::nullopt;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Decodes numeric references (with or without ";") and the named ones above, as a browser does
// for attribute values.
std::string decode_character_references(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        size_t j = i + 1;
        if (j < text.size() && text[j] == '#') {
            ++j;
            bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
            if (hex) ++j;
            size_t digits_start = j;
            uint64_t value = 0;
            while (j < text.size() && (hex ? is_hex_digit(text[j]) : is_ascii_digit(text[j]))) {
                value = value * (hex ? 16 : 10) + static_cast<uint64_t>(hex ? hex_value(text[j]) : text[j] - '0');
                if (value > 0x10FFFF) value = 0x110000;
                ++j;
            }
            if (j == digits_start) {
                out += text[i++];
                continue;
            }
            if (j < text.size() && text[j] == ';') ++j;
            char32_t cp = static_cast<char32_t>(value);
            if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
            append_utf8(out, cp);
            i = j;
            continue;
        }
        size_t name_start = j;
        while (j < text.size() && (is_ascii_alpha(text[j]) || is_ascii_digit(text[j]))) ++j;
        std::string name = lower_full(text.substr(name_start, j - name_start));
        auto cp = named_reference(name);
        if (!cp) {
            out += text[i++];
            continue;
        }
        if (j < text.size() && text[j] == ';') ++j;
        append_utf8(out, *cp);
        i = j;
    }
    return out;
}

std::vector<Attribute> parse_attributes(std::string_view text) {
    std::vector<Attribute> attributes;
    size_t pos = 0;
    auto space_at = [&](size_t at, size_t* next) {
        size_t p = at;
        bool space = is_unicode_space(next_code_point(text, p));
        if (next) *next = p;
        return space;
    };
    auto skip_space = [&] {
        size_t next = 0;
        while (pos < text.size() && space_at(pos, &next)) pos = next;
    };
    while (true) {
        skip_space();
        if (pos >= text.size()) break;
        size_t name_start = pos;
        size_t next = 0;
        while (pos < text.size() && text[pos] != '/' && text[pos] != '=' && text[pos] != '>' && !space_at(pos, &next)) {
            pos = next;
        }
        if (pos == name_start) {
            ++pos;  // a lone "/", "=" or ">"
            continue;
        }
        Attribute attribute{text.substr(name_start, pos - name_start), std::nullopt};
        skip_space();
        if (pos >= text.size() || text[pos] != '=') {
            attributes.push_back(attribute);
            continue;
        }
        ++pos;
        skip_space();
        if (pos >= text.size()) {
            attribute.value = std::string_view{};
        } else if (text[pos] == '"' || text[pos] == '\'') {
            char quote = text[pos];
            size_t close = text.find(quote, pos + 1);
            if (close == std::string_view::npos) {
                attribute.value = text.substr(pos + 1);
                pos = text.size();
            } else {
                attribute.value = text.substr(pos + 1, close - pos - 1);
                pos = close + 1;
            }
        } else {
            size_t start = pos;
            while (pos < text.size() && text[pos] != '/' && text[pos] != '>' && !space_at(pos, &next)) pos = next;
            attribute.value = text.substr(start, pos - start);
        }
        attributes.push_back(attribute);
    }
    return attributes;
}

// A value goes between double quotes with its own quotes, "<" and ">" as references: a value
// read whole may hold markup ("</style><img onerror=...>"), which must not be able to end a
// style, title or comment around the tag in a browser. The references mean the same characters.
void append_quoted(std::string& out, std::string_view name, std::string_view value) {
    out.append(name);
    out += "=\"";
    for (char c : value) {
        if (c == '"') out += "&quot;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    out += '"';
}

// A meta element that reloads or redirects the page.
bool is_meta_refresh(const std::vector<Attribute>& attributes) {
    for (const auto& attribute : attributes) {
        if (lower_full(attribute.name) == "http-equiv" && attribute.value &&
            lower_full(trim_space(decode_character_references(*attribute.value))) == "refresh") {
            return true;
        }
    }
    return false;
}

void write_opening_tag(std::string& out, std::string_view name, std::string_view attribute_text, bool self_closing,
                       bool strip_tracking) {
    std::vector<Attribute> attributes = parse_attributes(attribute_text);
    if (name == "meta" && is_meta_refresh(attributes)) return;
    const bool is_link = name == "a";
    bool wrote_target = false;
    bool wrote_rel = false;
    std::vector<std::string> written;
    for (const auto& attribute : attributes) {
        std::string lower = lower_full(attribute.name);
        if (lower.size() >= 2 && lower.compare(0, 2, "on") == 0) continue;
        std::string text;
        if (is_url_attribute(lower) && attribute.value) {
            if (is_refused_url(*attribute.value)) continue;
            std::string value = (strip_tracking && lower == "href") ? clean_link_url(*attribute.value)
                                                                     : std::string(*attribute.value);
            append_quoted(text, attribute.name, value);
        } else if (is_link && lower == "target") {
            text = "target=\"_blank\"";
            wrote_target = true;
        } else if (is_link && lower == "rel") {
            text = "rel=\"noopener noreferrer\"";
            wrote_rel = true;
        } else if (attribute.value) {
            append_quoted(text, attribute.name, *attribute.value);
        } else {
            text = attribute.name;
        }
        written.push_back(std::move(text));
    }
    if (is_link) {
        if (!wrote_target) written.emplace_back("target=\"_blank\"");
        if (!wrote_rel) written.emplace_back("rel=\"noopener noreferrer\"");
    }
    out += '<';
    out.append(name);
    for (const auto& text : written) {
        out += ' ';
        out += text;
    }
    out += self_closing ? " />" : ">";
}

}  // namespace

bool is_refused_url(std::string_view value) {
    std::string decoded = decode_character_references(value);
    std::string cleaned;
    for (char c : decoded) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) continue;
        cleaned += c;
    }
    std::string lowered = lower_full(trim_space(cleaned));
    static constexpr std::string_view kRefused[] = {"javascript:", "vbscript:", "data:text/html"};
    // srcset lists several URLs separated by commas; test each of them.
    size_t start = 0;
    while (true) {
        size_t comma = lowered.find(',', start);
        std::string_view candidate = trim_space(std::string_view(lowered).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        for (std::string_view prefix : kRefused) {
            if (candidate.substr(0, prefix.size()) == prefix) return true;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}

std::string sanitize_html(std::string_view html, bool strip_tracking) {
    std::string out;
    out.reserve(html.size());
    Cursor cursor{html, 0};
    while (auto piece = next_markup(cursor)) {
        if (!piece->is_tag) {
            out += piece->text;
            continue;
        }
        std::string_view tag = trim_space(piece->text);
        if (tag.empty()) continue;
        const bool closing = tag.front() == '/';
        std::string_view body = closing ? trim_space(tag.substr(1)) : tag;

        // The element word runs to the first white space or "/": a browser ends a tag name at a
        // "/" too, so "<img/onerror=...>" must not keep its attributes inside the name.
        size_t word_end = 0;
        while (word_end < body.size()) {
            size_t next = word_end;
            char32_t cp = next_code_point(body, next);
            if (is_unicode_space(cp) || cp == '/') break;
            word_end = next;
        }
        std::string_view word = body.substr(0, word_end);
        std::string name = lower_full(word);

        if (!is_plain_element_name(name)) continue;
        if (is_removed_element(name)) {
            if (!closing && name == "script") skip_to_closing_tag(cursor, "script");
            continue;
        }
        if (closing) {
            out += "</";
            out += name;
            out += '>';
            continue;
        }
        // A browser opens a tag only for "<" followed by a letter ("!" and "?" begin comments
        // and declarations); after anything else the "<" is text and whatever follows would
        // be read as markup of its own, so such a tag is dropped.
        const char first = name.empty() ? '\0' : name.front();
        if (!((first >= 'a' && first <= 'z') || first == '!' || first == '?')) continue;
        const bool self_closing = tag.back() == '/';
        std::string_view attribute_text = body.substr(word_end);
        if (self_closing && !attribute_text.empty() && attribute_text.back() == '/') attribute_text.remove_suffix(1);
        write_opening_tag(out, name, attribute_text, self_closing, strip_tracking);
    }
    return out;
}

}  // namespace qel::html
