#include "html/css_inline.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "html/allow_list.hpp"
#include "html/char_refs.hpp"
#include "html/css_cascade.hpp"
#include "html/css_filter.hpp"
#include "html/text_hidden.hpp"
#include "html/tokenizer.hpp"

namespace qel::html {

namespace {

struct Rule {
    SelectorList selectors;
    std::string normal;     // its declarations that are not !important, each "name:value;"
    std::string important;  // ... and those that are
    bool hides = false;     // one of them may hide what the element holds
};

class Rules {
public:
    explicit Rules(const std::vector<std::string>& sheets) {
        for (const std::string& sheet : sheets) {
            const CssTokens tokens = tokenize_css(sheet);
            for_each_screen_rule(tokens, [&](size_t start, size_t end, size_t inner_end) {
                Rule rule;
                for_each_css_declaration(tokens, end + 1, inner_end, [&](const CssDeclaration& declaration) {
                    std::string& to = declaration.important ? rule.important : rule.normal;
                    to += declaration.name;
                    to += ':';
                    append_css_tokens(to, tokens, declaration.value_begin, declaration.value_end);
                    to += declaration.important ? "!important;" : ";";
                });
                if ((rule.normal.empty() && rule.important.empty()) || !rule.selectors.read(tokens, start, end)) return;
                rule.hides = hides_content(tokens, end + 1, inner_end);
                rules_.push_back(std::move(rule));
            });
        }
    }

    bool empty() const { return rules_.empty(); }

    // The declarations that apply to the element at `subject`, in the order in which they apply,
    // its style attribute's (`own`) among them; `own` alone where no rule matches.
    std::string style(const std::vector<SelectorElement>& elements, size_t subject, std::string_view own) {
        matched_.clear();
        for (size_t i = 0; i < rules_.size(); ++i) {
            if (!rules_[i].selectors.may_match(elements[subject])) continue;
            Specificity specificity = 0;
            // A rule that may or may not match is taken only where it shows what it styles.
            const SelectorMatch match = rules_[i].selectors.match(elements, subject, specificity);
            if (match == SelectorMatch::Yes || (match == SelectorMatch::Unsure && !rules_[i].hides))
                matched_.emplace_back(specificity, i);
        }
        if (matched_.empty()) return std::string(own);
        std::sort(matched_.begin(), matched_.end());
        std::string out;
        for (const auto& [specificity, i] : matched_) out += rules_[i].normal;
        // The style attribute's declarations after the sheet's plain ones, and once more after its
        // !important ones: its plain declarations lose to them, its own !important ones win.
        (out += own) += ';';
        for (const auto& [specificity, i] : matched_) out += rules_[i].important;
        out += own;
        return out;
    }

private:
    std::vector<Rule> rules_;
    std::vector<std::pair<Specificity, size_t>> matched_;
};

std::string decoded(std::string_view raw) {
    return raw.find('&') == std::string_view::npos ? std::string(raw) : decode_html_entities(raw, RefContext::Attribute);
}

class Inliner {
public:
    Inliner(std::string_view marked, const std::vector<std::string>& sheets, const std::vector<SelectorElement>& marks,
            MarkupWatcher* watcher)
        : tokenizer_(marked), rules_(sheets), marks_(marks), watcher_(watcher) {
        add_page_elements(elements_);
        out_.reserve(marked.size());
    }

    std::string run() {
        // The page's html and body: a block around the message for each that a rule styles.
        size_t blocks = 0;
        for (size_t page = 0; page < 2 && !rules_.empty(); ++page) {
            const std::string css = rules_.style(elements_, page, {});
            const std::string style = css.empty() ? std::string() : element_style(css, "div");
            if (style.empty()) continue;
            const size_t at = out_.size();
            out_ += "<div style=\"";
            append_quoted_attribute_value(out_, style);
            out_ += "\">";
            if (watcher_) watcher_->start_tag("div", std::string_view(out_).substr(at), at);
            ++blocks;
        }
        while (tokenizer_.next(token_)) {
            switch (token_.kind) {
                case HtmlToken::Kind::Text:
                    if (watcher_) watcher_->text(token_.text);
                    out_ += token_.text;
                    break;
                case HtmlToken::Kind::StartTag: start(); break;
                case HtmlToken::Kind::EndTag:
                    if (token_.name == "style") break;  // the sheet was written as it was read
                    close();
                    if (watcher_) watcher_->end_tag();
                    out_ += token_.text;
                    break;
                default: break;
            }
        }
        for (; blocks > 0; --blocks) {
            out_ += "</div>";
            if (watcher_) watcher_->end_tag();
        }
        return std::move(out_);
    }

private:
    size_t open(SelectorElement element) {
        const size_t parent = open_.empty() ? 1 : open_.back();
        element.parent = parent;
        element.previous = SelectorElement::kNone;
        element.position = 1;
        if (elements_.size() - 1 != parent) {
            element.previous = elements_.size() - 1;
            element.position = elements_.back().position + 1;
        }
        elements_.push_back(std::move(element));
        open_.push_back(elements_.size() - 1);
        return open_.back();
    }

