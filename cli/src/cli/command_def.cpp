/*
 * Builds the argument definitions of the command tree and formats small pieces of its help text.
 * Three constructors each fill a fresh record and leave the other fields at the defaults of the
 * header; the with_ functions take such a temporary, change one field and return a reference to
 * that same object. They can therefore be nested around a constructor call, but the result must be
 * stored in an ArgDef before the full expression ends, or the reference dangles.
 */
#include "cli/command_def.hpp"

#include <utility>

#include "base/ascii.hpp"

namespace qel::cli {
namespace {

std::string id_from_long(const std::string& long_name) {
    std::string id = long_name;
    for (char& c : id) {
        if (c == '-') c = '_';
    }
    return id;
}

}  // namespace

ArgDef flag(std::string long_name, char short_name, std::string help) {
    ArgDef arg;
    // The id must be derived before the next line moves long_name away. "show-password" becomes
    // "show_password".
    arg.id = id_from_long(long_name);
    arg.long_name = std::move(long_name);
    arg.short_name = short_name;
    arg.kind = ArgKind::Flag;
    arg.help = std::move(help);
    return arg;
}

ArgDef single(std::string long_name, char short_name, std::string value_name, std::string help,
              ValueType type) {
    ArgDef arg;
    arg.id = id_from_long(long_name);
    arg.long_name = std::move(long_name);
    arg.short_name = short_name;
    arg.value_name = std::move(value_name);
    arg.kind = ArgKind::Single;
    arg.type = type;
    arg.help = std::move(help);
    // The two words match what the record reader later compares against, so case matters.
    if (type == ValueType::Bool) arg.choices = {{"true", {}}, {"false", {}}};
    return arg;
}

ArgDef positional(std::string value_name, bool required, std::string help, ValueType type) {
    ArgDef arg;
    // "ACCOUNT_NAME" is looked up later as "account_name".
    arg.id = base::ascii_lowered(value_name);
    arg.value_name = std::move(value_name);
    arg.kind = ArgKind::Positional;
    arg.type = type;
    arg.required = required;
    arg.help = std::move(help);
    return arg;
}

ArgDef&& with_alias(ArgDef&& arg, std::string alias) {
    arg.hidden_long_aliases.push_back(std::move(alias));
    return std::move(arg);
}

ArgDef&& with_hyphen_values(ArgDef&& arg) {
    arg.allow_hyphen_values = true;
    return std::move(arg);
}

ArgDef&& with_default(ArgDef&& arg, std::string value) {
    arg.default_value = std::move(value);
    return std::move(arg);
}

ArgDef&& with_long_help(ArgDef&& arg, std::string text) {
    arg.long_help = std::move(text);
    return std::move(arg);
}

ArgDef&& with_conflicts(ArgDef&& arg, std::vector<std::string> ids) {
    // Adds to the ids already listed, whereas with_default and with_id replace the old value.
    for (auto& id : ids) arg.conflicts.push_back(std::move(id));
    return std::move(arg);
}

ArgDef&& with_id(ArgDef&& arg, std::string id) {
    arg.id = std::move(id);
    return std::move(arg);
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string example_line(const std::string& command, std::size_t column, const std::string& comment) {
    std::string line = command;
    // With column 10, a 4-character command gets 5 blanks and a 9-character one gets the single
    // blank; both comments begin at column 10.
    if (line.size() + 1 < column) line.append(column - 1 - line.size(), ' ');
    else line += ' ';
    return line + comment;
}

}  // namespace qel::cli
