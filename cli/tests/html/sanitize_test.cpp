#include "html/sanitize.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "../../fuzz/html_promise.hpp"
#include "html/html_to_text.hpp"

namespace h = qel::html;

namespace {

// The hostile inputs of every round, the families that held and what must survive, with the
// sanitized HTML each gives: tests/fixtures/html/hostile_html.json (html5lib and the browsers
// judge the same table in tests/test_html_sanitizer.py).
nlohmann::json hostile_table() {
    const char* fixtures = std::getenv("QEL_TEST_FIXTURES");
    std::ifstream in(std::string(fixtures ? fixtures : "tests/fixtures") + "/html/hostile_html.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return nlohmann::json::parse(text);
}

}  // namespace

TEST(SanitizeHtml, HostileTableKeepsOnlyTheAllowList) {
    const nlohmann::json table = hostile_table();
    ASSERT_GT(table.size(), 90u);
    for (const auto& row : table) {
        const std::string input = row["input"];
        const std::string out = h::sanitize_html(input, true);
        EXPECT_EQ(out, row["output"].get<std::string>()) << row["family"] << ": " << input;
        EXPECT_EQ(qel::html_promise::broken_promise(out), "") << input;
        EXPECT_EQ(h::sanitize_html(out, true), out) << "not stable: " << input;
    }
}

TEST(SanitizeHtml, TagsAreReadAndWrittenAsABrowserReadsThem) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"<p onclick='x()' class=c>Hi</p>", "<p class=\"c\">Hi</p>"},
        {"<div onClick='x' ONMOUSEOVER=y>d</div>", "<div>d</div>"},
        {"<A HREF='https://s.example/p?utm_medium=m&q=1' target=_self rel=nofollow>go</A>",
         "<a href=\"https://s.example/p?q=1\" target=\"_blank\" rel=\"noopener noreferrer\">go</a>"},
        {"<a rel=x rel=y>t</a>", "<a target=\"_blank\" rel=\"noopener noreferrer\">t</a>"},
        {"<a href>t</a><a href=''>u</a>", "<a target=\"_blank\" rel=\"noopener noreferrer\">t</a>"
                                          "<a target=\"_blank\" rel=\"noopener noreferrer\">u</a>"},
        {"<p title = 'a b' >t</p><p title= >u</p><p =x>v</p>", "<p title=\"a b\">t</p><p title=\"\">u</p><p>v</p>"},
        {"<br/><br /><BR></DIV class=x>", "<br><br><br>"},
        {"<a title=\"Track > details\" href=\"https://t.example/\">Track</a>",
         "<a title=\"Track &gt; details\" href=\"https://t.example/\" target=\"_blank\" rel=\"noopener noreferrer\">Track</a>"},
        // A tag the input cuts off is no tag; a "<" before no letter is text.
        {"a<p title=\"never closed>text", "a"},
        {"x < y <3 </ b", "x &lt; y &lt;3 "},
        {"<!-- c --><!DOCTYPE html><?x?>t", "t"},
        {"<table><td nowrap width=10%>c", "<table><tbody><tr><td nowrap width=\"10%\">c</td></tr></tbody></table>"},
    };
    for (const auto& c : cases) EXPECT_EQ(h::sanitize_html(c.input, true), c.expected) << c.input;
    EXPECT_EQ(h::sanitize_html("<A HREF='https://s.example/p?utm_medium=m&q=1'>go</A>", false),
              "<a href=\"https://s.example/p?utm_medium=m&amp;q=1\" target=\"_blank\" rel=\"noopener noreferrer\">go</a>");
}

// Deep nesting costs no recursion: 80,000 links opened one inside the other, and as many SVG groups.
TEST(SanitizeHtml, DeepNestingIsReadInOnePass) {
    std::string links;
    std::string groups = "<svg>";
    for (int i = 0; i < 80000; ++i) {
        links += "<a href=\"https://x.example/\">";
        groups += "<g>";
    }
    const std::string out = h::sanitize_html(links, true);
    // Each link ends where the next begins, and, empty, loses its target.
    EXPECT_EQ(out.size(), 80000u * std::string("<a target=\"_blank\" rel=\"noopener noreferrer\"></a>").size());
    EXPECT_EQ(h::sanitize_html(groups + "</svg>after", true), "after");
}

