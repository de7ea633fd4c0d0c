#include "html/css_selectors.hpp"

#include <algorithm>

#include "html/allow_list.hpp"
#include "html/tokenizer.hpp"

namespace qel::html {

namespace {

constexpr Specificity kId = 1u << 20, kClass = 1u << 10, kType = 1;
constexpr int kMaxNesting = 8;         // :not(:is(...)) inside one another
constexpr size_t kMaxCompounds = 32;   // per selector
constexpr int kMatchBudget = 4096;     // compounds tried per match; past it, unsure

Specificity add(Specificity a, Specificity b) {
    // Each part saturates rather than spilling into the next.
    Specificity out = 0;
    for (Specificity unit : {kId, kClass, kType}) {
        const Specificity sum = std::min<Specificity>((a / unit) % 1024 + (b / unit) % 1024, 1023);
        out += sum * unit;
    }
    return out;
}

SelectorMatch both(SelectorMatch a, SelectorMatch b) { return std::min(a, b); }
SelectorMatch either(SelectorMatch a, SelectorMatch b) { return std::max(a, b); }

bool is_space(const CssToken& token) { return token.type == CssType::Whitespace; }

bool is_delim(const CssToken& token, char c) {
    return token.type == CssType::Delim && token.value.size() == 1 && token.value[0] == c;
}

std::string ascii_lower(std::string value) {
    for (char& c : value) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return value;
}

bool contains_word(std::string_view list, std::string_view word) {
    if (word.empty()) return false;
    size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && is_html_space(list[at])) ++at;
        size_t end = at;
        while (end < list.size() && !is_html_space(list[end])) ++end;
        if (end > at && list.substr(at, end - at) == word) return true;
        at = end;
    }
    return false;
}

// an+b of :nth-child, from its argument written out: odd, even, 3, 2n+1, -n+3...
bool read_nth(std::string text, int& a, int& b) {
    text = ascii_lower(std::move(text));
    if (text == "odd") return a = 2, b = 1, true;
    if (text == "even") return a = 2, b = 0, true;
    auto number = [](std::string_view digits, int& out) {
        if (digits.empty() || digits.size() > 6) return false;
        out = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    const size_t n = text.find('n');
    if (n == std::string::npos) {
        const bool negative = !text.empty() && text[0] == '-';
        const std::string_view digits = std::string_view(text).substr(!text.empty() && (text[0] == '-' || text[0] == '+'));
        if (!number(digits, b)) return false;
        a = 0;
        if (negative) b = -b;
        return true;
    }
    std::string_view before = std::string_view(text).substr(0, n);
    std::string_view after = std::string_view(text).substr(n + 1);
    const bool negative = !before.empty() && before[0] == '-';
    if (!before.empty() && (before[0] == '-' || before[0] == '+')) before.remove_prefix(1);
    if (before.empty()) a = 1;
    else if (!number(before, a)) return false;
    if (negative) a = -a;
    b = 0;
    if (after.empty()) return true;
    const bool minus = after[0] == '-';
    if (after[0] != '-' && after[0] != '+') return false;
    if (!number(after.substr(1), b)) return false;
    if (minus) b = -b;
    return true;
}

bool nth_matches(int a, int b, size_t position) {
    const long long p = static_cast<long long>(position);
    if (a == 0) return p == b;
    const long long steps = p - b;
    return steps % a == 0 && steps / a >= 0;
}

// Pseudo-elements: a rule for one styles no element.
bool is_pseudo_element(std::string_view name) {
    return is_one_of(name, {"before", "after", "first-line", "first-letter", "marker", "placeholder", "selection",
                            "backdrop", "file-selector-button", "cue"}) ||
           name.rfind("-webkit-", 0) == 0;
}

}  // namespace

struct Simple {
    enum class Kind { Type, Universal, Id, Class, Attribute, FirstChild, NthChild, Root, Link, Never, Unsure, Not, Is };
    Kind kind = Kind::Universal;
    std::string name;   // type, id, class, attribute
    std::string value;  // attribute value
    char op = 0;        // attribute: 0 present, '=', '~', '|', '^', '$', '*'
    bool fold = false;  // the attribute value compared without ASCII case
    int a = 0, b = 0;   // nth-child
    std::vector<SelectorList::Complex> inner;  // :not, :is, :where
};

