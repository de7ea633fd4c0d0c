// The message's style resolved once: the window gets each element's computed declarations inline
// and no style sheet, nothing that lays a box over another's text, and the text view reads the same
// values; sanitizing what was sanitized changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "html/css_filter.hpp"
#include "html/html_to_text.hpp"
#include "html/sanitize.hpp"

namespace h = qel::html;

namespace {

std::string sanitized(const std::string& html) { return h::sanitize_html(html, true); }

}  // namespace

// What the window gets: the sheet's declarations written on the elements its rules match, in the
// order in which they apply, and no sheet.
TEST(CssInline, WritesTheResolvedDeclarationsOnEachElement) {
    struct Case {
        std::string html, expected;
    } cases[] = {
        {"<style>p{color:red}</style><p class=x>a</p>", R"h(<p style="color:red" class="x">a</p>)h"},
        // Read against the attributes the message gave: a data- attribute that is not kept.
        {"<style>[data-hide]{display:none}</style><p data-hide>a</p>", R"h(<p style="display:none">a</p>)h"},
        // Specificity, then order; the element's own after the sheet's plain declarations, its own
        // !important ones last.
        {"<style>#i{color:blue}p{color:red}</style><p id=i style=\"color:green\">a</p>",
         R"h(<p style="color:red;color:blue;color:green" id="i">a</p>)h"},
        {"<style>p{color:red!important}</style><p style=\"color:green\">a</p>",
         R"h(<p style="color:red!important;color:green">a</p>)h"},
        {"<style>p{color:red!important}</style><p style=\"color:green!important\">a</p>",
         R"h(<p style="color:red!important;color:green!important">a</p>)h"},
        // Rules on the page's html and body: on a block around the message.
        {"<style>body{font-size:0}html{color:red}</style><p>a</p>",
         R"h(<div style="color:red"><div style="font-size:0"><p>a</p></div></div>)h"},
        // Sheet opacity is read like any other declaration; @media for the window's screen.
        {"<style>.f{opacity:0}@media print{p{color:red}}</style><p class=f>a</p>", R"h(<p style="opacity:0" class="f">a</p>)h"},
        // What lays a box over others is not written; off the page is hidden.
        {R"h(<a href="https://e.example/" style="display:inline-block;margin:0 0 0 -300px;width:300px">x</a>)h",
         R"h(<a href="https://e.example/" style="display:inline-block;margin:0 0 0 0;width:300px" target="_blank" rel="noopener noreferrer">x</a>)h"},
        {R"h(<p style="position:relative;top:-20px;text-indent:-2em;margin-top:calc(0px - 9em)">a</p>)h",
         R"h(<p style="text-indent:0;margin-top:0">a</p>)h"},
        {R"h(<p style="position:absolute;left:-9999px">a</p>)h", R"h(<p style="display:none!important">a</p>)h"},
        {"<style>.o{position:absolute;top:-100%}</style><p class=o>a</p>",
         R"h(<p style="display:none!important" class="o">a</p>)h"},
        {R"h(<p style="text-indent:-9999px">a</p><span style="text-indent:-9999px">b</span>)h",
         R"h(<p style="text-indent:0;display:none!important">a</p><span style="text-indent:0">b</span>)h"},
    };
    for (const Case& c : cases) {
        const std::string out = sanitized(c.html);
        EXPECT_EQ(out, c.expected) << c.html;
        EXPECT_EQ(sanitized(out), out) << "not stable: " << c.html;
    }
}

// The text view reads the values the window gets, so both show the words a browser draws from the
// message itself.
TEST(CssInline, TheTextViewShowsWhatTheWindowDraws) {
    struct Case {
        std::string html, text;
    } cases[] = {
        {"<style>[data-hide]{display:none}</style><p data-hide>preheader</p><p>body</p>", "body"},
        {"<style>[align=center]{display:none}</style><p align=center>preheader</p><p>body</p>", "body"},
        {"<style>body{font-size:0}</style><p>blank</p>", ""},
        {"<style>body{visibility:hidden}p{visibility:visible}</style><div>hidden<p>body</p></div>", "body"},
        {"<style>.p{opacity:0}</style><p class=p>preheader</p><p>body</p>", "body"},
        // Faded but drawn: its words are shown, its link takes no click.
        {"<style>.p{opacity:0.1}</style><p class=p>faint <a href=\"https://e.example/\">x</a></p><p>body</p>",
         "faint x\n\nbody"},
        {R"h(<p style="position:absolute;left:-9999px">preheader</p><p>body</p>)h", "body"},
        {"<style>.o{position:fixed;top:-5000px}</style><div class=o>preheader</div>body", "body"},
        {R"h(<div style="text-indent:-9999px;overflow:hidden">preheader</div>body)h", "body"},
        {R"h(<p style="position:relative;left:-9999px">moved back</p>)h", "moved back"},
        {R"h(<p style="display:none;display:block flow">body</p>)h", "body"},
        {R"h(<div style="visibility:hidden">hidden <span style="visibility:initial">body</span></div>)h", "body"},
        {R"h(<style>.h{visibility:hidden}.h b{visibility:inherit}</style><div class=h>a <b>b</b></div>body)h", "body"},
        // A link of an invisible glyph pulled over the bank's text: drawn in its own place, and
        // named only where it draws.
        {R"h(<p>Log in at <a href="https://bank.example/login">bank</a></p><a href="https://evil.example/phish" )h"
         R"h(style="display:inline-block;width:300px;height:20px;margin-left:-300px;color:transparent">x</a>)h",
         "Log in at bank (https://bank.example/login)\n\nx (https://evil.example/phish)"},
        {R"h(<p>Log in at <a href="https://bank.example/login">bank</a><a href="https://evil.example/phish" )h"
         R"h(style="display:inline-block;width:300px;height:20px;margin-left:-300px">&#x61c;</a></p>)h",
         "Log in at bank (https://bank.example/login)\u061c"},
    };
    for (const Case& c : cases) EXPECT_EQ(h::html_to_text(c.html, true), c.text) << c.html;
}
