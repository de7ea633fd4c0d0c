// Selectors matched as a browser matches them, at a cost linear in the page: attribute values by
// HTML's rules, and style sheets whose selectors would make a naive matcher walk the page again
// for every element.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/css_cascade.hpp"
#include "html/css_selectors.hpp"
#include "html/css_tokenizer.hpp"
#include "html/html_to_text.hpp"

namespace h = qel::html;

namespace {

// The window's html and body, then one element in the body.
h::SelectorMatch match_one(const std::string& selector, const h::SelectorElement& element) {
    std::vector<h::SelectorElement> elements(3);
    elements[0].name = "html";
    elements[1].name = "body";
    elements[1].parent = 0;
    elements[2] = element;
    elements[2].parent = 1;
    const h::CssTokens tokens = h::tokenize_css(selector);
    h::SelectorList list;
    EXPECT_TRUE(list.read(tokens, 0, tokens.size())) << selector;
    h::Specificity specificity = 0;
    return list.match(elements, 2, specificity);
}

h::SelectorElement element(std::vector<std::pair<std::string, std::string>> attributes, bool has_id = false) {
    h::SelectorElement out;
    out.name = "td";
    for (auto& [name, value] : attributes) {
        if (name == "id") out.id = value, out.has_id = true;
        else if (name == "class") out.classes = value, out.has_class = true;
        else out.attributes.emplace_back(name, value);
    }
    out.has_id = out.has_id || has_id;
    return out;
}

}  // namespace

TEST(CssSelectors, AttributeValuesCompareAsHtmlComparesThem) {
    struct Case {
        std::string selector;
        h::SelectorElement element;
        bool matches;
    } cases[] = {
        // An empty value: present and empty, never "absent".
        {"[id=\"\"]", element({}), false},
        {"[id=\"\"]", element({{"id", ""}}), true},
        {"[id=\"\"]", element({{"id", "x"}}), false},
        {"[id]", element({{"id", ""}}), true},
        {"[id]", element({}), false},
        {"[class=\"\"]", element({}), false},
        {"[class]", element({{"class", ""}}), true},
        {"[title=\"\"]", element({{"title", ""}}), true},
        {"[title=\"\"]", element({}), false},
        // Substrings and words of nothing match nothing.
        {"[title^=\"\"]", element({{"title", "a"}}), false},
        {"[title$=\"\"]", element({{"title", "a"}}), false},
        {"[title*=\"\"]", element({{"title", ""}}), false},
        {"[title~=\"\"]", element({{"title", ""}}), false},
        {"[class~=\"\"]", element({{"class", "a"}}), false},
        // HTML's list of values without case, on every operator; the s flag keeps case.
        {"[align=CENTER]", element({{"align", "center"}}), true},
        {"[align=\"center\"]", element({{"align", "CENTER"}}), true},
        {"[align=CENTER s]", element({{"align", "center"}}), false},
        {"[align=center s]", element({{"align", "center"}}), true},
        {"[type=TEXT]", element({{"type", "text"}}), true},
        {"[valign^=TO]", element({{"valign", "top"}}), true},
        {"[rel~=NOFOLLOW]", element({{"rel", "noopener nofollow"}}), true},
        {"[lang|=EN]", element({{"lang", "en-GB"}}), true},
        {"[bgcolor$=FF]", element({{"bgcolor", "#ffffff"}}), true},
        {"[accept-charset=UTF-8]", element({{"accept-charset", "utf-8"}}), true},
        // Other values keep their case unless the i flag says otherwise.
        {"[title=ABC]", element({{"title", "abc"}}), false},
        {"[title=ABC i]", element({{"title", "abc"}}), true},
        {"[data-x=A]", element({{"data-x", "a"}}), false},
        {"[id=X]", element({{"id", "x"}}), false},
        {"[class~=A i]", element({{"class", "b a"}}), true},
    };
    for (const Case& c : cases) {
        const bool matched = match_one(c.selector, c.element) == h::SelectorMatch::Yes;
        EXPECT_EQ(matched, c.matches) << c.selector;
    }
}

namespace {

// A page for the cost table: its elements as selectors see them, in document order (each
// element's parent and earlier siblings before it).
struct Page {
    std::string sheet;
    std::vector<h::SelectorElement> elements;
};

h::SelectorElement child(std::vector<h::SelectorElement>& elements, size_t parent, const std::string& name,
                         const std::string& classes) {
    h::SelectorElement out;
    out.name = name;
    out.classes = classes;
    out.has_class = !classes.empty();
    out.parent = parent;
    for (size_t i = elements.size(); i-- > parent + 1;) {
        if (elements[i].parent == parent) {
            out.previous = i;
            out.position = elements[i].position + 1;
            break;
        }
    }
    return out;
}

Page page(const std::string& rule, int rules, int count, bool nested, const std::string& classes) {
    Page out;
    for (int i = 0; i < rules; ++i) out.sheet += rule;
    out.elements.resize(2);
    out.elements[0].name = "html";
    out.elements[1].name = "body";
    out.elements[1].parent = 0;
    for (int i = 0; i < count; ++i) {
        const size_t parent = nested ? out.elements.size() - 1 : 1;
        // The first one of class s too, for sheets that start there.
        out.elements.push_back(child(out.elements, parent, nested ? "div" : "p", i == 0 ? classes + " s" : classes));
    }
    return out;
}

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

h::ValueEffect judge(h::HidingProperty, const h::CssTokens& tokens, size_t begin, size_t end, bool) {
    for (size_t i = begin; i < end; ++i) {
        if (tokens[i].type == h::CssType::Ident && tokens[i].value == "none") return h::ValueEffect::Hides;
    }
    return h::ValueEffect::Shows;
}

}  // namespace

