#include "html/sanitize.hpp"

#include "base/ascii.hpp"

#include "html/allow_list.hpp"
#include "html/char_refs.hpp"
#include "html/css_filter.hpp"
#include "html/css_inline.hpp"
#include "html/document_names.hpp"
#include "html/dropped_subtree.hpp"
#include "html/element_kinds.hpp"
#include "html/element_tree.hpp"
#include "html/link_clean.hpp"
#include "html/open_elements.hpp"
#include "html/tokenizer.hpp"
#include "html/transparent_links.hpp"
#include "html/url_policy.hpp"

namespace qel::html {

namespace {

// Text between tags, written so that no character of it can begin markup: "<" and ">" as
// references, NULs (which a browser drops from text) left out. References stay as written;
// `raw` text (of an xmp or plaintext, whose references a browser does not decode) has its "&"
// written as a reference too.
void append_text(std::string& out, std::string_view text, bool raw = false) {
    const std::string_view specials = raw ? std::string_view("<>&\0", 4) : std::string_view("<>\0", 3);
    size_t copied = 0;
    for (size_t at = text.find_first_of(specials); at != std::string_view::npos; at = text.find_first_of(specials, at + 1)) {
        out.append(text.substr(copied, at - copied));
        copied = at + 1;
        const char c = text[at];
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
    }
    out.append(text.substr(copied));
}

// An attribute value, decoded, written between double quotes so that a browser reads back
// exactly that text.
void append_attribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    append_quoted_attribute_value(out, value);
    out += '"';
}

std::string decoded(std::string_view value) {
    if (value.find('&') == std::string_view::npos) return std::string(value);
    return decode_html_entities(value, RefContext::Attribute);
}

// Raw-text elements whose content a browser never shows.
bool is_hidden_raw_text(std::string_view name) {
    return name == "script" || name == "title" || name == "iframe" || name == "noembed" || name == "noframes" ||
           name == "noscript";
}

// What the cascade reads of a page with style sheets: the sheets, and each element's attributes as
// the message gave them (the start tags written are marked with their index, css_inline.hpp).
struct PageStyle {
    std::vector<std::string> sheets;
    std::vector<SelectorElement> elements;
};

// Whether the markup may hold a style element.
bool may_hold_style(std::string_view html) {
    for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        if (base::starts_with_ignoring_ascii_case(html.substr(at + 1), "style")) return true;
    }
    return false;
}

class Sanitizer {
public:
    // `links`: judges the links of the markup written, where no style sheet is to be resolved;
    // `page`: where one is, gathers what the cascade reads.
    Sanitizer(std::string_view html, bool strip_tracking, LinkSight* links, PageStyle* page)
        : tokenizer_(html), elements_(html.size()), strip_tracking_(strip_tracking), links_(links), page_(page) {
        if (links_) elements_.watch(links_);
    }

    std::string run() {
        for (;;) {
            if (dropped_.in_foreign()) {
                if (auto section = tokenizer_.cdata()) {
                    if (dropped_.text_shown()) add_text(*section, true);
                    continue;
                }
            }
            if (!tokenizer_.next(token_)) break;
            switch (token_.kind) {
                case HtmlToken::Kind::Text:
                    if (!dropped_.active() || dropped_.text_shown()) add_text(token_.text);
                    break;
                case HtmlToken::Kind::StartTag: start_tag(); break;
                case HtmlToken::Kind::EndTag: end_tag(); break;
                case HtmlToken::Kind::Comment: case HtmlToken::Kind::Doctype: break;
            }
        }
        std::string out = elements_.finish();
        if (links_) links_->drop_targets(out);
        // The message keeps this text while it is read: not the room its growth left behind.
        if (out.capacity() - out.size() > out.size() / 4) out.shrink_to_fit();
        return out;
    }

private:
    void add_text(std::string_view text, bool raw = false) {
        if (std::string* to = elements_.text(text)) append_text(*to, text, raw);
    }

    void start_tag() {
        if (dropped_.active()) {
            const auto step = dropped_.start_tag(token_);
            if (step == DroppedSubtree::Step::InsideRawText) {
                if (token_.name == "plaintext") tokenizer_.rest();
                else tokenizer_.raw_text(token_.name);
            }
            if (step != DroppedSubtree::Step::Leaves) return;
        }
        std::string& name = token_.name;
        if (name == "image") name = "img";  // as a browser renames it
        if (DroppedSubtree::opens(name)) {
            // A "/>" closes an svg or math at once; a template stays open.
            if (name == "template" || !token_.self_closing) dropped_.open(token_);
            return;
        }
        if (is_hidden_raw_text(name)) {
            tokenizer_.raw_text(name);
        } else if (name == "style") {
            std::string sheet = filter_style_sheet(tokenizer_.raw_text(name));
            elements_.raw_text_element(name, sheet);
            if (page_) page_->sheets.push_back(std::move(sheet));
        } else if (name == "textarea") {
            add_text(tokenizer_.raw_text(name));
        } else if (name == "xmp" || name == "plaintext") {
            const std::string_view text = name == "xmp" ? tokenizer_.raw_text(name) : tokenizer_.rest();
            std::string written;
            append_text(written, text, true);
            elements_.raw_text_element(name, written);
        } else if (is_allowed_element(name)) {
            std::string tag;
            write_start_tag(tag);
            elements_.start(name, std::move(tag), token_.attributes, apart());
        } else if (shapes_tree(name)) {
            elements_.start(name, {}, token_.attributes, false);  // in the tree, not written
            if (name == "input") add_text(input_label(token_.attributes), true);  // what it draws
        }
    }

