#include "cli/command_line.hpp"

#include <optional>
#include <string>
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

// The word of the command line that names the subcommand: the first word that is neither an
// option of the root nor the value of one. None when the line has no such word or when it cannot
// be told without parsing (an unknown option, "--").
std::optional<std::string> command_word(const CommandDef& root, const std::vector<std::string>& args) {
    auto takes_value = [&](const ArgDef* arg) { return arg != nullptr && arg->kind != ArgKind::Flag; };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word.size() < 2 || word[0] != '-') return word;
        if (word == "--") return std::nullopt;
        if (word[1] == '-') {
            const std::string name = word.substr(2, word.find('=') == std::string::npos ? std::string::npos
                                                                                          : word.find('=') - 2);
            const ArgDef* found = nullptr;
            for (const auto& arg : root.args) found = arg.long_name == name ? &arg : found;
            if (found == nullptr) return std::nullopt;
            if (takes_value(found) && word.find('=') == std::string::npos) ++i;
            continue;
        }
        for (std::size_t j = 1; j < word.size(); ++j) {
            const ArgDef* found = nullptr;
            for (const auto& arg : root.args) found = arg.short_name == word[j] ? &arg : found;
            if (found == nullptr) return std::nullopt;
            if (takes_value(found)) {
                if (j + 1 == word.size()) ++i;
                break;
            }
        }
    }
    return std::nullopt;
}

// Parses with a tree that holds only the subcommand the line names (building all seventeen with
// their help texts is most of a short command's start-up). Anything but a parsed command or the
// version goes through the whole tree again, so help, suggestions and usage errors read the same.
EngineResult parse(const std::vector<std::string>& args) {
    CommandDef root = build_root();
    const auto word = command_word(root, args);
    std::optional<CommandDef> command = word ? build_subcommand(*word) : std::nullopt;
    if (command) root.subcommands.push_back(std::move(*command));
    EngineResult result = run_parser(root, args);
    const bool version = result.kind == EngineResult::Kind::ShortVersion ||
                         result.kind == EngineResult::Kind::LongVersion;
    const bool command_parsed = result.kind == EngineResult::Kind::Matches && result.matches.subcommand;
    if (version || (command && command_parsed)) return result;
    return run_parser(command_tree(), args);
}

}  // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& args) {
    ParseOutcome outcome;
    EngineResult result = parse(args);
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
