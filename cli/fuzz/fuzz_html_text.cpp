// HTML bodies from mail read as text for the terminal, with and without tracking removal, and the
// link cleaner on the same bytes: they never crash or hang, the spans of links lie in the text,
// every link the sanitized HTML keeps a target for shows its URL in the text (unless an element
// around it could hide it), and no link that keeps a target draws nothing: one that holds no
// character with a glyph and no image, whatever its style, is caught.

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "html_promise.hpp"

#include "base/terminal_safe.hpp"
#include "html/char_refs.hpp"
#include "html/html_to_text.hpp"
#include "html/link_clean.hpp"
#include "html/sanitize.hpp"
#include "html/tokenizer.hpp"
#include "html/transparent_links.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& html, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\ninput: %s\n", what, detail.c_str(), html.c_str());
    std::abort();
}

bool is_void(std::string_view name) {
    return name == "area" || name == "br" || name == "col" || name == "hr" || name == "img" || name == "wbr";
}

// Whether an element's own markup could hide what it holds, by a reading far coarser than the text
// view's: the hidden attribute, or a style that sets display:none, visibility, or a height. What
// opacity fades out of sight keeps no link (its target is dropped); text of font size 0 inside a
// link still names it.
bool may_hide(const std::vector<qel::html::TagAttribute>& attributes) {
    for (const auto& attribute : attributes) {
        if (attribute.name == "hidden") return true;
        if (attribute.name != "style" || !attribute.value) continue;
        const std::string style = qel::html::decode_html_entities(*attribute.value, qel::html::RefContext::Attribute);
        for (const char* word : {"display:none", "visibility:", "height:"}) {
            if (style.find(word) != std::string::npos) return true;
        }
    }
    return false;
}

struct Link {
    std::string url;      // as the text view shows it
    bool shows = false;   // it holds a character with a glyph, an image or a rule
    bool hidden = false;  // an element around it (or it) may hide it
    bool area = false;    // an image map's area, which draws by the image
};

// Every link of the sanitized page that keeps a target holds something a page draws, and, when no
// element around it could hide it, names its URL in the text (a mailto: link whose text is its
// address, the address).
void check_links(const std::string& html, bool strip) {
    const std::string sanitized = qel::html::sanitize_html(html, strip);
    const auto text = qel::html::sanitized_html_to_terminal_text(sanitized, strip);
    struct Open {
        std::string name;
        bool hiding;       // it or an element around it may hide what it holds
        size_t link = 0;   // 1 + its index in `links`, 0 when it is no link
    };
    std::vector<Open> open;
    std::vector<Link> links;
    std::vector<size_t> open_links;
    auto shown = [&] {
        for (auto it = open_links.rbegin(); it != open_links.rend() && !links[*it].shows; ++it) links[*it].shows = true;
    };
    auto check = [&](size_t index) {
        const Link& link = links[index];
        if (!link.shows && !link.area) fail("a link that draws nothing keeps its target", html, link.url);
        if (link.hidden || text.text.find(link.url) != std::string::npos) return;
        const bool mailto = link.url.size() > 7 && qel::html_promise::lowered(link.url.substr(0, 7)) == "mailto:";
        if (mailto && text.text.find(link.url.substr(7)) != std::string::npos) return;
        fail("a kept link's URL is missing from the text", html, link.url);
    };
    auto close_top = [&] {
        if (open.back().link) {
            open_links.pop_back();
            check(open.back().link - 1);
        }
        open.pop_back();
    };
    qel::html::HtmlTokenizer tokenizer(sanitized);
    qel::html::HtmlToken token;
    while (tokenizer.next(token)) {
        const bool hiding = !open.empty() && open.back().hiding;
        if (token.kind == qel::html::HtmlToken::Kind::Text) {
            if (qel::html::draws_glyph(token.text)) shown();
        } else if (token.kind == qel::html::HtmlToken::Kind::EndTag) {
            const auto it = std::find_if(open.rbegin(), open.rend(), [&](const Open& o) { return o.name == token.name; });
            if (it == open.rend()) continue;
            const size_t keep = static_cast<size_t>(open.rend() - it) - 1;
            while (open.size() > keep) close_top();
        } else if (token.kind == qel::html::HtmlToken::Kind::StartTag) {
            if (token.name == "style") {
                (void)tokenizer.raw_text("style");
                continue;
            }
            Open element{token.name, hiding || may_hide(token.attributes)};
            if (token.name == "img" || token.name == "hr") shown();
            const bool link = token.name == "a" || token.name == "area";
            const auto href = std::find_if(token.attributes.begin(), token.attributes.end(),
                                           [](const auto& a) { return a.name == "href"; });
            if (link && href != token.attributes.end() && href->value &&
                open_links.size() < static_cast<size_t>(qel::html::kMaxLinkDepth)) {
                links.push_back({qel::base::escape_bidi_controls_in_url(
                    qel::html::decode_html_entities(*href->value, qel::html::RefContext::Attribute)),
                                 false, element.hiding, token.name == "area"});
                if (token.name == "area") {
                    check(links.size() - 1);
                } else {
                    element.link = links.size();
                    open_links.push_back(links.size() - 1);
                }
            }
            if (!is_void(token.name)) open.push_back(std::move(element));
        }
    }
    while (!open.empty()) close_top();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string html(reinterpret_cast<const char*>(data), size);
    for (bool strip : {true, false}) {
        const auto text = qel::html::html_to_terminal_text(html, strip);
        for (const auto& span : text.spans) {
            if (span.begin > span.end || span.end > text.text.size()) fail("a span outside the text", html, "");
        }
        check_links(html, strip);
    }
    (void)qel::html::clean_link_url(html);
    return 0;
}
