#include "html/transparent_links.hpp"

#include <algorithm>
#include <vector>

#include "html/allow_list.hpp"
#include "html/char_refs.hpp"
#include "html/css_declarations.hpp"
#include "html/tokenizer.hpp"

namespace qel::html {

namespace {

// An element's own opacity, from 0 to 1, as its style attribute sets it: the last declaration,
// unless an earlier one was !important and it is not. The filter keeps numbers and percentages only.
double own_opacity(const std::vector<TagAttribute>& attributes) {
    double opacity = 1;
    for (const TagAttribute& attribute : attributes) {
        if (attribute.name != "style" || !attribute.value) continue;
        if (attribute.value->find("opacity") == std::string_view::npos) return 1;
        const std::string css = decode_html_entities(*attribute.value, RefContext::Attribute);
        const CssTokens tokens = tokenize_css(css);
        bool important = false;
        for_each_css_declaration(tokens, 0, tokens.size(), [&](const CssDeclaration& declaration) {
            if (declaration.name != "opacity" || (important && !declaration.important)) return;
            const CssToken* value = css_single_value(tokens, declaration);
            const auto number = value ? css_number(*value) : std::nullopt;
            if (!number) return;  // dropped by a browser, as by the filter
            opacity = value->type == CssType::Percentage ? *number / 100 : *number;
            important = declaration.important;
        });
        return std::clamp(opacity, 0.0, 1.0);
    }
    return opacity;
}

// The start tag without its target; the other attributes as the sanitizer wrote them.
void append_unlinked_tag(std::string& out, const HtmlToken& tag) {
    out += '<';
    out += tag.name;
    for (const TagAttribute& attribute : tag.attributes) {
        if (attribute.name == "href") continue;
        out += ' ';
        out += attribute.name;
        if (attribute.value) {
            out += "=\"";
            out += *attribute.value;
            out += '"';
        }
    }
    out += '>';
}

}  // namespace

std::string drop_unseen_link_targets(std::string html) {
    if (html.find("opacity:") == std::string::npos) return html;
    // First the links to leave without a target, by where their start tags begin.
    struct Open {
        std::string name;
        double opacity;       // its own times that of all around it
        bool link = false;    // a link with a target
        bool unseen = false;  // ... that loses it
        size_t at = 0;        // where its start tag begins
    };
    std::vector<Open> open;
    std::vector<size_t> unseen;
    HtmlTokenizer tokenizer(html);
    HtmlToken token;
    while (tokenizer.next(token)) {
        if (token.kind == HtmlToken::Kind::EndTag) {
            const auto it = std::find_if(open.rbegin(), open.rend(), [&](const Open& o) { return o.name == token.name; });
            if (it != open.rend()) open.resize(static_cast<size_t>(open.rend() - it) - 1);
            continue;
        }
        if (token.kind != HtmlToken::Kind::StartTag) continue;
        if (token.name == "style") {
            (void)tokenizer.raw_text("style");
            continue;
        }
        const double around = open.empty() ? 1 : open.back().opacity;
        open.push_back({token.name, around * (token.attributes.empty() ? 1 : own_opacity(token.attributes))});
        Open& element = open.back();
        element.link = (token.name == "a" || token.name == "area") &&
                       std::any_of(token.attributes.begin(), token.attributes.end(),
                                   [](const TagAttribute& a) { return a.name == "href"; });
        element.at = static_cast<size_t>(token.text.data() - html.data());
        // Faded out of sight, it is clicked for every link it is in (or is): each loses its target.
        if (element.opacity < kSeenOpacity) {
            for (auto it = open.rbegin(); it != open.rend(); ++it) {
                if (!it->link) continue;
                if (it->unseen) break;  // and with it every link around it
                it->unseen = true;
                unseen.push_back(it->at);
            }
        }
        if (is_void_element(token.name)) open.pop_back();
    }
    if (unseen.empty()) return html;
    // Then the page again, each of those start tags written without its href.
    std::sort(unseen.begin(), unseen.end());
    std::string out;
    out.reserve(html.size());
    size_t copied = 0;
    for (const size_t at : unseen) {
        HtmlTokenizer tag(std::string_view(html).substr(at));
        if (!tag.next(token) || token.kind != HtmlToken::Kind::StartTag) continue;
        out.append(html, copied, at - copied);
        append_unlinked_tag(out, token);
        copied = at + token.text.size();
    }
    out.append(html, copied, std::string::npos);
    return out;
}

}  // namespace qel::html
