/*
 * Lays out rows of text as columns that fit a given number of terminal columns and returns the
 * finished text. fit first settles a Layout, meaning the widths and any two-line headers, and
 * render_fitted_table then draws every line from it. A column's index is the same in the column
 * list, in the Layout and in each row. The tab-separated variant only parses its text into columns
 * and cells and hands them to the same renderer.
 */
#include "commands/helpers/fitted_table.hpp"

#include <algorithm>

#include "terminal/column_fit.hpp"
#include "terminal/styles.hpp"
#include "terminal/terminal.hpp"

namespace qel::commands {

namespace {

// The three vectors run parallel to the columns: fit gives each of them one entry per column, and
// the renderer indexes them without checking.
struct Layout {
    std::vector<unsigned> widths;
    std::vector<std::string> top;     // the first header line's part of each column ("" when none)
    std::vector<std::string> bottom;  // the header (or its last line) of each column
};

// Indent 2, widths 3, 10 and 8 and a gap of 2 give 2 + 21 + 2 * 2 = 27. The check for an empty
// table keeps size() - 1 from wrapping round.
unsigned line_width(const Layout& layout, const FittedTableStyle& style) {
    unsigned total = style.indent;
    for (unsigned w : layout.widths) total += w;
    if (!layout.widths.empty()) total += style.gap * static_cast<unsigned>(layout.widths.size() - 1);
    return total;
}

// A header split at the blank that leaves the narrower of its two lines widest apart.
std::pair<std::string, std::string> split_header(const std::string& header) {
    // Starting from the unsplit header means that a header without a blank comes back with an
    // empty top, which fit reads as "cannot be split".
    std::pair<std::string, std::string> best{"", header};
    unsigned best_width = terminal::display_width(header);
    for (size_t blank = header.find(' '); blank != std::string::npos; blank = header.find(' ', blank + 1)) {
        std::string top = header.substr(0, blank);
        std::string bottom = header.substr(blank + 1);
        unsigned wider = std::max(terminal::display_width(top), terminal::display_width(bottom));
        // "LAST SYNCED" (11) splits into 4 and 6, so 6 becomes the width to beat. With the strict
        // comparison the first of two equally good blanks wins.
        if (wider < best_width) {
            best = {top, bottom};
            best_width = wider;
        }
    }
    return best;
}

// Empty parts are kept, so that a blank cell still holds its column: "a", two tabs and "b" give
// three parts. Empty text gives one empty part, never none.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::string aligned(const std::string& text, unsigned width, bool right, bool last) {
    const unsigned shown = terminal::display_width(text);
    // Text that is too wide is returned whole, since cutting is left to the caller; this also
    // keeps width - shown from going below zero.
    if (shown >= width) return text;
    if (right) return std::string(width - shown, ' ') + text;
    return last ? text : text + std::string(width - shown, ' ');
}

// Each step gives up a little more of the wanted layout, and the first result that fits is
// returned, so the later and harsher steps run only when needed.
Layout fit(const std::vector<FittedColumn>& columns, const std::vector<std::vector<FittedCell>>& rows, unsigned width,
           const FittedTableStyle& style) {
    const size_t n = columns.size();
    std::vector<unsigned> widest_cell(n, 0);
    for (const auto& row : rows) {
        // A row may be shorter than the column list, and cells beyond the last column are ignored,
        // here and when drawing.
        for (size_t c = 0; c < n && c < row.size(); ++c)
            widest_cell[c] = std::max(widest_cell[c], terminal::display_width(row[c].text));
    }
    Layout layout;
    for (size_t c = 0; c < n; ++c) {
        const unsigned header = terminal::display_width(columns[c].header);
        unsigned w = columns[c].width != 0 ? columns[c].width : std::max(header, widest_cell[c]);
        // Only flexible cells are ever cut, so any other column must hold its widest cell: a set
        // width of 6 with a cell of 9 becomes 9. A flexible column keeps its set width, and longer
        // cells are cut even when there is room.
        if (!columns[c].flexible) w = std::max(w, widest_cell[c]);
        layout.widths.push_back(w);
        layout.top.emplace_back();
        layout.bottom.push_back(columns[c].header);
    }
    if (line_width(layout, style) <= width) return layout;

    // 1. Numbers, dates and sizes as wide as their widest cell or header.
    for (size_t c = 0; c < n; ++c) {
        if (!columns[c].flexible) layout.widths[c] = std::max(widest_cell[c], terminal::display_width(columns[c].header));
    }
    if (line_width(layout, style) <= width) return layout;

    // 2. Headers wider than their cells over two lines.
    for (size_t c = 0; c < n; ++c) {
        // Splitting a header that is no wider than its cells would gain nothing, because the cells
        // already hold the column open.
        if (columns[c].flexible || terminal::display_width(columns[c].header) <= widest_cell[c]) continue;
        auto [top, bottom] = split_header(columns[c].header);
        if (top.empty()) continue;
        layout.top[c] = top;
        layout.bottom[c] = bottom;
        // With cells 5 wide, "LAST SYNCED" brings its column from 11 down to 6, the width of
        // "SYNCED".
        layout.widths[c] =
            std::max({widest_cell[c], terminal::display_width(top), terminal::display_width(bottom)});
    }

    // 3. The flexible columns give up room.
    std::vector<terminal::ColumnWidth> wanted;
    // Starts as the whole line and loses each flexible width in the loop, which leaves the indent,
    // the gaps and the columns that cannot shrink.
    unsigned used = line_width(layout, style);
    for (size_t c = 0; c < n; ++c) {
        if (!columns[c].flexible) continue;
        // The floor is capped at the current width, so a column of 4 with a floor of 6 asks for 4
        // and is not told to be wider than it wants.
        wanted.push_back({layout.widths[c], std::min(columns[c].floor, layout.widths[c])});
        used -= layout.widths[c];
    }
    const auto fitted = terminal::fit_column_widths(wanted, terminal::room_after(width, used));
    // The fitted widths hold flexible columns only, in column order, so f moves on only when one
    // of them is met.
    for (size_t c = 0, f = 0; c < n; ++c) {
        if (columns[c].flexible) layout.widths[c] = fitted[f++];
    }
    return layout;
}

}  // namespace

