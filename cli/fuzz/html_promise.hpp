#pragma once
// What sanitize_html promises about its output, judged by reading the output as a browser reads
// it: every "<" opens a tag; no removed element (script, frames, objects, forms, base, link, SVG
// animation); no event handler and no ping; no attribute a browser reads as a URL holding a
// script URL or a data: URL of anything but a raster image; every link opens a new window without
// a referrer; no refresh; style text that keeps nothing the style filter removes, read as HTML
// (raw text) or as SVG (references decoded). Used by the fuzz target and the unit tests.

#include <string>
#include <string_view>
#include <vector>

#include "html/char_refs.hpp"
#include "html/css_filter.hpp"

namespace qel::html_promise {

inline std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return out;
}

inline bool is_removed(std::string_view name) {
    for (std::string_view removed : {"script", "iframe", "object", "embed", "applet", "form", "base", "frame",
                                     "frameset", "noframes", "portal", "fencedframe", "link", "set", "animate",
                                     "animatemotion", "animatetransform", "animatecolor", "discard"}) {
        if (name == removed) return true;
    }
    return false;
}

inline bool is_url_attribute(std::string_view name) {
    for (std::string_view url : {"href", "src", "xlink:href", "action", "formaction", "srcset", "imagesrcset",
                                 "poster", "background", "lowsrc", "dynsrc", "longdesc", "ping", "cite", "data",
                                 "codebase", "classid", "archive", "manifest", "profile", "icon", "altimg",
                                 "datasrc", "xml:base", "to", "from", "by", "values"}) {
        if (name == url) return true;
    }
    return false;
}

// A decoded URL that runs script or shows a document: javascript:, vbscript:, or data: of any
// type but image/png, image/gif, image/jpeg and image/webp. Read as the URL standard reads it:
// tabs and line breaks dropped anywhere, control characters and spaces around it.
inline bool is_refused(std::string_view url) {
    std::string squeezed;
    for (char c : url) {
        if (c != '\t' && c != '\n' && c != '\r') squeezed += c;
    }
    size_t begin = 0;
    size_t end = squeezed.size();
    while (begin < end && static_cast<unsigned char>(squeezed[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(squeezed[end - 1]) <= 0x20) --end;
    const std::string lower = lowered(std::string_view(squeezed).substr(begin, end - begin));
    if (lower.rfind("javascript:", 0) == 0 || lower.rfind("vbscript:", 0) == 0) return true;
    if (lower.rfind("data:", 0) != 0) return false;
    std::string_view type = std::string_view(lower).substr(5, lower.find_first_of(";,", 5) - 5);
    while (!type.empty() && std::string_view(" \t\n\f\r").find(type.front()) != std::string_view::npos) type.remove_prefix(1);
    while (!type.empty() && std::string_view(" \t\n\f\r").find(type.back()) != std::string_view::npos) type.remove_suffix(1);
    return type != "image/png" && type != "image/gif" && type != "image/jpeg" && type != "image/webp";
}

inline bool holds_refused_url(std::string_view name, const std::string& value) {
    if (is_refused(value)) return true;
    const char separator = name == "srcset" || name == "imagesrcset" ? ',' : name == "values" ? ';' : '\0';
    if (separator == '\0') return false;
    size_t start = 0;
    while (true) {
        const size_t end = value.find(separator, start);
        if (is_refused(std::string_view(value).substr(start, end == std::string::npos ? end : end - start))) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

inline bool style_keeps_promise(const std::string& css) {
    return !html::filter_style_text(css) && !html::filter_style_text(html::decode_html_entities(css));
}

struct Attr {
    std::string name;  // lower case
    std::string value; // decoded
    bool has_value = false;
};

// The attributes of an opening tag's text after its name, read as a browser's tokenizer reads
// them (names end at blanks, "/", "=" or ">"; values quoted or up to a blank).
inline std::vector<Attr> read_attributes(std::string_view text) {
    std::vector<Attr> attrs;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    size_t i = 0;
    while (i < text.size()) {
        if (blank(text[i]) || text[i] == '/') {
            ++i;
            continue;
        }
        const size_t start = i++;  // a first "=" belongs to the name
        while (i < text.size() && !blank(text[i]) && text[i] != '/' && text[i] != '=') ++i;
        Attr attr{lowered(text.substr(start, i - start)), {}, false};
        while (i < text.size() && blank(text[i])) ++i;
        if (i < text.size() && text[i] == '=') {
            ++i;
            while (i < text.size() && blank(text[i])) ++i;
            size_t end;
            if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                end = text.find(text[i], i + 1);
                if (end == std::string_view::npos) end = text.size();
                attr.value = std::string(text.substr(i + 1, end - i - 1));
                i = end + 1;
            } else {
                end = i;
                while (end < text.size() && !blank(text[end])) ++end;
                attr.value = std::string(text.substr(i, end - i));
                i = end;
            }
            attr.value = html::decode_html_entities(attr.value, html::RefContext::Attribute);
            attr.has_value = true;
        }
        attrs.push_back(std::move(attr));
    }
    return attrs;
}

// The first promise the sanitized HTML breaks, in words; empty when it keeps them all.
inline std::string broken_promise(std::string_view html) {
    size_t at = html.find('<');
    while (at != std::string_view::npos) {
        const size_t close = html.find('>', at);
        if (close == std::string_view::npos) return "a tag without its \">\"";
        std::string_view tag = html.substr(at + 1, close - at - 1);
        const bool closing = !tag.empty() && tag.front() == '/';
        if (closing) tag.remove_prefix(1);
        const char first = tag.empty() ? '\0' : tag.front();
        const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
        if (!letter && (closing || (first != '!' && first != '?'))) return "a \"<\" that opens no tag";
        size_t name_end = 0;
        while (name_end < tag.size() && std::string_view(" \t\n\f\r/").find(tag[name_end]) == std::string_view::npos) ++name_end;
        const std::string name = lowered(tag.substr(0, name_end));
        if (is_removed(name)) return "a removed element: " + name;
        size_t next = close + 1;
        if (!closing) {
            bool target = false;
            bool rel = false;
            const std::vector<Attr> attrs = read_attributes(tag.substr(name_end));
            for (const Attr& attr : attrs) {
                if (attr.name.rfind("on", 0) == 0) return "an event handler: " + attr.name;
                if (attr.name == "ping") return "a ping";
                if (attr.has_value && is_url_attribute(attr.name) && holds_refused_url(attr.name, attr.value)) {
                    return "a refused URL in " + attr.name + ": " + attr.value;
                }
                if (attr.name == "style" && !style_keeps_promise(attr.value)) return "a style attribute that loads";
                if (name == "meta" && attr.name == "http-equiv" && lowered(attr.value) == "refresh") return "a refresh";
                if (attr.name == "target") target = target || attr.value == "_blank";
                if (attr.name == "rel") rel = rel || attr.value == "noopener noreferrer";
            }
            if ((name == "a" || name == "area") && !(target && rel)) return "a link without target and rel";
            if (name == "style") {
                // Raw text up to "</style": the output holds no other "<" there.
                const size_t end = html.find('<', next);
                const std::string css(html.substr(next, end == std::string_view::npos ? end : end - next));
                if (!style_keeps_promise(css)) return "style text that loads: " + css;
                next = end == std::string_view::npos ? html.size() : end;
                if (end != std::string_view::npos && lowered(html.substr(end, 8)) != "</style>") return "a tag inside style";
            }
        }
        at = html.find('<', next);
    }
    return {};
}

}  // namespace qel::html_promise
