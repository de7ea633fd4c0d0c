#include "html/html_to_text.hpp"

#include <algorithm>

#include "html/link_clean.hpp"
#include "html/tag_scan.hpp"
#include "html/text_scan.hpp"

namespace qel::html {

namespace {

// While the text is built, where a styled piece begins and ends is marked in the text itself
// with three Unicode noncharacters (code points set aside for a program's internal use), so
// that the white-space folding and the line trimming move the marks with the text; they are
// taken out at the end. The same code points in the input become U+FFFD.
constexpr std::string_view kLinkMark = "\xEF\xB7\x90";     // U+FDD0: a link's text begins
constexpr std::string_view kLinkUrlMark = "\xEF\xB7\x91";  // U+FDD1: a link's URL begins
constexpr std::string_view kEndMark = "\xEF\xB7\x92";      // U+FDD2: the piece begun last ends
constexpr char32_t kLinkMarkCp = 0xFDD0;
constexpr char32_t kLinkUrlMarkCp = 0xFDD1;
constexpr char32_t kEndMarkCp = 0xFDD2;

// Table cells: a blank between two cells of a row, so that they do not run together.
bool is_cell_element(std::string_view word) { return word == "td" || word == "th"; }

bool is_line_break_element(std::string_view word) {
    static constexpr std::string_view kWords[] = {"p", "br", "tr", "div", "h1", "h2", "h3", "h4", "h5", "h6"};
    for (std::string_view w : kWords) {
        if (word == w) return true;
    }
    return false;
}

// A tag text that closes a link: "/a" in either case, blanks around it allowed. (No other code
// point lower-cases to "/" or "a", so the ASCII test is the full lower-case comparison.)
bool is_link_end(std::string_view tag) {
    std::string_view trimmed = trim_space(tag);
    return trimmed.size() == 2 && trimmed[0] == '/' && (trimmed[1] == 'a' || trimmed[1] == 'A');
}

// A link's inner HTML, up to its closing tag (consumed) or the end of the input. The inner HTML
// is the input between those points as it stands (tags are collected exactly as written, and a
// tag cut off by the end of the input reads the same with or without a closing ">"), so it is
// a view: nested links cost no copy of the rest of the input per level.
std::string_view collect_link_inner(Cursor& cursor) {
    const size_t start = cursor.pos;
    while (auto piece = next_markup(cursor)) {
        if (piece->is_tag && is_link_end(piece->text)) return cursor.text.substr(start, piece->start - start);
    }
    return cursor.text.substr(start);
}

std::string render(std::string_view html, bool strip_tracking, int depth);

void append_link(std::string& out, Cursor& cursor, const std::string& href, bool strip_tracking, int depth) {
    std::string_view inner = collect_link_inner(cursor);
    std::string text(trim_space(render(inner, strip_tracking, depth + 1)));
    std::string url = strip_tracking ? clean_link_url(href) : href;
    out += kLinkMark;
    if (text.empty() || text == href || text == url) {
        out += url;
        out += kEndMark;
        return;
    }
    out += text;
    out += kEndMark;
    out += ' ';
    out += kLinkUrlMark;
    out += '(';
    out += url;
    out += ')';
    out += kEndMark;
}

// First pass: tags dropped or turned into breaks, images into their text, links rendered.
std::string raw_pass(std::string_view html, bool strip_tracking, int depth) {
    std::string out;
    if (depth == 0) out.reserve(html.size());  // a nested pass would reserve its region once per level
    Cursor cursor{html, 0};
    while (auto piece = next_markup(cursor)) {
        if (!piece->is_tag) {
            out += piece->text;
            continue;
        }
        std::string_view tag = piece->text;
        std::string word = element_word(tag);
        if (word == "a") {
            if (depth >= kMaxLinkDepth) continue;
            if (auto href = get_tag_attribute(tag, "href")) append_link(out, cursor, *href, strip_tracking, depth);
        } else if (is_line_break_element(word)) {
            out += '\n';
        } else if (is_cell_element(word)) {
            out += ' ';
        } else if (word == "img") {
            auto text = get_tag_attribute(tag, "alt");
            if (!text) text = get_tag_attribute(tag, "title");
            if (text && !trim_space(*text).empty()) out += *text;
        } else if (word == "style" || word == "script") {
            skip_to_closing_tag(cursor, word);
        }
    }
    return out;
}

std::string fold_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool folded_space = false;
    int breaks = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        char32_t cp = next_code_point(text, pos);
        if (cp == '\n' || cp == '\r') {
            if (breaks < 2) {
                out += '\n';
                ++breaks;
            }
            folded_space = false;
        } else if (is_unicode_space(cp)) {
            if (!folded_space) out += ' ';
            folded_space = true;
            breaks = 0;
        } else {
            out.append(text.substr(start, pos - start));
            folded_space = false;
            breaks = 0;
        }
    }
    return out;
}

