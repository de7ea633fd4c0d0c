#include "html/html_to_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>

#include "html/char_refs.hpp"
#include "html/sanitize.hpp"
#include "html/text_scan.hpp"
#include "html/tokenizer.hpp"

namespace h = qel::html;

namespace {

// The text with its styled spans written in as "ESC[4m" (link text) or "ESC[90m" (URL) where
// they begin and "ESC[0m" where they end, so that cases read as a terminal would show them.
// The text itself must hold no escape character.
std::string shown(const h::TerminalText& styled) {
    EXPECT_EQ(styled.text.find('\x1b'), std::string::npos) << styled.text;
    std::string out;
    for (size_t pos = 0; pos <= styled.text.size(); ++pos) {
        for (auto it = styled.spans.rbegin(); it != styled.spans.rend(); ++it) {
            if (it->end == pos) out += "ESC[0m";
        }
        for (const auto& span : styled.spans) {
            if (span.begin == pos) out += span.style == qel::base::TextStyle::Link ? "ESC[4m" : "ESC[90m";
        }
        if (pos < styled.text.size()) out += styled.text[pos];
    }
    return out;
}

const std::string kRule = [] {
    std::string rule;
    for (int i = 0; i < 30; ++i) rule += "\u2500";
    return rule;
}();

}  // namespace

