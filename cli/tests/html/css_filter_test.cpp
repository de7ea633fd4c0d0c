#include "html/css_filter.hpp"

#include <gtest/gtest.h>

namespace h = qel::html;

TEST(CssFilter, RemovesLoadsAndLeavesTheRest) {
    struct Case {
        std::string css;
        std::string expected;  // "" when the text stays as it is
    } cases[] = {
        // Strings and comments hold no rules and no functions.
        {"p{content:\"@import x; url(javascript:y)\"}/* @import z; */", ""},
        {"p{background:url(https://img.example/a.png) no-repeat}", ""},
        {"p{background:URL( 'javascript:x' ) red}", "p{background:url() red}"},
        {"p{background:url(java\\73 cript:x)}", "p{background:url()}"},
        {"p{background:src(\"data:text/html,x\")}", "p{background:url()}"},
        {"p{background:url(data:image/png;base64,AA)}", ""},
        // A rule ends at its ";", at the end of its block, or before the "}" around it.
        {"@media screen{@import 'a.css'}p{}", "@media screen{ }p{}"},
        {"@import url(\"a;b\") ;p{}", " p{}"},
        {"@font-face{src:url(a.woff);font-family:\"}\"}p{}", " p{}"},
        {"@import 'never ended", " "},
        // Names are read with their escapes: a browser reads the same words.
        {"@\\000069mport 'a';@FONT-FACE{}", "  "},
        {"@importx 'a';@-import 'b';@font-feature-values F{}", ""},
    };
    for (const auto& c : cases) {
        auto out = h::filter_style_text(c.css);
        if (c.expected.empty()) EXPECT_FALSE(out) << c.css << " -> " << out.value_or("");
        else EXPECT_EQ(out.value_or("(unchanged)"), c.expected) << c.css;
    }
}