std::string render(std::string_view html, bool strip_tracking, int depth) {
    std::string folded = fold_white_space(decode_html_entities(raw_pass(html, strip_tracking, depth)));
    std::string out;
    bool have_previous = false;
    bool previous_empty = true;
    std::string_view rest = folded;
    while (!rest.empty()) {
        size_t lf = rest.find('\n');
        std::string_view line = trim_space(rest.substr(0, lf));
        rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
        if (line.empty() && !(have_previous && !previous_empty)) continue;
        if (have_previous) out += '\n';
        out.append(line);
        have_previous = true;
        previous_empty = line.empty();
    }
    return std::string(trim_space(out));
}

// The input with the code points used as marks replaced by U+FFFD.
std::string without_marks(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    size_t pos = 0;
    while (pos < html.size()) {
        size_t start = pos;
        char32_t cp = next_code_point(html, pos);
        if (cp >= kLinkMarkCp && cp <= kEndMarkCp) append_utf8(out, 0xFFFD);
        else out.append(html.substr(start, pos - start));
    }
    return out;
}

bool holds_marks(std::string_view text) {
    return text.find(kLinkMark) != std::string_view::npos || text.find(kLinkUrlMark) != std::string_view::npos ||
           text.find(kEndMark) != std::string_view::npos;
}

// Takes the marks out of the rendered text and records the pieces they enclosed.
TerminalText take_out_marks(std::string_view marked) {
    TerminalText out;
    out.text.reserve(marked.size());
    std::vector<base::StyledSpan> open;
    size_t pos = 0;
    while (pos < marked.size()) {
        size_t start = pos;
        char32_t cp = next_code_point(marked, pos);
        if (cp == kLinkMarkCp || cp == kLinkUrlMarkCp) {
            open.push_back({out.text.size(), 0, cp == kLinkMarkCp ? base::TextStyle::Link : base::TextStyle::LinkUrl});
        } else if (cp == kEndMarkCp) {
            if (open.empty()) continue;
            open.back().end = out.text.size();
            out.spans.push_back(open.back());
            open.pop_back();
        } else {
            out.text.append(marked.substr(start, pos - start));
        }
    }
    for (auto& span : open) {  // not reached: every link closes what it opens
        span.end = out.text.size();
        out.spans.push_back(span);
    }
    std::stable_sort(out.spans.begin(), out.spans.end(), [](const base::StyledSpan& a, const base::StyledSpan& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
    });
    return out;
}

}  // namespace

TerminalText html_to_terminal_text(std::string_view html, bool strip_tracking) {
    if (holds_marks(html)) return take_out_marks(render(without_marks(html), strip_tracking, 0));
    return take_out_marks(render(html, strip_tracking, 0));
}

std::string html_to_text(std::string_view html, bool strip_tracking) {
    return html_to_terminal_text(html, strip_tracking).text;
}

}  // namespace qel::html
