/*
 * Cuts HTML into tokens with one cursor, `pos_`, that moves forward only. next() picks the token
 * kind from the bytes after a "<" and hands tags to read_tag(), which leaves the cursor alone and
 * returns where the tag ends. raw_text(), rest() and cdata() move the same cursor, so the caller
 * must choose between them and next() before the content at hand is read as markup. Token texts
 * and attribute values are views into the input, which must outlive them; names are copies,
 * because lower-casing changes them.
 */
#include "html/tokenizer.hpp"

#include <unordered_set>

namespace qel::html {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // what a browser reads for a NUL in a name

// Appends without clearing, so the caller empties `out` first. Bytes of 0x80 and above pass
// unchanged, which leaves UTF-8 names intact.
void append_lowered(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') out += static_cast<char>(c + 32);
        else if (c == '\0') out += kReplacement;
        else out += c;
    }
}

// Folds only `text`, so `lower` must already be in lower case. A name that would run past the end
// is no match, which also keeps the indexing in range.
bool equal_ascii_ci(std::string_view text, size_t at, std::string_view lower) {
    if (at + lower.size() > text.size()) return false;
    for (size_t i = 0; i < lower.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower[i]) return false;
    }
    return true;
}

// "</" + name followed by white space, "/" or ">" at `at`: an end tag that ends raw text. A name
// that the input cuts off ends nothing.
bool end_tag_at(std::string_view text, size_t at, std::string_view name) {
    if (text.compare(at, 2, "</") != 0 || !equal_ascii_ci(text, at + 2, name)) return false;
    const size_t after = at + 2 + name.size();
    return after < text.size() && (is_html_space(text[after]) || text[after] == '/' || text[after] == '>');
}

// Reads text[at] unchecked: `at` must lie inside the text. The byte after the name has to be a
// delimiter, so "<scripts>" is not taken for "<script>".
bool start_tag_at(std::string_view text, size_t at, std::string_view name) {
    if (text[at] != '<' || !equal_ascii_ci(text, at + 1, name)) return false;
    const size_t after = at + 1 + name.size();
    return after < text.size() && (is_html_space(text[after]) || text[after] == '/' || text[after] == '>');
}

// Keeps the first attribute of each name, as a browser does; a set only for tags with many.
class FirstOfEachName {
public:
    // Returns false and leaves the list as it was when the name is already there. One object
    // serves one tag, since `seen_` is never emptied.
    bool add(std::vector<TagAttribute>& attributes, TagAttribute&& attribute) {
        if (attributes.size() < 16) {
            for (const auto& kept : attributes) {
                if (kept.name == attribute.name) return false;
            }
        } else {
            // Runs once per tag, when 16 attributes are kept: their names go into the set first,
            // or a 17th that repeats one of them would count as new.
            if (seen_.empty()) {
                for (const auto& kept : attributes) seen_.insert(kept.name);
            }
            if (!seen_.insert(attribute.name).second) return false;
        }
        attributes.push_back(std::move(attribute));
        return true;
    }

private:
    std::unordered_set<std::string> seen_;
};

}  // namespace

