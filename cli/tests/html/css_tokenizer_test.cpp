#include "html/css_tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace h = qel::html;

namespace {

// The tokens in a short form: "ident:a", "fn:url", "url:x", "badurl", "str:x", "badstr", "delim:>",
// "num:1", "dim:1px", "pct:5", "hash:x", "at:media", "cdo", "cdc", "_" (white space), and the
// punctuation as written.
std::string described(std::string_view css) {
    std::string out;
    for (const h::CssToken& token : h::tokenize_css(css)) {
        if (!out.empty()) out += ' ';
        switch (token.type) {
            case h::CssType::Ident: out += "ident:" + token.value; break;
            case h::CssType::Function: out += "fn:" + token.value; break;
            case h::CssType::AtKeyword: out += "at:" + token.value; break;
            case h::CssType::Hash: out += "hash:" + token.value; break;
            case h::CssType::String: out += "str:" + token.value; break;
            case h::CssType::BadString: out += "badstr"; break;
            case h::CssType::Url: out += "url:" + token.value; break;
            case h::CssType::BadUrl: out += "badurl"; break;
            case h::CssType::Delim: out += "delim:" + token.value; break;
            case h::CssType::Number: out += "num:" + std::string(token.number); break;
            case h::CssType::Percentage: out += "pct:" + std::string(token.number); break;
            case h::CssType::Dimension: out += "dim:" + std::string(token.number) + token.value; break;
            case h::CssType::Whitespace: out += "_"; break;
            case h::CssType::Cdo: out += "cdo"; break;
            case h::CssType::Cdc: out += "cdc"; break;
            case h::CssType::Colon: out += ':'; break;
            case h::CssType::Semicolon: out += ';'; break;
            case h::CssType::Comma: out += ','; break;
            case h::CssType::OpenSquare: out += '['; break;
            case h::CssType::CloseSquare: out += ']'; break;
            case h::CssType::OpenParen: out += '('; break;
            case h::CssType::CloseParen: out += ')'; break;
            case h::CssType::OpenCurly: out += '{'; break;
            case h::CssType::CloseCurly: out += '}'; break;
        }
    }
    return out;
}

std::string written(std::string_view css) {
    std::string out;
    const auto tokens = h::tokenize_css(css);
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0 && h::css_tokens_need_separator(tokens[i - 1], tokens[i])) out += "/**/";
        h::append_css_token(out, tokens[i]);
    }
    return out;
}

}  // namespace

// CSS read by the tokenizer of the CSS Syntax standard.
TEST(CssTokenizer, ReadsAsTheSyntaxStandardSays) {
    struct Case {
        std::string css;
        std::string tokens;
    } cases[] = {
        // A bad URL runs to the first ")" that is not escaped; what follows is read again.
        {"url(a'b)c", "badurl ident:c"},
        {"url(a b)c", "badurl ident:c"},
        {"url(a\\)b)c", "url:a)b ident:c"},
        {"url( x.png )", "url:x.png"},
        {"url(\"x.png\")", "fn:url str:x.png )"},
        {"u\\72l(x)", "url:x"},
        {"url(x", "url:x"},
        // A line break ends a string as a bad string; an escaped line break continues it.
        {"'a\nb'", "badstr _ ident:b str:"},
        {"'a\\\nb'", "str:ab"},
        {"\"a\\\"b\"", "str:a\"b"},
        {"'open", "str:open"},
        // Escapes: hex with one blank eaten, any other character as itself, a null as U+FFFD.
        {"\\41 B", "ident:AB"},
        {"\\0 x", "ident:\xEF\xBF\xBDx"},
        {"\\-\\-x", "ident:--x"},
        {"#\\31 a", "hash:1a"},
        {"\\\n", "delim:\\ _"},
        // Comments part tokens and are gone; inside a string or URL they are text.
        {"a/**/b", "ident:a ident:b"},
        {"1/* c */px", "num:1 ident:px"},
        {"'/*x*/'", "str:/*x*/"},
        {"url(/*x*/)", "url:/*x*/"},
        {"a/* open", "ident:a"},
        // CDO and CDC only where a token begins.
        {"<!--a-->", "cdo ident:a-- delim:>"},
        {"<!-- a -->", "cdo _ ident:a _ cdc"},
        {"--> x", "cdc _ ident:x"},
        {"\\-->", "ident:-- delim:>"},
        // Numbers with their units.
        {"1.5e3px -.5% +2", "dim:1.5e3px _ pct:-.5 _ num:+2"},
        {"1e", "dim:1e"},
        {"@media{}", "at:media { }"},
    };
    for (const auto& c : cases) EXPECT_EQ(described(c.css), c.tokens) << c.css;
}

// Tokens written back read as the same tokens: names that begin with "--" before a ">" too.
TEST(CssTokenizer, WrittenTokensReadBackTheSame) {
    for (const char* css : {"\\-->p", "\\--\\>", "a--> b", "#a--> x", "1\\-->", "@\\-->", "\\--", "-\\-x>",
                            "'a\\'b' \\3c /style>", "a\\ b", "1e3\\65 x", "--x", "-\\31 x"}) {
        const std::string once = written(css);
        EXPECT_EQ(described(once), described(css)) << css << " written as " << once;
        EXPECT_EQ(written(once), once) << css;
    }
}
