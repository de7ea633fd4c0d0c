#include "html/sanitize.hpp"

#include "html/allow_list.hpp"
#include "html/char_refs.hpp"
#include "html/css_filter.hpp"
#include "html/document_names.hpp"
#include "html/dropped_subtree.hpp"
#include "html/link_clean.hpp"
#include "html/open_elements.hpp"
#include "html/tokenizer.hpp"
#include "html/transparent_links.hpp"
#include "html/url_policy.hpp"

namespace qel::html {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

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
    for (char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\0': out += kReplacement; break;
            default: out += c;
        }
    }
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

class Sanitizer {
public:
    Sanitizer(std::string_view html, bool strip_tracking) : tokenizer_(html), strip_tracking_(strip_tracking) {
        out_.reserve(html.size());
    }

    std::string run() {
        while (true) {
            if (dropped_.in_foreign()) {
                if (auto section = tokenizer_.cdata()) {
                    if (dropped_.text_shown()) {
                        elements_.text(*section, out_);
                        append_text(out_, *section, true);
                    }
                    continue;
                }
            }
            if (!tokenizer_.next(token_)) break;
            switch (token_.kind) {
                case HtmlToken::Kind::Text:
                    if (!dropped_.active() || dropped_.text_shown()) {
                        elements_.text(token_.text, out_);
                        append_text(out_, token_.text);
                    }
                    break;
                case HtmlToken::Kind::StartTag: start_tag(); break;
                case HtmlToken::Kind::EndTag: end_tag(); break;
                case HtmlToken::Kind::Comment: case HtmlToken::Kind::Doctype: break;
            }
        }
        elements_.close_all(out_);
        // The message keeps this text while it is read: not the room its growth left behind.
        if (out_.capacity() - out_.size() > out_.size() / 4) out_.shrink_to_fit();
        return std::move(out_);
    }

private:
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
            if (name == "template" || !token_.self_closing) dropped_.open(name);
            return;
        }
        if (is_hidden_raw_text(name)) {
            tokenizer_.raw_text(name);
        } else if (name == "style") {
            const std::string_view css = tokenizer_.raw_text(name);
            if (!elements_.start(name, out_)) return;
            out_ += "<style>";
            out_ += filter_style_sheet(css);
            out_ += "</style>";
        } else if (name == "textarea") {
            const std::string_view text = tokenizer_.raw_text(name);
            elements_.text(text, out_);
            append_text(out_, text);
        } else if (name == "xmp" || name == "plaintext") {
            const std::string_view text = name == "xmp" ? tokenizer_.raw_text(name) : tokenizer_.rest();
            if (!elements_.start("pre", out_)) return;
            out_ += "<pre>";
            append_text(out_, text, true);
            out_ += "</pre>";
        } else if (is_allowed_element(name)) {
            if (!elements_.start(name, out_)) return;
            write_start_tag();
            if (!is_void_element(name)) elements_.opened(name);
        }
    }

    void end_tag() {
        if (dropped_.active() && dropped_.end_tag(token_.name) != DroppedSubtree::Step::Leaves) return;
        // A style element was closed with its text.
        if (token_.name == "style" || !is_allowed_element(token_.name)) return;
        elements_.end(token_.name, out_);
    }

    void write_start_tag() {
        const std::string& name = token_.name;
        const bool link = name == "a" || name == "area";
        out_ += '<';
        out_ += name;
        for (const TagAttribute& attribute : token_.attributes) {
            switch (attribute_rule(name, attribute.name)) {
                case AttributeRule::Drop: break;
                case AttributeRule::Keep:
                    if (attribute.value) {
                        std::string value = decoded(*attribute.value);
                        // An id or a name that would replace a property of the page's document.
                        if ((attribute.name == "id" || attribute.name == "name") && is_document_property(value)) break;
                        append_attribute(out_, attribute.name, value);
                    }
                    else (out_ += ' ') += attribute.name;
                    break;
                case AttributeRule::Link: {
                    if (!attribute.value) break;
                    std::string url = link_url(decoded(*attribute.value));
                    if (!is_allowed_link_url(url)) break;
                    if (strip_tracking_ && url.find('?') != std::string::npos) url = browser_url(clean_link_url(url));
                    append_attribute(out_, attribute.name, url);
                    break;
                }
                case AttributeRule::Image: {
                    if (!attribute.value) break;
                    const std::string url = browser_url(decoded(*attribute.value));
                    if (is_allowed_image_url(url)) append_attribute(out_, attribute.name, url);
                    break;
                }
                case AttributeRule::Style: {
                    if (!attribute.value) break;
                    const std::string css = filter_style_declarations(decoded(*attribute.value));
                    if (!css.empty()) append_attribute(out_, attribute.name, css);
                    break;
                }
            }
        }
        if (link) out_ += " target=\"_blank\" rel=\"noopener noreferrer\"";
        out_ += '>';
    }

    HtmlTokenizer tokenizer_;
    HtmlToken token_;
    DroppedSubtree dropped_;
    OpenElements elements_;
    std::string out_;
    bool strip_tracking_;
};

}  // namespace

std::string sanitize_html(std::string_view html, bool strip_tracking) {
    return drop_unseen_link_targets(Sanitizer(html, strip_tracking).run());
}

}  // namespace qel::html
