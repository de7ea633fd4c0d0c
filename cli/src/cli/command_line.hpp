#pragma once
// The entry point start-up calls: one argument vector in, one outcome out. Nothing is printed
// here and the process is never ended; the caller shows the text and picks the exit status:
//   Command    -> run it (no command: welcome text or root_short_help())
//   ShortHelp / LongHelp -> command header + text through the pager, status 0
//   Version    -> text on standard output, status 0
//   UsageError -> text on standard error, status 2

#include <string>
#include <vector>

#include "cli/parsed_options.hpp"

namespace qel::cli {

struct ParseOutcome {
    enum class Kind {
        Command,      // `parsed` holds the global options and the command record (if any)
        ShortHelp,    // -h: `text` is the rendered help (show it with the command header)
        LongHelp,     // --help or the `help` subcommand: `text` is the rendered long help
        Version,      // -V or --version: `text` is the whole output line(s), "qel ...\n"
        UsageError,   // `text` is the error report for standard error (exit status 2)
    };
    Kind kind = Kind::Command;
    ParsedCommandLine parsed;
    std::string text;
};

// `args` are the process arguments without the program name.
ParseOutcome parse_command_line(const std::vector<std::string>& args);

// What `qel -h` shows: start-up shows it when no subcommand is given.
std::string root_short_help();

// A usage error report formatted against the root command, for errors found after parsing.
std::string root_usage_error(const std::string& message);

}  // namespace qel::cli
