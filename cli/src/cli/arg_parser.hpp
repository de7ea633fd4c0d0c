#pragma once
// The command-line parser: checks an argument vector against a command tree (command_def.hpp)
// and hands back the values per command level, a help or version request, or a usage error with
// its rendered text. It never prints and never exits.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_def.hpp"

namespace qel::cli {

struct ArgValues {
    std::vector<std::string> values;  // value-set words in their canonical form
    std::size_t occurrences = 0;      // 0 when the value is a default
    bool from_default = false;
};

// The values given at one command level, and the chosen subcommand's level below it.
struct ParseMatches {
    std::string name;  // the command's name (an alias is replaced by the name)
    std::map<std::string, ArgValues> args;
    std::shared_ptr<ParseMatches> subcommand;

    const ArgValues* get(const std::string& id) const {
        auto it = args.find(id);
        return it == args.end() ? nullptr : &it->second;
    }
};

struct EngineResult {
    enum class Kind { Matches, ShortHelp, LongHelp, ShortVersion, LongVersion, UsageError };
    Kind kind = Kind::Matches;
    ParseMatches matches;  // Kind::Matches
    std::string text;      // rendered help, "qel <version>\n" or the usage error report
};

// `args` excludes the program name.
EngineResult run_parser(const CommandDef& root, const std::vector<std::string>& args);

// Help of the command reached by `path` (root first), as -h (short) or --help (long) shows it.
std::string render_help(const std::vector<const CommandDef*>& path, bool long_help);

// "qel account show [OPTIONS] <ACCOUNT_NAME>"
std::string render_usage(const std::vector<const CommandDef*>& path);

// The usage error report: "error: <message>", tips, the usage line and the hint to --help.
std::string render_usage_error(const std::vector<const CommandDef*>& path, const std::string& message,
                               const std::vector<std::string>& tips = {});

// How an argument is named in errors: "--folder <FOLDER>", "--json", "<UID>".
std::string display_arg(const ArgDef& arg);

}  // namespace qel::cli
