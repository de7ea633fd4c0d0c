#include "html/html_to_text.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "html/attributes.hpp"
#include "html/char_refs.hpp"
#include "html/link_clean.hpp"
#include "html/sanitize.hpp"
#include "html/tag_scan.hpp"
#include "html/text_hidden.hpp"
#include "html/text_lines.hpp"
#include "html/text_lists.hpp"
#include "html/text_scan.hpp"
#include "html/url_policy.hpp"

namespace qel::html {

namespace {

// Elements shown as blocks: their start and end tags begin a new line.
bool is_block_element(std::string_view name) {
    static constexpr std::string_view kBlocks[] = {
        "p",       "div",     "blockquote", "li",     "ul",      "ol",      "dl",       "dt",     "dd",
        "tr",      "table",   "thead",      "tbody",  "tfoot",   "caption", "h1",       "h2",     "h3",
        "h4",      "h5",      "h6",         "hr",     "section", "article", "header",   "footer", "nav",
        "aside",   "main",    "address",    "figure", "figcaption", "center", "details", "summary", "fieldset",
        "legend",  "form",    "hgroup",     "menu",   "dir",
    };
    return std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks);
}

bool is_cell_element(std::string_view name) { return name == "td" || name == "th"; }

// Elements that have no content and no end tag.
bool is_void_element(std::string_view name) {
    static constexpr std::string_view kVoid[] = {"area", "base", "br",   "col",   "embed", "hr",    "img",
                                                 "input", "link", "meta", "param", "source", "track", "wbr"};
    return std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid);
}

// Elements whose content is not the message's text: a style sheet, a script, and a <title>, which
// names the page in a browser's tab. Their content is raw text up to their end tag.
bool is_unshown_text_element(std::string_view name) { return name == "style" || name == "script" || name == "title"; }

// Whether a link's text names its URL, so that the URL alone says as much; with tracking
// parameters removed from links, a text that names the URL with them names it too.
bool names_url(std::string_view text, std::string_view url) { return text == url; }
bool names_cleaned_url(std::string_view text, std::string_view url) {
    return text == url || (text.find('?') != std::string_view::npos && clean_link_url(text) == url);
}

void add_text(TextLines& lines, std::string_view text) {
    if (text.find('&') == std::string_view::npos) lines.text(text);
    else lines.text(decode_html_entities(text, RefContext::Text));
}

// The attribute's value with its character references decoded.
std::string decoded(std::string_view raw) {
    return raw.find('&') == std::string_view::npos ? std::string(raw) : decode_html_entities(raw, RefContext::Attribute);
}

// A link's start tag (a, area): its text follows. Its URL is the href the sanitized HTML keeps,
// read as a browser reads it; a link without one is no link, its text ordinary text.
bool begin_link(TextLines& lines, const std::vector<Attribute>& attributes) {
    const Attribute* href = find_attribute(attributes, "href");
    if (!href || !href->value || lines.open_links() >= static_cast<size_t>(kMaxLinkDepth)) return false;
    LinkTarget target = link_target(*href->value, false);
    lines.begin_link(decoded(*href->value), std::move(target.url));
    return true;
}

// An image's (or an image map area's) text: its alternative text, or its title when it has no alt
// attribute at all.
void add_alternative_text(TextLines& lines, const std::vector<Attribute>& attributes) {
    const Attribute* text = find_attribute(attributes, "alt");
    if (!text) text = find_attribute(attributes, "title");
    if (!text || !text->value) return;
    const std::string value = decoded(*text->value);
    if (!trim_space(value).empty()) lines.text(value);
}

// Whether the start tag `name` (of an element left out) is ended by the tag that comes next
// without an end tag of its own, as a browser ends it: a paragraph by a block, a list item by the
// next item, a cell by the next cell or row.
bool ends_implicitly(std::string_view name, const TagParts& next) {
    if (name == "p") return is_block_element(next.name) || next.name == "pre";
    if (name == "li") return next.closing ? is_list_element(next.name) : next.name == "li";
    if (name == "dt" || name == "dd") return next.closing ? next.name == "dl" : (next.name == "dt" || next.name == "dd");
    if (is_cell_element(name)) return next.closing ? (next.name == "tr" || next.name == "table") : (is_cell_element(next.name) || next.name == "tr");
    if (name == "tr") return next.closing ? next.name == "table" : next.name == "tr";
    return false;
}