struct Compound {
    std::vector<Simple> simples;
};

struct SelectorList::Complex {
    std::vector<Compound> compounds;  // left to right
    std::vector<char> combinators;    // between compounds i and i + 1: ' ', '>', '+', '~'
    Specificity specificity = 0;
};

SelectorList::SelectorList() = default;
SelectorList::~SelectorList() = default;
SelectorList::SelectorList(SelectorList&&) noexcept = default;
SelectorList& SelectorList::operator=(SelectorList&&) noexcept = default;

namespace {

using Complex = SelectorList::Complex;

struct Reader {
    const CssTokens& tokens;
    int nesting = 0;
    bool reads_attributes = false;
};

bool read_list(Reader& reader, size_t from, size_t to, bool forgiving, std::vector<Complex>& out, Specificity& highest);

// The tokens of a block [i, end) without its closer, when it has one.
bool block_inside(const CssTokens& tokens, size_t i, size_t to, size_t& inner_end, size_t& end) {
    end = css_component_end(tokens, i);
    if (end > to) return false;
    const CssType closer = css_closer_of(tokens[i].type);
    if (end - 1 <= i || tokens[end - 1].type != closer) return false;
    inner_end = end - 1;
    return true;
}

bool read_attribute(Reader& reader, size_t at, size_t to, Simple& simple) {
    const CssTokens& tokens = reader.tokens;
    auto skip = [&] {
        while (at < to && is_space(tokens[at])) ++at;
    };
    skip();
    if (at >= to || tokens[at].type != CssType::Ident) return false;
    simple.kind = Simple::Kind::Attribute;
    simple.name = ascii_lower(tokens[at].value);
    ++at;
    skip();
    if (at < to) {
        if (is_delim(tokens[at], '=')) {
            simple.op = '=';
            ++at;
        } else if (tokens[at].type == CssType::Delim && tokens[at].value.size() == 1 &&
                   std::string_view("~|^$*").find(tokens[at].value[0]) != std::string_view::npos && at + 1 < to &&
                   is_delim(tokens[at + 1], '=')) {
            simple.op = tokens[at].value[0];
            at += 2;
        } else {
            return false;
        }
        skip();
        if (at >= to || (tokens[at].type != CssType::Ident && tokens[at].type != CssType::String)) return false;
        simple.value = tokens[at].value;
        ++at;
        skip();
        if (at < to && tokens[at].type == CssType::Ident) {
            const std::string flag = ascii_lower(tokens[at].value);
            if (flag != "i" && flag != "s") return false;
            simple.fold = flag == "i";
            if (simple.fold) simple.value = ascii_lower(simple.value);
            ++at;
            skip();
        }
    }
    if (at != to) return false;
    if (simple.name != "class" && simple.name != "id") reader.reads_attributes = true;
    return true;
}

// A functional pseudo-class: its name (lower case) and its argument [from, to).
bool read_function(Reader& reader, const std::string& name, size_t from, size_t to, Simple& simple,
                   Specificity& specificity) {
    if (name == "not" || name == "is" || name == "matches" || name == "-webkit-any" || name == "where") {
        if (reader.nesting >= kMaxNesting) return false;
        Reader inner{reader.tokens, reader.nesting + 1};
        Specificity highest = 0;
        if (!read_list(inner, from, to, name != "not", simple.inner, highest)) return false;
        reader.reads_attributes = reader.reads_attributes || inner.reads_attributes;
        simple.kind = name == "not" ? Simple::Kind::Not : Simple::Kind::Is;
        specificity = name == "where" ? 0 : highest;
        return true;
    }
    specificity = kClass;
    if (name == "nth-child") {
        std::string written;
        bool of = false;
        for (size_t i = from; i < to; ++i) {
            const CssToken& token = reader.tokens[i];
            if (token.type == CssType::Ident && ascii_lower(token.value) == "of") of = true;
            if (!is_space(token) && !of) append_css_token(written, token);
        }
        if (of) {
            simple.kind = Simple::Kind::Unsure;
            return true;
        }
        simple.kind = Simple::Kind::NthChild;
        return read_nth(written, simple.a, simple.b);
    }
    if (is_one_of(name, {"nth-last-child", "nth-of-type", "nth-last-of-type", "has", "lang", "dir"})) {
        simple.kind = Simple::Kind::Unsure;
        return true;
    }
    return false;
}

bool read_pseudo_class(const std::string& name, Simple& simple, Specificity& specificity) {
    specificity = kClass;
    if (name == "first-child") simple.kind = Simple::Kind::FirstChild;
    else if (is_one_of(name, {"last-child", "only-child", "first-of-type", "last-of-type", "only-of-type", "empty"}))
        simple.kind = Simple::Kind::Unsure;
    else if (name == "root" || name == "scope") simple.kind = Simple::Kind::Root;
    else if (name == "link" || name == "any-link" || name == "-webkit-any-link") simple.kind = Simple::Kind::Link;
    else if (name == "read-only" || name == "defined") simple.kind = Simple::Kind::Universal;  // every element here
    else if (is_one_of(name, {"hover", "active", "focus", "focus-within", "focus-visible", "visited", "target",
                              "target-within", "checked", "disabled", "enabled", "indeterminate", "default",
                              "required", "optional", "valid", "invalid", "in-range", "out-of-range", "read-write",
                              "placeholder-shown", "autofill", "-webkit-autofill", "fullscreen", "modal", "playing",
                              "paused", "user-invalid", "user-valid", "blank"}))
        simple.kind = Simple::Kind::Never;  // a state the page is not in at rest
    else if (is_one_of(name, {"before", "after", "first-line", "first-letter"})) {
        simple.kind = Simple::Kind::Never;  // pseudo-elements written the old way
        specificity = kType;
    } else
        return false;
    return true;
}

// One compound selector from `at`, which it moves past; false when a browser could not read it.
bool read_compound(Reader& reader, size_t& at, size_t to, Compound& compound, Specificity& specificity) {
    const CssTokens& tokens = reader.tokens;
    const size_t start = at;
    if (tokens[at].type == CssType::Ident) {
        Simple type;
        type.kind = Simple::Kind::Type;
        type.name = ascii_lower(tokens[at].value);
        compound.simples.push_back(std::move(type));
        specificity = add(specificity, kType);
        ++at;
    } else if (is_delim(tokens[at], '*')) {
        ++at;
    }
    if (at < to && is_delim(tokens[at], '|')) return false;  // a namespace
    while (at < to) {
        const CssToken& token = tokens[at];
        if (is_space(token) || is_delim(token, '>') || is_delim(token, '+') || is_delim(token, '~')) break;
        Simple simple;
        Specificity own = 0;
        if (token.type == CssType::Hash) {
            // An id selector is a hash that reads as an identifier.
            const std::string& id = token.value;
            if (id.empty() || (id[0] >= '0' && id[0] <= '9') ||
                (id[0] == '-' && id.size() > 1 && id[1] >= '0' && id[1] <= '9'))
                return false;
            simple.kind = Simple::Kind::Id;
            simple.name = id;
            own = kId;
            ++at;
        } else if (is_delim(token, '.')) {
            if (at + 1 >= to || tokens[at + 1].type != CssType::Ident) return false;
            simple.kind = Simple::Kind::Class;
            simple.name = tokens[at + 1].value;
            own = kClass;
            at += 2;
        } else if (token.type == CssType::OpenSquare) {
            size_t inner_end = 0, end = 0;
            if (!block_inside(tokens, at, to, inner_end, end) || !read_attribute(reader, at + 1, inner_end, simple))
                return false;
            own = kClass;
            at = end;
        } else if (token.type == CssType::Colon) {
            if (at + 1 >= to) return false;
            const CssToken& next = tokens[at + 1];
            if (next.type == CssType::Colon) {
                if (at + 2 >= to) return false;
                const CssToken& element = tokens[at + 2];
                if (element.type == CssType::Ident && is_pseudo_element(ascii_lower(element.value))) {
                    at += 3;
                } else if (element.type == CssType::Function && is_pseudo_element(ascii_lower(element.value))) {
                    size_t inner_end = 0, end = 0;
                    if (!block_inside(tokens, at + 2, to, inner_end, end)) return false;
                    at = end;
                } else {
                    return false;
                }
                simple.kind = Simple::Kind::Never;
                own = kType;
            } else if (next.type == CssType::Ident) {
                if (!read_pseudo_class(ascii_lower(next.value), simple, own)) return false;
                if (simple.kind == Simple::Kind::Link) reader.reads_attributes = true;
                at += 2;
            } else if (next.type == CssType::Function) {
                size_t inner_end = 0, end = 0;
                if (!block_inside(tokens, at + 1, to, inner_end, end) ||
                    !read_function(reader, ascii_lower(next.value), at + 2, inner_end, simple, own))
                    return false;
                at = end;
            } else {
                return false;
            }
        } else {
            return false;
        }
        specificity = add(specificity, own);
        compound.simples.push_back(std::move(simple));
    }
    return at > start;
}

bool read_complex(Reader& reader, size_t at, size_t to, Complex& out) {
    const CssTokens& tokens = reader.tokens;
    while (at < to && is_space(tokens[at])) ++at;
    while (to > at && is_space(tokens[to - 1])) --to;
    if (at >= to) return false;
    while (true) {
        if (out.compounds.size() >= kMaxCompounds) return false;
        out.compounds.emplace_back();
        if (!read_compound(reader, at, to, out.compounds.back(), out.specificity)) return false;
        if (at >= to) return true;
        while (at < to && is_space(tokens[at])) ++at;
        char combinator = ' ';
        if (is_delim(tokens[at], '>') || is_delim(tokens[at], '+') || is_delim(tokens[at], '~')) {
            combinator = tokens[at].value[0];
            ++at;
            while (at < to && is_space(tokens[at])) ++at;
        }
        if (at >= to) return false;
        out.combinators.push_back(combinator);
    }
}

bool read_list(Reader& reader, size_t from, size_t to, bool forgiving, std::vector<Complex>& out, Specificity& highest) {
    size_t start = from;
    for (size_t i = from; i <= to;) {
        if (i < to && reader.tokens[i].type != CssType::Comma) {
            i = css_component_end(reader.tokens, i);
            continue;
        }
        Complex complex;
        if (read_complex(reader, start, std::min(i, to), complex)) {
            highest = std::max(highest, complex.specificity);
            out.push_back(std::move(complex));
        } else if (!forgiving) {
            return false;
        }
        start = ++i;
    }
    return !out.empty() || forgiving;
}

struct Matcher {
    const std::vector<SelectorElement>& elements;
    int budget = kMatchBudget;
};

SelectorMatch match_list(Matcher& matcher, const std::vector<Complex>& list, size_t subject, Specificity* specificity);

const std::string* attribute_value(const SelectorElement& element, const std::string& name) {
    if (name == "class") return &element.classes;
    if (name == "id") return &element.id;
    for (const auto& [key, value] : element.attributes) {
        if (key == name) return &value;
    }
    return nullptr;
}

bool attribute_matches(const Simple& simple, const SelectorElement& element) {
    const std::string* found = attribute_value(element, simple.name);
    if (!found) return false;
    if ((simple.name == "class" || simple.name == "id") && simple.op == 0) return !found->empty();
    if (simple.op == 0) return true;
    const std::string value = simple.fold ? ascii_lower(*found) : *found;
    const std::string& wanted = simple.value;
    switch (simple.op) {
        case '=': return value == wanted;
        case '~': return contains_word(value, wanted);
        case '|': return value == wanted || value.rfind(wanted + "-", 0) == 0;
        case '^': return !wanted.empty() && value.rfind(wanted, 0) == 0;
        case '$':
            return !wanted.empty() && value.size() >= wanted.size() &&
                   value.compare(value.size() - wanted.size(), wanted.size(), wanted) == 0;
        case '*': return !wanted.empty() && value.find(wanted) != std::string::npos;
        default: return false;
    }
}

SelectorMatch simple_matches(Matcher& matcher, const Simple& simple, size_t index) {
    const SelectorElement& element = matcher.elements[index];
    auto yes = [](bool b) { return b ? SelectorMatch::Yes : SelectorMatch::No; };
    switch (simple.kind) {
        case Simple::Kind::Type: return yes(element.name == simple.name);
        case Simple::Kind::Universal: return SelectorMatch::Yes;
        case Simple::Kind::Id: return yes(element.id == simple.name);
        case Simple::Kind::Class: return yes(contains_word(element.classes, simple.name));
        case Simple::Kind::Attribute: return yes(attribute_matches(simple, element));
        case Simple::Kind::FirstChild: return yes(element.position == 1);
        case Simple::Kind::NthChild: return yes(nth_matches(simple.a, simple.b, element.position));
        case Simple::Kind::Root: return yes(index == 0);
        case Simple::Kind::Link:
            return yes((element.name == "a" || element.name == "area") && attribute_value(element, "href"));
        case Simple::Kind::Never: return SelectorMatch::No;
        case Simple::Kind::Unsure: return SelectorMatch::Unsure;
        case Simple::Kind::Not: {
            const SelectorMatch inner = match_list(matcher, simple.inner, index, nullptr);
            return inner == SelectorMatch::Unsure ? inner : yes(inner == SelectorMatch::No);
        }
        case Simple::Kind::Is: return match_list(matcher, simple.inner, index, nullptr);
    }
    return SelectorMatch::No;
}

SelectorMatch match_at(Matcher& matcher, const Complex& complex, size_t k, size_t index) {
    if (--matcher.budget < 0) return SelectorMatch::Unsure;
    SelectorMatch own = SelectorMatch::Yes;
    for (const Simple& simple : complex.compounds[k].simples) {
        own = both(own, simple_matches(matcher, simple, index));
        if (own == SelectorMatch::No) return own;
    }
    if (k == 0) return own;
    const char combinator = complex.combinators[k - 1];
    const auto& elements = matcher.elements;
    SelectorMatch rest = SelectorMatch::No;
    if (combinator == '>' || combinator == '+') {
        const size_t next = combinator == '>' ? elements[index].parent : elements[index].previous;
        if (next != SelectorElement::kNone) rest = match_at(matcher, complex, k - 1, next);
    } else {
        const bool up = combinator == ' ';
        for (size_t next = up ? elements[index].parent : elements[index].previous;
             next != SelectorElement::kNone && rest != SelectorMatch::Yes;
             next = up ? elements[next].parent : elements[next].previous) {
            rest = either(rest, match_at(matcher, complex, k - 1, next));
            if (matcher.budget < 0) return either(rest, SelectorMatch::Unsure);
        }
    }
    return both(own, rest);
}

SelectorMatch match_list(Matcher& matcher, const std::vector<Complex>& list, size_t subject, Specificity* specificity) {
    SelectorMatch best = SelectorMatch::No;
    for (const Complex& complex : list) {
        const SelectorMatch found = match_at(matcher, complex, complex.compounds.size() - 1, subject);
        if (found == SelectorMatch::No) continue;
        if (specificity && (found > best || (found == best && complex.specificity > *specificity)))
            *specificity = complex.specificity;
        best = either(best, found);
    }
    return best;
}

}  // namespace

bool SelectorList::read(const CssTokens& tokens, size_t from, size_t to) {
    Reader reader{tokens};
    selectors_.clear();
    Specificity highest = 0;
    if (!read_list(reader, from, to, false, selectors_, highest)) {
        selectors_.clear();
        return false;
    }
    reads_attributes_ = reader.reads_attributes;
    return true;
}

bool SelectorList::may_match(const SelectorElement& element) const {
    for (const Complex& complex : selectors_) {
        bool may = true;
        for (const Simple& simple : complex.compounds.back().simples) {
            if ((simple.kind == Simple::Kind::Type && simple.name != element.name) ||
                (simple.kind == Simple::Kind::Id && simple.name != element.id) ||
                (simple.kind == Simple::Kind::Class && !contains_word(element.classes, simple.name))) {
                may = false;
                break;
            }
        }
        if (may) return true;
    }
    return false;
}

SelectorMatch SelectorList::match(const std::vector<SelectorElement>& elements, size_t subject,
                                  Specificity& specificity) const {
    Matcher matcher{elements};
    specificity = 0;
    return match_list(matcher, selectors_, subject, &specificity);
}

}  // namespace qel::html
