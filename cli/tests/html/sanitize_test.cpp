#include "html/sanitize.hpp"

#include <gtest/gtest.h>

#include "../../fuzz/html_promise.hpp"

namespace h = qel::html;

TEST(SanitizeHtml, DocumentedTable) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"<p onclick='x()' class=c>Hi</p>", "<p class=\"c\">Hi</p>"},
        {"<div onClick='x' ONMOUSEOVER=y>d</div>", "<div>d</div>"},
        {"<img src=x onerror=alert(1)>", "<img src=\"x\">"},
        {"<A HREF='/p?utm_medium=m&q=1' target=_self rel=nofollow>go</A>",
         "<a HREF=\"/p?q=1\" target=\"_blank\" rel=\"noopener noreferrer\">go</a>"},
        {"<a href='/p?gclid=1' target='_top'>t</a>", "<a href=\"/p\" target=\"_blank\" rel=\"noopener noreferrer\">t</a>"},
        {"<a rel=x rel=y>t</a>", "<a rel=\"noopener noreferrer\" rel=\"noopener noreferrer\" target=\"_blank\">t</a>"},
        {"<a href='javascript:alert(1)'>x</a>", "<a target=\"_blank\" rel=\"noopener noreferrer\">x</a>"},
        {"<img src=' JavaScript:x' alt=logo/>", "<img alt=\"logo\" />"},
        {"<img src='data:text/html;base64,AA'><img src='data:image/png;base64,AA'>",
         "<img><img src=\"data:image/png;base64,AA\">"},
        {"<a href>t</a>", "<a href target=\"_blank\" rel=\"noopener noreferrer\">t</a>"},
        {"<a href=''>t</a>", "<a href=\"\" target=\"_blank\" rel=\"noopener noreferrer\">t</a>"},
        // An unquoted value runs to white space, "/" included, as a browser reads it.
        {"<a href=docs/index.html>u</a>", "<a href=\"docs/index.html\" target=\"_blank\" rel=\"noopener noreferrer\">u</a>"},
        {"<p class=a/b>t</p>", "<p class=\"a/b\">t</p>"},
        {"<p title = 'a b' >t</p>", "<p title=\"a b\">t</p>"},
        {"<p a= >t</p>", "<p a=\"\">t</p>"},
        {"<p =x>t</p>", "<p x>t</p>"},
        {"<option selected value='a b' label=x>", "<option selected value=\"a b\" label=\"x\">"},
        {"<br/><br /><BR>", "<br /><br /><br>"},
        {"</DIV class=x>", "</div>"},
        {"<iframe src='x'>fallback</iframe><form action=y><input name=q></form>", "fallback<input name=\"q\">"},
        {"<object data=x><param name=a></object>", "<param name=\"a\">"},
        {"<base href='/'><embed src=x><applet code=x></applet>", ""},
        {"<script>bad()</script><style>p{}</style>", "<style>p{}</style>"},
        {"<SCRIPT>a</Script >b", "b"},
        {"<script/>lost", ""},
        {"<>< >", ""},
        {"x < y", "x <y>"},
        {"<!-- c -->", "<!-- c -->"},
        {"<!DOCTYPE html>", "<!doctype html>"},
        // A quoted attribute value is read whole, a ">" in it included.
        {"<a title=\"Track > details\" href=\"/t\">Track your parcel</a>",
         "<a title=\"Track &gt; details\" href=\"/t\" target=\"_blank\" rel=\"noopener noreferrer\">Track your "
         "parcel</a>"},
        {"<img alt = 'Shop now >' src=b.png>", "<img alt=\"Shop now &gt;\" src=\"b.png\">"},
        {"<p title=\"never closed>text", "<p title=\"never closed\">text"},
    };
    for (const auto& c : cases) EXPECT_EQ(h::sanitize_html(c.input, true), c.expected) << c.input;
    EXPECT_EQ(h::sanitize_html("<A HREF='/p?utm_medium=m&q=1'>go</A>", false),
              "<a HREF=\"/p?utm_medium=m&q=1\" target=\"_blank\" rel=\"noopener noreferrer\">go</a>");
}

