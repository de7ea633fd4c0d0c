#include "html/text_lines.hpp"

#include <algorithm>

#include "base/terminal_safe.hpp"
#include "html/text_scan.hpp"

namespace qel::html {

namespace {

// Outside preformatted text: a blank folds, a no-break (or other non-ASCII) space also opens a
// line as a browser shows one ("<p>&nbsp;</p>" is an empty line), anything else is text.
enum class Kind { Text, Blank, OpeningBlank, LineFeed, CarriageReturn };

Kind kind_of(char32_t cp) {
    if (cp == '\n') return Kind::LineFeed;
    if (cp == '\r') return Kind::CarriageReturn;
    if (!is_unicode_space(cp)) return Kind::Text;
    return cp < 0x80 ? Kind::Blank : Kind::OpeningBlank;
}

// The quote marks of a line without text: ">", "> >", with no blank at the end.
void append_bare_marks(std::string& out, size_t levels) {
    for (size_t i = 0; i < levels; ++i) out += i == 0 ? ">" : " >";
}

// A horizontal rule: narrower than any terminal a message is read on, so that it is never wrapped.
constexpr std::string_view kRule = "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
                                   "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
                                   "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500";

// Whether a mailto: link's text is the address it writes to, so that the text alone says as much.
bool names_address(std::string_view text, std::string_view url) {
    constexpr std::string_view kScheme = "mailto:";
    if (url.size() != kScheme.size() + text.size() || text.empty()) return false;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        if ((url[i] | 0x20) != kScheme[i]) return false;
    }
    return url.substr(kScheme.size()) == text;
}

}  // namespace

void TextLines::truncate(size_t size) {
    out_.resize(size);
    if (bidi_read_ != kUnset && bidi_read_ > size) bidi_read_ = kUnset;
}

void TextLines::close_line_bidi() {
    if (bidi_read_ == kUnset || bidi_read_ < line_start_) {
        line_bidi_ = {};
        bidi_read_ = line_start_;
    }
    line_bidi_.read(std::string_view(out_).substr(bidi_read_));
    line_bidi_.close(out_);
    bidi_read_ = out_.size();
}

void TextLines::drop_bare_prefix() {
    if (line_has_text_ || out_.size() <= line_start_) return;
    truncate(line_start_);
    append_bare_marks(out_, line_quotes_);
}

void TextLines::start_line() {
    if (breaks_ > 0) {
        // A line begun without text (a no-break space) is a blank line already: after another
        // blank line it goes, so that blank lines never come two in a row.
        const bool empty_line = !line_has_text_ && preformatted_ == 0;
        if (text_end_ > 0 && empty_line && line_breaks_ >= 2) {
            truncate(line_start_);
        } else if (text_end_ > 0) {
            if (empty_line) breaks_ = 1;
            drop_bare_prefix();
            // Blank lines between two quoted lines are quoted as deep as the shallower of them.
            const size_t blank_levels = std::min(line_quotes_, shown_quotes());
            for (int i = 1; i < breaks_; ++i) {
                out_ += '\n';
                append_bare_marks(out_, blank_levels);
            }
            out_ += '\n';
            line_breaks_ = breaks_;
        } else {
            truncate(0);  // blank lines never lead
        }
        breaks_ = 0;
        line_has_text_ = false;
        prefix_owed_ = true;
        line_start_ = out_.size();
    }
    if (prefix_owed_) {
        line_quotes_ = shown_quotes();
        for (size_t i = 0; i < line_quotes_; ++i) out_ += "> ";
        out_.append(marker_ ? marker_indent_ : indent_, ' ');
        prefix_owed_ = false;
    }
    line_open_ = true;
}

void TextLines::mark_link_begins() {
    for (auto it = links_.rbegin(); it != links_.rend() && unset_links_ > 0; ++it) {
        if (it->begin == kUnset) {
            it->begin = out_.size();
            --unset_links_;
        }
    }
}

void TextLines::put(std::string_view chars) {
    start_line();
    if (marker_) {
        // Written with the item's first text, so that a paragraph or division inside the item
        // does not part the mark from its text.
        if (line_has_text_) out_ += ' ';
        out_ += marker_text_;
        marker_ = false;
        space_ = separator_ = false;
    }
    if (line_has_text_) {
        if (separator_) out_ += " | ";
        else if (space_) out_ += ' ';
    }
    space_ = separator_ = false;
    if (in_cell_ && cell_text_ == kUnset) cell_text_ = out_.size();
    if (unset_links_ > 0) mark_link_begins();
    out_.append(chars);
    line_has_text_ = true;
    text_end_ = out_.size();
}

