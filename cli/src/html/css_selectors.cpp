/*
 * Parses CSS selector lists from tokens and decides whether an element of a flat, parent-linked
 * element list matches them, answering Yes, No or Unsure. Reading splits a list at its commas into
 * complex selectors, those into compounds joined by combinators, and those into simple selectors;
 * a part that cannot be read fails the whole list, except inside forgiving functions such as :is.
 * Matching starts at the rightmost compound on the subject and works left through parents or
 * earlier siblings. Answers for the compounds on the left are remembered on the elements
 * themselves, keyed by compound id, so a compound's id must stand for its whole left-hand text. A
 * shared step counter bounds the work, and once it runs out the answer is Unsure.
 */
#include "html/css_selectors.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "html/allow_list.hpp"
#include "html/tokenizer.hpp"

namespace qel::html {

namespace {

// Specificity packs three counters of ten bits each, so comparing two values as plain integers
// compares ids first, then classes, then types. For example "#a .b p" gives 1048576 + 1024 + 1 =
// 1049601.
constexpr Specificity kId = 1u << 20, kClass = 1u << 10, kType = 1;
constexpr int kMaxNesting = 8;         // :not(:is(...)) inside one another
constexpr size_t kMaxCompounds = 32;   // per selector
constexpr uint64_t kMatchBudget = 1u << 16;  // steps of a match no caller bounds; past it, unsure
constexpr size_t kMaxMemoEntries = size_t{1} << 21;  // kept for all elements of one caller's work
constexpr size_t kMaxElementMemo = size_t{1} << 16;  // kept for one element

// Each compound read gets a number of its own, which keys what elements keep of it.
std::atomic<uint64_t> next_compound_id{1};

// Adds the counters one by one: each is cut out by division and modulo 1024, summed and capped at
// 1023. With a plain sum, 1023 types plus one more would carry over and count as one class.
Specificity add(Specificity a, Specificity b) {
    // Each part saturates rather than spilling into the next.
    Specificity out = 0;
    for (Specificity unit : {kId, kClass, kType}) {
        const Specificity sum = std::min<Specificity>((a / unit) % 1024 + (b / unit) % 1024, 1023);
        out += sum * unit;
    }
    return out;
}

// A conjunction is the weaker answer and a disjunction the stronger one. This holds only while
// SelectorMatch orders No below Unsure below Yes.
SelectorMatch both(SelectorMatch a, SelectorMatch b) { return std::min(a, b); }
SelectorMatch either(SelectorMatch a, SelectorMatch b) { return std::max(a, b); }

bool is_space(const CssToken& token) { return token.type == CssType::Whitespace; }

bool is_delim(const CssToken& token, char c) {
    return token.type == CssType::Delim && token.value.size() == 1 && token.value[0] == c;
}

// Changes only A to Z, so the bytes of non-ASCII characters stay as they are and the length never
// changes.
std::string ascii_lower(std::string value) {
    for (char& c : value) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return value;
}

// Compares whole words, so "note" is not found in "footnote". An empty word is in no list, and a
// word that itself holds white space can never be found, since the list is split there.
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

// The attributes whose values HTML compares without ASCII case in selectors.
bool value_without_case(std::string_view name) {
    return is_one_of(name, {"accept", "accept-charset", "align", "alink", "axis", "bgcolor", "charset", "checked",
                            "clear", "codetype", "color", "compact", "declare", "defer", "dir", "direction",
                            "disabled", "enctype", "face", "frame", "hreflang", "http-equiv", "lang", "language",
                            "link", "media", "method", "multiple", "nohref", "noresize", "noshade", "nowrap",
                            "readonly", "rel", "rev", "rules", "scope", "scrolling", "selected", "shape", "target",
                            "text", "type", "valign", "valuetype", "vlink"});
}

// an+b of :nth-child, from its argument written out: odd, even, 3, 2n+1, -n+3...
bool read_nth(std::string text, int& a, int& b) {
    text = ascii_lower(std::move(text));
    if (text == "odd") return a = 2, b = 1, true;
    if (text == "even") return a = 2, b = 0, true;
    auto number = [](std::string_view digits, int& out) {
        // Six digits at most keep the value below a million, so the int arithmetic here and in
        // nth_matches cannot overflow.
        if (digits.empty() || digits.size() > 6) return false;
        out = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    // Without an n the text is a plain position: "3" gives a = 0 and b = 3. With one it is split
    // there: "2n+1" gives a = 2 and b = 1.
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
    // A missing number before n counts as 1, so "-n+3" gives a = -1 and b = 3, and "n" gives a = 1
    // and b = 0.
    if (before.empty()) a = 1;
    else if (!number(before, a)) return false;
    if (negative) a = -a;
    b = 0;
    if (after.empty()) return true;
    const bool minus = after[0] == '-';
    // What follows n must start with a sign, so "2n1" is refused.
    if (after[0] != '-' && after[0] != '+') return false;
    if (!number(after.substr(1), b)) return false;
    if (minus) b = -b;
    return true;
}

// True when position = a * k + b for some whole k of 0 or more. With 2n+1, position 3 leaves 2
// steps and k = 1, a match. With -n+3, position 2 leaves -1 and k = 1, while position 4 leaves 1
// and k = -1, no match.
bool nth_matches(int a, int b, size_t position) {
    const long long p = static_cast<long long>(position);
    // Handled apart because the remainder below would divide by zero.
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

// One condition on a single element. Which fields count depends on the kind: name and value for
// text conditions, a and b for NthChild, inner for Not and Is.
struct Simple {
    // Never stands for what cannot hold here, such as :hover, and Unsure for what the element list
    // cannot answer. The difference matters under :not, which turns Never into a match but leaves
    // Unsure as it is.
    enum class Kind { Type, Universal, Id, Class, Attribute, FirstChild, NthChild, Root, Link, Never, Unsure, Not, Is };
    Kind kind = Kind::Universal;
    std::string name;   // type, id, class, attribute
    std::string value;  // attribute value
    char op = 0;        // attribute: 0 present, '=', '~', '|', '^', '$', '*'
    bool fold = false;  // the attribute value compared without ASCII case
    int a = 0, b = 0;   // nth-child
    std::vector<SelectorList::Complex> inner;  // :not, :is, :where
};

// Conditions that must all hold for the same element. With no simple selectors, as for "*", it
// matches whatever element it is tried on.
struct Compound {
    std::vector<Simple> simples;
    // Relaxed order is enough, since the number only has to be unique and orders no other memory.
    uint64_t id = next_compound_id.fetch_add(1, std::memory_order_relaxed);
    // The tokens of its selector up to it and its combinator: compounds of the same text, which
    // match the same elements, share an id (SelectorList::share_ids), and so what is kept of them.
    std::string text;
};

// A successfully read selector has at least one compound and exactly one combinator fewer than
// compounds; combinators[k - 1] stands to the left of compound k. The last compound is the one the
// subject must match.
struct SelectorList::Complex {
    std::vector<Compound> compounds;  // left to right
    std::vector<char> combinators;    // between compounds i and i + 1: ' ', '>', '+', '~'
    Specificity specificity = 0;
};

// Defaulted here rather than in the class because they need the complete Complex type to destroy
// or move the vector of them.
SelectorList::SelectorList() = default;
SelectorList::~SelectorList() = default;
SelectorList::SelectorList(SelectorList&&) noexcept = default;
SelectorList& SelectorList::operator=(SelectorList&&) noexcept = default;

namespace {

using Complex = SelectorList::Complex;

// State of one reading pass. The nesting count limits recursion through :not and :is, and
// reads_attributes is set once a selector looks at anything beyond an element's name, id, classes
// and position.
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

// Reads what stands between the square brackets, and fails unless it uses up the whole range.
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
        // An unquoted value has to be an identifier: [width=10] is refused, while [width="10"] is
        // read.
        if (at >= to || (tokens[at].type != CssType::Ident && tokens[at].type != CssType::String)) return false;
        simple.value = tokens[at].value;
        ++at;
        skip();
        simple.fold = value_without_case(simple.name);
        if (at < to && tokens[at].type == CssType::Ident) {
            const std::string flag = ascii_lower(tokens[at].value);
            if (flag != "i" && flag != "s") return false;
            // An explicit flag overrides the default for the name: [type="A" s] compares exactly
            // although type is folded otherwise.
            simple.fold = flag == "i";
            ++at;
            skip();
        }
        // Lowered once here, so attribute_matches only has to lower the element's value.
        if (simple.fold) simple.value = ascii_lower(simple.value);
    }
    if (at != to) return false;
    // Class and id are kept in fields of their own on the element, so conditions on them do not
    // need its attribute list.
    if (simple.name != "class" && simple.name != "id") reader.reads_attributes = true;
    return true;
}

// A functional pseudo-class: its name (lower case) and its argument [from, to).
bool read_function(Reader& reader, const std::string& name, size_t from, size_t to, Simple& simple,
                   Specificity& specificity) {
    if (name == "not" || name == "is" || name == "matches" || name == "-webkit-any" || name == "where") {
        if (reader.nesting >= kMaxNesting) return false;
        // A reader of its own carries the deeper nesting level; its attribute flag is merged back
        // below, or the outer list would seem not to depend on attributes.
        Reader inner{reader.tokens, reader.nesting + 1};
        Specificity highest = 0;
        // Only :not demands that its whole list be readable; the others drop the entries they
        // cannot read. If none is left, as in an empty :is(), the list matches nothing but the
        // selector around it is still accepted.
        if (!read_list(inner, from, to, name != "not", simple.inner, highest)) return false;
        reader.reads_attributes = reader.reads_attributes || inner.reads_attributes;
        simple.kind = name == "not" ? Simple::Kind::Not : Simple::Kind::Is;
        // These functions count as their most specific argument, whichever one matches: :is(#a, p)
        // counts as an id even on a plain p. For :where nothing is added.
        specificity = name == "where" ? 0 : highest;
        return true;
    }
    specificity = kClass;
    if (name == "nth-child") {
        std::string written;
        bool of = false;
        for (size_t i = from; i < to; ++i) {
            const CssToken& token = reader.tokens[i];
            // An "of" makes the position depend on a further selector, so the answer is Unsure and
            // the a and b part is not even checked.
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
    // Several of these depend on siblings or descendants that come later. The inliner matches an
    // element when its start tag arrives, before those are known.
    if (is_one_of(name, {"nth-last-child", "nth-of-type", "nth-last-of-type", "has", "lang", "dir"})) {
        simple.kind = Simple::Kind::Unsure;
        return true;
    }
    return false;
}

// Returns false for a name it does not know, which makes the selector around it unreadable rather
// than merely unmatched.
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
        // These count as a type, not as a class, the same as when written with two colons.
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
        // Type names are lowered, while ids and classes keep their case and are compared exactly.
        type.name = ascii_lower(tokens[at].value);
        compound.simples.push_back(std::move(type));
        specificity = add(specificity, kType);
        ++at;
    } else if (is_delim(tokens[at], '*')) {
        // Adds no simple selector and no specificity, so "*.a" reads the same as ".a".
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
            // Refuses hashes such as #1a and #-1, which the tokenizer also yields but which are no
            // identifiers.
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
                // A selector that ends in a pseudo-element is readable but matches no element, so
                // the other selectors of its list still apply.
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
            // A type name is accepted only at the start of a compound, so an identifier straight
            // after another part, as in "[x]p", ends up here.
            return false;
        }
        specificity = add(specificity, own);
        compound.simples.push_back(std::move(simple));
    }
    // Nothing was taken when the compound starts with a combinator, as in "> p" or "a > > b", and
    // the selector is refused.
    return at > start;
}

// Each token of [from, to) written so that different tokens never write the same bytes.
void append_tokens(std::string& out, const CssTokens& tokens, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        out += static_cast<char>(tokens[i].type);
        out += std::to_string(tokens[i].value.size());
        out += ':';
        out += tokens[i].value;
    }
}

bool read_complex(Reader& reader, size_t at, size_t to, Complex& out) {
    const CssTokens& tokens = reader.tokens;
    while (at < to && is_space(tokens[at])) ++at;
    while (to > at && is_space(tokens[to - 1])) --to;
    if (at >= to) return false;
    // Grows over the whole selector and is never reset, so the text of a compound includes
    // everything to its left. In "div p" and "td p" the two p compounds therefore get different
    // texts, as they must, since their remembered answers differ.
    std::string text;
    while (true) {
        if (out.compounds.size() >= kMaxCompounds) return false;
        out.compounds.emplace_back();
        const size_t start = at;
        if (!read_compound(reader, at, to, out.compounds.back(), out.specificity)) return false;
        append_tokens(text, tokens, start, at);
        out.compounds.back().text = text;
        if (at >= to) return true;
        while (at < to && is_space(tokens[at])) ++at;
        char combinator = ' ';
        // There is a token to look at here: trailing white space was trimmed above, so skipping
        // blanks cannot reach the end. If no sign follows, the white space itself was the
        // descendant combinator.
        if (is_delim(tokens[at], '>') || is_delim(tokens[at], '+') || is_delim(tokens[at], '~')) {
            combinator = tokens[at].value[0];
            ++at;
            while (at < to && is_space(tokens[at])) ++at;
        }
        // A combinator with nothing after it, as in "a >", makes the selector unreadable.
        if (at >= to) return false;
        out.combinators.push_back(combinator);
        // White space around combinators is not recorded, so "div > p" and "div>p" share a text.
        // Inside brackets it is, which at worst means two equal selectors do not share an id.
        text += combinator;
    }
}

// Gives compounds of equal text the id of the first one seen, those inside :not and :is included.
// Call it only once for a list: the texts are used up here, and a second call would see them all
// as empty and give unrelated compounds one id, mixing up their remembered answers.
void share_ids(std::vector<Complex>& list, std::unordered_map<std::string, uint64_t>& ids) {
    for (Complex& complex : list) {
        for (Compound& compound : complex.compounds) {
            compound.id = ids.try_emplace(std::move(compound.text), compound.id).first->second;
            compound.text = std::string();
            for (Simple& simple : compound.simples) share_ids(simple.inner, ids);
        }
    }
}

bool read_list(Reader& reader, size_t from, size_t to, bool forgiving, std::vector<Complex>& out, Specificity& highest) {
    size_t start = from;
    // Runs up to and including the end position, so that the last entry, which no comma follows,
    // is read too.
    for (size_t i = from; i <= to;) {
        if (i < to && reader.tokens[i].type != CssType::Comma) {
            // Steps over whole blocks and functions, so the comma in ":is(a, b)" does not split
            // the outer list.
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
    SelectorWork& work;
};

// Counts a step; false once the work allowed is spent.
bool spend(Matcher& matcher) {
    if (++matcher.work.steps > matcher.work.limit) matcher.work.cut = true;
    return !matcher.work.cut;
}

// Finds the slot of a key, or the free one where it belongs, by linear probing. Needs a table that
// is not empty, whose size is a power of two for the mask, and that has a free slot for the loop
// to end; memo_keep provides all three.
size_t memo_slot(const SelectorMemo& memo, uint64_t key) {
    const size_t mask = memo.slots.size() - 1;
    size_t at = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (memo.slots[at] != 0 && memo.slots[at] >> 2 != key) at = (at + 1) & mask;
    return at;
}

bool memo_find(const SelectorMemo& memo, uint64_t key, SelectorMatch& out) {
    // An empty table has to be caught before memo_slot, whose mask would otherwise wrap around.
    if (memo.slots.empty()) return false;
    const uint64_t slot = memo.slots[memo_slot(memo, key)];
    if (slot == 0) return false;
    out = static_cast<SelectorMatch>((slot & 3) - 1);
    return true;
}

// Keeps what a compound gave at an element, unless the match was cut short (what it found since
// may be wrong) or memory for it is spent (matching then only costs more steps).
void memo_keep(Matcher& matcher, const SelectorMemo& memo_in, uint64_t key, SelectorMatch found) {
    if (matcher.work.cut || matcher.work.memo_entries >= kMaxMemoEntries || memo_in.used >= kMaxElementMemo) return;
    // Matching writes to elements it was handed as const, so two threads must not match against
    // the same elements at once.
    SelectorMemo& memo = const_cast<SelectorMemo&>(memo_in);
    // Keeps the table at most half full: the first entry allocates 16 slots, and the ninth grows
    // it to 32. Keys must be placed anew because their slot depends on the size.
    if ((memo.used + 1) * 2 > memo.slots.size()) {
        std::vector<uint64_t> old = std::move(memo.slots);
        memo.slots.assign(std::max<size_t>(16, old.size() * 2), 0);
        for (uint64_t slot : old) {
            if (slot != 0) memo.slots[memo_slot(memo, slot >> 2)] = slot;
        }
    }
    uint64_t& slot = memo.slots[memo_slot(memo, key)];
    if (slot == 0) {
        ++memo.used;
        ++matcher.work.memo_entries;
    }
    // The low two bits hold the answer plus one, so a used slot is never 0, which marks a free
    // one. Key 9 with answer value 2 gives 36 + 3 = 39; reading back, 39 >> 2 is 9 and (39 & 3) -
    // 1 is 2.
    slot = (key << 2) | (static_cast<uint64_t>(found) + 1);
}

SelectorMatch match_list(Matcher& matcher, const std::vector<Complex>& list, size_t subject, Specificity* specificity);

bool has_attribute(const SelectorElement& element, const std::string& name) {
    // The flag tells an attribute that is present but empty from one that is absent, so [class]
    // also matches an element written with class="".
    if (name == "class") return element.has_class || !element.classes.empty();
    if (name == "id") return element.has_id || !element.id.empty();
    for (const auto& attribute : element.attributes) {
        if (attribute.first == name) return true;
    }
    return false;
}

const std::string* attribute_value(const SelectorElement& element, const std::string& name) {
    if (!has_attribute(element, name)) return nullptr;
    if (name == "class") return &element.classes;
    if (name == "id") return &element.id;
    for (const auto& [key, value] : element.attributes) {
        if (key == name) return &value;
    }
    return nullptr;
}

// An absent attribute fails whatever the operator. With an empty wanted value, ^=, $=, *= and ~=
// match nothing, while = still matches an empty attribute.
bool attribute_matches(const Simple& simple, const SelectorElement& element) {
    const std::string* found = attribute_value(element, simple.name);
    if (!found) return false;
    if (simple.op == 0) return true;
    const std::string value = simple.fold ? ascii_lower(*found) : *found;
    const std::string& wanted = simple.value;
    switch (simple.op) {
        case '=': return value == wanted;
        case '~': return contains_word(value, wanted);
        // Matches the value itself or the value followed by a hyphen: "en" fits "en" and "en-us"
        // but not "english".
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
        // Relies on the page's html element standing first in the list.
        case Simple::Kind::Root: return yes(index == 0);
        case Simple::Kind::Link:
            return yes((element.name == "a" || element.name == "area") && attribute_value(element, "href"));
        case Simple::Kind::Never: return SelectorMatch::No;
        case Simple::Kind::Unsure: return SelectorMatch::Unsure;
        case Simple::Kind::Not: {
            const SelectorMatch inner = match_list(matcher, simple.inner, index, nullptr);
            // Only a definite answer is turned round. Unsure stays Unsure, since not knowing
            // whether the inner list matches leaves its opposite unknown too.
            return inner == SelectorMatch::Unsure ? inner : yes(inner == SelectorMatch::No);
        }
        case Simple::Kind::Is: return match_list(matcher, simple.inner, index, nullptr);
    }
    return SelectorMatch::No;
}

SelectorMatch match_at(Matcher& matcher, const Complex& complex, size_t k, size_t index);

// Whether an element of the chain that starts at `first` (its ancestors, or its earlier siblings,
// as the combinator before compound k walks) matches compounds [0, k). Each element keeps the
// answer for its own chain, so a walk stops where an earlier one passed.
SelectorMatch chain_matches(Matcher& matcher, const Complex& complex, size_t k, size_t first) {
    const auto& elements = matcher.elements;
    const bool up = complex.combinators[k - 1] == ' ';
    // The odd key is the answer for a whole chain; match_at uses the even key of the same id for a
    // single element. The id's text includes the combinator, so ancestor and sibling walks do not
    // mix.
    const uint64_t key = complex.compounds[k].id * 2 + 1;
    std::vector<std::pair<size_t, SelectorMatch>> walked;
    SelectorMatch found = SelectorMatch::No;
    for (size_t at = first; at != SelectorElement::kNone; at = up ? elements[at].parent : elements[at].previous) {
        // A remembered answer covers this element and all beyond it on the chain, so nothing
        // farther needs a look.
        if (memo_find(elements[at].memo, key, found)) break;
        const SelectorMatch own = match_at(matcher, complex, k - 1, at);
        if (matcher.work.cut) return SelectorMatch::Unsure;
        // Only Yes ends the walk. After an Unsure, an element farther along may still give a
        // definite match.
        if (own == SelectorMatch::Yes) {
            found = own;
            memo_keep(matcher, elements[at].memo, key, found);
            break;
        }
        walked.emplace_back(at, own);
        found = SelectorMatch::No;
    }
    // Goes back from the farthest element to the nearest, so each keeps the best answer from
    // itself onward. For "div p" with a section inside a div, the section gives No and the div
    // Yes; the section then keeps Yes, since its chain reaches the div.
    for (auto it = walked.rbegin(); it != walked.rend(); ++it) {
        found = either(found, it->second);
        memo_keep(matcher, elements[it->first].memo, key, found);
    }
    return found;
}

// Whether the element at `index` matches compounds [0, k]; what a compound left of the subject's
// gives is kept with the element.
SelectorMatch match_at(Matcher& matcher, const Complex& complex, size_t k, size_t index) {
    const auto& elements = matcher.elements;
    // The subject's own compound is not kept; those to its left are, because other subjects below
    // or beside the same elements ask for them again.
    const bool kept = k + 1 < complex.compounds.size();
    const uint64_t key = complex.compounds[k].id * 2;
    SelectorMatch own = SelectorMatch::Yes;
    if (kept && memo_find(elements[index].memo, key, own)) return own;
    // Counted after the lookup, so remembered answers cost no step.
    if (!spend(matcher)) return SelectorMatch::Unsure;
    for (const Simple& simple : complex.compounds[k].simples) {
        own = both(own, simple_matches(matcher, simple, index));
        if (own == SelectorMatch::No) break;
    }
    if (own != SelectorMatch::No && k > 0) {
        const char combinator = complex.combinators[k - 1];
        const size_t next = combinator == '>' || combinator == ' ' ? elements[index].parent : elements[index].previous;
        // Stays No when there is no parent or earlier sibling left, since compounds on the left
        // then have nothing to match.
        SelectorMatch rest = SelectorMatch::No;
        if (next != SelectorElement::kNone)
            rest = combinator == '>' || combinator == '+' ? match_at(matcher, complex, k - 1, next)
                                                          : chain_matches(matcher, complex, k, next);
        own = both(own, rest);
    }
    if (matcher.work.cut) return SelectorMatch::Unsure;
    if (kept) memo_keep(matcher, elements[index].memo, key, own);
    return own;
}

// Does not stop at the first match, because a later entry may match as well with a higher
// specificity.
SelectorMatch match_list(Matcher& matcher, const std::vector<Complex>& list, size_t subject, Specificity* specificity) {
    SelectorMatch best = SelectorMatch::No;
    for (const Complex& complex : list) {
        const SelectorMatch found = match_at(matcher, complex, complex.compounds.size() - 1, subject);
        if (found == SelectorMatch::No) continue;
        // A surer match replaces a less sure one even if it is less specific; between equals the
        // higher specificity counts. For "#a:empty, p" on a p with id a, the first entry is Unsure
        // and the second Yes, so the result is one type.
        if (specificity && (found > best || (found == best && complex.specificity > *specificity)))
            *specificity = complex.specificity;
        best = either(best, found);
    }
    return best;
}

}  // namespace

// Replaces what the list held before. After a failure it is empty and so matches nothing.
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

// A cheap test to run before match: false is final, while true only means that the name, id and
// classes wanted by the last compound of some entry fit. Other conditions and the compounds to the
// left are not looked at.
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
                                  Specificity& specificity, SelectorWork* work) const {
    // Without a caller's counter each call gets a fresh budget. A counter passed in runs on across
    // calls, so once it is cut, further matches with it give Unsure as well.
    SelectorWork own;
    own.limit = kMatchBudget;
    Matcher matcher{elements, work ? *work : own};
    specificity = 0;
    const SelectorMatch found = match_list(matcher, selectors_, subject, &specificity);
    // Even a Yes is given up after a cut, since the walk behind it may not have been complete.
    return matcher.work.cut ? SelectorMatch::Unsure : found;
}

void SelectorList::share_ids(std::unordered_map<std::string, uint64_t>& ids) { qel::html::share_ids(selectors_, ids); }

// Returns one key for each entry of the list, in order, taken from its last compound, the one the
// subject itself must fit.
std::vector<SelectorKey> SelectorList::keys() const {
    std::vector<SelectorKey> keys;
    for (const Complex& complex : selectors_) {
        SelectorKey key;
        for (const Simple& simple : complex.compounds.back().simples) {
            const SelectorKey::Kind kind = simple.kind == Simple::Kind::Id      ? SelectorKey::Kind::Id
                                           : simple.kind == Simple::Kind::Class ? SelectorKey::Kind::Class
                                           : simple.kind == Simple::Kind::Type  ? SelectorKey::Kind::Type
                                                                                : SelectorKey::Kind::Any;
            // The lowest kind wins, and among equal kinds the first, so ".a.b" is keyed by a.
            // Conditions inside :is or :not are not looked into and count as Any.
            if (kind < key.kind) key = {kind, simple.name};
        }
        keys.push_back(std::move(key));
    }
    return keys;
}

}  // namespace qel::html
