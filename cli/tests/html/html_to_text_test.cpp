#include "html/html_to_text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "html/sanitize.hpp"
#include "html/tag_scan.hpp"
#include "html/text_scan.hpp"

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

}  // namespace

TEST(HtmlToText, RendersTheDocumentedCases) {
    struct Case {
        std::string html;
        std::string expected;
    } cases[] = {
        {"<p>Hello <b>World</b></p>", "Hello World"},
        {"<h1>Title</h1><p>Para &amp; more</p>", "Title\nPara & more"},
        {"a<br>b<br/>c<br />d", "a\nbc\nd"},
        {"<td>a</td><td>b</td>", "a b"},  // cells of a row are kept apart
        {"<tr><th>Item</th><th>Price</th></tr><tr><td>Widget</td><td>\u20ac9.99</td></tr>",
         "Item Price\nWidget \u20ac9.99"},
        {"<p>a</p><p></p><p></p><p>b</p>", "a\n\nb"},
        {"<div>  one\n\n\n\n two  </div>", "one\n\ntwo"},
        {"a\r\nb", "a\n\nb"},
        {"a\tb  c\u00a0d", "a b c d"},
        {" <br> x ", "x"},
        {"<a href='/p?utm_source=n&id=5#top'>Read more</a>", "ESC[4mRead moreESC[0m ESC[90m(/p?id=5#top)ESC[0m"},
        {"<a href='/p?utm_source=n&id=5'>/p?utm_source=n&id=5</a>", "ESC[4m/p?id=5ESC[0m"},
        {"<a href='/p?gclid=1'>/p</a>", "ESC[4m/pESC[0m"},
        {"<a href='/x'>  </a>", "ESC[4m/xESC[0m"},
        {"<a href='/x'><img src='y.png'></a>", "ESC[4m/xESC[0m"},
        {"<a href='/x'><img alt='Logo'></a>", "ESC[4mLogoESC[0m ESC[90m(/x)ESC[0m"},
        {"<a href='/u'>a<br>b</a>", "ESC[4ma\nbESC[0m ESC[90m(/u)ESC[0m"},
        {"<a>plain</a>", "plain"},
        {"<a href='/x'>rest of text", "ESC[4mrest of textESC[0m ESC[90m(/x)ESC[0m"},
        {"<a href=/x>one<a href=/y>two</a>three</a>",
         "ESC[4moneESC[4mtwoESC[0m ESC[90m(/y)ESC[0mESC[0m ESC[90m(/x)ESC[0mthree"},
        {"<a HREF=/x?a=1&amp;b=2>/x?a=1&amp;b=2</a>", "ESC[4m/x?a=1&b=2ESC[0m ESC[90m(/x?a=1&b=2)ESC[0m"},
        {"<a data-href='/a' href='/b'>x</a>", "ESC[4mxESC[0m ESC[90m(/a)ESC[0m"},
        // A ">" inside a quoted attribute value does not end the tag.
        {"<a title='1>2' href='/x'>t</a>", "ESC[4mtESC[0m ESC[90m(/x)ESC[0m"},
        {"<a title=\"Track > details\" href=\"/t\">Track your parcel</a>",
         "ESC[4mTrack your parcelESC[0m ESC[90m(/t)ESC[0m"},
        {"<img alt=\"Shop now >\" src=\"b.png\">!", "Shop now >!"},
        {"<a href=/x title=\"a >\">in<b class='x>y'>side</b></a>", "ESC[4minsideESC[0m ESC[90m(/x)ESC[0m"},
        // A quote that is never closed leaves the tag to end at its first ">".
        {"<img alt=\"open>text", "text"},
        {"<img src='a.png' alt='Logo'><img title='T'><img alt='' title='T'>", "LogoT"},
        {"<img alt=' Logo '>x", "Logo x"},
        {"<img src='pic.png?alt=1'>", "1'"},
        {"<style>p{color:red}</style>Text<script>var a='</SCRIPT  >';</script>end", "Text';end"},
        {"<script src='x.js'/>Hello", ""},
        {"&amp;lt;b&amp;gt;", "<b>"},
        {"&#39;q&#39; &lsquo;x&rsquo;", "'q' 'x'"},
        {"&#65; &NBSP; &Amp;", "&#65; &NBSP; &Amp;"},
        {"x < y and y > z", "x z"},
        {"<!-- note -> here --> text", "here --> text"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(h::html_to_terminal_text(c.html, true)), c.expected) << c.html;
}

TEST(HtmlToText, TextHoldsNoEscapesAndInputMarksAreReplaced) {
    auto styled = h::html_to_terminal_text("<p>Hi</p><p><a href='/w'>Widgets are back</a>", true);
    EXPECT_EQ(styled.text, "Hi\nWidgets are back (/w)");
    EXPECT_EQ(styled.spans, (std::vector<qel::base::StyledSpan>{{3, 19, qel::base::TextStyle::Link},
                                                                 {20, 24, qel::base::TextStyle::LinkUrl}}));
    EXPECT_EQ(h::html_to_text("<a href='/w'>Widgets</a>", true), "Widgets (/w)");
    // The noncharacters used inside the scanner to mark links are never taken from the input.
    auto marked = h::html_to_terminal_text("a\uFDD0b\uFDD1c\uFDD2d", true);
    EXPECT_EQ(marked.text, "a\uFFFDb\uFFFDc\uFFFDd");
    EXPECT_TRUE(marked.spans.empty());
}

TEST(HtmlToText, KeepsTrackingWhenAsked) {
    EXPECT_EQ(shown(h::html_to_terminal_text("<a href='/p?utm_source=n&id=5#top'>Read more</a>", false)),
              "ESC[4mRead moreESC[0m ESC[90m(/p?utm_source=n&id=5#top)ESC[0m");
    EXPECT_EQ(shown(h::html_to_terminal_text("<a href='/p?gclid=1'>/p</a>", false)), "ESC[4m/pESC[0m ESC[90m(/p?gclid=1)ESC[0m");
}

TEST(HtmlToText, DeeplyNestedLinksStayBounded) {
    std::string html;
    for (int i = 0; i < 5000; ++i) html += "<a href=/x>";
    html += "deep";
    std::string text = h::html_to_text(html, true);
    EXPECT_NE(text.find("deep"), std::string::npos);
    // Ordinary nesting still renders every level.
    EXPECT_EQ(shown(h::html_to_terminal_text("<a href=/a>1<a href=/b>2<a href=/c>3", true)),
              "ESC[4m1ESC[4m2ESC[4m3ESC[0m ESC[90m(/c)ESC[0mESC[0m ESC[90m(/b)ESC[0mESC[0m ESC[90m(/a)ESC[0m");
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
    EXPECT_NE(text.find("(https://example.com/0)"), std::string::npos);
    EXPECT_NE(clean.find("<a href=\"https://example.com/79999\" target=\"_blank\" rel=\"noopener noreferrer\">deep</a>"),
              std::string::npos);
    if (kMemoryIsPadded) return;
    EXPECT_LT(growth, 8 * html.size()) << "peak growth " << growth << " bytes for " << html.size() << " bytes of HTML";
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

TEST(TagScan, AttributeLookup) {
    EXPECT_EQ(h::get_tag_attribute("a HREF= \"x y\"", "href"), "x y");
    EXPECT_EQ(h::get_tag_attribute("a href = x", "href"), std::nullopt);  // "href=" must be adjacent
    EXPECT_EQ(h::get_tag_attribute("a href=x/y z", "href"), "x/y");
    EXPECT_EQ(h::get_tag_attribute("a href='unclosed", "href"), std::nullopt);
    EXPECT_EQ(h::get_tag_attribute("a href=", "href"), std::nullopt);
    EXPECT_EQ(h::get_tag_attribute("a", "href"), std::nullopt);
    // Letter case under the full Unicode mapping: the Kelvin sign lower-cases to "k".
    EXPECT_EQ(h::get_tag_attribute("a \u212Aey=v", "key"), "v");
}

TEST(TagScan, SkipToClosingTagMatchesThePatternOnly) {
    h::Cursor cursor{"a</scripts>rest", 0};
    h::skip_to_closing_tag(cursor, "script");
    EXPECT_EQ(cursor.text.substr(cursor.pos), "rest");
    h::Cursor open_ended{"never closed", 0};
    h::skip_to_closing_tag(open_ended, "style");
    EXPECT_TRUE(open_ended.at_end());
}