void TextLines::text(std::string_view decoded) {
    size_t pos = 0;
    size_t run = 0;  // start of the visible characters not yet put
    auto flush = [&](size_t end) {
        if (end > run) put(decoded.substr(run, end - run));
    };
    while (pos < decoded.size()) {
        const size_t start = pos;
        const char32_t cp = next_code_point(decoded, pos);
        const Kind kind = kind_of(cp);
        if (preformatted_ > 0) {
            if (kind == Kind::CarriageReturn && pos < decoded.size() && decoded[pos] == '\n') {
                flush(start);  // CR LF is one line break: the LF's
                run = pos;
                continue;
            }
            const bool newline = kind == Kind::LineFeed || kind == Kind::CarriageReturn;
            const bool skip = skip_newline_ && newline;
            skip_newline_ = false;
            if (!newline && cp != 0xA0) continue;  // kept as written, in the run
            flush(start);
            run = pos;
            if (cp == 0xA0) {
                put(" ");
            } else if (!skip) {
                ++breaks_;
                line_open_ = false;
            }
            continue;
        }
        if (kind == Kind::Text) continue;
        flush(start);
        run = pos;
        if (kind == Kind::OpeningBlank) start_line();
        space_ = true;
    }
    flush(decoded.size());
}

void TextLines::block_boundary() {
    if (line_open_) {
        breaks_ = std::max(breaks_, 1);
        line_open_ = false;
    }
    space_ = separator_ = false;
}

void TextLines::paragraph_boundary() {
    block_boundary();
    if (text_end_ > 0) {
        breaks_ = std::max(breaks_, 2);
        line_open_ = false;
    }
}

void TextLines::row() {
    block_boundary();
    in_cell_ = false;
    cell_text_ = kUnset;
}

void TextLines::cell() {
    const bool lines_of_its_own =
        cell_text_ != kUnset && (breaks_ > 0 || out_.find('\n', cell_text_) != std::string::npos);
    if (lines_of_its_own) block_boundary();
    else separator_ = true;
    in_cell_ = true;
    cell_text_ = kUnset;
}

void TextLines::rule() {
    block_boundary();
    put(kRule);
    block_boundary();
}

void TextLines::begin_quote() {
    block_boundary();
    ++quotes_;
}

void TextLines::end_quote() {
    block_boundary();
    if (quotes_ > 0) --quotes_;
}

void TextLines::list_item(std::string marker, size_t indent) {
    block_boundary();
    marker_ = true;
    marker_text_ = std::move(marker);
    marker_indent_ = std::min(indent, kMaxIndent);
}

void TextLines::set_indent(size_t columns) { indent_ = std::min(columns, kMaxIndent); }

void TextLines::line_break() {
    breaks_ = preformatted_ > 0 ? breaks_ + 1 : std::min(breaks_ + 1, 2);
    line_open_ = false;
    space_ = separator_ = false;
}

void TextLines::begin_preformatted() {
    block_boundary();
    ++preformatted_;
    skip_newline_ = true;
}

void TextLines::end_preformatted() {
    if (preformatted_ > 0) --preformatted_;
    skip_newline_ = false;
    block_boundary();
}

void TextLines::begin_link(std::string href, std::string url) {
    links_.push_back({std::move(href), std::move(url), kUnset, spans_.size()});
    ++unset_links_;
}

void TextLines::end_link(bool (*same_url)(std::string_view text, std::string_view url)) {
    if (links_.empty()) return;
    Link link = std::move(links_.back());
    links_.pop_back();
    if (link.begin == kUnset) --unset_links_;
    const bool pending_space = space_;
    const bool pending_separator = separator_;
    const std::string_view text = link.begin == kUnset ? std::string_view{} : std::string_view(out_).substr(link.begin);
    if (names_address(text, link.url)) {
        spans_.push_back({link.begin, out_.size(), base::TextStyle::Link});
    } else if (text.empty() || text == link.href || same_url(text, link.url)) {
        // The URL alone, in place of a text that says nothing more.
        if (link.begin != kUnset) {
            truncate(link.begin);
            spans_.resize(link.first_span);
        } else {
            put("");
        }
        close_line_bidi();
        const size_t begin = out_.size();
        out_ += link.url;
        spans_.push_back({begin, out_.size(), base::TextStyle::Link});
    } else {
        // Whatever direction the line set ends before the URL: it reads as written.
        close_line_bidi();
        spans_.push_back({link.begin, out_.size(), base::TextStyle::Link});
        out_ += " (";
        spans_.push_back({out_.size() - 1, out_.size() - 1, base::TextStyle::LinkUrl});
        out_ += link.url;
        out_ += ')';
        spans_.back().end = out_.size();
    }
    text_end_ = out_.size();
    line_open_ = line_has_text_ = true;
    space_ = pending_space;
    separator_ = pending_separator;
}

void TextLines::end_links(bool (*same_url)(std::string_view text, std::string_view url)) {
    while (!links_.empty()) end_link(same_url);
}

std::string& TextLines::finish() {
    // Marks and indentation of lines that never got text are no text.
    out_.resize(text_end_);
    return out_;
}

}  // namespace qel::html
