/*
 * Pins the welcome text byte for byte, colour codes and blank lines included, in its two forms:
 * the demo sandbox and a configured account. Both expected texts are joined from the same shared
 * blocks, with the paragraphs of each form written out in its test. A change of wording in a
 * shared block is therefore made once here and affects both tests.
 */
#include "cli/welcome.hpp"

#include <gtest/gtest.h>

namespace {

// The lines both forms share after their own opening, written out byte for byte.
const std::string commands_and_tutorial_head =
    "\n"
    "Here are the subcommands you can run:\n"
    "  \x1b[1;32mqel list\x1b[0m             List emails in your inbox\n"
    "  \x1b[1;32mqel conversations\x1b[0m    View threaded email conversations\n"
    "  \x1b[1;32mqel search\x1b[0m           Search emails across fields (sender, recipient, subject, content)\n"
    "  \x1b[1;32mqel senders\x1b[0m          List senders and organizations\n"
    "  \x1b[1;32mqel read <uid>\x1b[0m       Read the content of a specific email\n"
    "  \x1b[1;32mqel flag <uid> ...\x1b[0m   Mark emails as read, unread, or starred\n"
    "  \x1b[1;32mqel delete <uid>\x1b[0m     Delete an email\n"
    "  \x1b[1;32mqel send\x1b[0m             Send / compose an email interactively or via script\n"
    "  \x1b[1;32mqel folders\x1b[0m          List available mail folders\n"
    "  \x1b[1;32mqel account add\x1b[0m      Add a new email account\n"
    "  \x1b[1;32mqel account list\x1b[0m     List configured email accounts\n"
    "  \x1b[1;32mqel --help\x1b[0m           Show help and usage options\n"
    "\n";

// The heading above these steps is left to the tests, because it differs by one word between the
// forms ("sandbox" or "commands"). The order of the steps matters: step 7 deletes message 3, and
// step 8 then looks for it in Trash.
const std::string tutorial =
    "  1. List your emails:\n"
    "     \x1b[1;32m$ qel list\x1b[0m\n"
    "  2. Read the welcome email (UID 1):\n"
    "     \x1b[1;32m$ qel read 1\x1b[0m\n"
    "  3. View threaded email conversations:\n"
    "     \x1b[1;32m$ qel conversations --show-all\x1b[0m\n"
    "  4. Search emails by keyword or participant:\n"
    "     \x1b[1;32m$ qel search \"piping\"\x1b[0m   or   \x1b[1;32m$ qel search -p \"Alice\"\x1b[0m\n"
    "  5. Inspect senders in your inbox:\n"
    "     \x1b[1;32m$ qel senders\x1b[0m\n"
    "  6. Star the setup guide email (UID 2) (press 'y' to confirm, or skip with --yes):\n"
    "     \x1b[1;32m$ qel flag 2 --star\x1b[0m   or   \x1b[1;32m$ qel flag 2 --star --yes\x1b[0m\n"
    "  7. Delete the piping email (UID 3) (press 'y' to confirm, or skip with --yes):\n"
    "     \x1b[1;32m$ qel delete 3\x1b[0m       or   \x1b[1;32m$ qel delete 3 --yes\x1b[0m\n"
    "  8. View the deleted email in Trash (to explore folder navigation):\n"
    "     \x1b[1;32m$ qel list --folder Trash\x1b[0m\n"
    "  9. Connect your real email account when ready:\n"
    "     \x1b[1;32m$ qel account add main --email you@example.com\x1b[0m\n"
    "\n"
    "Note: You can always view this welcome message again by running:\n"
    "  \x1b[1;32m$ qel welcome\x1b[0m\n"
    "\n"
    "Happy exploring!\n"
    "\n"
    "Terms of Service: https://qel.example/terms\n"
    "Privacy Policy:   https://qel.example/privacy\n";

// The three bytes after the colour reset are an en dash in UTF-8. A hex escape swallows all hex
// digits that follow it, so the blank after \x93 is needed: an 'a' directly behind it would become
// part of the escape.
const std::string opening = "\x1b[1;36mWelcome to qel\x1b[0m \xE2\x80\x93 a lightweight CLI email client!\n\n";

}  // namespace

// The config path has to appear in this form, as the file to edit by hand, while the account name
// passed in is not printed.
TEST(Welcome, DemoForm) {
    EXPECT_EQ(qel::cli::welcome_text(true, "demo", "/home/me/.config/qel/config.toml"),
              opening +
                  "You are currently running in \x1b[1;33mDEMO MODE\x1b[0m. This is a local sandbox that\n"
                  "simulates a real email server without requiring any credentials or configuration.\n"
                  "\n"
                  "To connect your email accounts and make qel 'yours', run:\n"
                  "  \x1b[1;32m$ qel account add main --email you@example.com\x1b[0m\n"
                  "  \x1b[1;32m$ qel account add dev --email you@work.example.com\x1b[0m\n"
                  "\n"
                  "Switch between multiple accounts anytime using \x1b[1m-a, --account <name>\x1b[0m.\n"
                  "Or, if you prefer manual configuration, edit the config file directly at:\n"
                  "  \x1b[1;32m/home/me/.config/qel/config.toml\x1b[0m\n" +
                  commands_and_tutorial_head + "Try out the sandbox using this quick tutorial:\n" + tutorial);
}

TEST(Welcome, NormalForm) {
    // The path is passed although this form has no place for it, so that the search below can
    // prove it is left out.
    std::string text = qel::cli::welcome_text(false, "work", "/ignored/config.toml");
    EXPECT_EQ(text, opening +
                        "Congratulations on setting up qel! You are currently running with your\n"
                        "configured account profile: \x1b[1;32mwork\x1b[0m.\n" +
                        commands_and_tutorial_head + "Try out the commands using this quick tutorial:\n" + tutorial);
    // The comparison above covers these two already; they name the rules that must survive a
    // rewording: no config path and no demo notice.
    EXPECT_EQ(text.find("/ignored"), std::string::npos);
    EXPECT_EQ(text.find("DEMO MODE"), std::string::npos);
}
