#include "html/html_to_text.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "html/attributes.hpp"
#include "html/char_refs.hpp"
#include "html/tag_scan.hpp"
#include "html/text_lines.hpp"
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

void add_text(TextLines& lines, std::string_view text) {
    if (text.find('&') == std::string_view::npos) lines.text(text);
    else lines.text(decode_html_entities(text, RefContext::Text));
}

// A link's start tag: its text follows. A link without an href, or with one that would run
// script (the sanitized HTML keeps no such href either), is no link: its text is ordinary text.
void begin_link(TextLines& lines, const std::vector<Attribute>& attributes, bool strip_tracking) {
    const Attribute* href = find_attribute(attributes, "href");
    if (!href || !href->value || lines.open_links() >= static_cast<size_t>(kMaxLinkDepth)) return;
    if (is_refused_attribute_url("href", *href->value)) return;
    LinkTarget target = link_target(*href->value, strip_tracking);
    lines.begin_link(decode_html_entities(*href->value, RefContext::Attribute), std::move(target.url));
}

// An image: its alternative text, or its title when it has no alt attribute at all.
void add_image(TextLines& lines, const std::vector<Attribute>& attributes) {
    const Attribute* text = find_attribute(attributes, "alt");
    if (!text) text = find_attribute(attributes, "title");
    if (!text || !text->value) return;
    const std::string decoded = decode_html_entities(*text->value, RefContext::Attribute);
    if (!trim_space(decoded).empty()) lines.text(decoded);
}

// The lists open around the text: an ordered list numbers its items from its `start` (1 when
// absent or not a number), the others mark them with a bullet.
class ListNesting {
public:
    void open(std::string_view name, std::string_view attributes) {
        if (open_.size() >= kMaxDepth) {
            ++ignored_;
            return;
        }
        if (name != "ol") {
            open_.push_back(std::nullopt);
            return;
        }
        long long start = 1;
        const auto parsed = parse_attributes(attributes);
        if (const Attribute* given = find_attribute(parsed, "start"); given && given->value) {
            const std::string_view value = trim_space(*given->value);
            long long number = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (error == std::errc() && end == value.data() + value.size() && number > -1000000000 &&
                number < 1000000000)
                start = number;
        }
        open_.push_back(start);
    }
    void close() {
        if (ignored_ > 0) --ignored_;
        else if (!open_.empty()) open_.pop_back();
    }
    // The mark of the next item of the innermost list.
    std::string next_marker() {
        if (open_.empty() || !open_.back()) return "\u2022 ";
        return std::to_string((*open_.back())++) + ". ";
    }

private:
    static constexpr size_t kMaxDepth = 64;
    std::vector<std::optional<long long>> open_;
    size_t ignored_ = 0;
};

bool is_list_element(std::string_view name) { return name == "ol" || name == "ul" || name == "menu" || name == "dir"; }

void render(std::string_view html, bool strip_tracking, TextLines& lines) {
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
            if (name == "a") lines.end_links();
            else if (name == "pre") lines.end_preformatted();
            if (is_list_element(name)) lists.close();
            if (is_block_element(name)) lines.block_boundary();
            continue;
        }
        if (name == "a") {
            begin_link(lines, parse_attributes(tag->attributes), strip_tracking);
        } else if (name == "br") {
            lines.line_break();
        } else if (name == "pre") {
            lines.begin_preformatted();
        } else if (name == "li") {
            lines.list_item(lists.next_marker());
        } else if (is_block_element(name)) {
            if (is_list_element(name)) lists.open(name, tag->attributes);
            lines.block_boundary();
        } else if (is_cell_element(name)) {
            lines.blank();
        } else if (name == "img") {
            add_image(lines, parse_attributes(tag->attributes));
        } else if (name == "style" || name == "script" || name == "title") {
            // Not the message's text: a <title> names the page in a browser's tab.
            skip_to_closing_tag(cursor, name);
        }
    }
    lines.end_links();
}

}  // namespace

TerminalText html_to_terminal_text(std::string_view html, bool strip_tracking) {
    TextLines lines;
    render(html, strip_tracking, lines);
    TerminalText out{std::move(lines.result()), std::move(lines.spans())};
    std::stable_sort(out.spans.begin(), out.spans.end(), [](const base::StyledSpan& a, const base::StyledSpan& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
    });
    return out;
}

std::string html_to_text(std::string_view html, bool strip_tracking) {
    return html_to_terminal_text(html, strip_tracking).text;
}

}  // namespace qel::html