TEST(SanitizeHtml, HostileMarkupCannotEscape) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        // A double quote inside a single-quoted value cannot close the rewritten value.
        {"<p title='x\" onclick=\"alert(1)'>t</p>", "<p title=\"x&quot; onclick=&quot;alert(1)\">t</p>"},
        // Character references and control characters do not hide a script scheme.
        {"<a href='&#106;avascript:alert(1)'>x</a>", "<a target=\"_blank\" rel=\"noopener noreferrer\">x</a>"},
        {"<a href='&#x6A;ava&Tab;script&colon;alert(1)'>x</a>", "<a target=\"_blank\" rel=\"noopener noreferrer\">x</a>"},
        {"<a href='java\tscript:alert(1)'>x</a>", "<a target=\"_blank\" rel=\"noopener noreferrer\">x</a>"},
        {"<a href='\x01javascript:alert(1)'>x</a>", "<a target=\"_blank\" rel=\"noopener noreferrer\">x</a>"},
        // Every URL-bearing attribute is checked.
        {"<button formaction='javascript:x'>b</button>", "<button>b</button>"},
        {"<svg><a xlink:href='javascript:x'>s</a></svg>", "<svg><a target=\"_blank\" rel=\"noopener noreferrer\">s</a></svg>"},
        {"<video poster='vbscript:x'></video>", "<video></video>"},
        {"<img srcset='a.png 1x, javascript:x 2x'>", "<img>"},
        {"<td background='javascript:x'>", "<td>"},
        // A refresh redirect is removed; other meta elements stay.
        {"<meta http-equiv='Refresh' content='0;url=https://evil'>", ""},
        {"<meta charset=utf-8>", "<meta charset=\"utf-8\">"},
        // A "/" ends the tag name, as in a browser, so attributes cannot hide in the name; an
        // unquoted value runs on over "/".
        {"<img/src=x/onerror=alert(1)>", "<img src=\"x/onerror=alert(1)\">"},
        {"<img/src=x onerror=alert(1)>", "<img src=\"x\">"},
        {"<svg/onload=alert(1)>", "<svg>"},
        // A "<" a browser reads as text cannot smuggle a tag inside the element name.
        {std::string("<\0\0<script>x()</script>b", 24), "x()b"},
        {"<3<script>x()</script> <\xc3\xa9<img src=x onerror=y>", "x() "},
        {"<?xml version=1?>", "<?xml version=\"1?\">"},
        // A quote, "<" or "=" in what would be the element name means a browser ends the tag
        // elsewhere and reads the rest as markup of its own: the tag is dropped.
        {"<mef=\"x><img src=x onerror=alert(1)>\">t", "t"},
        {"<b>x</b\"y>z", "<b>xz"},
        // "</" without a letter ends nothing in a browser: dropped like other non-tags.
        {"a</>b</3>c", "abc"},
        // A value read whole keeps its markup inert: "<" and ">" are written as references, so
        // it cannot end a style, title or comment around the tag in a browser.
        {"<img alt='x > <script>alert(1)</script>' onerror=y>",
         "<img alt=\"x &gt; &lt;script&gt;alert(1)&lt;/script&gt;\">"},
        // A style element's content is raw text up to its first "</style", as in a browser.
        {"<style><x a=\"</style><img src=x onerror=alert(1)>\"></style>",
         "<style> x a=\"</style><img src=\"x\">\"></style>"},
        {"<title><x a='</title><img src=x onerror=y>'>", "<title><x a=\"&lt;/title&gt;&lt;img src=x onerror=y&gt;\">"},
        // Comments and declarations end at their first ">", quotes or not.
        {"<!-- x=\"--> <img src=x onerror=alert(1)> \" -->", "<!-- x=\"--\"> <img src=\"x\"> \" -->"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h::sanitize_html(c.input, true), c.expected) << c.input;
        EXPECT_EQ(qel::html_promise::broken_promise(h::sanitize_html(c.input, true)), "") << c.input;
    }
}

