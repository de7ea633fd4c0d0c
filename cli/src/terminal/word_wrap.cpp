#include "terminal/word_wrap.hpp"

#include <array>

#include "terminal/terminal.hpp"

namespace qel::terminal {

namespace {

constexpr unsigned kTabStop = 8;
// The least room a continuation line keeps beside its prefix.
constexpr unsigned kLeastRoom = 10;

// One unit of a line: a character, a blank (space or TAB) or an escape sequence.
struct Unit {
    enum class Kind { Char, Space, Tab, Escape };
    size_t end = 0;
    Kind kind = Kind::Char;
    unsigned width = 0;  // columns of a character; blanks and TABs are measured where they stand
};

Unit unit_at(std::string_view text, size_t pos) {
    const char c = text[pos];
    if (c == ' ') return {pos + 1, Unit::Kind::Space, 1};
    if (c == '\t') return {pos + 1, Unit::Kind::Tab, 0};
    if (c == '\x1b') {
        size_t end = pos + 1;
        if (end < text.size() && text[end] == '[') {
            // CSI: parameter and intermediate bytes, then one final byte.
            ++end;
            while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20 &&
                   static_cast<unsigned char>(text[end]) <= 0x3F)
                ++end;
            if (end < text.size()) ++end;
        }
        return {end, Unit::Kind::Escape, 0};
    }
    size_t end = pos;
    const unsigned width = code_point_width(next_code_point(text, end));
    return {end, Unit::Kind::Char, width};
}

bool is_blank(const Unit& unit) { return unit.kind == Unit::Kind::Space || unit.kind == Unit::Kind::Tab; }

unsigned advance(unsigned column, const Unit& unit) {
    if (unit.kind == Unit::Kind::Tab) return column + kTabStop - column % kTabStop;
    return column + unit.width;
}

// Columns the text reaches when it starts at `column`.
unsigned end_column(std::string_view text, unsigned column) {
    for (size_t pos = 0; pos < text.size();) {
        const Unit unit = unit_at(text, pos);
        column = advance(column, unit);
        pos = unit.end;
    }
    return column;
}

// The text without its escape sequences.
std::string visible_text(std::string_view text) {
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        const Unit unit = unit_at(text, pos);
        if (unit.kind != Unit::Kind::Escape) out.append(text.substr(pos, unit.end - pos));
        pos = unit.end;
    }
    return out;
}

// A URL or a path: broken only where it cannot fit a line, and then after a separator.
bool is_url_or_path(std::string_view word) {
    std::string text = visible_text(word);
    std::string_view shown = text;
    while (!shown.empty() && std::string_view("([<{\"'").find(shown.front()) != std::string_view::npos)
        shown.remove_prefix(1);
    if (shown.find("://") != std::string_view::npos) return true;
    for (std::string_view start : {"mailto:", "www.", "/", "~/"}) {
        if (shown.starts_with(start) && shown.size() > start.size()) return true;
    }
    return false;
}

bool is_sgr(std::string_view sequence) {
    return sequence.size() >= 3 && sequence[1] == '[' && sequence.back() == 'm';
}

// Where a command that must not be broken ends, when one starts at `begin`: a span in back quotes
// or single quotes ('qel folders'), through the punctuation after its closing quote; or an
// unquoted "qel ..." at the start of the line or after ": ", through the end of the line. npos
// when none starts there.
size_t command_end(std::string_view line, size_t begin, size_t text_start) {
    const char open = line[begin];
    if (open == '`' || open == '\'') {
        for (size_t close = line.find(open, begin + 1); close != std::string_view::npos;
             close = line.find(open, close + 1)) {
            size_t end = close + 1;
            while (end < line.size() && std::string_view(".,;:)!?").find(line[end]) != std::string_view::npos) ++end;
            if (end == line.size() || line[end] == ' ' || line[end] == '\t') return end;
        }
        return std::string_view::npos;
    }
    const bool after_colon = begin >= 2 && line.substr(begin - 2, 2) == ": ";
    if (!line.substr(begin).starts_with("qel ") || (begin != text_start && !after_colon)) return std::string_view::npos;
    size_t end = line.size();
    while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    return end;
}