    // Whether the page may hide, turn or set apart what the element holds by its attributes.
    bool apart() const {
        for (const TagAttribute& attribute : token_.attributes) {
            if (is_one_of(attribute.name, {"style", "class", "id", "hidden", "dir"})) return keeps_content_apart(token_.name, true);
        }
        return keeps_content_apart(token_.name, false);
    }

    void end_tag() {
        if (dropped_.active()) {
            const auto step = dropped_.end_tag(token_.name);
            if (step == DroppedSubtree::Step::ReachesPage && elements_.closes(token_.name)) dropped_.close();
            else if (step != DroppedSubtree::Step::Leaves) return;
        }
        // A style element was closed with its text.
        if (token_.name == "style" || !(is_allowed_element(token_.name) || shapes_tree(token_.name))) return;
        elements_.end(token_.name);
    }

    void write_start_tag(std::string& out) {
        const std::string& name = token_.name;
        const bool link = name == "a" || name == "area";
        out += '<';
        out += name;
        if (page_) mark(out);
        for (const TagAttribute& attribute : token_.attributes) {
            switch (attribute_rule(name, attribute.name)) {
                case AttributeRule::Drop: break;
                case AttributeRule::Keep:
                    if (attribute.value) {
                        std::string value = decoded(*attribute.value);
                        // An id or a name that would replace a property of the page's document.
                        if ((attribute.name == "id" || attribute.name == "name") && is_document_property(value)) break;
                        append_attribute(out, attribute.name, value);
                    }
                    else (out += ' ') += attribute.name;
                    break;
                case AttributeRule::Link: {
                    if (!attribute.value) break;
                    std::string url = link_url(decoded(*attribute.value));
                    if (!is_allowed_link_url(url)) break;
                    if (strip_tracking_ && url.find('?') != std::string::npos) url = browser_url(clean_link_url(url));
                    append_attribute(out, attribute.name, url);
                    break;
                }
                case AttributeRule::Image: {
                    if (!attribute.value) break;
                    const std::string url = browser_url(decoded(*attribute.value));
                    if (is_allowed_image_url(url)) append_attribute(out, attribute.name, url);
                    break;
                }
                case AttributeRule::Style: {
                    if (!attribute.value) break;
                    const std::string css = element_style(decoded(*attribute.value), name);
                    if (!css.empty()) append_attribute(out, attribute.name, css);
                    break;
                }
            }
        }
        if (link) out += " target=\"_blank\" rel=\"noopener noreferrer\"";
        out += '>';
    }

    // The element's mark, and what selectors see of it: every attribute the message gave it.
    void mark(std::string& out) {
        const std::string index = std::to_string(page_->elements.size());
        append_attribute(out, kElementMark, index);
        SelectorElement& element = page_->elements.emplace_back();
        element.name = token_.name;
        for (const TagAttribute& attribute : token_.attributes) {
            std::string value = attribute.value ? decoded(*attribute.value) : std::string();
            if (attribute.name == "id") element.id = std::move(value);
            else if (attribute.name == "class") element.classes = std::move(value);
            else element.attributes.emplace_back(attribute.name, std::move(value));
        }
    }

    HtmlTokenizer tokenizer_;
    HtmlToken token_;
    DroppedSubtree dropped_;
    OpenElements elements_;
    bool strip_tracking_;
    LinkSight* links_;
    PageStyle* page_;
};

}  // namespace

std::string sanitize_html(std::string_view html, bool strip_tracking) {
    if (!may_hold_style(html)) {
        LinkSight links(nullptr);
        return Sanitizer(html, strip_tracking, &links, nullptr).run();
    }
    // The cascade of its style sheets resolved once, on the tree as written, then its links judged.
    PageStyle page;
    page.elements.reserve(html.size() / 64);
    std::string marked = Sanitizer(html, strip_tracking, nullptr, &page).run();
    LinkSight links(nullptr);
    std::string out = inline_style_sheets(marked, page.sheets, page.elements, &links);
    marked.clear();
    marked.shrink_to_fit();
    links.drop_targets(out);
    if (out.capacity() - out.size() > out.size() / 4) out.shrink_to_fit();
    return out;
}

}  // namespace qel::html
