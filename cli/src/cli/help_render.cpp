// Help and usage texts of the command-line parser. The root uses its own template; every other
// command the conventional layout: about, usage, commands, arguments, options, the global
// options under their own heading, then the command's after-help text.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "cli/arg_parser.hpp"

namespace qel::cli {
namespace {

constexpr const char* help_command_about = "Print this message or the help of the given subcommand(s)";
constexpr std::size_t long_help_indent = 10;

// Holds both help forms, because rows are built before the layout is chosen. The next-line layout
// prints long_help alone and doesn't fall back to help.
struct Row {
    std::string left;
    std::string help;       // short form
    std::string long_help;  // empty when the short form serves
};

// Gives for example "[default: a] [possible values: a, b]", either half alone, or an empty string,
// which row_for takes as nothing to add.
std::string spec_values(const ArgDef& arg) {
    std::string out;
    if (arg.default_value) out += "[default: " + *arg.default_value + "]";
    if (!arg.choices.empty()) {
        if (!out.empty()) out += ' ';
        out += "[possible values: ";
        for (std::size_t i = 0; i < arg.choices.size(); ++i) {
            if (i > 0) out += ", ";
            out += arg.choices[i].word;
        }
        out += ']';
    }
    return out;
}

// Options with and without a short name both place "--" at column 6: "  -t, --to" and "
// --cc".
std::string left_column(const ArgDef& arg) {
    if (arg.kind == ArgKind::Positional) return "  " + display_arg(arg);
    std::string left = "  ";
    if (arg.short_name != 0) {
        left += '-';
        left += arg.short_name;
        left += ", ";
    } else {
        left += "    ";
    }
    left += "--" + arg.long_name;
    std::string shown = display_arg(arg);
    std::string name = "--" + arg.long_name;
    // Relies on display_arg starting with "--" and the long name for an option; what follows, such
    // as the value's placeholder, is kept. A shorter result would make substr throw.
    left += shown.substr(name.size());
    return left;
}

// The short form puts the specs after the help on the same line, the long form sets them off with
// a blank line. Long help, when present, replaces the short text in the long form instead of
// extending it.
Row row_for(const ArgDef& arg) {
    Row row;
    row.left = left_column(arg);
    std::string specs = spec_values(arg);
    row.help = arg.help;
    if (!specs.empty()) row.help += (row.help.empty() ? "" : " ") + specs;
    if (!arg.long_help.empty()) {
        row.long_help = arg.long_help;
        if (!specs.empty()) row.long_help += "\n\n" + specs;
    } else if (!specs.empty()) {
        row.long_help = arg.help.empty() ? specs : arg.help + "\n\n" + specs;
    } else {
        row.long_help = arg.help;
    }
    return row;
}

// A command that defines an argument with the same id as a global one shows its own version only.
// Ids are compared, not long names.
bool global_shown_at(const CommandDef& def, const ArgDef& global) {
    for (const auto& arg : def.args) {
        if (arg.id == global.id) return false;
    }
    return true;
}

std::string indent_lines(const std::string& text, std::size_t indent) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Blank lines get no indent, so paragraph breaks carry no trailing spaces. Each line ends
        // in a line feed, the last included: "a\n\nb" with indent 2 becomes "  a\n\n  b\n".
        if (!line.empty()) out += std::string(indent, ' ') + line;
        out += '\n';
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Rows of one section, as lines without a final line feed.
std::string render_rows(const std::vector<Row>& rows, std::size_t width, bool next_line) {
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (next_line) {
            if (i > 0) out += '\n';
            out += row.left + '\n';
            if (!row.long_help.empty()) out += indent_lines(row.long_help, long_help_indent);
        } else {
            std::string line = row.left;
            if (!row.help.empty()) {
                // Pads to width plus two columns: with width 20, a 12-character left part gets 10
                // spaces. The min keeps the unsigned subtraction from wrapping if a left part is
                // wider than width, which then still gets two spaces.
                line.append(width + 2 - std::min(width, line.size()), ' ');
                line += row.help;
            }
            out += line;
            out += '\n';
        }
    }
    // Removes a single line feed, as the callers add their own line breaks between sections.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string render_commands(const CommandDef& def) {
    // The help entry isn't in def.subcommands but is printed below, so its length is the least
    // width. Since width covers each name, the subtraction in add can't wrap.
    std::size_t width = 4;  // "help"
    for (const auto& sub : def.subcommands) width = std::max(width, sub.name.size());
    std::string out;
    auto add = [&](const std::string& name, const std::string& about) {
        std::string line = "  " + name;
        line.append(width - name.size() + 2, ' ');
        out += line + about + '\n';
    };
    for (const auto& sub : def.subcommands) add(sub.name, sub.about);
    add("help", help_command_about);
    // There is always a line feed to remove, because the help entry is added even when there are
    // no other subcommands.
    out.pop_back();
    return out;
}

// The first global argument that has a heading names the whole section; headings on later ones are
// ignored.
std::string global_heading(const CommandDef& root) {
    for (const auto& arg : root.args) {
        if (arg.global && !arg.help_heading.empty()) return arg.help_heading;
    }
    return "Global Options";
}

std::string command_path(const std::vector<const CommandDef*>& path) {
    std::string out;
    for (const CommandDef* def : path) {
        if (!out.empty()) out += ' ';
        out += def->name;
    }
    return out;
}

}  // namespace