class LineWrapper {
public:
    // `keep_quoted`: blanks inside double quotes do not break (an example of JSON).
    // `keep_commands`: a command the text names (command_end) is not broken where it fits a line.
    LineWrapper(unsigned width, std::string_view prefix, bool keep_quoted = false, bool keep_commands = false)
        : width_(width), prefix_(prefix), keep_quoted_(keep_quoted), keep_commands_(keep_commands) {
        prefix_width_ = end_column(prefix_, 0);
        // A prefix that leaves less than a few words' room would only stack a character a line.
        if (prefix_width_ + kLeastRoom > width_) {
            prefix_.clear();
            prefix_width_ = 0;
        }
    }

    std::string run(std::string_view line) {
        size_t pos = 0;
        while (pos < line.size()) {  // the line's own indentation
            const Unit unit = unit_at(line, pos);
            if (!is_blank(unit)) break;
            emit(line.substr(pos, unit.end - pos));
            pos = unit.end;
        }
        bool first = true;
        bool quoted = false;
        const size_t text_start = pos;
        while (pos < line.size()) {
            const size_t blanks_begin = pos;
            while (pos < line.size() && is_blank(unit_at(line, pos))) pos = unit_at(line, pos).end;
            const size_t word_begin = pos;
            const size_t command = keep_commands_ && pos < line.size() ? command_end(line, pos, text_start)
                                                                       : std::string_view::npos;
            if (command != std::string_view::npos && end_column(line.substr(pos, command - pos), prefix_width_) <= width_) {
                pos = command;  // the whole command is one word
            }
            while (pos < line.size() && (quoted || !is_blank(unit_at(line, pos)))) {
                if (keep_quoted_ && line[pos] == '"' && (pos == 0 || line[pos - 1] != '\\')) quoted = !quoted;
                pos = unit_at(line, pos).end;
            }
            const std::string_view blanks = line.substr(blanks_begin, word_begin - blanks_begin);
            const std::string_view word = line.substr(word_begin, pos - word_begin);
            if (word.empty()) {  // blanks at the end of the line: kept while they fit
                if (end_column(blanks, column_) <= width_) emit(blanks);
                break;
            }
            const unsigned after_blanks = end_column(blanks, column_);
            if (first || end_column(word, after_blanks) <= width_) {
                emit(blanks);
            } else {
                break_line();
            }
            place_word(word);
            first = false;
        }
        return std::move(out_);
    }

private:
    void emit(std::string_view text) {
        for (size_t pos = 0; pos < text.size();) {
            const Unit unit = unit_at(text, pos);
            const std::string_view bytes = text.substr(pos, unit.end - pos);
            if (unit.kind == Unit::Kind::Escape && is_sgr(bytes)) {
                if (bytes == "\x1b[0m" || bytes == "\x1b[m") style_.clear();
                else style_ += bytes;
            }
            column_ = advance(column_, unit);
            out_.append(bytes);
            pos = unit.end;
        }
    }

    void break_line() {
        if (!style_.empty()) out_ += "\x1b[0m";
        out_ += '\n';
        out_.append(prefix_);
        out_ += style_;
        column_ = prefix_width_;
    }

    // The byte length of the longest start of `word` that fits in `room` columns: after the
    // last of the `separators` that fits when there is one, else after as many characters as
    // fit (one at least).
    static size_t cut_point(std::string_view word, unsigned room, std::string_view separators) {
        size_t fit = 0;
        size_t after_separator = 0;
        unsigned used = 0;
        for (size_t pos = 0; pos < word.size();) {
            const Unit unit = unit_at(word, pos);
            if (used + unit.width > room) break;
            used += unit.width;
            if (separators.find(word[pos]) != std::string_view::npos) after_separator = unit.end;
            pos = unit.end;
            fit = pos;
        }
        if (after_separator > 0) return after_separator;
        if (fit > 0) return fit;
        return unit_at(word, 0).end;
    }

    void place_word(std::string_view word) {
        if (end_column(word, column_) <= width_) {
            emit(word);
            return;
        }
        // A URL or a path longer than a whole line is broken after its own separators.
        const std::string_view separators = is_url_or_path(word) ? "/?&=,;" : ",";
        while (!word.empty()) {
            if (end_column(word, column_) <= width_) {
                emit(word);
                return;
            }
            const unsigned room = width_ > column_ ? width_ - column_ : 0;
            const size_t cut = cut_point(word, room, separators);
            emit(word.substr(0, cut));
            word.remove_prefix(cut);
            if (!word.empty()) break_line();
        }
    }

