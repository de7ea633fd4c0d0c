#include "app/navigation.hpp"

#include <gtest/gtest.h>

namespace nuvra::app {
namespace {

using V = NavigationVerdict;

TEST(Navigation, WhatTheViewDoesWithEachAddress) {
    const std::string page = "nuvra://localhost/index.html";
    struct Case {
        const char* uri;
        bool click;
        V verdict;
        const char* target;
    };
    const Case cases[] = {
        // the program's own loads of the page and of message frames
        {"nuvra://localhost/index.html", false, V::Load, ""},
        {"about:blank", false, V::Load, ""},
        {"about:srcdoc", false, V::Load, ""},
        // anchors inside a message and the page's own actions go back to the page, when clicked
        {"about:srcdoc#section-2", true, V::ToPage, "#section-2"},
        {"about:srcdoc#action:connect", true, V::ToPage, "#action:connect"},
        {"ABOUT:SRCDOC#Action:Connect", true, V::ToPage, "#Action:Connect"},
        {"about:srcdoc#action:connect", false, V::Refuse, ""},
        {"about:srcdoc#section-2", false, V::Refuse, ""},
        // links the user follows leave through the opener, which checks the scheme
        {"https://example.org/a", true, V::OpenOutside, ""},
        {"HTTP://EXAMPLE.ORG/", true, V::OpenOutside, ""},
        {"mailto:bob@example.org", true, V::OpenOutside, ""},
        {"file:///etc/passwd", true, V::OpenOutside, ""},
        // nothing leaves without a click, and a click never loads another page into the view
        {"https://example.org/a", false, V::Refuse, ""},
        // a message frame's anchors carry the page's address (its base): they go to the page too
        {"nuvra://localhost/index.html#far", true, V::ToPage, "#far"},
        {"nuvra://localhost/index.html#action:connect", true, V::ToPage, "#action:connect"},
        {"nuvra://localhost/index.html", true, V::Refuse, ""},
        {"nuvra://localhost/other.html", true, V::Refuse, ""},
        {"NUVRA://localhost/assets/x.js", true, V::Refuse, ""},
        {"data:text/html,<b>x</b>", false, V::Refuse, ""},
        // a message's "//host/path" arrives resolved against the page's address: a web link
        {"nuvra://example.org/a?b=1#c", true, V::OpenOutside, "https://example.org/a?b=1#c"},
        {"NUVRA://Example.org", true, V::OpenOutside, "https://Example.org"},
        {"nuvra://example.org/a", false, V::Refuse, ""},
        {"nuvra://LOCALHOST/other.html", true, V::Refuse, ""},
    };
    for (const auto& c : cases) {
        const auto d = decide_navigation(c.uri, page, c.click);
        EXPECT_EQ(d.verdict, c.verdict) << c.uri << " click=" << c.click;
        EXPECT_EQ(d.target, c.target) << c.uri;
    }
    // before the first load there is no page to move within
    EXPECT_EQ(decide_navigation("nuvra://localhost/index.html#x", "", true).verdict, V::Refuse);
    // a development build shows its server's page
    EXPECT_EQ(decide_navigation("http://localhost:1420/", "", false, "http://localhost:1420/").verdict, V::Load);
    EXPECT_EQ(decide_navigation("http://localhost:1420/x", "http://localhost:1420/", true, "http://localhost:1420/").verdict,
              V::Refuse);
}

TEST(Navigation, SchemesAndShownLinks) {
    EXPECT_EQ(uri_scheme("HTTPS://x"), "https");
    EXPECT_EQ(uri_scheme("web+x.y-z:1"), "web+x.y-z");
    for (const char* none : {"", ":x", "1http://x", "#top", "no scheme", "http"}) EXPECT_EQ(uri_scheme(none), "") << none;
    const std::string page = "nuvra://localhost/index.html";
    EXPECT_EQ(displayed_link("about:srcdoc#top", page), "#top");
    EXPECT_EQ(displayed_link("nuvra://localhost/index.html#action:connect", page), "#action:connect");
    EXPECT_EQ(displayed_link("about:srcdoc", page), "about:srcdoc");
    EXPECT_EQ(displayed_link("https://example.org/#x", page), "https://example.org/#x");
    EXPECT_EQ(displayed_link("nuvra://localhost/other.html#x", page), "nuvra://localhost/other.html#x");
    EXPECT_EQ(displayed_link("nuvra://example.org/p#x", page), "https://example.org/p#x");
    EXPECT_EQ(displayed_link("nuvra://example.org/p", ""), "nuvra://example.org/p");
}

}  // namespace
}  // namespace nuvra::app