// Markup that acted or loaded in a browser once sanitized, and markup that never did: each
// output is read back as a browser reads it and must keep the sanitizer's promise.
TEST(SanitizeHtml, HostileMailCannotActOrLoad) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        // SVG animation sets an attribute behind the sanitizer's back: removed with every name.
        {"<svg><a><set attributeName=\"href\" to=\"javascript:alert(1)\"/><set attributeName=\"target\" to=\"_self\"/>"
         "<circle r=\"40\"/></a></svg>",
         "<svg><a target=\"_blank\" rel=\"noopener noreferrer\"><circle r=\"40\" /></a></svg>"},
        {"<svg><a xlink:href=\"#\"><animate attributeName=\"href\" values=\"javascript:alert(1)\"/>x</a></svg>",
         "<svg><a xlink:href=\"#\" target=\"_blank\" rel=\"noopener noreferrer\">x</a></svg>"},
        {"<svg><animateMotion/><ANIMATETRANSFORM/><discard/><animateColor></animateColor></svg>", "<svg></svg>"},
        // Every attribute a browser reads as a URL is checked, lists item by item.
        {"<x to=\"javascript:a()\" from=\"vbscript:b\" by=\" javascript:c\" values=\"1;javascript:d\" href=\"#k\">",
         "<x href=\"#k\">"},
        {"<img lowsrc=\"javascript:x\" dynsrc=\"javascript:y\" longdesc=\"javascript:z\" src=\"a.png\">",
         "<img src=\"a.png\">"},
        {"<a href=\"jav&NewLine;ascript:alert(1)\">x</a><math href=\"&#x6a;avascript:alert(1)\"><mi>y</mi></math>",
         "<a target=\"_blank\" rel=\"noopener noreferrer\">x</a><math><mi>y</mi></math>"},
        // Frames run script from a data: URL, or load a remote page, with no click.
        {"<frameset><frame src=\"data:image/svg+xml,<svg onload=alert(1)>\"></frameset>", ""},
        {"<frameset><frame src=\"data:application/xhtml+xml,<x/>\"><frame src=\"https://remote.example/\">"
         "</frameset><noframes>t</noframes>",
         "t"},
        {"<portal src=\"https://x.example/\"></portal><fencedframe src=\"https://x.example/\"></fencedframe>", ""},
        // data: only for raster images, the media type trimmed and read in any case.
        {"<img src=\"data: text/html,<script>alert(1)</script>\"><img src=\"data:image/svg+xml;base64,PHN2Zz4=\">"
         "<img src=\"DATA: IMAGE/PNG ;base64,AA\"><img src=\"data:image/webp,x\">",
         "<img><img><img src=\"DATA: IMAGE/PNG ;base64,AA\"><img src=\"data:image/webp,x\">"},
        {"<img srcset=\"data:image/png;base64,AA 1x, data:image/svg+xml,x 2x\"><svg><use href=\"data:image/svg+xml,x\"/></svg>",
         "<img><svg><use /></svg>"},
        {"<a href=\"data:text/plain,x\">t</a>", "<a target=\"_blank\" rel=\"noopener noreferrer\">t</a>"},
        {std::string("<img src=\"data:IM\0AGE/png,x\"><img src=\"data:image/\npng,x\">", 58), "<img><img src=\"data:image/\npng,x\">"},
        // Every link element opens a new window without a referrer; nothing pings.
        {"<map><area href=\"https://x.example/\" target=\"_top\" coords=\"0,0,9,9\"></map>",
         "<map><area href=\"https://x.example/\" target=\"_blank\" coords=\"0,0,9,9\" rel=\"noopener noreferrer\"></map>"},
        {"<a href=\"https://x.example/\" ping=\"https://track.example/\">x</a><area ping=y>",
         "<a href=\"https://x.example/\" target=\"_blank\" rel=\"noopener noreferrer\">x</a>"
         "<area target=\"_blank\" rel=\"noopener noreferrer\">"},
        // Style sheets, preloads and icons are not images.
        {"<link rel=preload href=\"https://x.example/f.woff\"><LINK rel=icon href=x><link rel=prefetch href=y>", ""},
        {"<style>@import url(https://x.example/a.css);p{color:red}</style>", "<style> p{color:red}</style>"},
        {"<style>@IMPORT \"x.css\" screen;@\\69mport 'y.css';p{}</style>", "<style>  p{}</style>"},
        {"<style>@font-face{font-family:F;src:url(https://x.example/f.woff)}p{font-family:F}</style>",
         "<style> p{font-family:F}</style>"},
        {"<style>p{background:u\\72l(javascript:alert(1))}q{background:url(\"data:image/svg+xml,<svg onload=x>\")}</style>",
         // An unquoted url( ends at its first ")", as in CSS: the second is left as it was.
         "<style>p{background:url())}q{background:url()}</style>"},
        {"<p style=\"background:u\\72l('javascript:alert(1)');color:red\">t</p>",
         "<p style=\"background:url();color:red\">t</p>"},
        {"<p style=\"background:url(&quot;data:text/html,x&quot;)\">t</p>", "<p style=\"background:url()\">t</p>"},
        // Remote images stay: the window blocks them until the reader asks.
        {"<p style=\"background:url(https://img.example/a.png)\">t</p>",
         "<p style=\"background:url(https://img.example/a.png)\">t</p>"},
        // Style text read as SVG reads it (references decoded, tags as elements) keeps the promise too.
        {"<svg><style>@&#105;mport url(https://x.example/a.css);</style></svg>",
         "<svg><style>@&amp;#105;mport url(https://x.example/a.css);</style></svg>"},
        {"<style>@imp<b>ort url(https://x.example/a.css);</style>", "<style>@imp b>ort url(https://x.example/a.css);</style>"},
        {"<style><!-- p{color:red} --></style>", "<style> p{color:red} --></style>"},
        {"<style>p{}", "<style>p{}</style>"},
        // What held before, kept as regressions.
        {"<meta http-equiv=\"refresh\" content=\"0;url=https://x.example/\"><base href=\"https://evil.example/\">", ""},
        {"<iframe srcdoc=\"<script>alert(1)</script>\"></iframe><object data=x></object><embed src=x>", ""},
        {"<form action=\"https://x.example/\"><button formaction=\"javascript:x\">b</button></form>", "<button>b</button>"},
        {"<img src=x onerror=alert(1)><svg/onload=alert(1)>", "<img src=\"x\"><svg>"},
        {"<template><script>alert(1)</script></template><noscript><p title=\"</noscript><img src=x onerror=y>\">",
         "<template></template><noscript><p title=\"&lt;/noscript&gt;&lt;img src=x onerror=y&gt;\">"},
    };
    for (const auto& c : cases) {
        const std::string out = h::sanitize_html(c.input, true);
        EXPECT_EQ(out, c.expected) << c.input;
        EXPECT_EQ(qel::html_promise::broken_promise(out), "") << c.input;
    }
}