// The markup written is balanced, by the tree rules a browser follows: what a browser closes
// without an end tag is closed, an end tag it ignores is left out, and a browser reading the
// output builds the tree the text view reads.
TEST(SanitizeHtml, WritesBalancedMarkupByTheTreeRules) {
    const std::string link1 = "<a href=\"https://a.example/1\" target=\"_blank\" rel=\"noopener noreferrer\">";
    const std::string link2 = "<a href=\"https://a.example/2\" target=\"_blank\" rel=\"noopener noreferrer\">";
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        // An end tag of a paragraph that is not open stands for an empty one.
        {"<p>a<div>b</div>c</p>d", "<p>a</p><div>b</div>c<p></p>d"},
        // An end tag that would close across a paragraph is ignored: all four stay in the span.
        {"<span style=\"display:none\">A<p>B</span>C</p>D", "<span style=\"display:none\">A<p>BC</p>D</span>"},
        {"<a href=https://a.example/1>x<a href=https://a.example/2>y</a>z", link1 + "x</a>" + link2 + "y</a>z"},
        {"<ul><li>a<li>b</ul><dl><dt>t<dd>d<dt>u</dl>",
         "<ul><li>a</li><li>b</li></ul><dl><dt>t</dt><dd>d</dd><dt>u</dt></dl>"},
        {"<h1>a<h2>b</h1>c", "<h1>a</h1><h2>b</h2>c"},
        // A formatting element closed across a block is split around it (the adoption agency).
        {"<b>a<p>b</b>c</p>", "<b>a</b><p><b>b</b>c</p>"},
        {"<b><div style=\"display:none\">A</b>B</div>",
         "<b></b><div style=\"display:none\"><b>A</b>B</div>"},
        {"<i><blockquote>A</i>B</blockquote>", "<i></i><blockquote><i>A</i>B</blockquote>"},
        // One left open when its paragraph ends is carried on into the next text.
        {"<p><font style=\"display:none\">A</p>B",
         "<p><font style=\"display:none\">A</font></p><font style=\"display:none\">B</font>"},
        {"<p>Log in: <a href=https://a.example/1>your bank</p><p>B",
         "<p>Log in: " + link1 + "your bank</a></p><p>" + link1 + "B</a></p>"},
        // Of formatting elements alike, three are carried on.
        {"<p><b><b><b><b>x</p>y", "<p><b><b><b><b>x</b></b></b></b></p><b><b><b>y</b></b></b>"},
        {"<b>1<i>2<u>3<s>4<p>5</b>6</p>7",
         "<b>1<i>2<u>3<s>4</s></u></i></b><i><u><s><p><b>5</b>6</p>7</s></u></i>"},
        {"<p>a<table><tr><td>b<td>c<tr><td>d</table>e",
         "<p>a</p><table><tbody><tr><td>b</td><td>c</td></tr><tr><td>d</td></tr></tbody></table>e"},
        // Cells and rows outside a table are no cells; what stands where only rows may stand ends
        // at the next row, placed before the table as a browser places it.
        {"<td>x</td><tr>y", "xy"},
        {"<table><div>x<tr><td>y</table>", "<div>x</div><table><tbody><tr><td>y</td></tr></tbody></table>"},
        {"<table><a href=https://a.example/1>t<tr><td>c</table>",
         link1 + "t</a><table><tbody><tr><td>c</td></tr></tbody></table>"},
        {"<table><b><tr><td>x</b>y</table>z",
         "<b></b><table><tbody><tr><td>xy</td></tr></tbody></table><b>z</b>"},
        // A link inside a table cannot close the one open around the table: a browser places the
        // new one before the table, inside the first, which markup cannot say (a link's start tag
        // closes the one open): it is left out with its text, never shown as the first one's. The
        // first, holding an empty table, draws nothing and loses its target.
        {"<a href=https://a.example/1><table><a href=https://a.example/2>x</a></table>",
         "<a target=\"_blank\" rel=\"noopener noreferrer\"><table></table></a>"},
        // A list item placed before a table inside another is written as its content.
        {"<ul><li>a<table><li>b</table></ul>", "<ul><li>ab<table></table></li></ul>"},
        // White space stays in a column group; the text after it is placed before the table.
        {"<table><colgroup> x</table>", "x<table><colgroup> </colgroup></table>"},
        // An end tag of a formatting element no longer open takes it off the list even when nothing
        // is open: it is not carried on.
        {"<p><a href=https://a.example/1>x</p></a>y", "<p>" + link1 + "x</a></p>y"},
        {"<table><caption>c<tr><td>x</td></caption>y</table>",
         "y<table><caption>c</caption><tbody><tr><td>x</td></tr></tbody></table>"},
        {"a</br>b</p></li></td></table></span>", "a<br>b<p></p>"},
        {"<ol><li>a<ul><li>b</ol>c", "<ol><li>a<ul><li>b</li></ul></li></ol>c"},
    };
    for (const auto& c : cases) {
        const std::string out = h::sanitize_html(c.input, true);
        EXPECT_EQ(out, c.expected) << c.input;
        EXPECT_EQ(h::sanitize_html(out, true), out) << c.input;
    }
    // Elements nested deeper than the tree goes stand beside the deepest, as a browser's parser
    // puts them at its depth limit, their content kept.
    std::string deep;
    std::string expected;
    for (int i = 0; i < 300; ++i) deep += "<div>";
    for (int i = 0; i < 255; ++i) expected += "<div>";
    for (int i = 0; i < 44; ++i) expected += "<div></div>";
    expected += "<div>x</div>";
    for (int i = 0; i < 255; ++i) expected += "</div>";
    EXPECT_EQ(h::sanitize_html(deep + "x", true), expected);
}

