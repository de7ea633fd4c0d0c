#include "html/html_to_text.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/terminal_safe.hpp"
#include "html/allow_list.hpp"
#include "html/char_refs.hpp"
#include "html/link_clean.hpp"
#include "html/element_kinds.hpp"
#include "html/sanitize.hpp"
#include "html/text_hidden.hpp"
#include "html/text_lines.hpp"
#include "html/text_lists.hpp"
#include "html/text_scan.hpp"
#include "html/tokenizer.hpp"

namespace qel::html {

namespace {

// Paragraphs and headings, set apart by a blank line where they are blocks (by their margins).
bool is_paragraph_element(std::string_view name) { return name == "p" || is_heading(name); }


// Whether a link's text names its URL, so that the URL alone says as much; with tracking
// parameters removed from links, a text that names the URL with them names it too.
bool names_url(std::string_view text, std::string_view url) { return text == url; }
bool names_cleaned_url(std::string_view text, std::string_view url) {
    return text == url || (text.find('?') != std::string_view::npos && clean_link_url(text) == url);
}

std::string decoded(std::string_view raw) {
    return raw.find('&') == std::string_view::npos ? std::string(raw) : decode_html_entities(raw, RefContext::Attribute);
}

const TagAttribute* find_attribute(const std::vector<TagAttribute>& attributes, std::string_view name) {
    for (const auto& attribute : attributes) {
        if (attribute.name == name) return &attribute;
    }
    return nullptr;
}

bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return is_html_space(c); });
}

// The style sheets of the page, read with the tokenizer that reads the page: a sheet applies to
// the whole page, what comes before it too.
std::vector<std::string> read_style_sheets(std::string_view html) {
    std::vector<std::string> sheets;
    HtmlTokenizer tokenizer(html);
    HtmlToken token;
    while (tokenizer.next(token)) {
        if (token.kind == HtmlToken::Kind::StartTag && token.name == "style")
            sheets.emplace_back(tokenizer.raw_text("style"));
    }
    return sheets;
}

class TextView {
public:
    // `sheets`: the page's style sheets, when known; otherwise they are read as they come, and
    // run() gives up when one comes after an element it could have changed.
    TextView(std::string_view html, bool strip_tracking, const std::vector<std::string>* sheets)
        : tokenizer_(html), sheets_known_(sheets != nullptr), same_url_(strip_tracking ? &names_cleaned_url : &names_url) {
        if (sheets) {
            for (const std::string& sheet : *sheets) hiding_.add_sheet(sheet);
        }
    }

    // False when a style sheet came too late: the page must be read again with all its sheets.
    bool run() {
        while (tokenizer_.next(token_)) {
            if (hiding_.late()) return false;
            switch (token_.kind) {
                case HtmlToken::Kind::Text: text(); break;
                case HtmlToken::Kind::StartTag: start(); break;
                case HtmlToken::Kind::EndTag: end(); break;
                default: break;
            }
        }
        if (hiding_.late()) return false;
        while (!open_.empty()) close_top();
        lines_.end_links(same_url_);
        return true;
    }

    TextLines& lines() { return lines_; }

private:
    struct Open {
        std::string name;
        Display display = Display::Inline;
        bool hidden = false;     // it and all it holds
        bool link = false;       // a link was begun
        bool list = false;
        bool definition = false; // a dd: indented
        size_t terms = 0;        // a dl: the terms begun in it
    };

    // A paragraph or heading drawn as a block: its margins set it apart by a blank line.
    static bool sets_apart(const Open& open) {
        return (open.display == Display::Block || open.display == Display::Table) && is_paragraph_element(open.name);
    }

    const Open* parent() const { return open_.empty() ? nullptr : &open_.back(); }

    void text() {
        if (!open_.empty() && holds_rows_only(open_.back().name) && is_blank(token_.text)) return;
        const Hiding* around = hiding_.current();
        if (around && !around->text_drawn()) return;
        if (token_.text.find('&') == std::string_view::npos) lines_.text(token_.text);
        else lines_.text(decode_html_entities(token_.text, RefContext::Text));
    }

    void indent() {
        lines_.set_indent(lists_.text_indent() + 4 * definitions_);
    }

    void start() {
        const std::string& name = token_.name;
        if (name == "style") {
            const std::string_view css = tokenizer_.raw_text(name);
            if (!sheets_known_) hiding_.add_sheet(css);
            hiding_.open(name, token_.attributes);
            hiding_.close();
            return;
        }
        const Hiding& hiding = hiding_.open(name, token_.attributes);
        Open open{name, hiding.display ? *hiding.display : default_display(name)};
        open.hidden = hiding.subtree;
        const bool invisible = hiding.invisible;
        if (!open.hidden) begin(open, invisible);
        if (is_void_element(name)) hiding_.close();
        else open_.push_back(std::move(open));
    }

