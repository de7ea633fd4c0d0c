// The root command `qel`: global options, version texts, about text, help template and examples.

#include <optional>
#include <string>

#include "build_info.hpp"
#include "cli/definitions.hpp"
#include "constants.hpp"

namespace qel::cli {
namespace {

// Builds the definition of the root command `qel` and hangs the subcommand definitions under it.
// build_cli makes the whole tree by calling build_root and then add_subcommands, while
// build_subcommand builds one definition after another until a name or alias fits. Both ways read
// the same table of builders, so a command left out of that table is reached by neither. Options
// meant to hold beyond the root pass through global_option, which marks them global and puts them
// under a shared help heading.
ArgDef global_option(ArgDef arg) {
    arg.global = true;
    arg.help_heading = "Global Options";
    return arg;
}

std::string root_after_help() {
    const std::string website(constants::website_url);
    const std::string terms(constants::terms_url);
    const std::string privacy(constants::privacy_url);
    return join_lines({
        "EXAMPLES:",
        "  qel list                       # List recent emails from INBOX",
        "  qel senders -n 5 -s 50         # Summarize top senders",
        "  qel read 42                    # Read email UID 42",
        example_line("  qel send -t me@x.example -s Hi", 34, "# Send an email"),
        "  cat log.txt | qel send -y      # Pipe body & send email",
        "",
        "Run 'qel <command> --help' for command-specific examples.",
        "",
        "ONLINE RESOURCES:",
        "  Website: " + website,
        "  Terms:   " + terms,
        "  Privacy: " + privacy,
    });
}

}  // namespace

namespace {

// The subcommands' builders, in dispatch order.
using CommandBuilder = CommandDef (*)();
constexpr CommandBuilder kCommandBuilders[] = {
    list_command,  conversations_command, read_command,  search_command,  senders_command, folders_command,
    sync_command,  storage_command,       send_command,  reply_command,   forward_command, flag_command,
    delete_command, account_command,      welcome_command, update_command, feedback_command,
};

}  // namespace

// Appends to whatever `root` already holds without looking for duplicates, so a second call on the
// same root would list each command twice.
CommandDef& add_subcommands(CommandDef& root) {
    for (CommandBuilder build : kCommandBuilders) root.subcommands.push_back(build());
    return root;
}

// The first match in table order wins: a name or alias shared by two commands goes to the earlier
// one. Each definition tried is built afresh and dropped if it does not fit. An unknown name gives
// nullopt, not an error.
std::optional<CommandDef> build_subcommand(const std::string& name_or_alias) {
    for (CommandBuilder build : kCommandBuilders) {
        CommandDef command = build();
        if (command.name == name_or_alias) return command;
        for (const auto& alias : command.hidden_aliases) {
            if (alias == name_or_alias) return command;
        }
    }
    return std::nullopt;
}

CommandDef build_cli() {
    CommandDef root = build_root();
    add_subcommands(root);
    return root;
}

// The result has no subcommands yet; build_cli adds them.
CommandDef build_root() {
    CommandDef root;
    root.name = "qel";
    root.args.push_back(global_option(
        single("account", 'a', "ACCOUNT", "Account profile to use from configuration")));
    root.args.push_back(global_option(flag("yes", 'y', "Skip confirmation prompts")));
    root.args.push_back(
        global_option(flag("debug", 0, "Print diagnostic and debug logging messages to stderr")));
    root.args.push_back(global_option(single("debug-file", 0, "DEBUG_FILE",
                                             "Write diagnostic and debug logging messages to specified file")));
    // The 15 stands in the help text alone. run_main exports QEL_TIMEOUT just when the option was
    // given.
    root.args.push_back(global_option(single("timeout", 0, "TIMEOUT",
                                             "Network socket timeout in seconds [default: 15]",
                                             ValueType::U64)));
    root.version = build::version_text();
    // Extends root.version, so that must be set first.
    root.long_version = root.version + "\nTerms of Service: " + std::string(constants::terms_url) +
                        "\nPrivacy Policy:   " + std::string(constants::privacy_url);
    root.about = "A Unix-philosophy CLI email client";
    root.use_root_template = true;
    root.after_help = root_after_help();
    return root;
}

}  // namespace qel::cli