// Elements a message loses still shape the tree as a browser builds it (the scopes they bound,
// the end tags they keep from closing what is around them, the options a select closes...) and
// are written as the content a browser draws of them: nothing hidden, quoted or linked around
// them comes undone.
TEST(SanitizeHtml, DroppedElementsStillShapeTheTree) {
    const std::string link = "<a href=\"https://a.example/1\" target=\"_blank\" rel=\"noopener noreferrer\">";
    const std::string link2 = "<a href=\"https://a.example/2\" target=\"_blank\" rel=\"noopener noreferrer\">";
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        // A special element stops an end tag of another (a button, a fieldset, a form...).
        {"<p style=\"display:none\">Hidden<button></p>shown here</button> and here",
         "<p style=\"display:none\">Hiddenshown here and here</p>"},
        {"<span style=\"display:none\">a<fieldset></span>b</fieldset>c", "<span style=\"display:none\">abc</span>"},
        // An object, an applet and a marquee bound the scope of what is open around them.
        {"<blockquote>quoted<object></blockquote>unquoted</object>", "<blockquote>quotedunquoted</blockquote>"},
        {"<a href=https://a.example/1>bank<marquee></a>moving</marquee>", link + "bankmoving</a>"},
        {"<b>x<applet>y</b>z</applet>w", "<b>xyzw</b>"},
        // ... and the formatting elements open before them are not carried on inside.
        {"<a href=https://a.example/1>x<object><a href=https://a.example/2>y</a></object>z", link + "xz</a>"},
        // A button ends the one open; a formatting element closed across one is split around it.
        {"<p>a<button>b<button>c</button>d", "<p>abcd</p>"},
        {"<i><fieldset>a</i>b</fieldset>", "<i></i><i>a</i>b"},
        {"<a href=https://a.example/1>x<button><a href=https://a.example/2>y</a></button>z",
         link + "x</a><a target=\"_blank\" rel=\"noopener noreferrer\"></a>" + link2 + "y</a>z"},
        // One form at a time: a form inside one is none, and its end tag ends the first.
        {"<div style=\"display:none\"><form>a</div><form>b</form>c", "<div style=\"display:none\">a</div>bc"},
        {"<span style=\"display:none\"><form>a</form>b</span>c", "<span style=\"display:none\">ab</span>c"},
        {"<form><table><tr><td></form>x</td></tr></table>y</form>z",
         "<table><tbody><tr><td>x</td></tr></tbody></table>yz"},
        // A select bounds its scope, closes its options and a select or a text field inside it;
        // of its content only its options are drawn.
        {"<p style=\"display:none\">a<select><option>b</p>c<option>d</select>e",
         "<p style=\"display:none\">abce</p>"},
        {"<select><option>a</option>text<b>bold</b></select>after", "aafter"},
        {"<select>a<select>b</select>c", "bc"},
        {"<select><option>a<input>b", "ab"},
        {"<table><tr><td><select><option>a</td>b</table>", "b<table><tbody><tr><td>a</td></tr></tbody></table>"},
        // A block a message loses closes a paragraph; its end tag closes what is open in it.
        {"<p>a<search>b</p>c</search>", "<p>a</p>b<p></p>c"},
        // A table inside a paragraph (the button keeps it open) is written as its text.
        {"<p>a<button><table><tr><td>x<td>y<br>z</table></button>b", "<p>axy<br>zb</p>"},
        {"<b><listing>\nx</b>y</listing>", "<b></b><b>x</b>y"},
        // What a browser draws nothing of: a closed dialog, a video's fallback.
        {"<dialog>closed</dialog><dialog open>open</dialog><video>fallback</video><canvas>c</canvas>", "open"},
        {"<ruby>a<rb>b<rt>c<rtc>d<rp>e</ruby>", "<ruby>ab<rt>c</rt>d<rp>e</rp></ruby>"},
        // Inside MathML's text and SVG's foreign objects an end tag of an element open around the
        // formula or the drawing closes nothing; outside them it closes both.
        {"<span style=\"display:none\">a<math><mi></span>b</mi></math>c", "<span style=\"display:none\">abc</span>"},
        {"<span style=\"display:none\">a<svg><foreignObject></span>b</foreignObject></svg>c",
         "<span style=\"display:none\">abc</span>"},
        {"<span style=\"display:none\">a<math><annotation-xml></span>b</annotation-xml></math>c",
         "<span style=\"display:none\">abc</span>"},
        {"<span style=\"display:none\">a<svg><g></span>b</g></svg>c", "<span style=\"display:none\">a</span>bc"},
        // What may hide inside a formula or a drawing left out hides its text, and what a browser
        // draws nothing of there shows nothing.
        {"<math><mi><div style=\"display:none\">secret</div>shown</mi></math>", "shown"},
        {"<svg style=\"display:none\"><text>secret</text></svg><svg><text hidden>too</text></svg>x", "x"},
        {"<svg><foreignObject><select><option>a</option>b</select></foreignObject></svg>c", "c"},
        // The HTML inside them scopes its end tags as the page's does.
        {"<math><mi><select>x<object></select>y</object></select></mi></math>z", "z"},
        {"<svg><foreignObject><div><p>x</div>y</foreignObject></svg>z", "xyz"},
        // An end tag that closes nothing around the drawing leaves it open.
        {"<div><svg><desc>d</desc></span><text>t</text></svg>after</div>", "<div>tafter</div>"},
    };
    for (const auto& c : cases) {
        const std::string out = h::sanitize_html(c.input, true);
        EXPECT_EQ(out, c.expected) << c.input;
        EXPECT_EQ(h::sanitize_html(out, true), out) << c.input;
    }
}