    unsigned width_;
    std::string prefix_;
    bool keep_quoted_ = false;
    bool keep_commands_ = false;
    unsigned prefix_width_ = 0;
    unsigned column_ = 0;
    std::string style_;  // the SGR sequences in force
    std::string out_;
};

// Every line wider than `width` through `wrap_one`.
template <class WrapOne>
std::string wrap_lines(std::string_view text, unsigned width, WrapOne wrap_one) {
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (end_column(line, 0) <= width) {
            out.append(line);
        } else {
            out += wrap_one(line);
        }
        if (last) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

// The columns of a list item's marker at the start of `text` ("- ", "* ", "• ", "1. ", "2) "),
// 0 when it has none.
unsigned list_marker_width(std::string_view text) {
    static constexpr std::array<std::string_view, 3> markers = {"- ", "* ", "\u2022 "};
    for (std::string_view marker : markers) {
        if (text.starts_with(marker)) return visible_width(marker);
    }
    size_t digits = 0;
    while (digits < text.size() && digits < 3 && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits > 0 && text.size() > digits + 1 && (text[digits] == '.' || text[digits] == ')') && text[digits + 1] == ' ')
        return static_cast<unsigned>(digits + 2);
    return 0;
}

// The visible column where a line's second column starts; without one, where the text of a list
// item starts, else the line's indentation.
unsigned second_column(std::string_view line) {
    unsigned column = 0;
    unsigned indent = 0;
    size_t text_start = line.size();
    unsigned blank_run = 0;
    for (size_t pos = 0; pos < line.size();) {
        const Unit unit = unit_at(line, pos);
        const std::string_view bytes = line.substr(pos, unit.end - pos);
        const size_t next = unit.end;
        if (unit.kind == Unit::Kind::Escape) {
            pos = next;
            continue;
        }
        if (is_blank(unit)) {
            if (text_start == line.size()) indent = advance(column, unit);
            ++blank_run;
        } else {
            // An example's comment (" # ") continues under its text, not under its "#".
            const bool comment = bytes == "#" && next < line.size() && line[next] == ' ';
            if (text_start != line.size() && (blank_run >= 2 || (blank_run == 1 && comment)))
                return comment ? column + 2 : column;
            if (text_start == line.size()) text_start = pos;
            blank_run = 0;
        }
        column = advance(column, unit);
        pos = next;
    }
    return indent + list_marker_width(line.substr(std::min(text_start, line.size())));
}

// The start of a mail line that its continuation lines repeat: indentation and quote marks,
// then blanks under a list item's marker.
std::string mail_prefix(std::string_view line, unsigned width) {
    size_t pos = 0;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '>')) ++pos;
    std::string prefix = std::string(line.substr(0, pos)) + std::string(list_marker_width(line.substr(pos)), ' ');
    // Deeply quoted or indented text gets the whole width of its further lines.
    return visible_width(prefix) * 2 > width ? std::string() : prefix;
}

}  // namespace

unsigned visible_width(std::string_view text) { return end_column(text, 0); }

std::string wrap_line(std::string_view line, unsigned width, std::string_view prefix) {
    return LineWrapper(width, prefix).run(line);
}

std::string wrap_column_text(std::string_view text, unsigned width) {
    return wrap_lines(text, width, [width](std::string_view line) {
        unsigned column = second_column(line);
        unsigned indent = 0;
        while (indent < line.size() && line[indent] == ' ') ++indent;
        // Too little room beside a far second column: continue a little right of the line's start.
        if (column + 20 > width) column = indent + 4;
        // An example of JSON breaks after its commas, never inside its strings.
        const bool json = line.substr(indent).starts_with("[{") || line.substr(indent).starts_with("{\"");
        return LineWrapper(width, std::string(column, ' '), json).run(line);
    });
}

std::string wrap_message(std::string_view text, unsigned width) {
    return wrap_lines(text, width, [width](std::string_view line) {
        size_t indent = 0;
        while (indent < line.size() && line[indent] == ' ') ++indent;
        const std::string prefix(indent + list_marker_width(line.substr(indent)), ' ');
        return LineWrapper(width, prefix, false, true).run(line);
    });
}

std::string wrap_mail_text(std::string_view text, unsigned width) {
    return wrap_lines(text, width, [width](std::string_view line) { return wrap_line(line, width, mail_prefix(line, width)); });
}

}  // namespace qel::terminal
