#include "html/text_hidden.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "html/allow_list.hpp"
#include "html/char_refs.hpp"
#include "html/css_declarations.hpp"

namespace qel::html {

namespace {

using P = HidingProperty;

// Lengths every engine the page is shown in reads; a zero in any other unit may be dropped as unknown.
bool is_length_unit(std::string_view unit) {
    const std::string lower = css_lower(unit);
    return is_one_of(lower, {"px", "em", "rem", "ex", "ch", "vw", "vh", "vmin", "vmax", "cm", "mm", "in", "pt", "pc",
                             "q", "lh", "rlh", "cap", "ic"});
}

bool is_length(const CssToken& token) {
    return token.type == CssType::Dimension ? is_length_unit(token.value)
                                            : token.type == CssType::Number && css_number(token) == 0.0;
}

// A length of 0. A percentage is none: against a containing block of no set height a browser
// reads it as auto.
bool is_zero_length(const CssToken& token) {
    if (!is_length(token)) return false;
    const auto number = css_number(token);
    return number && *number == 0;
}

bool is_global_keyword(std::string_view lower) {
    return is_one_of(lower, {"inherit", "initial", "unset", "revert", "revert-layer"});
}

// The value's parts (white space left out): up to four, and how many there are (five for more).
struct Parts {
    std::array<const CssToken*, 4> at{};
    size_t count = 0;
};

Parts parts(const CssTokens& tokens, size_t begin, size_t end) {
    Parts out;
    for (size_t i = begin; i < end && out.count <= 4; i = css_component_end(tokens, i)) {
        if (tokens[i].type == CssType::Whitespace) continue;
        if (out.count < 4) out.at[out.count] = &tokens[i];
        ++out.count;
    }
    return out;
}

std::string keyword(const CssToken* token) {
    return token && token->type == CssType::Ident ? css_lower(token->value) : std::string();
}

// Displays under which a box's height applies and clips what it holds (a table and its parts grow
// to their content, an inline box has no height of its own).
bool is_boxed_display(std::string_view lower) {
    return is_one_of(lower, {"block", "list-item", "inline-block", "flow-root", "flex", "inline-flex", "grid",
                             "inline-grid", "-webkit-box", "-webkit-inline-box"});
}

bool is_display(std::string_view lower) {
    return is_boxed_display(lower) ||
           is_one_of(lower, {"none", "inline", "contents", "table", "inline-table", "table-row", "table-cell",
                             "table-row-group", "table-header-group", "table-footer-group", "table-column",
                             "table-column-group", "table-caption", "run-in", "ruby", "ruby-text", "math"});
}

// A font size, from the font-size value or the font shorthand: the token that sets it, or nullptr
// with `valid` false where the value is none a browser reads.
const CssToken* font_size_token(const CssTokens& tokens, size_t begin, size_t end, bool shorthand, bool& valid) {
    valid = true;
    if (!shorthand) {
        const Parts values = parts(tokens, begin, end);
        valid = values.count == 1;
        return valid ? values.at[0] : nullptr;
    }
    // font: [style variant weight stretch] size[/line-height] family, or a system font. A weight
    // is a number, never 0.
    for (size_t i = begin; i < end; ++i) {
        const CssToken& token = tokens[i];
        if (token.type == CssType::Dimension || token.type == CssType::Percentage) return &token;
        if (token.type == CssType::Number && css_number(token) == 0.0) return &token;
        if (token.type == CssType::Ident) {
            const std::string word = css_lower(token.value);
            if (is_one_of(word, {"xx-small", "x-small", "small", "medium", "large", "x-large", "xx-large",
                                 "xxx-large", "smaller", "larger"}))
                return &token;
        }
        if (token.type == CssType::Delim || token.type == CssType::String || token.type == CssType::Comma) break;
    }
    return nullptr;  // a system font, or a global keyword: a size of its own
}

// What a font size does to text: true sets it to 0, false to a size of its own, nothing leaves it
// as the parent's (relative sizes and inherit).
std::optional<bool> font_size_zero(const CssToken* size) {
    if (!size) return false;
    if (size->type == CssType::Ident) {
        const std::string word = css_lower(size->value);
        if (word == "inherit" || word == "unset" || word == "smaller" || word == "larger") return std::nullopt;
        return false;
    }
    if (size->type == CssType::Function) return false;  // calc(): a size of its own
    const auto number = css_number(*size);
    if (!number) return false;
    if (*number <= 0) return true;
    const bool relative = size->type == CssType::Percentage ||
                          (size->type == CssType::Dimension && is_one_of(css_lower(size->value), {"em", "ex", "ch", "cap", "ic", "lh"}));
    return relative ? std::optional<bool>() : std::optional<bool>(false);
}

// The part of a box-sides shorthand (padding, margin: top right bottom left) for one side.
const CssToken* side(const Parts& values, size_t which) {
    if (values.count == 0) return nullptr;
    static constexpr size_t kPick[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
    const size_t n = std::min<size_t>(values.count, 4);
    return values.at[kPick[n - 1][which]];
}

size_t side_of(P property) {
    switch (property) {
        case P::PaddingTop: case P::MarginTop: return 0;
        case P::MarginRight: return 1;
        case P::PaddingBottom: case P::MarginBottom: return 2;
        default: return 3;
    }
}

// The token a property's value comes down to, the shorthand's part for it picked out.
const CssToken* value_of(P property, const CssTokens& tokens, size_t begin, size_t end, bool shorthand, bool& valid) {
    valid = true;
    if (property == P::FontSize) return font_size_token(tokens, begin, end, shorthand, valid);
    const Parts values = parts(tokens, begin, end);
    if (property == P::Display && values.count > 1) {
        // An outer and an inner display ("block flow", "inline flow-root", "block list-item"):
        // the outer one decides whether it is shown and boxed.
        valid = values.count <= 3 && std::all_of(values.at.begin(), values.at.begin() + static_cast<std::ptrdiff_t>(values.count),
                                                 [](const CssToken* part) {
                                                     return is_one_of(keyword(part), {"block", "inline", "run-in", "flow",
                                                                                      "flow-root", "table", "flex", "grid",
                                                                                      "ruby", "list-item"});
                                                 });
        return valid ? values.at[0] : nullptr;
    }
    if (values.count == 0 || values.count > (shorthand ? 4u : 1u)) {
        valid = false;
        return nullptr;
    }
    if (!shorthand) return values.at[0];
    if (property == P::Overflow) {
        if (values.count > 2) valid = false;
        return values.at[values.count - 1];  // overflow: x y
    }
    return side(values, side_of(property));
}

std::optional<double> length_number(const CssToken* token) {
    if (!token || !(is_length(*token) || token->type == CssType::Percentage)) return std::nullopt;
    return css_number(*token);
}

ValueEffect judge(P property, const CssTokens& tokens, size_t begin, size_t end, bool shorthand) {
    bool valid = true;
    const CssToken* value = value_of(property, tokens, begin, end, shorthand, valid);
    if (!valid) return ValueEffect::Invalid;
    const std::string word = keyword(value);
    if (!word.empty() && is_global_keyword(word)) return ValueEffect::Shows;
    if (value && value->type == CssType::Function) return ValueEffect::Shows;  // calc(), var()...
    switch (property) {
        case P::Display:
            if (!is_display(word)) return ValueEffect::Invalid;
            return word == "none" ? ValueEffect::Hides : ValueEffect::Shows;
        case P::Visibility:
            if (!is_one_of(word, {"visible", "hidden", "collapse"})) return ValueEffect::Invalid;
            return word == "visible" ? ValueEffect::Shows : ValueEffect::Hides;
        case P::FontSize: {
            if (value && value->type != CssType::Ident) {
                const auto number = css_number(*value);
                if (!number || *number < 0 || (value->type == CssType::Number && *number != 0) ||
                    (value->type == CssType::Dimension && !is_length_unit(value->value)))
                    return ValueEffect::Invalid;
            }
            return font_size_zero(value) == true ? ValueEffect::Hides : ValueEffect::Shows;
        }
        case P::Opacity: {
            if (!value || (value->type != CssType::Number && value->type != CssType::Percentage)) return ValueEffect::Invalid;
            const auto number = css_number(*value);
            if (!number) return ValueEffect::Invalid;
            return *number <= 0 ? ValueEffect::Hides : ValueEffect::Shows;
        }
        case P::Overflow:
            if (!is_one_of(word, {"visible", "hidden", "clip", "scroll", "auto", "overlay"})) return ValueEffect::Invalid;
            return word == "hidden" || word == "clip" ? ValueEffect::Hides : ValueEffect::Shows;
        case P::MarginTop: case P::MarginRight: case P::MarginBottom: case P::MarginLeft:
            if (word == "auto") return ValueEffect::Shows;
            return length_number(value) ? ValueEffect::Shows : ValueEffect::Invalid;
        default: {
            // Heights and paddings: a length or a percentage, never below 0; a zero gives no room.
            if (!word.empty())
                return is_one_of(word, {"auto", "none", "min-content", "max-content", "fit-content"}) &&
                               property != P::PaddingTop && property != P::PaddingBottom
                           ? ValueEffect::Shows
                           : ValueEffect::Invalid;
            const auto number = length_number(value);
            if (!number || *number < 0) return ValueEffect::Invalid;
            const bool zero = is_zero_length(*value);
            return zero && property != P::MinHeight ? ValueEffect::Hides : ValueEffect::Shows;
        }
    }
}

// Where a property's value is one the rules below read: the value's token, or nullptr.
const CssToken* read(const CascadedValues& values, P property) {
    const CascadedValue& value = values[static_cast<size_t>(property)];
    if (!value.set()) return nullptr;
    bool valid = true;
    const CssToken* token = value_of(property, *value.tokens, value.begin, value.end, value.shorthand, valid);
    if (!valid || (token && token->type == CssType::Ident && is_global_keyword(css_lower(token->value)))) return nullptr;
    return token;
}

std::string decoded(std::string_view raw) {
    return raw.find('&') == std::string_view::npos ? std::string(raw) : decode_html_entities(raw, RefContext::Attribute);
}

bool mentions(std::string_view style, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        if (style.find(name) != std::string_view::npos) return true;
    }
    return false;
}

// Whether a style attribute as the sanitizer writes it (property names in lower case, each followed
// by ":"; a negative number after ":" or a blank) may change what is read here, so that most are
// not read further. Padding and overflow matter only beside a height; a font size where it may be
// 0, where the text around has none, or where a rule sets one; a margin where it may be negative
// or a rule sets one.
bool style_matters(std::string_view style, const StyleRules& rules, bool margins, bool no_size_around) {
    if (mentions(style, {"display", "visibility", "opacity", "height"})) return true;
    if (mentions(style, {"padding", "overflow"}) &&
        (rules.declares(P::Height) || rules.declares(P::MaxHeight) || rules.declares(P::Overflow)))
        return true;
    if (margins && style.find("margin") != std::string_view::npos &&
        (mentions(style, {":-", " -", "calc"}) || rules.declares(P::MarginLeft) || rules.declares(P::MarginTop)))
        return true;
    if (style.find("font") == std::string_view::npos) return false;
    if (no_size_around || rules.declares(P::FontSize) || style.find("font:") != std::string_view::npos) return true;
    for (size_t at = style.find("font-size:"); at != std::string_view::npos; at = style.find("font-size:", at + 1)) {
        const size_t value = at + 10;
        if (value < style.size() && (style[value] == '0' || style[value] == '.' || style[value] == '-' ||
                                     style[value] == '+' || style[value] == '\\' || style[value] == '&'))
            return true;
    }
    return false;
}

}  // namespace

bool hides_content(const CssTokens& tokens, size_t from, size_t to) {
    bool hides = false;
    for_each_css_declaration(tokens, from, to, [&](const CssDeclaration& declaration) {
        for_each_hiding_property(declaration.name, [&](HidingProperty property, bool shorthand) {
            hides = hides || judge(property, tokens, declaration.value_begin, declaration.value_end, shorthand) ==
                                 ValueEffect::Hides;
        });
    });
    return hides;
}

bool is_block_by_default(std::string_view name) {
    const Display display = default_display(name);
    return display == Display::Block || display == Display::ListItem;
}

void PageHiding::add_sheet(std::string_view css) {
    const size_t before = rules_.size();
    rules_.add_sheet(css);
    if (rules_.size() == before) return;  // no rule that hides or shows anything
    if (opened_) late_ = true;
    if (elements_.empty()) add_page_elements(elements_);
}

size_t PageHiding::add_element(std::string_view name, const std::vector<TagAttribute>& attributes) {
    const size_t parent = open_elements_.empty() ? 1 : open_elements_.back();
    SelectorElement element;
    element.name.assign(name);
    element.parent = parent;
    if (elements_.size() - 1 != parent) {
        element.previous = elements_.size() - 1;
        element.position = elements_.back().position + 1;
    }
    for (const TagAttribute& attribute : attributes) {
        element.has_id = element.has_id || attribute.name == "id";
        element.has_class = element.has_class || attribute.name == "class";
        if (!attribute.value && attribute.name != "href") {
            if (rules_.reads_attributes()) element.attributes.emplace_back(attribute.name, std::string());
            continue;
        }
        const std::string_view raw = attribute.value ? *attribute.value : std::string_view();
        if (attribute.name == "id") element.id = decoded(raw);
        else if (attribute.name == "class") element.classes = decoded(raw);
        else if (rules_.reads_attributes()) element.attributes.emplace_back(attribute.name, decoded(raw));
    }
    elements_.push_back(std::move(element));
    return elements_.size() - 1;
}

const Hiding& PageHiding::open(std::string_view name, const std::vector<TagAttribute>& attributes) {
    opened_ = opened_ || name != "style";
    const Hiding* around = current();
    Hiding hiding;
    if (around) {
        hiding.subtree = around->subtree;
        hiding.invisible = around->invisible;
        hiding.no_size = around->no_size;
        hiding.opacity = around->opacity;
    }
    const bool rules = !rules_.empty();
    size_t subject = SelectorElement::kNone;
    if (rules) {
        subject = add_element(name, attributes);
        open_elements_.push_back(subject);
    }
    bool hidden_attribute = false;
    std::string css;  // the style attribute's text and tokens, which the values point into
    CssTokens style;
    bool has_style = false;
    for (const TagAttribute& attribute : attributes) {
        if (attribute.name == "hidden") {
            hidden_attribute = true;
        } else if (attribute.name == "style" && attribute.value &&
                   style_matters(*attribute.value, rules_, margins_, hiding.no_size)) {
            css = decoded(*attribute.value);
            style = tokenize_css(css);
            has_style = true;
        }
    }
    // Without a style of its own that matters (so without a height), what gives a box room matters
    // only beside a height a rule declares.
    const bool sheet_height = rules_.declares(P::Height) || rules_.declares(P::MaxHeight);
    if (!has_style && !hidden_attribute && (!rules || !rules_.may_apply(elements_[subject], sheet_height, margins_))) {
        open_.push_back(hiding);
        return open_.back();
    }
    CascadedValues values;
    rules_.cascade(elements_, subject, has_style ? &style : nullptr, &judge, values);

    bool valid_value = true;
    const std::string display = keyword(read(values, P::Display));
    const bool display_set = values[static_cast<size_t>(P::Display)].set();
    if (display_set ? display == "none" : hidden_attribute) hiding.subtree = true;
    if (display_set) hiding.display = display_of(display);

    if (const CssToken* opacity = read(values, P::Opacity)) {
        auto number = css_number(*opacity);
        if (number && opacity->type == CssType::Percentage) *number /= 100;
        if (number) hiding.opacity *= std::clamp(*number, 0.0, 1.0);
        if (number && *number <= 0) hiding.subtree = true;
    }
    // A box clipped to no height.
    auto zero = [&](P property) {
        const CssToken* token = read(values, property);
        return token && is_zero_length(*token);
    };
    auto room = [&](P property) {
        const CssToken* token = read(values, property);
        const auto number = length_number(token);
        return (number && *number > 0) || (token && token->type == CssType::Function);
    };
    const std::string overflow = keyword(read(values, P::Overflow));
    if ((zero(P::Height) || zero(P::MaxHeight)) && (overflow == "hidden" || overflow == "clip") &&
        !room(P::PaddingTop) && !room(P::PaddingBottom) && !room(P::MinHeight) &&
        (display_set ? is_boxed_display(display) : is_block_by_default(name)))
        hiding.subtree = true;
    const CascadedValue& visible = values[static_cast<size_t>(P::Visibility)];
    const std::string visibility =
        visible.set() ? keyword(value_of(P::Visibility, *visible.tokens, visible.begin, visible.end, false, valid_value)) : "";
    if (visibility == "hidden" || visibility == "collapse") hiding.invisible = true;
    else if (visibility == "visible" || visibility == "initial") hiding.invisible = false;
    if (values[static_cast<size_t>(P::FontSize)].set()) {
        const CascadedValue& size = values[static_cast<size_t>(P::FontSize)];
        bool valid = true;
        const CssToken* token = font_size_token(*size.tokens, size.begin, size.end, size.shorthand, valid);
        if (const auto zero_size = font_size_zero(token)) hiding.no_size = *zero_size;
    }
    if (margins_ && (display_set ? !display.empty() && display != "inline" && display != "contents"
                                 : is_block_by_default(name))) {
        for (P margin : {P::MarginTop, P::MarginRight, P::MarginBottom, P::MarginLeft}) {
            const auto number = length_number(read(values, margin));
            if (number && *number < 0) hiding.negative_margin = true;
        }
    }
    open_.push_back(hiding);
    return open_.back();
}

void PageHiding::close() {
    if (open_.empty()) return;
    open_.pop_back();
    if (!open_elements_.empty() && open_elements_.size() > open_.size()) {
        // Its own content leaves with it; it stays as a sibling of what follows.
        elements_.resize(open_elements_.back() + 1);
        open_elements_.pop_back();
    }
}

}  // namespace qel::html
