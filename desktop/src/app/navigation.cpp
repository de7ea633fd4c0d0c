#include "app/navigation.hpp"

#include "base/ascii.hpp"
#include "qel_cli/text.hpp"

namespace nuvra::app {
namespace {

constexpr std::string_view frame_document = "about:srcdoc";

bool is_scheme_char(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return alpha || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

// The message frame's document, with or without an anchor, whatever the case of its scheme.
bool is_frame_document(std::string_view uri) {
    const std::string_view base = without_fragment(uri);
    return base.size() == frame_document.size() && qel::base::ascii_lowered(base) == frame_document;
}

// The host of a hierarchical address ("scheme://host/..."), lower-cased; "" when it has none.
std::string uri_host(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos || uri.substr(colon + 1, 2) != "//") return {};
    std::string_view rest = uri.substr(colon + 3);
    return qel::base::ascii_lowered(rest.substr(0, rest.find_first_of("/?#")));
}

}  // namespace

std::string protocol_relative_link(std::string_view uri, std::string_view page_uri) {
    if (uri_scheme(uri) != "nuvra" || uri_scheme(page_uri) != "nuvra") return {};
    const std::string host = uri_host(uri);
    if (host.empty() || host == uri_host(page_uri)) return {};
    return "https:" + std::string(uri.substr(uri.find(':') + 1));
}

std::string uri_scheme(std::string_view uri) {
    std::size_t k = 0;
    while (k < uri.size() && is_scheme_char(uri[k], k == 0)) ++k;
    if (k == 0 || k >= uri.size() || uri[k] != ':') return {};
    return qel::base::ascii_lowered(uri.substr(0, k));
}

std::string displayed_link(std::string_view uri, std::string_view page_uri) {
    if (std::string web = protocol_relative_link(uri, page_uri); !web.empty()) return web;
    const auto hash = uri.find('#');
    if (hash == std::string_view::npos) return std::string(uri);
    const bool in_page = !page_uri.empty() && without_fragment(uri) == without_fragment(page_uri);
    if (is_frame_document(uri) || in_page) return std::string(uri.substr(hash));
    return std::string(uri);
}

NavigationDecision decide_navigation(std::string_view uri, std::string_view page_uri, bool link_click,
                                     std::string_view dev_url) {
    const std::string scheme = uri_scheme(uri);
    if (is_frame_document(uri)) {
        const auto hash = uri.find('#');
        if (hash == std::string_view::npos) return {NavigationVerdict::Load, {}};
        // An anchor inside the message, or one of the page's own actions ("#action:connect" in the
        // welcome message): the page scrolls to it or acts. Letting the frame go there would
        // replace its document with an empty one.
        if (!link_click) return {NavigationVerdict::Refuse, {}};
        return {NavigationVerdict::ToPage, std::string(uri.substr(hash))};
    }
    if (uri == "about:blank") return {NavigationVerdict::Load, {}};

    // A message's link without a scheme ("//host/path") is resolved against the page's address:
    // it goes out as a web link.
    if (std::string web = protocol_relative_link(uri, page_uri); !web.empty())
        return {link_click ? NavigationVerdict::OpenOutside : NavigationVerdict::Refuse, link_click ? web : std::string()};
    const bool own_page = scheme == "nuvra" || (!dev_url.empty() && uri.starts_with(dev_url));
    if (own_page) {
        // The program loads the page. A message frame's document has the page's address as its
        // base, so its anchors ("#section", "#action:connect") arrive as the page's address with
        // that fragment: they go to the page. No click loads a page into the view or a frame.
        if (!link_click) return {NavigationVerdict::Load, {}};
        const auto hash = uri.find('#');
        if (!page_uri.empty() && hash != std::string_view::npos && without_fragment(uri) == without_fragment(page_uri))
            return {NavigationVerdict::ToPage, std::string(uri.substr(hash))};
        return {NavigationVerdict::Refuse, {}};
    }
    // Everything else leaves the view only as a link the user followed, through the opener's check.
    return {link_click ? NavigationVerdict::OpenOutside : NavigationVerdict::Refuse, {}};
}

}  // namespace nuvra::app
