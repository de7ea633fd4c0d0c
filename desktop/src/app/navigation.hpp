// What the window does with a navigation the web view asks about: the page stays on the embedded
// front-end, a message frame shows only its own document, and a link the user follows leaves the
// view through the desktop's opener or, when it points into the message ("#section") or is one
// of the page's own actions ("#action:connect"), goes back to the page.
#pragma once

#include <string>
#include <string_view>

namespace nuvra::app {

enum class NavigationVerdict {
    Load,         // let the view go on (the page itself, a message frame's document)
    OpenOutside,  // refuse in the view; hand the address (`target` when set) to open_url, which checks its scheme
    ToPage,       // refuse in the view; the page handles the link (`target` is what the page gets)
    Refuse,       // refuse in the view, nothing else
};

struct NavigationDecision {
    NavigationVerdict verdict;
    std::string target;  // for ToPage: the link as the message wrote it ("#action:connect"); for
                         // OpenOutside: the address to open in place of the one asked for, when set
};

// `uri` is the address asked for, `page_uri` the page's current address (empty before the first
// load), `link_click` whether the user followed a link, and `dev_url` the development server's
// address (empty in release builds). Schemes are compared without regard to case.
NavigationDecision decide_navigation(std::string_view uri, std::string_view page_uri, bool link_click,
                                     std::string_view dev_url = {});

// The scheme of a URI, lower-cased ("" when it has none).
std::string uri_scheme(std::string_view uri);

// A message's protocol-relative link ("//host/path"), which the view resolves against the page's
// own address ("nuvra://host/path", another host than the page's), as the web address it stands
// for ("https://host/path"); "" for any other address.
std::string protocol_relative_link(std::string_view uri, std::string_view page_uri);

// How a link target is shown to the user: an anchor inside a message frame (the page's address
// or "about:srcdoc", then "#top") as the message wrote it ("#top"), a protocol-relative link as
// its web address; anything else unchanged.
std::string displayed_link(std::string_view uri, std::string_view page_uri);

}  // namespace nuvra::app
