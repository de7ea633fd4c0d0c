#include "cli/command_line.hpp"

#include <utility>
#include <variant>

#include "cli/arg_parser.hpp"
#include "cli/command_records.hpp"
#include "cli/definitions.hpp"

namespace qel::cli {
namespace {

const CommandDef& command_tree() {
    static const CommandDef root = build_cli();
    return root;
}

}  // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& args) {
    ParseOutcome outcome;
    EngineResult result = run_parser(command_tree(), args);
    switch (result.kind) {
        case EngineResult::Kind::ShortHelp:
            outcome.kind = ParseOutcome::Kind::ShortHelp;
            outcome.text = std::move(result.text);
            return outcome;
        case EngineResult::Kind::LongHelp:
            outcome.kind = ParseOutcome::Kind::LongHelp;
            outcome.text = std::move(result.text);
            return outcome;
        case EngineResult::Kind::ShortVersion:
        case EngineResult::Kind::LongVersion:
            outcome.kind = ParseOutcome::Kind::Version;
            outcome.text = std::move(result.text);
            return outcome;
        case EngineResult::Kind::UsageError:
            outcome.kind = ParseOutcome::Kind::UsageError;
            outcome.text = std::move(result.text);
            return outcome;
        case EngineResult::Kind::Matches:
            break;
    }
    outcome.parsed.globals = read_global_options(result.matches);
    if (result.matches.subcommand) {
        auto command = parse_cli_command(result.matches);
        if (!command) {
            outcome.kind = ParseOutcome::Kind::UsageError;
            outcome.text = root_usage_error(command.error().message);
            return outcome;
        }
        outcome.parsed.command = std::move(command).value();
    }
    outcome.kind = ParseOutcome::Kind::Command;
    return outcome;
}

std::string root_short_help() { return render_help({&command_tree()}, false); }

std::string root_usage_error(const std::string& message) {
    return render_usage_error({&command_tree()}, message);
}

}  // namespace qel::cli