// The path runs from the root to the command and must not be empty. For reply it gives "qel reply
// [OPTIONS]" followed by the UID; [OPTIONS] is unconditional since --help exists everywhere.
std::string render_usage(const std::vector<const CommandDef*>& path) {
    const CommandDef& def = *path.back();
    std::string usage = command_path(path) + " [OPTIONS]";
    for (const auto& arg : def.args) {
        if (arg.kind == ArgKind::Positional) usage += " " + display_arg(arg);
    }
    if (!def.subcommands.empty()) usage += " [COMMAND]";
    return usage;
}

std::string render_usage_error(const std::vector<const CommandDef*>& path, const std::string& message,
                               const std::vector<std::string>& tips) {
    std::string out = "error: " + message + "\n\n";
    for (const auto& tip : tips) out += "  tip: " + tip + "\n";
    if (!tips.empty()) out += "\n";
    out += "Usage: " + render_usage(path) + "\n\nFor more information, try '--help'.\n";
    return out;
}

// Sorts the arguments into rows first, then prints them in the root template or the common layout.
// A path of length one means the root, whose front and back are the same command.
std::string render_help(const std::vector<const CommandDef*>& path, bool long_help) {
    const CommandDef& def = *path.back();
    const CommandDef& root = *path.front();
    bool is_root = path.size() == 1;

    std::vector<Row> positional_rows;
    std::vector<Row> option_rows;
    std::vector<Row> global_rows;
    bool has_long_help = false;
    for (const auto& arg : def.args) {
        // Only the command's own arguments count: long help on a global option doesn't switch a
        // subcommand to the long layout.
        if (!arg.long_help.empty()) has_long_help = true;
        // The root's options are skipped here because the root template builds its rows from
        // root.args itself.
        if (arg.kind == ArgKind::Positional) positional_rows.push_back(row_for(arg));
        else if (!is_root) option_rows.push_back(row_for(arg));
    }
    if (!is_root) {
        for (const auto& arg : root.args) {
            if (arg.global && global_shown_at(def, arg)) global_rows.push_back(row_for(arg));
        }
    }
    // The help option has no ArgDef, so its row is made by hand; the text points to the other form
    // only when the two differ.
    Row help_row{"  -h, --help", "Print help", "Print help"};
    if (has_long_help) {
        help_row.help = "Print help (see more with '--help')";
        help_row.long_help = "Print help (see a summary with '-h')";
    }
    // Without any long help, --help prints the same compact layout as -h.
    bool next_line = long_help && has_long_help;

    if (def.use_root_template) {
        std::vector<Row> rows;
        for (const auto& arg : root.args) rows.push_back(row_for(arg));
        rows.push_back(help_row);
        rows.push_back(Row{"  -V, --version", "Print version", "Print version"});
        std::size_t width = 0;
        for (const auto& row : rows) width = std::max(width, row.left.size());
        std::string out = def.about + "\n\n";
        out += "Usage: " + render_usage(path) + "\n\n";
        out += "Commands:\n" + render_commands(def) + "\n\n";
        out += "Options:\n" + render_rows(rows, width, next_line);
        if (!def.after_help.empty()) out += "\n\n" + def.after_help;
        return out + "\n";
    }

    option_rows.push_back(help_row);
    // One width serves all three sections, so the help column lines up across their headings.
    std::size_t width = 0;
    for (const auto* rows : {&positional_rows, &option_rows, &global_rows}) {
        for (const auto& row : *rows) width = std::max(width, row.left.size());
    }
    std::string out;
    if (!def.about.empty()) out += def.about + "\n\n";
    out += "Usage: " + render_usage(path) + "\n";
    if (!def.subcommands.empty()) out += "\nCommands:\n" + render_commands(def) + "\n";
    if (!positional_rows.empty()) out += "\nArguments:\n" + render_rows(positional_rows, width, next_line) + "\n";
    out += "\nOptions:\n" + render_rows(option_rows, width, next_line) + "\n";
    if (!global_rows.empty()) {
        out += "\n" + global_heading(root) + ":\n" + render_rows(global_rows, width, next_line) + "\n";
    }
    if (!def.after_help.empty()) out += "\n" + def.after_help + "\n";
    return out;
}

}  // namespace qel::cli