// At the depth bound, what lies deeper stands beside the deepest element, as a browser's parser
// puts it at its depth limit (what that element holds after it goes on inside it), with its tags:
// what the page hides stays hidden, quotes and links stay what they are. A table whose cells
// would lie deeper is written as its text, the same when sanitized again.
TEST(SanitizeHtml, DepthBoundKeepsTextButNothingHiddenQuotedOrLinked) {
    auto divs = [](int n, std::string_view inside) {
        std::string html;
        for (int i = 0; i < n; ++i) html += "<div>";
        html += inside;
        for (int i = 0; i < n; ++i) html += "</div>";
        return html;
    };
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {divs(254, "<table><td>x"), divs(254, "x")},
        {divs(256, "<span>a<b>b</b></span>c"), divs(255, "<div>c</div><span>a</span><b>b</b>")},
        {divs(256, "<span style=\"display:none\">hidden</span><p hidden>too</p>shown"),
         divs(255, "<div>shown</div><span style=\"display:none\">hidden</span><p hidden>too</p>")},
        {divs(256, "<blockquote>quoted</blockquote><a href=https://a.example/>link</a><q>q</q>."),
         divs(255, "<div>.</div><blockquote>quoted</blockquote><a href=\"https://a.example/\" target=\"_blank\" "
                   "rel=\"noopener noreferrer\">link</a><q>q</q>")},
        {divs(256, "<i>a<br>b<img alt=c></i>"), divs(255, "<div></div><i>a<br>b<img alt=\"c\"></i>")},
        // Misnested formatting moved to the bound.
        {divs(250, "<b><i><i><i><i><i><i><i><i><p>x</b>y"),
         divs(250, "<b><i><i><i><i><i></i><i></i><i></i><i></i></i></i></i></i></b><i><i><i><p><b>x</b>y</p></i></i></i>")},
    };
    for (const auto& c : cases) {
        const std::string out = h::sanitize_html(c.input, true);
        EXPECT_EQ(out, c.expected) << c.input.substr(c.input.rfind("<div>") + 5);
        EXPECT_EQ(h::sanitize_html(out, true), out) << c.input.substr(c.input.rfind("<div>") + 5);
    }
    // Open elements past twice the bound end the one open last: what follows them stays where
    // the page puts it, hidden here, and what comes after the hidden block is shown.
    std::string hidden = divs(200, "") + "<div style=\"display:none\">";
    for (int i = 0; i < 600; ++i) hidden += "<span>";
    for (int i = 0; i < 600; ++i) hidden += "</span>";
    EXPECT_EQ(h::html_to_text(hidden + "secret</div>shown", true), "shown");
}

