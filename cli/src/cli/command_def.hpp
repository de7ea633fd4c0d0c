#pragma once
// The command tree as data: commands, their arguments and the help texts the parser renders.
// Definitions carry no behaviour; cli/arg_parser.hpp reads them.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qel::cli {

enum class ArgKind {
    Flag,        // no value; true when given
    Single,      // exactly one value, at most once per level
    Append,      // may repeat; each occurrence takes min_values..max_values values
    Positional,  // matched by position among the command's positionals
};

enum class ValueType {
    Text,
    U16,
    U32,
    U64,
    Bool,    // exactly "true" or "false"
    Choice,  // one word of `choices` (or one of its aliases), case-sensitive
};

// One accepted word of a value set, with hidden aliases that stand for it.
struct Choice {
    std::string word;
    std::vector<std::string> aliases;
};

inline constexpr std::size_t unbounded = static_cast<std::size_t>(-1);

struct ArgDef {
    std::string id;                              // key of the value in the parse result
    std::string long_name;                       // without "--"; empty for positionals
    char short_name = 0;                         // 0 when none
    std::vector<std::string> hidden_long_aliases;
    std::string value_name;                      // "FOLDER"; empty for flags
    ArgKind kind = ArgKind::Flag;
    ValueType type = ValueType::Text;
    bool required = false;                       // positionals only
    bool allow_hyphen_values = false;            // the separate value may begin with '-'
    std::size_t min_values = 1;                  // per occurrence (Append)
    std::size_t max_values = 1;                  // per occurrence (Append); `unbounded` allowed
    char value_delimiter = 0;                    // split every value at this character
    std::string help;                            // shown by -h (and --help when no long help)
    std::string long_help;                       // shown by --help when not empty
    std::optional<std::string> default_value;    // supplied when absent; shown in help
    std::vector<Choice> choices;                 // for ValueType::Choice / Bool
    std::vector<std::string> conflicts;          // ids of arguments it cannot be used with
    bool global = false;                         // accepted at every level (root options)
    std::string help_heading;                    // "Global Options" for the global options
};

struct CommandDef {
    std::string name;
    std::vector<std::string> hidden_aliases;
    std::string about;
    std::string after_help;
    std::vector<ArgDef> args;
    std::vector<CommandDef> subcommands;
    // At least one of these argument ids must be given, else `one_required_message` is a usage
    // error (flag without any flag to change).
    std::vector<std::string> one_required;
    std::string one_required_message;
    // Root only.
    std::string version;
    std::string long_version;
    bool use_root_template = false;

    const CommandDef* find_subcommand(const std::string& name_or_alias) const {
        for (const auto& sub : subcommands) {
            if (sub.name == name_or_alias) return &sub;
            for (const auto& alias : sub.hidden_aliases) {
                if (alias == name_or_alias) return &sub;
            }
        }
        return nullptr;
    }
};

// Small constructors that keep the definition tables readable.
ArgDef flag(std::string long_name, char short_name, std::string help);
ArgDef single(std::string long_name, char short_name, std::string value_name, std::string help,
              ValueType type = ValueType::Text);
ArgDef positional(std::string value_name, bool required, std::string help,
                  ValueType type = ValueType::Text);
ArgDef&& with_alias(ArgDef&& arg, std::string alias);
ArgDef&& with_hyphen_values(ArgDef&& arg);
ArgDef&& with_default(ArgDef&& arg, std::string value);
ArgDef&& with_long_help(ArgDef&& arg, std::string text);
ArgDef&& with_conflicts(ArgDef&& arg, std::vector<std::string> ids);
ArgDef&& with_id(ArgDef&& arg, std::string id);

// Joins lines with "\n" (no line feed after the last).
std::string join_lines(const std::vector<std::string>& lines);

// Pads `command` with blanks so the comment begins at 1-based column `column`; a command that
// reaches the column gets one blank instead.
std::string example_line(const std::string& command, std::size_t column, const std::string& comment);

}  // namespace qel::cli
