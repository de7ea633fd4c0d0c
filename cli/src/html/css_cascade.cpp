/*
 * Works out which declared values win for an element on one fixed screen, looking only at the
 * properties that can hide content. add_sheet tokenizes a sheet and read_rules files each useful
 * rule under the id, class or type its selectors ask for; media queries are settled at that point,
 * not per element. may_apply is a cheap first test, and cascade does the full matching and ranks
 * the values. Both draw on one work allowance that grows with sheets and elements, and when it
 * runs out in cascade a cutoff drops that rule and the later ones for following elements too.
 * Sheets must be added in cascade order, because a rule's index decides ties.
 */
#include "html/css_cascade.hpp"

#include <functional>
#include <string>

#include "html/allow_list.hpp"
#include "html/tokenizer.hpp"

namespace qel::html {

namespace {

// Limits both nested @media blocks and nested conditions. In a condition each level of parentheses
// adds two, one in feature_holds and one in condition_holds, so conditions run at depths 0, 2, 4,
// 6 and 8 and the next is refused.
constexpr int kMaxMediaDepth = 8;

// Moves `at` even when it returns false; false means that only white space was left before `to`.
bool skip_space(const CssTokens& tokens, size_t& at, size_t to) {
    while (at < to && tokens[at].type == CssType::Whitespace) ++at;
    return at < to;
}

// A length of a media query in CSS pixels (em and rem of the initial 16px); false for none.
bool media_length(const CssToken& token, double& px) {
    const auto pixels = css_pixels(token);
    if (pixels) px = *pixels;
    return pixels.has_value();
}

// A feature's value on the screen, as a number to compare with (lengths in px, ratios of pixels).
enum class Feature { Unknown, Length, Ratio, Keyword };

// Fills `value` for lengths and ratios or `keyword` for keywords, and leaves the other as it was.
// The comma expressions assign first and then return the kind.
Feature screen_feature(const std::string& name, double& value, std::string& keyword) {
    if (name == "width" || name == "device-width") return value = StyleRules::kScreenWidth, Feature::Length;
    if (name == "height" || name == "device-height") return value = StyleRules::kScreenHeight, Feature::Length;
    if (name == "-webkit-device-pixel-ratio" || name == "device-pixel-ratio") return value = 1, Feature::Ratio;
    if (name == "resolution") return value = 1, Feature::Ratio;  // dppx
    if (name == "orientation") return keyword = "landscape", Feature::Keyword;
    if (name == "prefers-color-scheme") return keyword = "light", Feature::Keyword;
    if (name == "prefers-reduced-motion") return keyword = "no-preference", Feature::Keyword;
    if (name == "hover" || name == "any-hover") return keyword = "hover", Feature::Keyword;
    if (name == "pointer" || name == "any-pointer") return keyword = "fine", Feature::Keyword;
    if (name == "color") return value = 8, Feature::Ratio;
    if (name == "monochrome") return value = 0, Feature::Ratio;
    return Feature::Unknown;
}

// Ratios are brought to dppx before comparing: 192dpi gives 192 / 96 = 2, and 1dpcm is 2.54dpi. A
// unit outside this list makes the whole query fail instead of counting as zero.
bool feature_value(Feature kind, const CssToken& token, double& value) {
    if (kind == Feature::Length) return media_length(token, value);
    if (kind != Feature::Ratio) return false;
    const auto number = css_number(token);
    if (!number) return false;
    if (token.type == CssType::Dimension) {
        const std::string unit = css_lower(token.value);
        if (unit == "dppx" || unit == "x") value = *number;
        else if (unit == "dpi") value = *number / 96;
        else if (unit == "dpcm") value = *number * 2.54 / 96;
        else return false;
    } else if (token.type == CssType::Number) {
        value = *number;
    } else {
        return false;
    }
    return true;
}

bool compare(double a, std::string_view op, double b) {
    if (op == "<") return a < b;
    if (op == "<=") return a <= b;
    if (op == ">") return a > b;
    if (op == ">=") return a >= b;
    return a == b;
}

// A comparison operator from `at` (<, <=, >, >=, =).
bool read_operator(const CssTokens& tokens, size_t& at, size_t to, std::string& op) {
    if (!skip_space(tokens, at, to) || tokens[at].type != CssType::Delim) return false;
    // "<=" arrives as two Delim tokens, joined only when nothing stands between them. For "< ="
    // the operator is "<", and the "=" left behind is then refused as a value.
    op = tokens[at].value;
    if (op != "<" && op != ">" && op != "=") return false;
    ++at;
    if ((op == "<" || op == ">") && at < to && tokens[at].type == CssType::Delim && tokens[at].value == "=") {
        op += '=';
        ++at;
    }
    return true;
}

// Declared ahead because it and feature_holds call each other. The return value says whether the
// condition was understood, `holds` whether it is true; `holds` means nothing after a false
// return. Keeping the two apart stops "not" from turning an unknown feature into a match.
bool condition_holds(const CssTokens& tokens, size_t at, size_t to, bool& holds, int depth);

// The inside of one "( ... )": a feature, a range, or a condition in parentheses.
bool feature_holds(const CssTokens& tokens, size_t at, size_t to, bool& holds, int depth) {
    if (!skip_space(tokens, at, to)) return false;
    // Inner parentheses or a leading "not" make the whole inside a condition of its own, as in
    // "((a) or (b))".
    if (tokens[at].type == CssType::OpenParen ||
        (tokens[at].type == CssType::Ident && css_lower(tokens[at].value) == "not"))
        return condition_holds(tokens, at, to, holds, depth + 1);
    std::string keyword;
    double screen = 0;
    if (tokens[at].type == CssType::Ident) {
        std::string name = css_lower(tokens[at].value);
        ++at;
        std::string prefix;
        // Splits "min-width" into the prefix "min-" and the feature "width", so that
        // screen_feature needs to know only the plain names.
        for (std::string_view p : {"-webkit-min-", "-webkit-max-", "min-", "max-"}) {
            if (name.rfind(p, 0) == 0 && name != "-webkit-min-device-pixel-ratio" && prefix.empty()) prefix = p;
        }
        // The pixel ratio keeps its "-webkit-" in the plain name, so only the "min-" or "max-"
        // part may go. The prefix is the first 12 characters, "-webkit-min-" or "-webkit-max-".
        if (name == "-webkit-min-device-pixel-ratio" || name == "-webkit-max-device-pixel-ratio") {
            prefix = name.substr(0, 12);
            name = "-webkit-device-pixel-ratio";
        } else if (!prefix.empty()) {
            name = name.substr(prefix.size());
        }
        const Feature kind = screen_feature(name, screen, keyword);
        if (kind == Feature::Unknown) return false;
        if (!skip_space(tokens, at, to)) {
            // A feature alone holds where it is not zero, none or no-preference.
            holds = prefix.empty() && (kind == Feature::Keyword ? keyword != "no-preference" : screen != 0);
            // "(min-width)" without a value is not a valid test, so it is reported as not
            // understood, not as false.
            return prefix.empty();
        }
        if (tokens[at].type == CssType::Colon) {
            ++at;
            if (!skip_space(tokens, at, to)) return false;
            const CssToken& value = tokens[at++];
            // Exactly one value token may follow the colon. A value such as calc(...) leaves
            // tokens over and is refused.
            if (skip_space(tokens, at, to)) return false;
            if (kind == Feature::Keyword) {
                if (!prefix.empty() || value.type != CssType::Ident) return false;
                holds = css_lower(value.value) == keyword;
                return true;
            }
            double wanted = 0;
            if (!feature_value(kind, value, wanted)) return false;
            const bool max = prefix.find("max") != std::string::npos;
            // "min-width: 600px" holds when the screen is at least 600, "max-width: 600px" when it
            // is at most 600; without a prefix the two must be equal.
            holds = prefix.empty() ? screen == wanted : max ? screen <= wanted : screen >= wanted;
            return true;
        }
        // Range syntax has its own operators, so a min- or max- prefix is refused here, and
        // keywords have no order to compare.
        if (!prefix.empty() || kind == Feature::Keyword) return false;
        std::string op;
        if (!read_operator(tokens, at, to, op) || !skip_space(tokens, at, to)) return false;
        double wanted = 0;
        if (!feature_value(kind, tokens[at++], wanted) || skip_space(tokens, at, to)) return false;
        holds = compare(screen, op, wanted);
        return true;
    }
    // value op name [op value]
    const CssToken& first = tokens[at++];
    std::string op1, op2;
    if (!read_operator(tokens, at, to, op1) || !skip_space(tokens, at, to) || tokens[at].type != CssType::Ident)
        return false;
    // The name is looked up as written, with no prefix split off, so "400px < min-width" ends as
    // an unknown feature.
    const Feature kind = screen_feature(css_lower(tokens[at].value), screen, keyword);
    ++at;
    double low = 0;
    if (kind == Feature::Unknown || kind == Feature::Keyword || !feature_value(kind, first, low)) return false;
    // The value stands on the left here: "400px <= width < 900px" first tests 400 <= screen, and
    // the second half below tests screen < 900. Both must hold.
    holds = compare(low, op1, screen);
    if (!skip_space(tokens, at, to)) return true;
    if (!read_operator(tokens, at, to, op2) || !skip_space(tokens, at, to)) return false;
    double high = 0;
    if (!feature_value(kind, tokens[at++], high) || skip_space(tokens, at, to)) return false;
    holds = holds && compare(screen, op2, high);
    return true;
}

// A condition: "(a) and (b)", "(a) or (b)", "not (a)".
bool condition_holds(const CssTokens& tokens, size_t at, size_t to, bool& holds, int depth) {
    if (depth > kMaxMediaDepth || !skip_space(tokens, at, to)) return false;
    bool negate = false;
    if (tokens[at].type == CssType::Ident && css_lower(tokens[at].value) == "not") {
        negate = true;
        ++at;
        if (!skip_space(tokens, at, to)) return false;
    }
    std::string joiner;
    bool result = false;
    bool first = true;
    while (true) {
        if (!skip_space(tokens, at, to) || tokens[at].type != CssType::OpenParen) return false;
        const size_t end = css_component_end(tokens, at);
        // The parenthesis must be closed before `to`; the inside handed on below then leaves out
        // both brackets.
        if (end > to || tokens[end - 1].type != CssType::CloseParen) return false;
        bool one = false;
        // Operands are read even when the result is already settled, since one that is not
        // understood must reject the whole condition.
        if (!feature_holds(tokens, at + 1, end - 1, one, depth + 1)) return false;
        result = first ? one : joiner == "and" ? result && one : result || one;
        first = false;
        at = end;
        if (!skip_space(tokens, at, to)) break;
        // "not" covers a single parenthesis, so "not (a) and (b)" is refused. Below, mixing "and"
        // with "or" on one level is refused as well, which is why the running result needs no
        // precedence.
        if (negate || tokens[at].type != CssType::Ident) return false;
        const std::string word = css_lower(tokens[at].value);
        if ((word != "and" && word != "or") || (!joiner.empty() && word != joiner)) return false;
        joiner = word;
        ++at;
    }
    holds = negate ? !result : result;
    return true;
}

// One query of a list: [not|only] type [and condition], or a condition.
bool query_holds(const CssTokens& tokens, size_t at, size_t to) {
    // False covers both a query that does not hold and one that is not understood; the list then
    // goes on to its next query.
    if (!skip_space(tokens, at, to)) return false;
    bool holds = false;
    if (tokens[at].type == CssType::OpenParen) return condition_holds(tokens, at, to, holds, 0) && holds;
    bool negate = false;
    std::string word = tokens[at].type == CssType::Ident ? css_lower(tokens[at].value) : "";
    if (word == "not") {
        // Looks ahead without moving `at`: "not (" begins a negated condition, which
        // condition_holds reads with its "not", while "not print" negates a media type below.
        size_t next = at + 1;
        if (skip_space(tokens, next, to) && tokens[next].type == CssType::OpenParen)
            return condition_holds(tokens, at, to, holds, 0) && holds;
    }
    if (word == "not" || word == "only") {
        negate = word == "not";
        ++at;
        if (!skip_space(tokens, at, to) || tokens[at].type != CssType::Ident) return false;
        word = css_lower(tokens[at].value);
    }
    // An empty word means that the token was no identifier. The reserved words cannot serve as
    // media types, so "only and" is refused.
    if (word.empty() || word == "and" || word == "or" || word == "not" || word == "only") return false;
    bool result = word == "all" || word == "screen";
    ++at;
    if (skip_space(tokens, at, to)) {
        if (tokens[at].type != CssType::Ident || css_lower(tokens[at].value) != "and") return false;
        ++at;
        // "and" takes no "or" at this level: a condition of "and"s, or one "not".
        if (!condition_holds(tokens, at, to, holds, 0)) return false;
        // Jumps over each bracketed part, so "screen and ((a) or (b))" passes while "screen and
        // (a) or (b)" is refused.
        for (size_t i = at; i < to; ++i) {
            if (tokens[i].type == CssType::Ident && css_lower(tokens[i].value) == "or") return false;
            if (css_opens_block(tokens[i].type)) i = css_component_end(tokens, i) - 1;
        }
        result = result && holds;
    }
    // The negation covers type and condition together: "not screen and (a)" holds exactly when (a)
    // is false. Queries not understood have already returned false above and are never negated.
    return negate ? !result : result;
}

}  // namespace

// Expects an empty list: body names its parent by the fixed index 0, which must be the html
// element pushed just before it.
void add_page_elements(std::vector<SelectorElement>& elements) {
    SelectorElement html;
    html.name = "html";
    elements.push_back(std::move(html));
    SelectorElement body;
    body.name = "body";
    body.parent = 0;
    elements.push_back(std::move(body));
}

// Calls `take` with token indexes for each style rule that applies on the screen: the selector's
// start, the index of its "{", and the end of the body. Rules arrive in source order, those inside
// a matching @media block at the place of that block. Other at-rules are passed over together with
// their blocks.
void screen_rules(const CssTokens& tokens, size_t from, size_t to, int depth,
                  const std::function<void(size_t, size_t, size_t)>& take) {
    size_t i = from;
    while (i < to) {
        const CssType type = tokens[i].type;
        if (type == CssType::Whitespace || type == CssType::Cdo || type == CssType::Cdc || type == CssType::CloseCurly ||
            type == CssType::Semicolon) {
            ++i;
            continue;
        }
        const bool at_rule = type == CssType::AtKeyword;
        const size_t start = at_rule ? i + 1 : i;
        size_t end = start;
        // Moves by whole components, so a "{" or ";" inside brackets does not end the prelude.
        // Only an at-rule may end at ";", as @import does.
        while (end < to && tokens[end].type != CssType::OpenCurly && !(at_rule && tokens[end].type == CssType::Semicolon))
            end = css_component_end(tokens, end);
        if (end >= to) return;
        if (tokens[end].type == CssType::Semicolon) {
            i = end + 1;
            continue;
        }
        const size_t block_end = std::min(css_component_end(tokens, end), to);
        // Leaves the closing "}" out of the body. For "a{}" the tokens are 0, 1 and 2, so
        // block_end is 3, inner_end is 2, and the body from 2 to 2 is empty.
        const size_t inner_end = tokens[block_end - 1].type == CssType::CloseCurly && block_end - 1 > end ? block_end - 1 : block_end;
        i = block_end;
        if (!at_rule) {
            take(start, end, inner_end);
        } else if (css_lower(tokens[start - 1].value) == "media" && depth < kMaxMediaDepth &&
                   css_media_matches(tokens, start, end)) {
            screen_rules(tokens, end + 1, inner_end, depth + 1, take);
        }
    }
}

bool css_media_matches(const CssTokens& tokens, size_t from, size_t to) {
    size_t start = from;
    bool any_query = false;
    // Runs up to and including `to`, because the last query has no comma after it. Whole
    // components are stepped over, so only commas outside brackets split the list.
    for (size_t i = from; i <= to;) {
        if (i < to && tokens[i].type != CssType::Comma) {
            i = css_component_end(tokens, i);
            continue;
        }
        size_t first = start;
        // Blank entries are skipped and do not count as queries, so a list of nothing but commas
        // is treated like an empty one.
        if (skip_space(tokens, first, std::min(i, to))) {
            any_query = true;
            if (query_holds(tokens, first, std::min(i, to))) return true;
        }
        start = ++i;
    }
    return !any_query;  // an empty list holds everywhere
}

void StyleRules::read_rules(const CssTokens& tokens) {
    for_each_screen_rule(tokens, [&](size_t start, size_t end, size_t inner_end) {
        // The rule keeps a pointer to the tokens and index ranges into them, not copies, so the
        // tokens must live and stay in place as long as the rule.
        Rule rule{SelectorList(), &tokens, {}};
        for_each_css_declaration(tokens, end + 1, inner_end, [&](const CssDeclaration& declaration) {
            // One declaration may yield several entries, each with the same value range;
            // `shorthand` tells the judge how to read that value.
            for_each_hiding_property(declaration.name, [&](HidingProperty property, bool shorthand) {
                rule.declared.push_back(
                    {property, declaration.value_begin, declaration.value_end, declaration.important, shorthand});
            });
        });
        // Rules that declare nothing of interest or have unreadable selectors are dropped before
        // they get an index, so they cost nothing when elements are matched.
        if (rule.declared.empty() || !rule.selectors.read(tokens, start, end)) return;
        reads_attributes_ = reads_attributes_ || rule.selectors.reads_attributes();
        rule.selectors.share_ids(compound_ids_);
        for (const Declared& declared : rule.declared) {
            declared_ |= 1u << static_cast<unsigned>(declared.property);
            // The first group leaves both flags alone and margins set only `margins`; other
            // properties clear room_only, so may_apply must always consider the rule.
            switch (declared.property) {
                case HidingProperty::PaddingTop: case HidingProperty::PaddingBottom: case HidingProperty::MinHeight:
                case HidingProperty::Overflow:
                    break;
                case HidingProperty::MarginTop: case HidingProperty::MarginRight: case HidingProperty::MarginBottom:
                case HidingProperty::MarginLeft:
                    rule.margins = true;
                    break;
                default:
                    rule.room_only = false;
            }
        }
        // The index is the rule's place in source order across all sheets. The sorted buckets, the
        // cutoff and the tie-break in cascade all rest on it.
        const auto index = static_cast<uint32_t>(rules_.size());
        for (const SelectorKey& key : rule.selectors.keys()) {
            std::vector<uint32_t>& bucket = key.kind == SelectorKey::Kind::Id      ? by_id_[key.name]
                                            : key.kind == SelectorKey::Kind::Class ? by_class_[key.name]
                                            : key.kind == SelectorKey::Kind::Type  ? by_type_[key.name]
                                                                                   : any_;
            // A rule such as "a.x, b.x" can give the same key twice. Indexes only grow, so
            // comparing with the last entry is enough to keep the bucket sorted and free of
            // duplicates.
            if (bucket.empty() || bucket.back() != index) bucket.push_back(index);
        }
        rules_.push_back(std::move(rule));
    });
}

void StyleRules::add_sheet(std::string_view css) {
    if (css.empty()) return;
    work_.limit += kWorkPerSheetByte * css.size();
    // Each sheet's tokens are held through a pointer, so a growing sheets_ does not move the token
    // list that the rules refer to.
    sheets_.push_back(std::make_unique<CssTokens>(tokenize_css(css)));
    const CssTokens& tokens = *sheets_.back();
    read_rules(tokens);
}

// Adds an element's share of work once, however often may_apply and cascade ask about it; the mark
// lives in the element's memo.
void StyleRules::allow(const SelectorElement& element) const {
    if (element.memo.counted) return;
    element.memo.counted = true;
    work_.limit += kWorkPerElement;
}

namespace {

// Calls `visit` with each list of rules whose key the element has.
template <typename Visit>
void for_each_bucket(const SelectorElement& element, const std::unordered_map<std::string, std::vector<uint32_t>>& by_id,
                     const std::unordered_map<std::string, std::vector<uint32_t>>& by_class,
                     const std::unordered_map<std::string, std::vector<uint32_t>>& by_type,
                     const std::vector<uint32_t>& any, Visit&& visit) {
    auto look = [&](const std::unordered_map<std::string, std::vector<uint32_t>>& map, const std::string& key) {
        const auto found = map.find(key);
        if (found != map.end()) visit(found->second);
    };
    if (!element.id.empty()) look(by_id, element.id);
    if (!by_class.empty()) {
        const std::string& list = element.classes;
        size_t at = 0;
        while (at < list.size()) {
            while (at < list.size() && is_html_space(list[at])) ++at;
            size_t end = at;
            while (end < list.size() && !is_html_space(list[end])) ++end;
            // A class written twice visits its bucket twice, so a visitor must cope with repeated
            // rules; candidates removes them.
            if (end > at) look(by_class, list.substr(at, end - at));
            at = end;
        }
    }
    look(by_type, element.name);
    visit(any);
}

}  // namespace

// Buckets are ascending, so lower_bound keeps just the rules before the cutoff. With buckets {1,
// 4} and {2, 4} the result is {1, 2, 4}, or {1, 2} at a cutoff of 4. Sorting restores source
// order, which cascade needs for ties and for its own cutoff.
void StyleRules::candidates(const SelectorElement& element, std::vector<uint32_t>& out) const {
    out.clear();
    const size_t cutoff = cutoff_;
    for_each_bucket(element, by_id_, by_class_, by_type_, any_, [&](const std::vector<uint32_t>& bucket) {
        out.insert(out.end(), bucket.begin(), std::lower_bound(bucket.begin(), bucket.end(), cutoff));
    });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// True means only that a rule might match, so cascade still has to decide. `room` and `margins`
// say whether rules limited to the room properties matter to the caller; without them such rules
// are skipped before the selector test.
bool StyleRules::may_apply(const SelectorElement& element, bool room, bool margins) const {
    allow(element);
    bool may = false;
    const size_t cutoff = cutoff_;
    for_each_bucket(element, by_id_, by_class_, by_type_, any_, [&](const std::vector<uint32_t>& bucket) {
        for (size_t i = 0; i < bucket.size() && bucket[i] < cutoff && !may; ++i) {
            // A look costs a step too; with none left, the cascade decides what is dropped.
            if (++work_.steps >= work_.limit) {
                may = true;
                break;
            }
            const Rule& rule = rules_[bucket[i]];
            if (rule.room_only && !room && !(margins && rule.margins)) continue;
            may = rule.selectors.may_match(element);
        }
    });
    return may;
}

void StyleRules::cascade(const std::vector<SelectorElement>& elements, size_t subject, const CssTokens* style,
                         ValueJudge judge, CascadedValues& out) const {
    // The rank of the value that won so far: importance and origin (a sheet's, the style
    // attribute's, then both !important), then specificity; a later declaration wins a tie.
    struct Rank {
        int tier = -1;
        Specificity specificity = 0;
    };
    std::array<Rank, kHidingProperties> ranks{};
    out = {};
    auto offer = [&](const CssTokens& tokens, HidingProperty property, size_t begin, size_t end, bool shorthand,
                     int tier, Specificity specificity, bool unsure) {
        Rank& rank = ranks[static_cast<size_t>(property)];
        // Only a strictly lower rank is turned away, so on a tie the later offer wins. The
        // starting tier of -1 lets the first offer through.
        if (tier < rank.tier || (tier == rank.tier && specificity < rank.specificity)) return;
        const ValueEffect effect = judge(property, tokens, begin, end, shorthand);
        // An invalid value must not take the slot, or it would displace an earlier valid one.
        // Where the selector match is unsure, a hiding value is ignored but a showing one counts,
        // so doubt never hides content.
        if (effect == ValueEffect::Invalid || (unsure && effect == ValueEffect::Hides)) return;
        rank = {tier, specificity};
        out[static_cast<size_t>(property)] = {&tokens, begin, end, shorthand};
    };
    std::vector<uint32_t> indexes;
    // With no such element in the list, the rules are skipped and the style attribute alone
    // decides.
    if (subject < elements.size()) {
        allow(elements[subject]);
        candidates(elements[subject], indexes);
    }
    for (const uint32_t index : indexes) {
        const Rule& rule = rules_[index];
        ++work_.steps;
        if (!rule.selectors.may_match(elements[subject]) && work_.steps < work_.limit) continue;
        // Where the work allowed is spent, this rule and the later ones are dropped from here on.
        if (work_.steps >= work_.limit) {
            // The cutoff outlives this call: candidates and may_apply then ignore this rule and
            // the later ones for the next elements as well.
            cutoff_ = index;
            break;
        }
        Specificity specificity = 0;
        const SelectorMatch match = rule.selectors.match(elements, subject, specificity, &work_);
        if (work_.cut) {
            // The flag is cleared so that the next call does not take this stop for its own; the
            // cutoff carries the lasting effect.
            work_.cut = false;
            cutoff_ = index;
            break;
        }
        if (match == SelectorMatch::No) continue;
        for (const Declared& declared : rule.declared) {
            // Tier 2 for an important sheet value beats the style attribute's plain 1 but loses to
            // its important 3, whatever the specificity.
            offer(*rule.tokens, declared.property, declared.begin, declared.end, declared.shorthand,
                  declared.important ? 2 : 0, specificity, match == SelectorMatch::Unsure);
        }
    }
    if (!style) return;
    for_each_css_declaration(*style, 0, style->size(), [&](const CssDeclaration& declaration) {
        for_each_hiding_property(declaration.name, [&](HidingProperty property, bool shorthand) {
            // Specificity 0 is enough, since the style attribute's tiers are never shared with a
            // sheet; among its own declarations the later one wins. `out` points into `style`,
            // which must outlive it.
            offer(*style, property, declaration.value_begin, declaration.value_end, shorthand,
                  declaration.important ? 3 : 1, 0, false);
        });
    });
}

}  // namespace qel::html