    // The element opened last ends: it stays as a sibling of what follows.
    void close() {
        if (open_.empty()) return;
        elements_.resize(open_.back() + 1);
        open_.pop_back();
    }

    void start() {
        const std::string& name = token_.name;
        const std::string_view tag = token_.text;
        const TagAttribute* mark = nullptr;
        const TagAttribute* style = nullptr;
        for (const TagAttribute& attribute : token_.attributes) {
            if (!attribute.value) continue;
            if (attribute.name == kElementMark) mark = &attribute;
            else if (attribute.name == "style") style = &attribute;
        }
        SelectorElement element;
        size_t index = 0;
        if (mark) {
            const std::string_view value = *mark->value;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), index);
            if (error == std::errc() && end == value.data() + value.size() && index < marks_.size())
                element = marks_[index];
        }
        if (element.name.empty()) element.name = name;  // an element the tree rules made
        const size_t subject = open(std::move(element));
        if (name == "style") {
            tokenizer_.raw_text(name);
            close();
            return;
        }
        // The style attribute as the sanitizer wrote it, resolved on its own: written again only
        // where rules of the sheets join it.
        const std::string own = style ? decoded(*style->value) : std::string();
        const std::string css = rules_.empty() ? own : rules_.style(elements_, subject, own);
        const size_t at = out_.size();
        if (!mark && css == own) {
            out_ += tag;
        } else if (css == own) {
            // Its mark taken out.
            const size_t value = static_cast<size_t>(mark->value->data() - tag.data());
            out_.append(tag.substr(0, value - mark->name.size() - 3));
            out_.append(tag.substr(value + mark->value->size() + 1));
        } else {
            // The start tag as the sanitizer wrote it (` name="value"` each), its mark and style
            // taken out and the style the cascade resolved written first.
            out_ += '<';
            out_ += name;
            const std::string resolved = css.empty() ? std::string() : element_style(css, name);
            if (!resolved.empty()) {
                out_ += " style=\"";
                append_quoted_attribute_value(out_, resolved);
                out_ += '"';
            }
            std::pair<size_t, size_t> cuts[2];
            size_t count = 0;
            for (const TagAttribute* attribute : {mark, style}) {
                if (!attribute) continue;
                const size_t value = static_cast<size_t>(attribute->value->data() - tag.data());
                cuts[count++] = {value - attribute->name.size() - 3, value + attribute->value->size() + 1};
            }
            if (count == 2 && cuts[1].first < cuts[0].first) std::swap(cuts[0], cuts[1]);
            size_t copied = 1 + name.size();
            for (size_t i = 0; i < count; ++i) {
                out_.append(tag.substr(copied, cuts[i].first - copied));
                copied = cuts[i].second;
            }
            out_.append(tag.substr(copied));
        }
        if (watcher_) watcher_->start_tag(name, std::string_view(out_).substr(at), at);
        if (is_void_element(name)) {
            close();
            if (watcher_) watcher_->end_tag();
        }
    }

    HtmlTokenizer tokenizer_;
    HtmlToken token_;
    Rules rules_;
    const std::vector<SelectorElement>& marks_;
    MarkupWatcher* watcher_;
    std::vector<SelectorElement> elements_;
    std::vector<size_t> open_;
    std::string out_;
};

}  // namespace

std::string inline_style_sheets(std::string_view marked, const std::vector<std::string>& sheets,
                                const std::vector<SelectorElement>& elements, MarkupWatcher* watcher) {
    return Inliner(marked, sheets, elements, watcher).run();
}

}  // namespace qel::html