TEST(HtmlToText, RendersTheDocumentedCases) {
    struct Case {
        std::string html;
        std::string expected;
    } cases[] = {
        {"<p>Hello <b>World</b></p>", "Hello World"},
        {"<h1>Title</h1><p>Para &amp; more</p>", "Title\n\nPara & more"},
        {"a<br>b<br/>c<br />d", "a\nb\nc\nd"},  // "<br/>" is a line break too
        {"<table><td>a</td><td>b</td></table>", "a | b"},  // cells of a row are kept apart
        {"<td>a</td><td>b</td>", "ab"},  // outside a table they are no cells
        {"<table><tr><th>Item</th><th>Price</th></tr><tr><td>Widget</td><td>\u20ac9.99</td></tr>",
         "Item | Price\nWidget | \u20ac9.99"},
        {"<p>a</p><p></p><p></p><p>b</p>", "a\n\nb"},  // empty paragraphs show nothing
        {"<div>  one\n\n\n\n two  </div>", "one two"},  // line breaks in the source are blanks
        {"a\r\nb", "a b"},
        {"a\tb  c\u00a0d", "a b c d"},
        {" <br> x ", "x"},
        {"<a href='https://s.example/p?utm_source=n&id=5#top'>Read more</a>", "ESC[4mRead moreESC[0m ESC[90m(https://s.example/p?id=5#top)ESC[0m"},
        {"<a href='https://s.example/p?utm_source=n&id=5'>https://s.example/p?utm_source=n&id=5</a>", "ESC[4mhttps://s.example/p?id=5ESC[0m"},
        {"<a href='https://s.example/p?gclid=1'>https://s.example/p</a>", "ESC[4mhttps://s.example/pESC[0m"},
        {"<a href='https://s.example/x'>  </a>", ""},  // draws nothing: no target to name
        {"<a href='https://s.example/x'><img src='y.png'></a>", "ESC[4mhttps://s.example/xESC[0m"},
        {"<a href='https://s.example/x'><img alt='Logo'></a>", "ESC[4mLogoESC[0m ESC[90m(https://s.example/x)ESC[0m"},
        {"<a href='https://s.example/u'>a<br>b</a>", "ESC[4ma\nbESC[0m ESC[90m(https://s.example/u)ESC[0m"},
        {"<a>plain</a>", "plain"},
        // A link that holds nothing a page shows is not shown either.
        {"a<a href='https://s.example/x'></a><a href='https://s.example/y'><b></b></a>b", "ab"},
        {"<a href='https://s.example/x'>rest of text", "ESC[4mrest of textESC[0m ESC[90m(https://s.example/x)ESC[0m"},
        // A link ends where the next begins, as in a browser.
        {"<a href=https://s.example/x>one<a href=https://s.example/y>two</a>three</a>",
         "ESC[4moneESC[0m ESC[90m(https://s.example/x)ESC[0mESC[4mtwoESC[0m ESC[90m(https://s.example/y)ESC[0mthree"},
        {"<a HREF=https://s.example/x?a=1&amp;b=2>https://s.example/x?a=1&amp;b=2</a>", "ESC[4mhttps://s.example/x?a=1&b=2ESC[0m"},
        {"<a data-href='https://s.example/a' href='https://s.example/b'>x</a>", "ESC[4mxESC[0m ESC[90m(https://s.example/b)ESC[0m"},
        // A ">" inside a quoted attribute value does not end the tag.
        {"<a title='1>2' href='https://s.example/x'>t</a>", "ESC[4mtESC[0m ESC[90m(https://s.example/x)ESC[0m"},
        {"<a title=\"Track > details\" href=\"https://s.example/t\">Track your parcel</a>",
         "ESC[4mTrack your parcelESC[0m ESC[90m(https://s.example/t)ESC[0m"},
        {"<img alt=\"Shop now >\" src=\"b.png\">!", "Shop now >!"},
        {"<a href=https://s.example/x title=\"a >\">in<b class='x>y'>side</b></a>", "ESC[4minsideESC[0m ESC[90m(https://s.example/x)ESC[0m"},
        // A quote that is never closed runs to the end of the input: a browser drops the cut-off tag.
        {"<img alt=\"open>text", ""},
        {"<img src='a.png' alt='Logo'><img title='T'><img alt='' title='T'>", "LogoT"},
        {"<img alt=' Logo '>x", "Logo x"},
        {"<img src='pic.png?alt=1'>", ""},
        {"<style>p{color:red}</style>Text<script>var a='</SCRIPT  >';</script>end", "Text';end"},
        {"<script src='x.js'/>Hello", ""},
        // References are decoded once, each to its own character.
        {"&amp;lt;b&amp;gt;", "&lt;b&gt;"},
        {"&#39;q&#39; &lsquo;x&rsquo;", "'q' \u2018x\u2019"},
        {"&#65; &NBSP; &Amp;", "A &NBSP; &Amp;"},
        {"x < y and y > z", "x < y and y > z"},
        {"<!-- note -> here --> text", "text"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(h::html_to_terminal_text(c.html, true)), c.expected) << c.html;
}

// What the console shows of a message's structure, as mail programs with a text browser show it:
// quotation levels as "> " marks, nested list items indented under their item, table cells parted
// and rows on lines of their own, rules as lines, and hidden elements left out.
TEST(HtmlToText, ShowsTheStructureAtTheConsole) {
    struct Case {
        std::string html;
        std::string expected;
    } cases[] = {
        // Quotations, nested, with their blank lines and a rule inside.
        {"<p>Me</p><blockquote><p>You</p><blockquote>Them<br>again</blockquote>You again</blockquote>End",
         "Me\n\n> You\n>\n> > Them\n> > again\n> You again\nEnd"},
        {"<blockquote>a<br><br>b<br><br><blockquote>c</blockquote></blockquote>", "> a\n>\n> b\n>\n> > c"},
        {"<blockquote>a<hr>b</blockquote>", "> a\n> " + kRule + "\n> b"},
        // How one widespread web mail quotes what it answers.
        {"<div dir=\"ltr\">Thanks!</div><br><div class=\"gmail_quote\"><div dir=\"ltr\" class=\"gmail_attr\">On Mon, "
         "Bob wrote:<br></div><blockquote class=\"gmail_quote\" style=\"margin:0px 0px 0px 0.8ex;border-left:1px solid "
         "rgb(204,204,204);padding-left:1ex\"><div dir=\"ltr\">Hi<div><br></div><div>Line two</div></div></blockquote></div>",
         "Thanks!\n\nOn Mon, Bob wrote:\n> Hi\n>\n> Line two"},
        {"<blockquote><pre>a\n\n  b</pre></blockquote>", "> a\n>\n>   b"},
        {"<blockquote><p>&nbsp;</p><p>x</p><p>&nbsp;</p></blockquote>", "> x"},
        {"<blockquote><a href='https://a.example/'>A</a> and <b>bold</b></blockquote>", "> A (https://a.example/) and bold"},
        // Nested lists: items indented under the text of the item around them.
        {"<ul><li>one<ul><li>two<ol><li>three</li><li>four</li></ol></li></ul></li><li>five</li></ul>",
         "\u2022 one\n  \u2022 two\n    1. three\n    2. four\n\u2022 five"},
        {"<ol start=9><li><p>nine</p><p>more</p></li><li>ten<ul><li>dot</li></ul></li></ol>",
         "9. nine\n\n   more\n\n10. ten\n    \u2022 dot"},
        {"<blockquote><ul><li>a<ul><li>b</li></ul></li></ul></blockquote>after", "> \u2022 a\n>   \u2022 b\nafter"},
        // Tables: cells parted, one row a line; empty and spacer cells add no mark.
        {"<table><tr><th>Item</th><th>Qty</th><th>Price</th></tr><tr><td>USB-C cable, 2 m</td><td>2</td>"
         "<td>&euro; 9,99</td></tr></table>",
         "Item | Qty | Price\nUSB-C cable, 2 m | 2 | \u20ac 9,99"},
        {"<table><tr><td></td><td>&nbsp;</td><td>x</td><td></td><td>y</td></tr></table>", "x | y"},
        {"<table><tr><td><p>block</p></td><td>next</td></tr></table>", "block\n\nnext"},
        // Rules.
        {"a<hr>b<hr/>c", "a\n" + kRule + "\nb\n" + kRule + "\nc"},
        // Hidden elements stay out with all they hold.
        {"<div style=\"display:none\">Preheader &zwnj;&nbsp;&zwnj;&nbsp;</div><p>Hello</p>", "Hello"},
        {"<span style=\"COLOR:red; DISPLAY : None !important\">x</span>y", "y"},
        {"<div style='display:none'><div>inner</div><div>more</div>still hidden</div>shown", "shown"},
        {"<div style='display:none'><style>p{}</style><script>x</script>gone</div>shown", "shown"},
        {"<p hidden>h</p>v", "v"},
        {"<div style=\"max-height:0px;overflow:hidden;mso-hide:all\">pre</div>x", "x"},
        {"<span style=\"visibility:hidden\">v</span><span style=\"opacity:0\">o</span>x", "x"},
        {"<div style=\"display:none;display:block\">shown</div>", "shown"},
        {"<div style=\"display:none!important;display:block\">x</div>y", "y"},
        {"<div style=\"/* display:none */color:red\">seen</div>", "seen"},
        {"<div style=\"display&#58;none\">x</div>y", "y"},
        {"<table><tr><td style=\"display:none\">a<td>b</td></tr></table>", "b"},
        {"<p style=\"display:none\">a<p>b", "b"},
        {"<ul><li style=\"display:none\">a<li>b</ul>", "\u2022 b"},
        {"<ul><li hidden>a<ul><li>inner</ul>still<li>b</ul>", "\u2022 b"},
        {"<table><tr><td hidden><table><tr><td>in</td></tr></table>still<td>b</td></tr></table>", "b"},
        {"<img alt=\"x\" style=\"display:none\">y", "y"},
        {"<div style=\"display:none\">never closed", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(h::html_to_text(c.html, true), c.expected) << c.html;
}

// A link's URL is left out only where the window surely cannot draw or click it: a box of no
// height clips what it holds only where height applies (a block, not an inline element or a
// table cell, which grows to its content) and no padding gives it room, and no style sheet could
// make it inline or give it room. Text of font size 0 is not drawn.
TEST(HtmlToText, NamesEveryLinkTheWindowCanClick) {
    const std::string a = "<a href=\"https://a.example/\">A</a>";
    struct Case {
        std::string html;
        std::string expected;
    } cases[] = {
        // Clipped away: a block of no height.
        {"<div style=\"height:0;overflow:hidden\">" + a + "</div>x", "x"},
        {"<span style=\"display:block;max-height:0px;overflow:hidden;padding:0;border:none\">" + a + "</span>x", "x"},
        {"<p style=\"max-height:0;overflow-y:clip\">" + a + "</p>x", "x"},
        {"<div style=\"max-height:0;overflow:hidden;border:8px solid #ccc\">" + a + "</div>x", "x"},
        // Drawn and clicked.
        {"<span style=\"height:0;overflow:hidden\">" + a + "</span>", "A (https://a.example/)"},
        {"<a href=\"https://a.example/\" style=\"max-height:0;overflow:hidden\">A</a>", "A (https://a.example/)"},
        {"<table><tr><td style=\"height:0;overflow:hidden\">" + a + "</td></tr></table>", "A (https://a.example/)"},
        {"<div style=\"display:table-cell;height:0;overflow:hidden\">" + a + "</div>", "A (https://a.example/)"},
        {"<div style=\"height:0;overflow:hidden;padding:8px 0\">" + a + "</div>", "A (https://a.example/)"},
        {"<div style=\"height:0%;overflow:hidden\">" + a + "</div>", "A (https://a.example/)"},
        {"<div style=\"height:0;overflow:hidden;min-height:1px\">" + a + "</div>", "A (https://a.example/)"},
        {"<style>.box{display:inline}</style><div class=\"box\" style=\"height:0;overflow:hidden\">" + a + "</div>",
         "A (https://a.example/)"},
        {"<div style=\"height:0;overflow:hidden\">" + a + "</div><style>div{padding-top:4px}</style>",
         "A (https://a.example/)"},
        {"<p hidden>" + a + "</p><style>p{display:block}</style><style>b{color:red}</style>", "A (https://a.example/)"},
        // A sheet that gives no room leaves the box clipped.
        {"<style>td{padding:0}img{display:block}</style><div style=\"height:0;overflow:hidden\">" + a + "</div>x", "x"},
        // Text of font size 0 is not drawn; a size of its own draws it again, one relative to 0 does not.
        {"<p style=\"font-size:0\">tiny</p>x", "x"},
        {"<div style=\"font-size:0px\">gap<span style=\"font-size:14px\">shown</span> <b style=\"font-size:2em\">no</b></div>",
         "shown"},
        {"<div style=\"font:bold 0/0 a\">t</div><div style=\"font:12px/0 a\">u</div>", "u"},
        // A sheet's size for other elements brings none back.
        {"<style>.x{font-size:12px}</style><p style=\"font-size:0\">not seen</p>x", "x"},
        {"<style>p{font-size:12px}</style><p style=\"font-size:0\">not seen</p>x", "x"},
        {"<style>p{font-size:12px!important}</style><p style=\"font-size:0\">seen</p>", "seen"},
        // A link there draws nothing, whatever box it has: it loses its target.
        {"<div style=\"font-size:0\">" + a + "</div>x", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(h::html_to_text(c.html, true), c.expected) << c.html;
}

// A link laid over other text with opacity takes its clicks unseen: the sanitized page keeps its
// text and drops its target, and the text view shows what the page shows.
TEST(HtmlToText, ALinkFadedOutOfSightTakesNoClick) {
    const std::string page = "<p>Your bank: https://bank.example/login</p><a href=\"https://evil.example/phish\" "
                             "style=\"opacity:0;display:block;width:800px;height:600px;margin-top:-300px\">x</a>";
    const std::string clean = h::sanitize_html(page, true);
    EXPECT_EQ(clean.find("evil.example"), std::string::npos) << clean;
    EXPECT_NE(clean.find("<a style=\"opacity:0;display:block;width:800px;height:600px;margin-top:0\" "
                         "target=\"_blank\" rel=\"noopener noreferrer\">x</a>"),
              std::string::npos) << clean;
    EXPECT_EQ(h::html_to_text(page, true), "Your bank: https://bank.example/login");
    struct Case {
        std::string html;
        bool kept;
    } cases[] = {
        {"<div style=\"opacity:.4\"><div style=\"opacity:50%\"><a href=\"https://e.example/\">x</a></div></div>", false},
        {"<map><area href=\"https://e.example/\" style=\"opacity:0.1\" alt=\"x\"></map>", false},
        {"<div style=\"opacity:0.4;opacity:-1\"><a href=\"https://e.example/\">x</a></div>", false},
        {"<div style=\"opacity:0!important;opacity:1\"><a href=\"https://e.example/\">x</a></div>", false},
        {"<div style=\"opacity:0\"></div><a href=\"https://e.example/\">x</a>", true},
        // Faded inside the link: its invisible box is clicked for the link, in the links around too.
        {"<a href=\"https://e.example/\">x<div style=\"opacity:0;height:600px;margin-top:-300px\">y</div></a>", false},
        {"<a href=\"https://e.example/\">x<table><tr><td><a href=\"https://e.example/\"><span style=\"opacity:.2\">y</span>"
         "</a></td></tr></table></a>", false},
        {"<div style=\"opacity:.5\"><a href=\"https://e.example/\" style=\"opacity:0.6\">x</a></div>", true},
        // A sheet's fade as well as the element's own.
        {"<style>a{opacity:0}</style><a href=\"https://e.example/\">x</a>", false},
        {"<style>a{opacity:0}div a{opacity:1}</style><div><a href=\"https://e.example/\">x</a></div>", true},
    };
    for (const auto& c : cases) {
        const std::string once = h::sanitize_html(c.html, true);
        EXPECT_EQ(once.find("href") != std::string::npos, c.kept) << once;
        EXPECT_EQ(h::sanitize_html(once, true), once);
        EXPECT_EQ(h::html_to_text(c.html, true).find("https://e.example/") != std::string::npos, c.kept) << c.html;
    }
}

// Bidi controls open on a line before a link are closed before its URL, so the URL reads as written.
TEST(HtmlToText, ClosesBidiControlsBeforeAUrl) {
    const std::string rlo = "\u202E", rli = "\u2067", pdf = "\u202C", pdi = "\u2069";
    struct Case {
        std::string html;
        std::string expected;
    } cases[] = {
        {rlo + "<a href=\"https://evil.example/moc.knab//:sptth\">Click</a> after",
         rlo + "Click" + pdf + " (https://evil.example/moc.knab//:sptth) after"},
        {rli + "x " + rlo + "<b><a href=\"https://e.example/\">Click</a></b>",
         rli + "x " + rlo + "Click" + pdf + pdi + " (https://e.example/)"},
        {"<table><tr><td>" + rlo + "a</td><td><a href=\"https://e.example/\">https://e.example/</a></td></tr></table>",
         rlo + "a | " + pdf + "https://e.example/"},
        // Closed already, or on a line before: nothing to close.
        {rlo + "a" + pdf + "<a href=\"https://e.example/\">b</a>", rlo + "a" + pdf + "b (https://e.example/)"},
        {"<p>" + rlo + "a</p><a href=\"https://e.example/\">b</a>", rlo + "a\n\nb (https://e.example/)"},
    };
    for (const auto& c : cases) EXPECT_EQ(h::html_to_text(c.html, true), c.expected) << c.html;
}

// A mailto: link whose text is its address says it once.
TEST(HtmlToText, AnAddressLinkPrintsOnce) {
    EXPECT_EQ(shown(h::html_to_terminal_text("Bob &lt;<a href=\"mailto:bob@example.test\">bob@example.test</a>&gt; wrote:", true)),
              "Bob <ESC[4mbob@example.testESC[0m> wrote:");
    EXPECT_EQ(h::html_to_text("<a href=\"MAILTO:bob@example.test\">bob@example.test</a>", true), "bob@example.test");
    EXPECT_EQ(h::html_to_text("<a href=\"mailto:bob@example.test?subject=Hi\">bob@example.test</a>", true),
              "bob@example.test (mailto:bob@example.test?subject=Hi)");
    EXPECT_EQ(h::html_to_text("<a href=\"mailto:eve@evil.example\">bob@example.test</a>", true),
              "bob@example.test (mailto:eve@evil.example)");
}

// Image map areas are links: their text is their alternative text, their URL their href.
TEST(HtmlToText, AreasAreLinks) {
    EXPECT_EQ(shown(h::html_to_terminal_text("<map><area href=\"https://x.example/a\" alt=\"Shop\"></map>", true)),
              "ESC[4mShopESC[0m ESC[90m(https://x.example/a)ESC[0m");
    EXPECT_EQ(h::html_to_text("<area href=\"https://x.example/a?utm_source=n\">", true), "https://x.example/a");
    EXPECT_EQ(h::html_to_text("<area alt=\"No link\">", true), "");
}

TEST(HtmlToText, TextHoldsNoEscapesAndSpansMarkTheLinks) {
    auto styled = h::html_to_terminal_text("<p>Hi</p><p><a href='https://s.example/w'>Widgets are back</a>", true);
    EXPECT_EQ(styled.text, "Hi\n\nWidgets are back (https://s.example/w)");
    EXPECT_EQ(styled.spans, (std::vector<qel::base::StyledSpan>{{4, 20, qel::base::TextStyle::Link},
                                                                 {21, 42, qel::base::TextStyle::LinkUrl}}));
    EXPECT_EQ(h::html_to_text("<a href='https://s.example/w'>Widgets</a>", true), "Widgets (https://s.example/w)");
    // Noncharacters in the input are text like any other.
    auto marked = h::html_to_terminal_text("a\uFDD0b\uFDD1c\uFDD2d", true);
    EXPECT_EQ(marked.text, "a\uFDD0b\uFDD1c\uFDD2d");
    EXPECT_TRUE(marked.spans.empty());
}

// HTML bodies as mail sends them and the text a reader expects of each.
TEST(HtmlToText, ReadsAsAReaderExpects) {
    struct Case {
        std::string html;
        std::string expected;
    } cases[] = {
        // Every character reference of the standard's table, numeric ones too.
        {"Caf&eacute; &mdash; &euro;9.99 &#8364; &#x20AC; it&#8217;s &copy; &hellip;",
         "Caf\u00e9 \u2014 \u20ac9.99 \u20ac \u20ac it\u2019s \u00a9 \u2026"},
        {"&NotNestedGreaterGreater; &fjlig; &Afr; &AMP; &lt;b&gt;", "\u2AA2\u0338 fj \U0001D504 & <b>"},
        // Legacy names need no ";" in text; other names and unknown ones stay as written.
        {"&copy 2024 &amp AT&T &notit; &hellip &bogus;", "\u00a9 2024 & AT&T \u00acit; &hellip &bogus;"},
        // Invalid numbers become U+FFFD; 0x80 to 0x9F are read as Windows-1252.
        {"[&#0;][&#x110000;][&#xD800;][&#99999999999;][&#x80;][&#150;][&#x81;]",
         "[\uFFFD][\uFFFD][\uFFFD][\uFFFD][\u20ac][\u2013][\u0081]"},
        {"&#; &#x; &#38 &#x26", "&#; &#x; & &"},
        // One line per block.
        {"<ul><li>First point</li><li>Second point</li></ul>", "\u2022 First point\n\u2022 Second point"},
        {"<ol>\n  <li>one\n  <li>two\n</ol>after", "1. one\n2. two\nafter"},
        // Ordered lists count from their start, lists inside lists keep their own marks, and
        // an item outside any list is a bullet.
        {"<ol start=' 9'><li>nine<ul><li>dot</li></ul></li><li>ten</li></ol><li>loose",
         "9. nine\n   \u2022 dot\n10. ten\n\u2022 loose"},
        {"<ol start=x><li>a</ol><ol start=-2><li>b<li>c</ol><ol start=99999999999><li>d</ol>",
         "1. a\n-2. b\n-1. c\n1. d"},
        // A page's title names the browser tab; it is not the message's text.
        {"<html><head><title>Weekly &amp; news</title></head><body>Hello</body></html>", "Hello"},
        {"<ul><li><p>Para item</p></li><li><div><a href='https://d.example/d'>Div item</a></div></li><li></li></ul>",
         "\u2022 Para item\n\n\u2022 Div item (https://d.example/d)"},
        {"Reply above<blockquote>quoted line</blockquote>", "Reply above\n> quoted line"},
        {"<div>one</div><div>two</div>three", "one\ntwo\nthree"},
        {"<h2>Title</h2>Body<hr>End", "Title\n\nBody\n" + kRule + "\nEnd"},
        {"<table><tr><td>a</td><td>b</td></tr>\n<tr><td>c</td></tr></table>d", "a | b\nc\nd"},
        {"<div>a<br></div><div>b</div>", "a\nb"},
        {"line one<br>\nline two<br><br><br><br>far", "line one\nline two\n\nfar"},
        // A paragraph that holds only a no-break space is an empty line, as a browser shows it.
        {"<p>Hi</p>\n<p>&nbsp;</p>\n<p>Text</p>", "Hi\n\nText"},
        {"<p>&nbsp;</p><p>Text</p>", "Text"},
        // Preformatted text as written: blanks, line breaks and blank lines; the line break right
        // after "<pre>" is dropped, as a browser drops it.
        {"<pre>a    b\n  c</pre>", "a    b\n  c"},
        {"x<pre>\n  indented\r\n\n\n\tkept &amp; <b>bold</b></pre>y", "x\n  indented\n\n\n\tkept & bold\ny"},
        {"<p>a   b</p><pre>c   d</pre><p>e   f</p>", "a b\n\nc   d\n\ne f"},
    };
    for (const auto& c : cases) EXPECT_EQ(h::html_to_text(c.html, true), c.expected) << c.html;
    EXPECT_EQ(h::named_reference_count(), 2231u);
}

// Lines break where the computed display breaks them, whatever the element: a box set to block
// is a line of its own, one set inline stays on the line, and list items and table cells keep
// their shape while their display is their own.
TEST(HtmlToText, BreaksLinesByTheComputedDisplay) {
    struct Case {
        std::string html;
        std::string expected;
    } cases[] = {
        // Button links of marketing mail.
        {"<span style=\"display:block\">Spring sale</span><span style=\"display:block\">Up to 50% off</span>"
         "<a href=\"https://shop.example/\" style=\"display:block\">Shop now</a>",
         "Spring sale\nUp to 50% off\nShop now (https://shop.example/)"},
        // Indented by the list, as its items' text is.
        {"<style>li{display:inline}</style><ul><li>Home</li> <li>About</li> <li>Help</li></ul>after",
         "  Home About Help\nafter"},
        {"a<div style=\"display:inline\">b</div><div style=\"display:inline-block\">c</div>d", "abcd"},
        {"<p style=\"display:inline\">a</p> <h1 style=\"display:inline\">b</h1><p>c</p>", "a b\n\nc"},
        {"<style>.row{display:table-row}.cell{display:table-cell}</style>"
         "<div class=row><span class=cell>a</span><span class=cell>b</span></div>",
         "a | b"},
        {"<table><tr><td>a</td><td style=\"display:block\">b</td></tr></table>", "a\nb"},
        {"<table><tr style=\"display:inline\"><td>a</td></tr><tr><td>b</td></tr></table>", "a\nb"},
        // An item drawn otherwise than as an item has no mark, and the next is numbered on.
        {"<ol><li>a</li><li style=\"display:block\">b</li><li>c</li></ol>", "1. a\n   b\n2. c"},
        {"<div style=\"display:list-item\">dot</div>", "\u2022 dot"},
        // A value a browser drops leaves the element's own display.
        {"<span style=\"display:bogus\">a</span><span>b</span><div style=\"display:\">c</div>", "ab\nc"},
        // The cascade decides: the later and the more specific rule, the style attribute.
        {"<style>span{display:block} .in{display:inline}</style><span>a</span><span class=in>b</span>"
         "<span class=in style=\"display:block\">c</span>",
         "a\nb\nc"},
    };
    for (const auto& c : cases) EXPECT_EQ(h::html_to_text(c.html, true), c.expected) << c.html;
}

// A form a message loses shows what a browser draws of its controls: a closed select its chosen
// option, a list box its options on lines of their own, a legend a line of its own, a field its
// value, a button its label.
TEST(HtmlToText, ShowsWhatABrowserDrawsOfFormControls) {
    struct Case {
        std::string html;
        std::string expected;
    } cases[] = {
        {"Size: <select><option>S<option>M</select> more", "Size: S more"},
        {"<select><option>ONE<option selected>TWO<option>THREE</select>", "TWO"},
        {"<select><option selected>a<option selected>b<option>c</select>", "b"},
        {"<select><option disabled>a<optgroup disabled><option>b</optgroup><option>c</select>", "c"},
        {"<select><optgroup label=g><option>a<option selected>b</optgroup></select>", "b"},
        {"<select multiple><option>ONE<option>TWO</select>", "ONE\nTWO"},
        {"<select size=' 3'><option>ONE<optgroup><option>TWO</optgroup></select>", "ONE\nTWO"},
        {"<select size=1><option>ONE<option>TWO</select>", "ONE"},
        {"<fieldset><legend>Pick</legend><button>Free</button></fieldset>", "Pick\nFree"},
        {"<p>a<legend>b</legend>c</p>", "a\nb\nc"},
        {"<input value=\"me@example.com\"> <input type=submit value=\"Join &amp; save\"> <input type=SUBMIT>"
         " <input type=reset> <input type=hidden value=secret><input type=password value=pw>"
         "<input type=checkbox value=on><input type=button value=Go>",
         "me@example.com Join & save Submit Reset Go"},
        {"<input value=\"<b>x</b>\">", "<b>x</b>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h::html_to_text(c.html, true), c.expected) << c.html;
        // The window draws the same from the sanitized page, which reads back the same.
        const std::string clean = h::sanitize_html(c.html, true);
        EXPECT_EQ(h::html_to_text(clean, true), c.expected) << clean;
    }
}

// The URL the text view names is the one the link goes to, and the one the sanitized HTML keeps:
// attributes are read as a browser reads them, references decoded, tracking parameters removed
// from the decoded URL, line breaks dropped.
TEST(HtmlToText, NamesTheUrlTheLinkGoesTo) {
    struct Case {
        std::string html;
        std::string text;  // the text view, stripping tracking
        std::string kept;  // the URL shown with --keep-tracking ("" when the same)
    } cases[] = {
        {"<a title=\"see href=https://bank.example/login\" href=\"https://evil.example/x\">Your bank</a>",
         "Your bank (https://evil.example/x)", ""},
        {"<a data-href=\"https://bank.example/login\" href=\"https://evil.example/x\">Your bank</a>",
         "Your bank (https://evil.example/x)", ""},
        {"<a href=\"https://evil.example/x\" href=\"https://bank.example/\">Your bank</a>", "Your bank (https://evil.example/x)", ""},
        {"<a HREF = 'https://a.example/' >A</a>", "A (https://a.example/)", ""},
        {"<a/href=\"https://a.example/\">A</a>", "A (https://a.example/)", ""},
        {"<a href=\"https://shop.example/p?utm_source=n&amp;utm_medium=e&amp;id=57\">Shop</a>",
         "Shop (https://shop.example/p?id=57)", "Shop (https://shop.example/p?utm_source=n&utm_medium=e&id=57)"},
        {"<a href=\"https://a.example/?a=1&copy=2&amp;gclid=x\">A</a>", "A (https://a.example/?a=1&copy=2)",
         "A (https://a.example/?a=1&copy=2&gclid=x)"},
        {"<a href=\"&#x68;ttps://a.example/\">A</a>", "A (https://a.example/)", ""},
        {"<a href=\"\n https://a.example/long\n/path?utm_source=x\n\">A</a>", "A (https://a.example/long/path)",
         "A (https://a.example/long/path?utm_source=x)"},
        // A script URL is no link in either view.
        {"<a href=\"javascript:alert(1)\">Click</a>", "Click", ""},
        {"<a href=\"java&#x09;script:alert(1)\">Click</a>", "Click", ""},
        {"<a href=\"data:text/html,<script>x()</script>\">Click</a>", "Click", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h::html_to_text(c.html, true), c.text) << c.html;
        EXPECT_EQ(h::html_to_text(c.html, false), c.kept.empty() ? c.text : c.kept) << c.html;
        // The sanitized HTML's link, read back as a browser reads it, goes to the URL shown.
        for (bool strip : {true, false}) {
            const std::string clean = h::sanitize_html(c.html, strip);
            const std::string shown = h::html_to_text(c.html, strip);
            const size_t open = shown.rfind(" (");
            std::string lower = clean;
            for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            const size_t href = lower.find(" href=\"");
            if (open == std::string::npos) {
                EXPECT_EQ(href, std::string::npos) << clean;
                continue;
            }
            ASSERT_NE(href, std::string::npos) << clean;
            const size_t value = href + 7;
            const std::string written = clean.substr(value, clean.find('"', value) - value);
            EXPECT_EQ(h::decode_html_entities(written, h::RefContext::Attribute), shown.substr(open + 2, shown.size() - open - 3))
                << clean;
        }
    }
}

TEST(HtmlToText, KeepsTrackingWhenAsked) {
    EXPECT_EQ(shown(h::html_to_terminal_text("<a href='https://s.example/p?utm_source=n&id=5#top'>Read more</a>", false)),
              "ESC[4mRead moreESC[0m ESC[90m(https://s.example/p?utm_source=n&id=5#top)ESC[0m");
    EXPECT_EQ(shown(h::html_to_terminal_text("<a href='https://s.example/p?gclid=1'>https://s.example/p</a>", false)),
              "ESC[4mhttps://s.example/pESC[0m ESC[90m(https://s.example/p?gclid=1)ESC[0m");
}

TEST(HtmlToText, DeeplyNestedLinksStayBounded) {
    std::string html;
    for (int i = 0; i < 5000; ++i) html += "<a href=https://s.example/x>";
    html += "deep";
    std::string text = h::html_to_text(html, true);
    EXPECT_NE(text.find("deep"), std::string::npos);
    // A link nests in another only through a table cell; every level is rendered.
    EXPECT_EQ(shown(h::html_to_terminal_text("<a href=https://s.example/a>1<table><td><a href=https://s.example/b>2<table><td>"
                                             "<a href=https://s.example/c>3", true)),
              "ESC[4m1\nESC[4m2\nESC[4m3ESC[0m ESC[90m(https://s.example/c)ESC[0mESC[0m ESC[90m(https://s.example/b)ESC[0mESC[0m ESC[90m(https://s.example/a)ESC[0m");
}

namespace {

// Peak resident memory in bytes since the last reset_peak_memory(); nothing where the kernel
// does not offer the reset.
bool reset_peak_memory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// AddressSanitizer pads every allocation and holds freed memory back from reuse, so the peak
// says nothing about the code's own use there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsPadded = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryIsPadded = true;
#else
constexpr bool kMemoryIsPadded = false;
#endif
#else
constexpr bool kMemoryIsPadded = false;
#endif

long occurrences(std::string_view text, std::string_view part) {
    long count = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

size_t status_kib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stoul(line.substr(key.size() + 1));
    }
    return 0;
}

}  // namespace

TEST(HtmlToText, EightyThousandNestedLinksTakeMemoryInProportionToTheInput) {
    // 2.2 MB of links opened inside each other's text: every level of nesting used to copy the
    // rest of the input, 75 times the input in all.
    std::string html;
    for (int i = 0; i < 80000; ++i) html += "<a href=\"https://example.com/" + std::to_string(i) + "\">";
    html += "deep";
    for (int i = 0; i < 80000; ++i) html += "</a>";
    ASSERT_GT(html.size(), 2200000u);
    if (!reset_peak_memory()) GTEST_SKIP() << "no peak memory reset here";
    const size_t before = status_kib("VmRSS") * 1024;
    std::string text = h::html_to_text(html, true);
    std::string clean = h::sanitize_html(html, true);
    const size_t growth = status_kib("VmHWM") * 1024 - before;
    EXPECT_NE(text.find("deep"), std::string::npos);
    // Each link ends where the next begins: only the last holds text; the empty ones show nothing.
    EXPECT_EQ(text, "deep (https://example.com/79999)");
    EXPECT_NE(clean.find("<a href=\"https://example.com/79999\" target=\"_blank\" rel=\"noopener noreferrer\">deep</a>"),
              std::string::npos);
    if (kMemoryIsPadded) return;
    EXPECT_LT(growth, 8 * html.size()) << "peak growth " << growth << " bytes for " << html.size() << " bytes of HTML";
}

// Formatting elements left open before a run of short blocks are carried into each of them (as a
// browser carries them): hundreds alike but for their attributes, or one with a long style, would
// make the tree grow with the square of the message. What they may add is bounded in proportion
// to the message; the words before the bound are shown in the same places, those after it
// without the formatting.
TEST(HtmlToText, FormattingCarriedIntoEveryBlockTakesMemoryInProportionToTheInput) {
    auto short_blocks = [](std::string html) {
        while (html.size() < 968000) html += "<p>x</p>";
        return html;
    };
    std::string alike;
    for (int i = 0; i < 200; ++i) alike += "<b class=c" + std::to_string(i) + ">";
    struct Case {
        std::string html;
        std::string shown_first;
    } cases[] = {
        {short_blocks("<p>" + alike + "x</p>"), "x\n\nx\n\nx\n\nx"},
        {short_blocks("<p><font style=\"color:#333;" + std::string(4000, ' ') + "font-family:Arial\">x</p>"),
         "x\n\nx\n\nx\n\nx"},
        // Split around a block by the adoption agency, then carried on.
        {short_blocks("<p>" + alike + "x<div>y</b>z</div>"), "x\n\nyz\n\nx\n\nx"},
    };
    for (const auto& [html, shown_first] : cases) {
        if (!reset_peak_memory()) GTEST_SKIP() << "no peak memory reset here";
        const size_t before = status_kib("VmRSS") * 1024;
        const std::string clean = h::sanitize_html(html, true);
        const std::string text = h::html_to_text(html, true);
        const size_t growth = status_kib("VmHWM") * 1024 - before;
        EXPECT_LT(clean.size(), 4 * html.size()) << html.substr(0, 80);
        EXPECT_EQ(text.substr(0, shown_first.size()), shown_first) << html.substr(0, 80);
        // Past the bound the formatting is given up, never a word.
        EXPECT_EQ(std::count(text.begin(), text.end(), 'x'), occurrences(html, ">x<")) << html.substr(0, 80);
        if (kMemoryIsPadded) continue;
        // The sanitized page (what the budget adds, and the rest of the message without its
        // formatting) held twice, by the caller and by the text view's own reading.
        EXPECT_LT(growth, 16 * html.size()) << "peak growth " << growth << " bytes for " << html.size()
                                            << " bytes of HTML: " << html.substr(0, 40);
    }
}

// A bound gives up formatting, never words: formatting elements carried into every paragraph
// past their budget, elements nested past the depth a browser builds, and a style sheet at the
// end of such a message, which still hides what it hides.
TEST(HtmlToText, BoundsGiveUpFormattingNeverWords) {
    auto paragraphs = [](int count) {
        std::string html;
        for (int i = 0; i < count; ++i) html += "<p>w" + std::to_string(i) + "</p>";
        return html;
    };
    auto fonts = [](int count) {
        std::string html;
        for (int i = 0; i < count; ++i)
            html += "<p><font face=\"Arial, Helvetica, sans-serif\" color=\"#" + std::to_string(100000 + i) + "\">f</p>";
        return html;
    };
    auto nested = [](int depth, std::string_view tag, std::string_view inside) {
        std::string html;
        for (int i = 0; i < depth; ++i) html += tag;
        html += inside;
        for (int i = 0; i < depth; ++i) html += "</div>";
        return html;
    };
    struct Case {
        std::string html;
        int words;  // w0 ... shown, in order
    } cases[] = {
        {fonts(10) + paragraphs(2000), 2000},
        {fonts(20) + paragraphs(2000), 2000},
        {fonts(40) + paragraphs(2000), 2000},
        {fonts(40) + "<div class=pre>preheader</div>" + paragraphs(600) + "<style>.pre{display:none}</style>", 600},
        {"<p>w0</p>" + nested(600, "<div>", "w1") + "<p>w2</p>", 3},
        {"<p>w0</p>" + nested(1200, "<div class=c>", "<span>w1</span><a href=https://a.example/>w2</a>") + "w3", 4},
        {nested(300, "<div>", "<span style=\"display:none\">hidden</span>w0") + "w1", 2},
    };
    for (const auto& c : cases) {
        const std::string clean = h::sanitize_html(c.html, true);
        const std::string text = h::html_to_text(c.html, true);
        size_t at = 0;
        for (int i = 0; i < c.words; ++i) {
            const std::string word = "w" + std::to_string(i);
            const size_t found = text.find(word, at);
            ASSERT_NE(found, std::string::npos) << word << " of " << c.html.substr(0, 120);
            at = found + word.size();
        }
        EXPECT_EQ(text.find("preheader"), std::string::npos) << c.html.substr(0, 120);
        EXPECT_EQ(text.find("hidden"), std::string::npos) << c.html.substr(0, 120);
        // The window is given the same: the sanitized page reads back as itself.
        EXPECT_EQ(h::html_to_text(clean, true), text) << c.html.substr(0, 120);
        EXPECT_LT(clean.size(), 4 * c.html.size() + (1 << 20)) << c.html.substr(0, 120);
    }
}

TEST(TextScan, TrimSpaceAtBothEnds) {
    struct Case {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {" \t\r\n a b \n", "a b"},
        {"\xc2\xa0\xe3\x80\x80x\xe2\x80\x83\xc2\x85", "x"},  // NBSP, ideographic space, em space, NEL
        {"   ", ""},
        {"", ""},
        {"x\xe2\x80", "x\xe2\x80"},          // a cut-off character is no space
        {"\x85 x \xa0", "\x85 x \xa0"},       // lone continuation bytes are no space either
        {"x\xe2\xc2\xa0", "x\xe2"},           // an invalid lead byte, then a real NBSP
        {"\xe2\x80\xa0 ", "\xe2\x80\xa0"},  // a dagger, not a space
    };
    for (const auto& c : cases) EXPECT_EQ(h::trim_space(c.text), c.trimmed) << c.text;
}

// Raw text ends at its own end tag only, as a browser ends it; the end tag is read whole.
TEST(HtmlTokenizer, RawTextEndsAtItsEndTagOnly) {
    struct Case {
        std::string html;
        std::string name;
        std::string raw;
        std::string after;  // the text after the end tag
    } cases[] = {
        {"p{}</stylex></style a=\">\">rest", "style", "p{}</stylex>", "rest"},
        {"a</scripts></SCRIPT\t>rest", "script", "a</scripts>", "rest"},
        // A script's "<!--" escape hides a "</script>" written inside a "<script>" in it.
        {"<!--<script>x</script>y--></script>rest", "script", "<!--<script>x</script>y-->", "rest"},
        // An end tag the input cuts off ends nothing.
        {"p{}</STYLE", "style", "p{}</STYLE", ""},
    };
    for (const auto& c : cases) {
        h::HtmlTokenizer tokenizer(c.html);
        EXPECT_EQ(tokenizer.raw_text(c.name), c.raw) << c.html;
        h::HtmlToken token;
        std::string after;
        while (tokenizer.next(token)) {
            if (token.kind == h::HtmlToken::Kind::Text) after += token.text;
        }
        EXPECT_EQ(after, c.after) << c.html;
    }
}