// The judge of the fuzz target catches each kind of broken promise.
TEST(SanitizeHtml, PromiseJudgeCatchesEachBreach) {
    for (const char* html : {
             "<p onclick=x>", "<a href=\"https://x/\" target=\"_blank\" rel=\"noopener noreferrer\" ping=\"y\">",
             "<set to=x>", "<frame>", "</iframe>", "<link>", "<p data-x=1 lowsrc=\"javascript:x\">",
             "<img src=\"&#x6a;avascript:x\">", "<img src=\"data:image/svg+xml,x\">", "<img srcset=\"a 1x, data:text/html,x\">",
             "<x values=\"1;vbscript:x\">", "<a href=\"/x\">", "<area href=\"/x\" target=\"_blank\">",
             "<style>@import 'x';</style>", "<style>p{background:u\\72l(javascript:x)}</style>",
             "<style>@&#105;mport 'x';</style>", "<p style=\"x:url(data:text/html,y)\">", "<meta http-equiv=Refresh>",
             "a < b", "<img src=x", "</ p>"}) {
        EXPECT_NE(qel::html_promise::broken_promise(html), "") << html;
    }
    EXPECT_EQ(qel::html_promise::broken_promise("<img src=\"data:image/gif,x\"> x &gt; y <!-- c --><?x?>"), "");
}
