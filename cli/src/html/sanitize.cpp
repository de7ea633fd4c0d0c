#include "html/sanitize.hpp"

#include <optional>
#include <vector>

#include "html/attributes.hpp"
#include "html/char_refs.hpp"
#include "html/css_filter.hpp"
#include "html/tag_scan.hpp"
#include "html/text_scan.hpp"
#include "html/url_policy.hpp"

namespace qel::html {

namespace {

// A browser ends an element name at white space, "/" or ">" only, so a name read here that holds a
// quote, "<", ">", "=" or a control character is not the name a browser sees: the tag would end
// elsewhere there and what follows would be read as markup we never checked. Such tags are dropped.
bool is_plain_element_name(std::string_view name) {
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '`' || c == '<' || c == '>' || c == '=') return false;
    }
    return true;
}

// Elements whose tags are dropped (a script's content goes with it, other content stays): what
// runs code, loads a document or a style sheet, sends a form, changes the page's base URL, or
// sets an attribute in SVG behind the sanitizer's back (set, animate...).
bool is_removed_element(std::string_view name) {
    static constexpr std::string_view kRemoved[] = {
        "script", "object",  "iframe",  "applet",   "embed",          "form",         "base",
        "frame",  "frameset", "noframes", "portal", "fencedframe",    "link",         "set",
        "animate", "animatemotion", "animatetransform", "animatecolor", "discard",
    };
    for (std::string_view removed : kRemoved) {
        if (name == removed) return true;
    }
    return false;
}

// Elements that follow a link when clicked.
bool is_link_element(std::string_view name) { return name == "a" || name == "area"; }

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

// A value that was decoded (a cleaned link, filtered style text) is written with its "&" as a
// reference too, so that a browser reads back exactly that text.
void append_decoded(std::string& out, std::string_view name, std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (char c : value) {
        if (c == '&') escaped += "&amp;";
        else escaped += c;
    }
    append_quoted(out, name, escaped);
}

// A meta element that reloads or redirects the page.
bool is_meta_refresh(const std::vector<Attribute>& attributes) {
    const Attribute* equiv = find_attribute(attributes, "http-equiv");
    return equiv && equiv->value &&
           lower_full(trim_space(decode_html_entities(*equiv->value, RefContext::Attribute))) == "refresh";
}

void write_attribute(std::string& out, std::string_view lower, const Attribute& attribute, bool strip_tracking) {
    if (!attribute.value) {
        out.append(attribute.name);
        return;
    }
    if (lower == "href") {
        LinkTarget target = link_target(*attribute.value, strip_tracking);
        if (target.changed) return append_decoded(out, attribute.name, target.url);
    } else if (lower == "style") {
        const std::string_view value = *attribute.value;
        auto css = value.find('&') == std::string_view::npos
                       ? filter_style_text(value)
                       : filter_style_text(decode_html_entities(value, RefContext::Attribute));
        if (css) return append_decoded(out, attribute.name, *css);
    }
    append_quoted(out, attribute.name, *attribute.value);
}

void write_opening_tag(std::string& out, const TagParts& tag, bool strip_tracking) {
    const std::vector<Attribute> attributes = parse_attributes(tag.attributes);
    if (tag.name == "meta" && is_meta_refresh(attributes)) return;
    const bool is_link = is_link_element(tag.name);
    bool wrote_target = false;
    bool wrote_rel = false;
    out += '<';
    out += tag.name;
    for (const auto& attribute : attributes) {
        const std::string lower = lower_full(attribute.name);
        if (lower.size() >= 2 && lower.compare(0, 2, "on") == 0) continue;
        if (lower == "ping") continue;
        if (is_url_attribute(lower) && attribute.value && is_refused_attribute_url(lower, *attribute.value)) continue;
        out += ' ';
        if (is_link && lower == "target") {
            out += "target=\"_blank\"";
            wrote_target = true;
        } else if (is_link && lower == "rel") {
            out += "rel=\"noopener noreferrer\"";
            wrote_rel = true;
        } else {
            write_attribute(out, lower, attribute, strip_tracking);
        }
    }
    if (is_link && !wrote_target) out += " target=\"_blank\"";
    if (is_link && !wrote_rel) out += " rel=\"noopener noreferrer\"";
    out += tag.self_closing ? " />" : ">";
}

// A style element's content as a browser reads it, made into text that is the same style sheet
// however the element is read: in HTML it is raw text, in SVG markup whose character references
// are decoded and whose tags are elements. So no "<" is kept (the "<!--" that hid a style sheet
// from old browsers goes; another "<" becomes a blank), the style sheet is filtered, and when its
// character references would spell what the filter removes, every "&" is written as a reference.
std::string style_sheet_text(std::string_view raw) {
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '<') text += raw[i];
        else if (raw.substr(i, 4) == "<!--") i += 3;
        else text += ' ';
    }
    if (auto filtered = filter_style_text(text)) text = std::move(*filtered);
    if (text.find('&') == std::string::npos) return text;
    const std::string decoded = decode_html_entities(text);
    if (decoded == text || !filter_style_text(decoded)) return text;
    std::string escaped;
    for (char c : text) {
        if (c == '&') escaped += "&amp;";
        else escaped += c;
    }
    return escaped;
}

}  // namespace

std::string sanitize_html(std::string_view html, bool strip_tracking) {
    std::string out;
    out.reserve(html.size());
    Cursor cursor{html, 0};
    while (auto piece = next_markup(cursor)) {
        if (!piece->is_tag) {
            out += piece->text;
            continue;
        }
        auto tag = split_tag(piece->text);
        if (!tag || !is_plain_element_name(tag->name)) continue;
        if (is_removed_element(tag->name)) {
            if (!tag->closing && tag->name == "script") skip_to_closing_tag(cursor, "script");
            continue;
        }
        // A browser opens a tag only for "<" followed by a letter ("!" and "?" begin comments
        // and declarations, "</" and no letter a comment or nothing); after anything else the
        // "<" is text and whatever follows would be read as markup of its own, so such a tag
        // is dropped.
        const char first = tag->name.empty() ? '\0' : tag->name.front();
        const bool letter = first >= 'a' && first <= 'z';
        if (tag->closing) {
            if (!letter) continue;
            out += "</";
            out += tag->name;
            out += '>';
            continue;
        }
        if (!(letter || first == '!' || first == '?')) continue;
        write_opening_tag(out, *tag, strip_tracking);
        if (tag->name == "style") {
            out += style_sheet_text(read_raw_text(cursor, "style"));
            out += "</style>";
        }
    }
    return out;
}

}  // namespace qel::html
