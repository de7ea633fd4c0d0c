// The cascade of a page's style as the text view and the sanitizer's link judgement read it: what a
// browser hides is left out of the text, and only that; a link that draws nothing loses its target.
#include <gtest/gtest.h>

#include <string>

#include "html/css_cascade.hpp"
#include "html/html_to_text.hpp"
#include "html/sanitize.hpp"

namespace h = qel::html;

// Each page holds "hidden" where a browser draws nothing, and "shown" where it draws.
TEST(CssCascade, TheTextViewHidesWhatTheCascadeHides) {
    const std::string preheader = R"(<div class="pre" style="display:none;max-height:0;overflow:hidden">hidden</div><p>shown</p>)";
    const std::string cases[] = {
        // A responsive rule for other elements brings back no preheader.
        "<style>@media (max-width:600px){.col{display:block !important}}</style>" + preheader,
        "<style>@media only screen and (max-width:600px){.pre{display:block !important}}</style>" + preheader,
        // A sheet's font size loses to the element's own.
        R"(<style>body{font-size:14px}p{font-size:14px}</style><p>shown <span style="font-size:0">hidden</span></p>)",
        // An inline declaration beats every plain sheet rule.
        R"(<style>p{visibility:visible}</style><p style="visibility:hidden">hidden</p><p>shown</p>)",
        // The hidden attribute, undone only where a rule matches.
        R"(<style>.other{display:block}</style><div hidden>hidden</div><div class="other" hidden>shown</div>)",
        R"(<style>.fluid{height:auto !important}</style><div style="max-height:0;overflow:hidden">hidden</div><img class="fluid" alt="shown">)",
        R"(<style>.fluid{height:auto !important}</style><div class="fluid" style="max-height:0;overflow:hidden">hidden</div><p>shown</p>)",
        R"(<style>.fluid{height:auto !important}</style><div class="fluid" style="height:0;overflow:hidden">shown</div>)",
        // A sheet rule that matches hides.
        R"(<style>.pre{display:none !important}</style><div class="pre" style="display:block">hidden</div><p>shown</p>)",
        R"(<style>body .pre{display:none}</style><div class="pre">hidden</div><p>shown</p>)",
        R"(<style>:root .wrap > p{display:none}</style><div class="wrap"><p>hidden</p><div><p>shown</p></div></div>)",
        R"(<style>h1 + p{display:none}</style><h1>shown</h1><p>hidden</p><p>shown</p>)",
        R"(<style>h1 ~ p{display:none}</style><p>shown</p><h1>shown</h1><div>shown</div><p>hidden</p>)",
        R"(<style>td[align="center" i]{visibility:hidden}</style><table><tr><td align="CENTER">hidden</td><td>shown</td></tr></table>)",
        R"(<style>p:first-child{display:none}p:nth-child(2n+3){display:none}</style><div><p>hidden</p><p>shown</p><p>hidden</p></div>)",
        R"(<style>p:not(.keep){display:none}</style><p>hidden</p><p class="keep">shown</p>)",
        R"(<style>:is(.a, .b) span{font-size:0}</style><div class="b"><span>hidden</span></div><div class="c"><span>shown</span></div>)",
        // Specificity, then order; an id over a class over a type.
        R"(<style>#x{display:none}.y{display:block}</style><div id="x" class="y">hidden</div><p>shown</p>)",
        R"(<style>.y{display:none}div{display:block}</style><div class="y">hidden</div><p>shown</p>)",
        R"(<style>.y{display:none}.y{display:block}</style><div class="y">shown</div>)",
        // Inherited, and shown again by a descendant.
        R"(<style>.v{visibility:hidden}.v span{visibility:visible}</style><div class="v">hidden <span>shown</span></div>)",
        R"(<style>.z{font-size:0}</style><div class="z">hidden <span style="font-size:1.5em">hidden</span> <span style="font-size:12px">shown</span></div>)",
        // A clipped box by the sheet, and room given by the sheet.
        R"(<style>.c{max-height:0;overflow:hidden}</style><div class="c">hidden</div><p>shown</p>)",
        R"(<style>.c{max-height:0;overflow:hidden}.c{padding-top:4px}</style><div class="c">shown</div>)",
        R"(<style>.c{height:0;overflow:hidden}</style><span class="c">shown</span>)",
        // @media for a screen of the window's width, never print.
        R"(<style>@media (max-width:600px){.m{display:none}}</style><p class="m">shown</p>)",
        R"(<style>@media screen and (min-width:600px){.m{display:none}}</style><p class="m">hidden</p><p>shown</p>)",
        R"(<style>@media print{.m{display:none}}@media not print{.n{display:none}}</style><p class="m">shown</p><p class="n">hidden</p>)",
        R"(<style>@media (400px <= width <= 1000px){.m{display:none}}</style><p class="m">hidden</p><p>shown</p>)",
        // An unreadable selector hides nothing, nor does what the page is not at rest.
        R"(<style>p:nosuch, .x{display:none}</style><p class="x">shown</p>)",
        R"(<style>p:hover{display:none}p::before{display:none}a:visited{display:none}</style><p>shown</p>)",
        // What a page read in order cannot tell yet is taken only where it shows.
        R"(<style>p:last-child{display:none}</style><div><p>shown</p></div>)",
        R"(<style>p:last-child{display:block !important}</style><div><p style="display:none">shown</p></div>)",
        // A value a browser drops loses to the one before it.
        R"(<p style="display:none;display:bogus">hidden</p><p style="font-size:0;font-size:-3px">hidden</p><p>shown</p>)",
        // A sheet after the elements it styles.
        R"(<div class="late">hidden</div><p>shown</p><style>.late{display:none}</style>)",
    };
    for (const std::string& html : cases) {
        const std::string text = h::html_to_text(html, true);
        EXPECT_EQ(text.find("hidden"), std::string::npos) << html << "\n" << text;
        EXPECT_NE(text.find("shown"), std::string::npos) << html << "\n" << text;
    }
}