// Sheets that make a matcher that tries every rule at every element, or walks the siblings or
// ancestors again for every element, take time quadratic or worse. Here each costs a number of
// steps bounded by the page's size, and a sheet of ordinary selectors keeps every rule.
TEST(CssSelectors, MatchingCostsStepsLinearInThePage) {
    const std::string nest = repeat(":is(:not(", 4) + ".x" + repeat("))", 4);
    struct Case {
        const char* what;
        Page page;
        bool every_rule_kept;
    } cases[] = {
        {"subsequent siblings", page(".s~.t~.t~.t{display:none}", 200, 2000, false, "t"), true},
        {"siblings, one rule", page(".t~.t~.t~.t~.t~.t~.t~.t{display:none}", 1, 20000, false, "t"), true},
        {"next siblings", page(".t+.t+.t+.t{display:none}", 200, 2000, false, "t"), true},
        {"descendants", page(".a .a .a .b{display:none}", 200, 500, true, "a b"), true},
        {"descendants, many kinds", page("div div div div .a{display:none}", 100, 500, true, "a"), true},
        {"children", page(".a>.a>.a>.a{display:none}", 200, 500, true, "a"), true},
        {"nested :is and :not", page(nest + "{display:none}", 10000, 10000, false, "t"), false},
        {"every element, many rules", page("*{display:none}", 20000, 5000, false, ""), false},
    };
    for (Case& c : cases) {
        h::StyleRules rules;
        rules.add_sheet(c.page.sheet);
        const uint64_t allowed = h::StyleRules::kWorkBase + h::StyleRules::kWorkPerSheetByte * c.page.sheet.size() +
                                 h::StyleRules::kWorkPerElement * c.page.elements.size();
        size_t hidden = 0;
        for (size_t i = 2; i < c.page.elements.size(); ++i) {
            if (!rules.may_apply(c.page.elements[i], false, false)) continue;
            h::CascadedValues values;
            rules.cascade(c.page.elements, i, nullptr, &judge, values);
            hidden += values[0].set();
        }
        // Past what is allowed only the match that ran out goes on, for at most one element's worth.
        EXPECT_LE(rules.work_steps(), allowed + 64 * h::StyleRules::kWorkPerElement) << c.what;
        EXPECT_EQ(rules.rules_matched() == rules.size(), c.every_rule_kept) << c.what << " " << rules.rules_matched();
        if (c.every_rule_kept) {
            EXPECT_GT(hidden, 0u) << c.what;
        }
    }
}

// What the combinators give, with earlier answers kept per element, is what a browser gives: the
// third paragraph of class t after the one of class s is the first one hidden, and the next
// paragraph only where its parent stands after an h1.
TEST(CssSelectors, KeptAnswersMatchAsTheCombinatorsSay) {
    std::string html = "<style>.s~.t~.t~.t{display:none}h1+div p{display:none}</style>";
    for (int i = 0; i < 300; ++i) html += "<p class=t>before" + std::to_string(i) + "</p>";
    html += "<p class=s>start</p>";
    for (int i = 0; i < 300; ++i) html += "<p class=t>after" + std::to_string(i) + "</p>";
    html += "<h1>head</h1><div><div><p>deep</p></div></div><div><p>free</p></div><p>end</p>";
    const std::string text = h::html_to_text(html, true);
    for (const char* shown : {"before0", "before299", "start", "after0", "after1", "head", "free"})
        EXPECT_NE(text.find(shown + std::string("\n")), std::string::npos) << shown;
    for (const char* hidden : {"after2", "after3", "after299", "deep"})
        EXPECT_EQ(text.find(hidden + std::string("\n")), std::string::npos) << hidden;
}

// A page the bound cuts keeps every word: dropping a rule only shows more.
TEST(CssSelectors, APageTheBoundCutsKeepsEveryWord) {
    const std::string nest = repeat(":is(:not(", 4) + ".x" + repeat("))", 4);
    std::string html = "<style>" + repeat(nest + "{visibility:visible}", 3000) + ".s~.t~.t~.t{display:none}</style>";
    for (int i = 0; i < 3000; ++i) html += "<p class=t>w" + std::to_string(i) + "</p>";
    const std::string text = h::html_to_text(html, true);
    for (int i = 0; i < 3000; i += 499) EXPECT_NE(text.find("w" + std::to_string(i) + "\n"), std::string::npos) << i;
    EXPECT_NE(text.find("w2999"), std::string::npos);
}