    void begin(Open& open, bool invisible) {
        const std::string& name = open.name;
        // Where its box begins: lines by its display, then what the element itself shows.
        switch (open.display) {
            case Display::Inline: break;
            case Display::TableRow: lines_.row(); break;
            case Display::TableCell: lines_.cell(); break;
            case Display::ListItem:
                lines_.list_item(lists_.next_marker(), lists_.item_indent() + 4 * definitions_);
                indent();
                break;
            case Display::Block:
            case Display::Table:
                if (sets_apart(open)) {
                    lines_.paragraph_boundary();
                } else if (name == "dt") {
                    // A term after the first of its list begins the next item, set apart from the one before.
                    Open* list = open_.empty() || open_.back().name != "dl" ? nullptr : &open_.back();
                    if (list && list->terms++ > 0) lines_.paragraph_boundary();
                    else lines_.block_boundary();
                } else {
                    if (name == "dd") {
                        ++definitions_;
                        open.definition = true;
                        indent();
                    }
                    lines_.block_boundary();
                }
                break;
        }
        if (is_list_element(name)) {
            // Its items are numbered and indented whatever its own box.
            const TagAttribute* start = find_attribute(token_.attributes, "start");
            lists_.open(name, start && start->value ? std::optional<std::string>(decoded(*start->value)) : std::nullopt);
            open.list = true;
            indent();
        }
        if (name == "a") {
            open.link = begin_link();
        } else if (name == "area") {
            if (begin_link()) {
                if (!invisible) alternative_text();  // the area of the image map it belongs to
                lines_.end_link(same_url_);
            }
        } else if (name == "br") {
            lines_.line_break();
        } else if (name == "hr") {
            lines_.rule();
        } else if (name == "pre") {
            lines_.begin_preformatted();
        } else if (name == "blockquote") {
            lines_.begin_quote();
        } else if (name == "img") {
            if (!invisible) alternative_text();
        }
    }

    // A link's start tag (a, area): its text follows. Its URL is the href the sanitized HTML keeps.
    bool begin_link() {
        const TagAttribute* href = find_attribute(token_.attributes, "href");
        if (!href || !href->value || lines_.open_links() >= static_cast<size_t>(kMaxLinkDepth)) return false;
        std::string url = decoded(*href->value);
        std::string shown = base::escape_bidi_controls_in_url(url);
        lines_.begin_link(std::move(url), std::move(shown));
        return true;
    }

    // An image's (or an image map area's) text: its alternative text, or its title when it has no
    // alt attribute at all.
    void alternative_text() {
        const TagAttribute* text = find_attribute(token_.attributes, "alt");
        if (!text) text = find_attribute(token_.attributes, "title");
        if (!text || !text->value) return;
        const std::string value = decoded(*text->value);
        if (!trim_space(value).empty()) lines_.text(value);
    }

    void end() {
        // The sanitized HTML is balanced: an end tag closes the element open last. One that
        // names no open element (none is written) is passed over.
        const std::string& name = token_.name;
        if (name == "style") return;
        auto it = std::find_if(open_.rbegin(), open_.rend(), [&](const Open& open) { return open.name == name; });
        if (it == open_.rend()) return;
        const size_t keep = static_cast<size_t>(open_.rend() - it) - 1;
        while (open_.size() > keep) close_top();
    }

    void close_top() {
        const Open open = std::move(open_.back());
        open_.pop_back();
        hiding_.close();
        if (open.hidden) return;
        const std::string& name = open.name;
        if (open.link) lines_.end_link(same_url_);
        if (name == "pre") lines_.end_preformatted();
        else if (name == "blockquote") lines_.end_quote();
        if (open.list) lists_.close();
        if (open.definition) --definitions_;
        if (open.list || open.definition) indent();
        if (sets_apart(open)) lines_.paragraph_boundary();
        else if (is_block_level(open.display)) lines_.block_boundary();
    }

    HtmlTokenizer tokenizer_;
    HtmlToken token_;
    PageHiding hiding_;
    bool sheets_known_;
    bool (*same_url_)(std::string_view, std::string_view);
    TextLines lines_;
    ListNesting lists_;
    std::vector<Open> open_;
    size_t definitions_ = 0;  // dd elements open
};

}  // namespace

TerminalText sanitized_html_to_terminal_text(std::string_view sanitized, bool strip_tracking) {
    std::optional<TextView> view(std::in_place, sanitized, strip_tracking, nullptr);
    std::vector<std::string> sheets;
    if (!view->run()) {
        view.reset();
        sheets = read_style_sheets(sanitized);
        view.emplace(sanitized, strip_tracking, &sheets);
        view->run();
    }
    TextLines& lines = view->lines();
    TerminalText out{std::move(lines.finish()), std::move(lines.spans())};
    out.spans.shrink_to_fit();  // kept beside the text while the message is read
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