// `pos` must be at a "<" followed by a letter, or by "/" and a letter; next() checks this, so the
// first reads stay in range. On npos the token is left partly filled.
size_t HtmlTokenizer::read_tag(size_t pos, HtmlToken& token) const {
    const std::string_view in = in_;
    const size_t n = in.size();
    size_t p = pos + 1;
    const bool end = in[p] == '/';
    if (end) ++p;
    token.kind = end ? HtmlToken::Kind::EndTag : HtmlToken::Kind::StartTag;
    token.name.clear();
    token.attributes.clear();
    token.self_closing = false;
    const size_t name_start = p;
    while (p < n && !is_html_space(in[p]) && in[p] != '/' && in[p] != '>') ++p;
    append_lowered(token.name, in.substr(name_start, p - name_start));
    FirstOfEachName names;
    while (true) {
        while (p < n && is_html_space(in[p])) ++p;
        if (p >= n) return std::string_view::npos;
        if (in[p] == '>') return p + 1;
        // A "/" not right before ">" only separates: "<a/b>" has an attribute "b", and "<br / >"
        // is not self-closing, because the blank sends the loop back to the plain ">" case.
        if (in[p] == '/') {
            ++p;
            if (p >= n) return std::string_view::npos;
            if (in[p] == '>') {
                token.self_closing = !end;
                return p + 1;
            }
            continue;
        }
        // An attribute name; its first character may be "=".
        const size_t attr_start = p++;
        while (p < n && !is_html_space(in[p]) && in[p] != '/' && in[p] != '>' && in[p] != '=') ++p;
        TagAttribute attribute;
        append_lowered(attribute.name, in.substr(attr_start, p - attr_start));
        while (p < n && is_html_space(in[p])) ++p;
        if (p >= n) return std::string_view::npos;
        if (in[p] == '=') {
            ++p;
            while (p < n && is_html_space(in[p])) ++p;
            if (p >= n) return std::string_view::npos;
            if (in[p] == '"' || in[p] == '\'') {
                const size_t close = in.find(in[p], p + 1);
                if (close == std::string_view::npos) return std::string_view::npos;
                attribute.value = in.substr(p + 1, close - p - 1);
                p = close + 1;
            } else if (in[p] == '>') {
                // An empty value differs from an absent one: "<a b=>" gives "b" an empty view, "<a
                // b>" gives it none. The ">" is not consumed here, so the loop sees it and ends
                // the tag.
                attribute.value = std::string_view{};
            } else {
                const size_t value_start = p;
                while (p < n && !is_html_space(in[p]) && in[p] != '>') ++p;
                if (p >= n) return std::string_view::npos;
                attribute.value = in.substr(value_start, p - value_start);
            }
        }
        // Attributes of an end tag are still parsed, since a quoted ">" must not end the tag
        // early, but they are dropped.
        if (!end) names.add(token.attributes, std::move(attribute));
    }
}

// Text, comment and doctype tokens keep the name, attributes and self_closing flag of an earlier
// tag, so read those only when the kind is a tag.
bool HtmlTokenizer::next(HtmlToken& token) {
    const std::string_view in = in_;
    const size_t n = in.size();
    while (pos_ < n) {
        const size_t start = pos_;
        // Does the "<" at `at` open markup?
        auto opens_markup = [&](size_t at) {
            // A "<" as the last byte, or "</" as the last two, is text. This is also what lets the
            // code below read in[start + 2] after a "/".
            if (at + 1 >= n) return false;
            const char c = in[at + 1];
            return is_ascii_alpha(c) || c == '!' || c == '?' || (c == '/' && at + 2 < n);
        };
        if (in[start] != '<' || !opens_markup(start)) {
            // The search starts one byte on, so a text run is never empty. In "a < b <i>" the
            // first "<" has a blank after it and is passed over, giving the single run "a < b ".
            size_t lt = in.find('<', start + 1);
            while (lt != std::string_view::npos && !opens_markup(lt)) lt = in.find('<', lt + 1);
            pos_ = lt == std::string_view::npos ? n : lt;
            token.kind = HtmlToken::Kind::Text;
            token.text = in.substr(start, pos_ - start);
            return true;
        }
        const char c1 = in[start + 1];
        // Without a ">" the token takes the rest of the input and is still returned, unlike a tag
        // that is cut off.
        auto to_gt = [&](size_t from, HtmlToken::Kind kind) {
            const size_t gt = in.find('>', from);
            const size_t end = gt == std::string_view::npos ? n : gt;
            token.kind = kind;
            token.text = in.substr(from, end - from);
            pos_ = gt == std::string_view::npos ? n : gt + 1;
            return true;
        };
        if (is_ascii_alpha(c1) || (c1 == '/' && is_ascii_alpha(in[start + 2]))) {
            const size_t end = read_tag(start, token);
            if (end == std::string_view::npos) {  // cut off by the end of the input: no tag
                pos_ = n;
                return false;
            }
            token.text = in.substr(start, end - start);
            pos_ = end;
            return true;
        }
        if (c1 == '/') {
            if (in[start + 2] == '>') {  // "</>" is nothing
                pos_ = start + 3;
                continue;
            }
            return to_gt(start + 2, HtmlToken::Kind::Comment);
        }
        // The "?" stays in the text: "<?xml?>" gives "?xml?".
        if (c1 == '?') return to_gt(start + 1, HtmlToken::Kind::Comment);
        // "<!"
        if (in.compare(start, 4, "<!--") == 0) {
            const size_t body = start + 4;
            size_t end = std::string_view::npos;
            size_t after = n;
            if (body < n && in[body] == '>') {
                end = body;
                after = body + 1;
            } else if (in.compare(body, 2, "->") == 0) {
                end = body;
                after = body + 2;
            } else {
                // Advancing by one dash, not two, finds an end inside a longer run: in "<!--a--->"
                // the first "--" is followed by "-", the next by ">", so the text is "a-".
                for (size_t dash = in.find("--", body); dash != std::string_view::npos; dash = in.find("--", dash + 1)) {
                    if (dash + 2 < n && in[dash + 2] == '>') {
                        end = dash;
                        after = dash + 3;
                        break;
                    }
                    if (in.compare(dash + 2, 2, "!>") == 0) {
                        end = dash;
                        after = dash + 4;
                        break;
                    }
                }
            }
            // A comment that never closes runs to the end of the input, as `end` is still npos and
            // `after` still n.
            token.kind = HtmlToken::Kind::Comment;
            token.text = in.substr(body, (end == std::string_view::npos ? n : end) - body);
            pos_ = after;
            return true;
        }
        if (equal_ascii_ci(in, start + 2, "doctype")) return to_gt(start + 2, HtmlToken::Kind::Doctype);
        // "<![CDATA[" also lands here and would end at the first ">", so in SVG or MathML cdata()
        // has to be tried before next().
        return to_gt(start + 2, HtmlToken::Kind::Comment);
    }
    return false;
}

