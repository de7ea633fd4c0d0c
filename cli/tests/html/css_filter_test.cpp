#include "html/css_filter.hpp"

#include <gtest/gtest.h>

#include "../../fuzz/html_promise.hpp"
#include "html/css_declarations.hpp"
#include "html/css_tokenizer.hpp"

namespace h = qel::html;

// Style sheets as a browser reads them, written anew with only what a message may keep.
TEST(CssFilter, StyleSheetsKeepOnlyTheAllowedRules) {
    struct Case {
        std::string css;
        std::string expected;
    } cases[] = {
        {"p { color : red ; }\n.c{font-size:12px}", "p{color:red;}.c{font-size:12px;}"},
        // A quote inside an unquoted url( makes a bad URL that ends at the first ")": what follows is
        // read as rules again, the @import among them, and left out.
        {"url(a'b){}@import url(https://x.example/x.css);p{color:red}", "p{color:red;}"},
        {"@layer x;@import 'a.css';@font-face{src:url(f.woff)}@\\69mport 'b.css';p{margin:0}", "p{margin:0;}"},
        {"@media screen and (max-width:600px){@import 'a.css';.c{width:100%!important}}",
         "@media screen and (max-width:600px){.c{width:100%!important;}}"},
        {"@supports (display:grid){p{color:red}}@keyframes k{from{color:red}}@page{margin:0}", ""},
        // url() only in the image properties, only to an image a message may show.
        {"p{background:url(https://img.example/a.png) no-repeat;cursor:url(c.svg);mask:url(m.svg)}",
         "p{background:url(\"https://img.example/a.png\") no-repeat;}"},
        {"p{background:u\\72l(javascript:x);list-style-image:url('cid:a');background-image:url(x.png)}",
         "p{list-style-image:url(\"cid:a\");}"},
        {"p{background-image:url(data:image/png;base64,AA);background:url(data:image/svg+xml,x)}",
         "p{background-image:url(\"data:image/png;base64,AA\");}"},
        {"p{background:image-set('https://x.example/a.png' 1x);--v:url(https://x.example/);color:var(--v)}", ""},
        // Nested rules, bad strings and "<" never come out; comments go, strings are written anew.
        {"a{b{color:red}color:blue}", "a{color:blue;}"},
        {"p{font-family:\"a\n;color:red}", "p{color:red;}"},
        // As in a browser, the string after a bad one runs on to the end.
        {"p{font-family:\"a\nb\";color:red}", ""},
        {"p{font-family:\"</style><script>\"}/* </style> */", "p{font-family:\"\\3c /style>\\3c script>\";}"},
        {"<!-- p{color:red} -->", "p{color:red;}"},
        // Tokens that would run together once a comment between them is gone are kept apart.
        {"a/**/b{color:red}p{margin:1/**/px}", "a/**/b{color:red;}p{margin:1/**/px;}"},
        // Opacity is kept for the cascade, which writes it on the elements the rule matches.
        {"a{opacity:0;color:red}@media screen{.x{opacity:.9!important;opacity:0 0}}",
         "a{opacity:0;color:red;}@media screen{.x{opacity:.9!important;}}"},
    };
    for (const auto& c : cases) {
        const std::string out = h::filter_style_sheet(c.css);
        EXPECT_EQ(out, c.expected) << c.css;
        EXPECT_EQ(qel::html_promise::css_broken(out, false), "") << c.css;
        EXPECT_EQ(h::filter_style_sheet(out), out) << c.css;
    }
}

