// The root command `qel`: global options, version texts, about text, help template and examples.

#include <string>

#include "build_info.hpp"
#include "cli/definitions.hpp"
#include "constants.hpp"

namespace qel::cli {
namespace {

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

CommandDef& add_subcommands(CommandDef& root) {
    root.subcommands.push_back(list_command());
    root.subcommands.push_back(conversations_command());
    root.subcommands.push_back(read_command());
    root.subcommands.push_back(search_command());
    root.subcommands.push_back(senders_command());
    root.subcommands.push_back(folders_command());
    root.subcommands.push_back(sync_command());
    root.subcommands.push_back(storage_command());
    root.subcommands.push_back(send_command());
    root.subcommands.push_back(reply_command());
    root.subcommands.push_back(forward_command());
    root.subcommands.push_back(flag_command());
    root.subcommands.push_back(delete_command());
    root.subcommands.push_back(account_command());
    root.subcommands.push_back(welcome_command());
    root.subcommands.push_back(update_command());
    root.subcommands.push_back(feedback_command());
    return root;
}

CommandDef build_cli() {
    CommandDef root;
    root.name = "qel";
    root.args.push_back(global_option(
        single("account", 'a', "ACCOUNT", "Account profile to use from configuration")));
    root.args.push_back(global_option(flag("yes", 'y', "Skip confirmation prompts")));
    root.args.push_back(
        global_option(flag("debug", 0, "Print diagnostic and debug logging messages to stderr")));
    root.args.push_back(global_option(single("debug-file", 0, "DEBUG_FILE",
                                             "Write diagnostic and debug logging messages to specified file")));
    root.args.push_back(global_option(single("timeout", 0, "TIMEOUT",
                                             "Network socket timeout in seconds [default: 15]",
                                             ValueType::U64)));
    add_subcommands(root);
    root.version = build::version_text();
    root.long_version = root.version + "\nTerms of Service: " + std::string(constants::terms_url) +
                        "\nPrivacy Policy:   " + std::string(constants::privacy_url);
    root.about = "A Unix-philosophy CLI email client";
    root.use_root_template = true;
    root.after_help = root_after_help();
    return root;
}

}  // namespace qel::cli