// A link without a scheme of its own goes to https; an id or name that is a property of the
// page's document is left out.
TEST(SanitizeHtml, KeepsSchemelessLinksAndNoDocumentNames) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"<a href=\"//links.example/path?q=1\">l</a>",
         "<a href=\"https://links.example/path?q=1\" target=\"_blank\" rel=\"noopener noreferrer\">l</a>"},
        {"<a href=\" \\\\links.example/p\">l</a>",
         "<a href=\"https://links.example/p\" target=\"_blank\" rel=\"noopener noreferrer\">l</a>"},
        {"<a href=\"/path\">l</a>", "<a target=\"_blank\" rel=\"noopener noreferrer\">l</a>"},
        {"<img name=\"querySelectorAll\" id=body><p id=note name=cookie>x</p><map name=addEventListener></map>",
         "<img><p id=\"note\">x</p><map></map>"},
        {"<p id=Body name=cookies>x</p>", "<p id=\"Body\" name=\"cookies\">x</p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(h::sanitize_html(c.input, true), c.expected) << c.input;
}

// The judge of the fuzz targets catches each kind of broken promise.
TEST(SanitizeHtml, PromiseJudgeCatchesEachBreach) {
    for (const char* html : {
             "<p onclick=x>", "<a href=\"https://x/\" target=\"_blank\" rel=\"noopener noreferrer\" ping=\"y\">",
             "<svg>", "<math>", "<video>", "<meta>", "<iframe>", "</iframe>", "<link>", "<p lowsrc=\"x\">",
             "<img src=\"javascript:x\">", "<img src=\"data:image/svg+xml,x\">", "<img src=\"x.png\">",
             "<a href=\"/x\" target=\"_blank\" rel=\"noopener noreferrer\">", "<a href=\"https://x/\">",
             "<area href=\"https://x/\" target=\"_blank\">", "<p title=\"a\" title=\"b\">",
             "<img src=\"&#x6a;avascript:x\">", "<p title=\"&copy\">", "<!-- c -->", "<!doctype html>",
             "<style>@import 'x';</style>", "<style>@font-face{src:url(x)}</style>",
             "<style>p{background:u\\72l(javascript:x)}</style>", "<style>p{cursor:url(https://x/c)}</style>",
             "<style>url(a'b){}</style>", "<style>p{position:fixed}</style>", "<style>a{b{color:red}}</style>",
             "<style>p{background:url('x.png')}</style>", "<style media=x>p{}</style>",
             "<p style=\"x:url(data:text/html,y)\">", "<p style=\"background:image-set('https://x/a.png' 1x)\">",
             "<p style=\"color:red}@import 'x';p{\">", "<img src=x", "</ p>"}) {
        EXPECT_NE(qel::html_promise::broken_promise(html), "") << html;
    }
    EXPECT_EQ(qel::html_promise::broken_promise(
                  "<img src=\"data:image/gif,x\"> x &gt; y <style>@media (max-width:600px){p{color:red;"
                  "background:url(\"cid:a\")}}</style><a href=\"#top\" target=\"_blank\" rel=\"noopener noreferrer\">t</a>"),
              "");
}