TEST(CssCascade, MediaQueriesHoldForTheWindowScreen) {
    struct Case {
        std::string query;
        bool holds;
    } cases[] = {
        {"", true}, {"screen", true}, {"all", true}, {"print", false}, {"only screen", true}, {"not print", true},
        {"not screen", false}, {"(max-width:600px)", false}, {"(min-width:600px)", true},
        {"screen and (max-width: 480px), print", false}, {"print, (min-width: 30em)", true},
        {"(max-device-width:1024px)", true}, {"(width > 2000px)", false}, {"(orientation:landscape)", true},
        {"(-webkit-min-device-pixel-ratio:2)", false}, {"(min-resolution:2dppx)", false},
        {"(prefers-color-scheme:dark)", false}, {"(min-width:600px) and (max-width:1000px)", true},
        {"(max-width:600px) or (min-width:800px)", true}, {"not (max-width:600px)", true},
        {"(unknown-feature:1)", false}, {"screen and", false}, {"(max-width:600px", false},
    };
    for (const Case& c : cases) {
        const h::CssTokens tokens = h::tokenize_css(c.query);
        EXPECT_EQ(h::css_media_matches(tokens, 0, tokens.size()), c.holds) << c.query;
    }
}

// A link a reader cannot see loses its target; every link that keeps one is named in the text.
TEST(CssCascade, ALinkThatDrawsNothingLosesItsTarget) {
    const std::string bank = "<p>Your bank: https://bank.example/login";
    const std::string box = "width:400px;height:30px;margin-left:-400px";
    const std::string unseen[] = {
        bank + R"(<a href="https://evil.example/" style="display:inline-block;)" + box + R"("></a></p>)",
        bank + R"(<a href="https://evil.example/" style="display:inline-table;)" + box + R"("></a></p>)",
        bank + R"(<a href="https://evil.example/" style="display:inline-flex;)" + box + R"("><br></a></p>)",
        bank + R"(</p><a href="https://evil.example/" style="display:block;width:800px;height:40px;margin-top:-40px"></a>)",
        bank + R"(<a href="https://evil.example/" style="display:inline-block;)" + box + R"("><span style="display:none">x</span></a></p>)",
        bank + R"(<a href="https://evil.example/" style="display:inline-block;)" + box + R"("><span style="visibility:hidden">x</span></a></p>)",
        bank + R"(<a href="https://evil.example/" style="display:inline-block;font-size:0;)" + box + R"(">x</a></p>)",
        bank + R"(<a href="https://evil.example/" style="display:inline-block;)" + box + R"(">&nbsp; &#8203;&zwnj;</a></p>)",
        bank + R"(<a href="https://evil.example/" style="display:inline-block;)" + box + R"("><img src="x.png" style="visibility:hidden"></a></p>)",
        R"(<style>.g{display:inline-block;width:400px;height:30px;margin-left:-400px}.g b{display:none}</style>)" + bank +
            R"(<a class="g" href="https://evil.example/"><b>x</b></a></p>)",
        // Faded out of sight.
        bank + R"(</p><a href="https://evil.example/" style="opacity:0;display:block;width:800px;height:600px;margin-top:-300px">x</a>)",
        bank + R"(</p><a href="https://evil.example/"><div style="opacity:0.1;width:800px;height:600px;margin-top:-300px">x</div></a>)",
        // Only blanks, or nothing at all.
        R"(<p><a href="https://evil.example/"> </a>text</p>)",
    };
    for (const std::string& html : unseen) {
        const std::string clean = h::sanitize_html(html, true);
        EXPECT_EQ(clean.find("evil.example"), std::string::npos) << html << "\n" << clean;
        EXPECT_EQ(h::html_to_text(html, true).find("evil"), std::string::npos) << html;
    }
    const std::string seen[] = {
        R"(<a href="https://evil.example/">text</a>)",
        R"(<a href="https://evil.example/"><img src="https://img.example/a.png" alt=""></a>)",
        R"(<a href="https://evil.example/" style="margin-left:-10px">visible</a>)",
        R"(<style>.g span{display:none}</style><a class="g" href="https://evil.example/"><span>x</span>y</a>)",
        R"(<a href="https://evil.example/" style="font-size:0"><span style="font-size:12px">sized</span></a>)",
        R"(<div style="visibility:hidden"><a href="https://evil.example/" style="visibility:visible">shown</a></div>)",
        // An inline element of no size pulled aside takes no click; an empty link inside one that
        // draws takes none of the other's target.
        R"(<a href="https://evil.example/">text<span style="margin-left:-4px"></span></a>)",
        R"(<a href="https://evil.example/">text<table><tr><td><a href="https://empty.example/"></a></td></tr></table></a>)",
        // A box of its own that draws nothing, in a link that draws a dot: never pulled over the
        // text before it, it is clicked beside the dot, where the text view names the link.
        bank + R"(<a href="https://evil.example/">.<span style="display:inline-block;)" + box + R"("></span></a></p>)",
    };
    for (const std::string& html : seen) {
        EXPECT_NE(h::sanitize_html(html, true).find("https://evil.example/"), std::string::npos) << html;
        EXPECT_NE(h::html_to_text(html, true).find("https://evil.example/"), std::string::npos) << html;
    }
}
