#include "html/sanitize.hpp"

#include <gtest/gtest.h>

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
        {"<link rel=stylesheet href='/s.css?utm_source=x'>", "<link rel=\"stylesheet\" href=\"/s.css\">"},
        {"<a href='javascript:alert(1)'>x</a>", "<a target=\"_blank\" rel=\"noopener noreferrer\">x</a>"},
        {"<img src=' JavaScript:x' alt=logo/>", "<img alt=\"logo\" />"},
        {"<img src='data:text/html;base64,AA'><img src='data:image/png;base64,AA'>",
         "<img><img src=\"data:image/png;base64,AA\">"},
        {"<a href>t</a>", "<a href target=\"_blank\" rel=\"noopener noreferrer\">t</a>"},
        {"<a href=''>t</a>", "<a href=\"\" target=\"_blank\" rel=\"noopener noreferrer\">t</a>"},
        {"<a href=docs/index.html>u</a>", "<a href=\"docs\" index.html target=\"_blank\" rel=\"noopener noreferrer\">u</a>"},
        {"<p class=a/b>t</p>", "<p class=\"a\" b>t</p>"},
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
        // A "/" ends the tag name, as in a browser, so attributes cannot hide in the name.
        {"<img/src=x/onerror=alert(1)>", "<img src=\"x\">"},
        {"<svg/onload=alert(1)>", "<svg>"},
        // A "<" a browser reads as text cannot smuggle a tag inside the element name.
        {std::string("<\0\0<script>x()</script>b", 24), "x()b"},
        {"<3<script>x()</script> <\xc3\xa9<img src=x onerror=y>", "x() "},
        {"<?xml version=1?>", "<?xml version=\"1?\">"},
        // A quote, "<" or "=" in what would be the element name means a browser ends the tag
        // elsewhere and reads the rest as markup of its own: the tag is dropped.
        {"<mef=\"x><img src=x onerror=alert(1)>\">t", "t"},
        {"<b>x</b\"y>z", "<b>xz"},
        // A value read whole keeps its markup inert: "<" and ">" are written as references, so
        // it cannot end a style, title or comment around the tag in a browser.
        {"<img alt='x > <script>alert(1)</script>' onerror=y>",
         "<img alt=\"x &gt; &lt;script&gt;alert(1)&lt;/script&gt;\">"},
        {"<style><x a=\"</style><img src=x onerror=alert(1)>\"></style>",
         "<style><x a=\"&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;\"></style>"},
        {"<title><x a='</title><img src=x onerror=y>'>", "<title><x a=\"&lt;/title&gt;&lt;img src=x onerror=y&gt;\">"},
        // Comments and declarations end at their first ">", quotes or not.
        {"<!-- x=\"--> <img src=x onerror=alert(1)> \" -->", "<!-- x=\"--\"> <img src=\"x\"> \" -->"},
    };
    for (const auto& c : cases) EXPECT_EQ(h::sanitize_html(c.input, true), c.expected) << c.input;
}