std::string_view HtmlTokenizer::raw_text(std::string_view lower_name) {
    const std::string_view in = in_;
    const size_t n = in.size();
    const size_t start = pos_;
    size_t end = n;
    if (lower_name != "script") {
        for (size_t at = in.find("</", start); at != std::string_view::npos; at = in.find("</", at + 1)) {
            if (end_tag_at(in, at, lower_name)) {
                end = at;
                break;
            }
        }
    } else {
        // Script data: "<!--" escapes it, and in the escape "<script" hides the next "</script".
        enum { Plain, Escaped, DoubleEscaped } state = Plain;
        // Traced on "<!--<script></script>--></script>": "<!--" gives Escaped, "<script>"
        // DoubleEscaped, the first "</script>" goes back to Escaped, "-->" to Plain, and only the
        // last "</script>" ends the content.
        for (size_t p = start; p < n; ++p) {
            const char c = in[p];
            if (c == '-' && state != Plain && in.compare(p, 3, "-->") == 0) {
                state = Plain;
                p += 2;
            } else if (c == '<') {
                if (state == Plain && in.compare(p, 4, "<!--") == 0) {
                    state = Escaped;
                    // Stops on the last "-" of "<!--", so that the look ahead at p + 1 starts with
                    // the byte after it.
                    p += 3;
                    // "<!-->" and "<!--->" close at once.
                    while (p + 1 < n && in[p + 1] == '-') ++p;
                    if (p + 1 < n && in[p + 1] == '>') {
                        state = Plain;
                        ++p;
                    }
                } else if (state != DoubleEscaped && end_tag_at(in, p, "script")) {
                    // Reached in Escaped as well as Plain: a "<!--" alone does not hide the end
                    // tag.
                    end = p;
                    break;
                } else if (state == Escaped && start_tag_at(in, p, "script")) {
                    state = DoubleEscaped;
                } else if (state == DoubleEscaped && end_tag_at(in, p, "script")) {
                    state = Escaped;
                }
            }
        }
    }
    pos_ = end;
    return in.substr(start, end - start);
}

std::string_view HtmlTokenizer::rest() {
    const std::string_view text = in_.substr(pos_);
    pos_ = in_.size();
    return text;
}

// Returns nullopt without moving the cursor, so next() can follow at the same place. The match is
// case-sensitive, and a section that never closes runs to the end of the input.
std::optional<std::string_view> HtmlTokenizer::cdata() {
    if (in_.compare(pos_, 9, "<![CDATA[") != 0) return std::nullopt;
    const size_t body = pos_ + 9;
    const size_t end = in_.find("]]>", body);
    pos_ = end == std::string_view::npos ? in_.size() : end + 3;
    return in_.substr(body, (end == std::string_view::npos ? in_.size() : end) - body);
}

}  // namespace qel::html
