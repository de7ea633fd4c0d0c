// HTML bodies from mail read as text for the terminal, with and without tracking removal, and the
// link cleaner on the same bytes: they never crash or hang, the spans of links lie in the text,
// and every link the sanitized HTML keeps shows its URL in the text when it holds text or an
// image and nothing in the page can hide it.

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/terminal_safe.hpp"
#include "html/char_refs.hpp"
#include "html/html_to_text.hpp"
#include "html/link_clean.hpp"
#include "html/sanitize.hpp"
#include "html/tokenizer.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& html, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\ninput: %s\n", what, detail.c_str(), html.c_str());
    std::abort();
}

// Whether anything in the sanitized page could hide an element: then a link may rightly be left out.
bool may_hide(const std::string& sanitized) {
    for (const char* word : {"hidden", "display", "opacity", "height"}) {
        if (sanitized.find(word) != std::string::npos) return true;
    }
    return false;
}

void check_links(const std::string& html, bool strip) {
    const std::string sanitized = qel::html::sanitize_html(html, strip);
    if (may_hide(sanitized)) return;
    const auto text = qel::html::sanitized_html_to_terminal_text(sanitized, strip);
    qel::html::HtmlTokenizer tokenizer(sanitized);
    qel::html::HtmlToken token;
    while (tokenizer.next(token)) {
        if (token.kind != qel::html::HtmlToken::Kind::StartTag) continue;
        if (token.name == "style") (void)tokenizer.raw_text("style");
        if (token.name != "a" && token.name != "area") continue;
        // A link that holds nothing up to the next end of a link (no text, no image) shows nothing.
        const std::string_view rest = std::string_view(sanitized).substr(tokenizer.position());
        const std::string_view inside = rest.substr(0, rest.find("</a>"));
        bool shows = inside.find("<img") != std::string_view::npos;
        for (size_t at = 0; at < inside.size() && !shows; ++at) {
            if (inside[at] == '<') at = std::min(inside.find('>', at), inside.size());
            else shows = true;
        }
        if (token.name == "a" && !shows) continue;
        for (const auto& attribute : token.attributes) {
            if (attribute.name != "href" || !attribute.value) continue;
            const std::string url = qel::base::escape_bidi_controls_in_url(
                qel::html::decode_html_entities(*attribute.value, qel::html::RefContext::Attribute));
            if (text.text.find(url) == std::string::npos) fail("a kept link's URL is missing from the text", html, url);
        }
    }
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