std::string render_fitted_table(const std::vector<FittedColumn>& columns,
                                const std::vector<std::vector<FittedCell>>& rows, unsigned width,
                                const FittedTableStyle& style) {
    const Layout layout = fit(columns, rows, width, style);
    const size_t n = columns.size();
    const std::string indent(style.indent, ' ');
    const std::string gap(style.gap, ' ');
    auto header_line = [&](const std::vector<std::string>& parts) {
        std::string line = indent;
        for (size_t c = 0; c < n; ++c) {
            if (c) line += gap;
            line += aligned(parts[c], layout.widths[c], columns[c].right_aligned, c + 1 == n);
        }
        while (line.size() > indent.size() && line.back() == ' ') line.pop_back();
        return (style.badge_header ? terminal::style_badge(style.color, line) : line) + "\n";
    };
    std::string out;
    // The upper line is drawn only if some header was split; otherwise it would be an empty line
    // above the table.
    if (std::any_of(layout.top.begin(), layout.top.end(), [](const std::string& t) { return !t.empty(); }))
        out += header_line(layout.top);
    out += header_line(layout.bottom);
    for (const auto& row : rows) {
        std::string line = indent;
        for (size_t c = 0; c < n && c < row.size(); ++c) {
            if (c) line += gap;
            std::string text = row[c].text;
            // The order is cut, pad, style: widths are measured on the plain text, before a style
            // function can add anything to it.
            if (columns[c].flexible) text = terminal::truncate_to_width(text, layout.widths[c]);
            // In a row that is shorter than the table, its own last cell counts as the last one
            // and gets no padding either.
            text = aligned(text, layout.widths[c], columns[c].right_aligned, c + 1 == n || c + 1 == row.size());
            line += row[c].style != nullptr ? row[c].style(style.color, text) : text;
        }
        out += line + "\n";
    }
    return out;
}

std::string render_fitted_tab_table(std::string_view tab_text, unsigned width, const std::vector<size_t>& flexible) {
    std::vector<std::vector<std::string>> lines;
    for (const auto& line : split(tab_text, '\n')) {
        // Empty lines are dropped, so a line end at the close of the text adds no row, and the
        // first line with content supplies the headers.
        if (!line.empty()) lines.push_back(split(line, '\t'));
    }
    if (lines.empty()) return {};
    std::vector<FittedColumn> columns;
    for (size_t c = 0; c < lines.front().size(); ++c) {
        // Positions count from 0, and one past the last header matches no column. The floor is the
        // header's width but at least 6: a header of 11 gives 11, one of 2 gives 6.
        const bool cut = std::find(flexible.begin(), flexible.end(), c) != flexible.end();
        // A cut column stays as wide as its header.
        columns.push_back({lines.front()[c], false, 0, cut, std::max(6U, terminal::display_width(lines.front()[c]))});
    }
    std::vector<std::vector<FittedCell>> rows;
    for (size_t r = 1; r < lines.size(); ++r) {
        std::vector<FittedCell> cells;
        for (auto& text : lines[r]) cells.push_back({std::move(text)});
        rows.push_back(std::move(cells));
    }
    return render_fitted_table(columns, rows, width, {});
}

}  // namespace qel::commands