// The lists or tables that an item or cell inside them belongs to: one opened inside the element
// left out holds items and cells of its own, which do not end it.
bool is_container_of(std::string_view name, std::string_view container) {
    if (name == "li") return is_list_element(container);
    if (name == "dt" || name == "dd") return container == "dl";
    if (is_cell_element(name) || name == "tr") return container == "table";
    return false;
}

// Moves past an element left out and everything it holds: to its end tag, elements of the same
// name inside it counted, or to the tag that ends it without one (which is left to be read).
void skip_element(Cursor& cursor, std::string_view name) {
    size_t depth = 1;
    size_t containers = 0;  // lists or tables open inside it
    while (auto piece = next_markup(cursor)) {
        if (!piece->is_tag) continue;
        auto tag = split_tag(piece->text);
        if (!tag) continue;
        if (!tag->closing && is_unshown_text_element(tag->name)) {
            read_raw_text(cursor, tag->name);
            continue;
        }
        if (is_container_of(name, tag->name) && (!tag->closing || containers > 0)) {
            if (tag->closing) --containers;
            else ++containers;
            continue;
        }
        if (depth == 1 && containers == 0 && ends_implicitly(name, *tag) && !(tag->closing && tag->name == name)) {
            cursor.pos = piece->start;
            return;
        }
        if (tag->name != name || containers > 0) continue;  // the items of a list inside are its own
        if (!tag->closing) ++depth;
        else if (--depth == 0) return;
    }
}

void render(std::string_view html, bool strip_tracking, TextLines& lines) {
    const auto same_url = strip_tracking ? &names_cleaned_url : &names_url;
    Cursor cursor{html, 0};
    ListNesting lists;
    while (auto piece = next_markup(cursor)) {
        if (!piece->is_tag) {
            add_text(lines, piece->text);
            continue;
        }
        auto tag = split_tag(piece->text);
        if (!tag) continue;
        const std::string& name = tag->name;
        if (tag->closing) {
            if (name == "a") lines.end_links(same_url);
            else if (name == "pre") lines.end_preformatted();
            else if (name == "blockquote") lines.end_quote();
            if (is_list_element(name)) {
                lists.close();
                lines.set_indent(lists.text_indent());
            }
            if (is_block_element(name)) lines.block_boundary();
            continue;
        }
        if (is_unshown_text_element(name)) {
            read_raw_text(cursor, name);
            continue;
        }
        const std::vector<Attribute> attributes =
            tag->attributes.empty() ? std::vector<Attribute>{} : parse_attributes(tag->attributes);
        if (!attributes.empty() && is_hidden_element(attributes)) {
            if (!is_void_element(name)) skip_element(cursor, name);
            continue;
        }
        if (name == "a") {
            begin_link(lines, attributes);
        } else if (name == "area") {
            if (begin_link(lines, attributes)) {
                add_alternative_text(lines, attributes);
                lines.end_link(same_url);
            }
        } else if (name == "br") {
            lines.line_break();
        } else if (name == "hr") {
            lines.rule();
        } else if (name == "pre") {
            lines.begin_preformatted();
        } else if (name == "blockquote") {
            lines.begin_quote();
        } else if (name == "li") {
            lines.list_item(lists.next_marker(), lists.item_indent());
            lines.set_indent(lists.text_indent());
        } else if (is_block_element(name)) {
            if (is_list_element(name)) {
                lists.open(name, tag->attributes);
                lines.set_indent(lists.text_indent());
            }
            lines.block_boundary();
        } else if (is_cell_element(name)) {
            lines.cell();
        } else if (name == "img") {
            add_alternative_text(lines, attributes);
        }
    }
    lines.end_links(same_url);
}

}  // namespace

TerminalText sanitized_html_to_terminal_text(std::string_view sanitized, bool strip_tracking) {
    TextLines lines;
    render(sanitized, strip_tracking, lines);
    TerminalText out{std::move(lines.finish()), std::move(lines.spans())};
    std::stable_sort(out.spans.begin(), out.spans.end(), [](const base::StyledSpan& a, const base::StyledSpan& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
    });
    return out;
}

TerminalText html_to_terminal_text(std::string_view html, bool strip_tracking) {
    return sanitized_html_to_terminal_text(sanitize_html(html, strip_tracking), strip_tracking);
}

std::string html_to_text(std::string_view html, bool strip_tracking) {
    return html_to_terminal_text(html, strip_tracking).text;
}

}  // namespace qel::html
