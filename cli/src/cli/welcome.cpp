/*
 * Builds the welcome text as one string and prints it to standard output. The printing function
 * asks for the output look once, passes its colour setting to the text builder, then wraps the
 * finished text if a terminal is attached. Within the builder, small lambdas append lines to a
 * shared string, so the order of the calls is the order of the text. The demo flag changes the
 * introduction and the tutorial's heading, while the command table and the tutorial steps are the
 * same in both forms.
 */
#include "cli/welcome.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "base/terminal_safe.hpp"
#include "constants.hpp"
#include "terminal/output_look.hpp"
#include "terminal/stdin_reader.hpp"
#include "terminal/styles.hpp"
#include "terminal/word_wrap.hpp"

namespace qel::cli {

namespace {

struct CommandLine {
    std::string_view command;
    std::string_view description;
};

// A command here may have at most 21 characters, because the table loop subtracts its length from
// 21 as an unsigned number. A longer one would wrap round to a huge padding count and make the
// std::string constructor throw. The longest now is "qel flag <uid> ..." with 18.
constexpr CommandLine command_lines[] = {
    {"qel list", "List emails in your inbox"},
    {"qel conversations", "View threaded email conversations"},
    {"qel search", "Search emails across fields (sender, recipient, subject, content)"},
    {"qel senders", "List senders and organizations"},
    {"qel read <uid>", "Read the content of a specific email"},
    {"qel flag <uid> ...", "Mark emails as read, unread, or starred"},
    {"qel delete <uid>", "Delete an email"},
    {"qel send", "Send / compose an email interactively or via script"},
    {"qel folders", "List available mail folders"},
    {"qel account add", "Add a new email account"},
    {"qel account list", "List configured email accounts"},
    {"qel --help", "Show help and usage options"},
};

}  // namespace

std::string welcome_text(bool demo_form, std::string_view account_name, const std::filesystem::path& config_path,
                         bool color) {
    // The style helpers capture the colour flag and hand it to terminal::styled, so the text below
    // is written once for both styled and plain output.
    const auto bold_cyan = [color](std::string_view text) { return terminal::styled(color, "1;36", text); };
    const auto bold_yellow = [color](std::string_view text) { return terminal::styled(color, "1;33", text); };
    const auto bold_green = [color](std::string_view text) { return terminal::styled(color, "1;32", text); };
    const auto bold = [color](std::string_view text) { return terminal::styled(color, "1", text); };
    // Shared by the demo introduction and the last tutorial step, so both show the same command.
    const std::string add_main = fmt::format("$ qel account add main --email {}", welcome_example_address);
    std::string out;
    // Appends to the captured string and adds the line feed, so callers pass text without one; an
    // empty argument makes a blank line.
    auto line = [&out](std::string_view text) {
        out.append(text);
        out.push_back('\n');
    };

    line(bold_cyan("Welcome to qel") + " \u2013 a lightweight CLI email client!");
    line("");
    if (demo_form) {
        line("You are currently running in " + bold_yellow("DEMO MODE") + ". This is a local sandbox that");
        line("simulates a real email server without requiring any credentials or configuration.");
        line("");
        line("To connect your email accounts and make qel 'yours', run:");
        line("  " + bold_green(add_main));
        line("  " + bold_green(fmt::format("$ qel account add dev --email {}", welcome_second_example_address)));
        line("");
        line("Switch between multiple accounts anytime using " + bold("-a, --account <name>") + ".");
        line("Or, if you prefer manual configuration, edit the config file directly at:");
        // The path is sanitized before it is styled, so the sanitizer sees only outside text and
        // not the escape codes added for colour. The account name in the other branch is handled
        // in the same order.
        line("  " + bold_green(base::sanitize_for_terminal(config_path.string())));
    } else {
        line("Congratulations on setting up qel! You are currently running with your");
        line("configured account profile: " + bold_green(base::sanitize_for_terminal(account_name)) + ".");
    }

    line("");
    line("Here are the subcommands you can run:");
    for (const auto& c : command_lines) {
        // Padding is counted from the unstyled command, since escape codes would add bytes that
        // take no room on screen. "qel list" has 8 characters and gets 13 spaces, so its
        // description starts after 2 + 21 columns, like the others.
        line("  " + bold_green(c.command) + std::string(21 - c.command.size(), ' ') + std::string(c.description));
    }
    line("");
    line(demo_form ? "Try out the sandbox using this quick tutorial:" : "Try out the commands using this quick tutorial:");

    // The five spaces before the command match the width of "  1. ", which puts it right under the
    // heading. A two-digit number would shift the heading by one column.
    auto step = [&line](int number, std::string_view heading, const std::string& command) {
        line(fmt::format("  {}. {}", number, heading));
        line("     " + command);
    };
    step(1, "List your emails:", bold_green("$ qel list"));
    step(2, "Read the welcome email (UID 1):", bold_green("$ qel read 1"));
    step(3, "View threaded email conversations:", bold_green("$ qel conversations --show-all"));
    step(4, "Search emails by keyword or participant:",
         bold_green("$ qel search \"piping\"") + "   or   " + bold_green("$ qel search -p \"Alice\""));
    step(5, "Inspect senders in your inbox:", bold_green("$ qel senders"));
    step(6, "Star the setup guide email (UID 2) (press 'y' to confirm, or skip with --yes):",
         bold_green("$ qel flag 2 --star") + "   or   " + bold_green("$ qel flag 2 --star --yes"));
    step(7, "Delete the piping email (UID 3) (press 'y' to confirm, or skip with --yes):",
         bold_green("$ qel delete 3") + "       or   " + bold_green("$ qel delete 3 --yes"));
    step(8, "View the deleted email in Trash (to explore folder navigation):", bold_green("$ qel list --folder Trash"));
    step(9, "Connect your real email account when ready:", bold_green(add_main));

    line("");
    line("Note: You can always view this welcome message again by running:");
    line("  " + bold_green("$ qel welcome"));
    line("");
    line("Happy exploring!");
    line("");
    line(fmt::format("Terms of Service: {}", constants::terms_url));
    line(fmt::format("Privacy Policy:   {}", constants::privacy_url));
    return out;
}

void print_welcome(bool demo_form, std::string_view account_name, const std::filesystem::path& config_path) {
    const terminal::OutputLook look = terminal::output_look();
    std::string text = welcome_text(demo_form, account_name, config_path, look.color);
    // Wrapping depends on the terminal's width, so redirected output keeps the lines exactly as
    // built.
    if (look.on_terminal) text = terminal::wrap_column_text(text, look.width);
    terminal::write_text(stdout, text);
    // Pushes out what stdio still buffers, so the text does not wait for later output or for exit.
    // The result is ignored, in keeping with a function that returns no status.
    std::fflush(stdout);
}

}  // namespace qel::cli
