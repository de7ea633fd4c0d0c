#pragma once
// Turns the parser's per-level values into the typed records of parsed_options.hpp.

#include <string>
#include <variant>

#include "base/result.hpp"
#include "cli/arg_parser.hpp"
#include "cli/parsed_options.hpp"

namespace qel::cli {

enum class RecordErrorKind {
    MissingSubcommand,        // "a subcommand is required but one was not provided"
    InvalidSubcommand,        // "the subcommand '{}' wasn't recognized"
    MissingRequiredArgument,  // "the following required argument was not provided: {}"
    InvalidValue,             // a stored value of the wrong type: a fault of the definitions
};

struct RecordError {
    RecordErrorKind kind;
    std::string message;
};

template <class T>
using RecordResult = Result<T, RecordError>;

// The global options as seen at the root (after sharing across levels).
GlobalOptions read_global_options(const ParseMatches& root);

// The record of the subcommand named in `root`, which must hold one.
RecordResult<CliCommand> parse_cli_command(const ParseMatches& root);

// The record of the nested subcommand of `account` / `storage`; each takes that level's values.
RecordResult<AccountCommand> account_command_from_matches(const ParseMatches& account_level);
RecordResult<StorageCommand> storage_command_from_matches(const ParseMatches& storage_level);

}  // namespace qel::cli