TEST(CssFilter, StyleAttributesKeepOnlyTheAllowedDeclarations) {
    struct Case {
        std::string css;
        std::string expected;
    } cases[] = {
        {"color:red; background:url(https://img.example/a.png)", "color:red;background:url(\"https://img.example/a.png\")"},
        {"background:u\\72l('javascript:alert(1)');color:red", "color:red"},
        {"mask:url(m.svg);clip-path:url(c.svg);fill:url(f.svg);filter:url(f.svg);cursor:url(c.cur),auto", ""},
        {"color:red}@import url(x.css);p{color:blue", ""},
        {"display:none;position:fixed;z-index:9;width:expression(alert(1))", "display:none"},
        {"font-family:'Segoe UI',Arial;margin:0 auto!important", "font-family:\"Segoe UI\",Arial;margin:0 auto!important"},
        {"background:url(https://x.example/a b.png);color:red", "color:red"},
        // Opacity as a number or a percentage, which the links under it are judged by.
        {"opacity:.5;opacity:0%;opacity:calc(0);opacity:var(--o);opacity:0 0", "opacity:.5;opacity:0%"},
    };
    for (const auto& c : cases) {
        const std::string out = h::element_style(c.css, "p");
        EXPECT_EQ(out, c.expected) << c.css;
        EXPECT_EQ(qel::html_promise::css_broken(out, true), "") << c.css;
        EXPECT_EQ(h::element_style(out, "p"), out) << c.css;
    }
}

// The tokenizer reads as the CSS Syntax standard says, and what it writes reads back the same.
TEST(CssTokenizer, ReadsAsTheStandardAndWritesBackTheSameTokens) {
    const auto tokens = h::tokenize_css("u\\72l(a'b) 1e3 1\\65 3 #a\\31  \"s\\\nt\" @\\69mport /*c*/ url( x )");
    std::vector<h::CssType> types;
    for (const auto& t : tokens) types.push_back(t.type);
    using T = h::CssType;
    EXPECT_EQ(types, (std::vector<T>{T::BadUrl, T::Whitespace, T::Number, T::Whitespace, T::Dimension, T::Whitespace,
                                     T::Hash, T::Whitespace, T::String, T::Whitespace, T::AtKeyword, T::Whitespace,
                                     T::Whitespace, T::Url}));
    EXPECT_EQ(tokens[4].value, "e3");
    EXPECT_EQ(tokens[6].value, "a1");
    EXPECT_EQ(tokens[8].value, "st");
    EXPECT_EQ(tokens[10].value, "import");
    EXPECT_EQ(tokens[13].value, "x");
    std::string url;
    h::append_css_token(url, tokens[13]);
    EXPECT_EQ(url, "url(\"x\")");  // read back as url( and the string "x"
    for (const auto& token : tokens) {
        if (token.type == T::BadUrl || token.type == T::Whitespace || token.type == T::Url) continue;
        std::string written;
        h::append_css_token(written, token);
        const auto again = h::tokenize_css(written);
        ASSERT_EQ(again.size(), 1u) << written;
        EXPECT_EQ(again[0].type, token.type) << written;
        EXPECT_EQ(again[0].value, token.value) << written;
    }
}

// Declarations are read once, for the filter and the text view alike.
TEST(CssDeclarations, ReadsEachDeclarationOnce) {
    const auto tokens = h::tokenize_css(" color : red !IMPORTANT ; a{b:c} x:y ; width:1px;:bad;top ;font : 0 / 0 a ");
    std::vector<std::string> read;
    h::for_each_css_declaration(tokens, 0, tokens.size(), [&](const h::CssDeclaration& d) {
        std::string value;
        for (size_t i = d.value_begin; i < d.value_end; ++i) h::append_css_token(value, tokens[i]);
        read.push_back(d.name + "=" + value + (d.important ? "!" : ""));
    });
    EXPECT_EQ(read, (std::vector<std::string>{"color=red!", "x=y", "width=1px", "font=0 / 0 a"}));
    const auto sheet = h::tokenize_css("p{display:none}@media print{.a{color:red}.b{top:0!important}}");
    read.clear();
    h::for_each_css_sheet_declaration(sheet, [&](const h::CssDeclaration& d) { read.push_back(d.name); });
    EXPECT_EQ(read, (std::vector<std::string>{"display", "color", "top"}));
}
