/*
 * Builds the messages a new demo mailbox starts with. Small helpers form addresses, message ids
 * and multi-line texts, one function per message returns its body, and default_demo_state() puts
 * the pieces into records in stored order. The texts and records depend on each other: the bodies
 * tell the user to run commands with fixed UIDs, the welcome HTML names an attachment by its
 * content id, and the tutorial messages refer to each other's message ids. A change to one side
 * has to be made on the other.
 */
#include "demo/demo_seed.hpp"

#include "constants.hpp"
#include "mail/address.hpp"
#include "platform/dirs.hpp"

namespace qel::demo {

namespace {

// Takes the part before the "@" only, so the tutorial addresses follow the product domain
// constant.
std::string on_product_domain(std::string_view local_part) {
    return std::string(local_part) + "@" + std::string(constants::product_domain);
}

// The name goes in without quotes or escaping, so it has to be one that needs none, such as "Setup
// Guide".
std::string named(std::string_view name, std::string_view address) { return std::string(name) + " <" + std::string(address) + ">"; }

// Message ids are stored with their angle brackets, and in_reply_to and references must repeat
// them in the same form.
std::string bracketed(std::string_view id) { return "<" + std::string(id) + ">"; }

// Puts a newline between lines but none after the last: "a", "" and "b" give "a\n\nb". The flag,
// rather than a test for empty text, keeps the newline after a first line that is empty.
std::string join_lines(std::initializer_list<std::string_view> lines) {
    std::string text;
    bool first = true;
    for (std::string_view line : lines) {
        if (!first) text.push_back('\n');
        text.append(line);
        first = false;
    }
    return text;
}

// The welcome message's pictures and notes.
constexpr std::string_view logo_png_base64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
constexpr std::string_view welcome_note_base64 = "V2VsY29tZSB0byB0aGUgb2ZmbGluZSBzYW5kYm94IHR1dG9yaWFsIQ==";

std::string welcome_text() {
    // The dash is spelled as its UTF-8 bytes. The space after the last escape ends it; a hex digit
    // there would be read as part of the escape. The UIDs 1, 2 and 3 in the commands below must
    // stay those of the seeded messages.
    return join_lines({
        "Welcome to qel \xE2\x80\x93 a lightweight CLI email client.",
        "",
        "You are currently running in DEMO MODE. This is a local sandbox that simulates a real email server without requiring any "
        "credentials or configuration.",
        "",
        "Here are the subcommands you can run:",
        "  - qel list             List emails in your inbox",
        "  - qel conversations    View threaded email conversations",
        "  - qel search           Search emails across fields (sender, recipient, subject, content)",
        "  - qel senders          List senders and organizations",
        "  - qel read <uid>       Read the content of a specific email",
        "  - qel flag <uid> --read/--star  Mark emails as read, unread, or starred",
        "  - qel delete <uid>     Delete an email",
        "  - qel send             Send / compose an email interactively or via script",
        "  - qel folders          List available mail folders",
        "  - qel account add      Add a new email account",
        "  - qel account list     List configured email accounts",
        "",
        "Try marking this email as read:",
        "  $ qel flag 1 --read",
        "",
        "Or delete an email:",
        "  $ qel delete 3",
        "",
        "Next step: Read the Setup Guide email (UID 2) to learn how to connect your real account:",
        "  $ qel read 2",
        "",
        "Enjoy!",
    });
}

std::string welcome_html() {
    // The name after "cid:" must equal the content id of the logo attachment in
    // default_demo_state(), or the picture has nothing to refer to.
    return "<div style=\"font-family: sans-serif; line-height: 1.6; color: #333;\">"
           "<img src=\"cid:welcome_logo.png\" alt=\"Logo\" />"
           "<h2>Welcome to qel!</h2>"
           "<p>A lightweight, Unix-philosophy CLI email client.</p>"
           "<p>You are running in <b>DEMO MODE</b> sandbox.</p>"
           "</div>";
}

std::string setup_text(std::string_view config_path_text) {
    // The closing parenthesis ends the remark opened on the "(Power users" line above it in the
    // text. The string is kept in a variable because join_lines() takes views and does not own
    // what it joins.
    const std::string config_line = "   " + std::string(config_path_text) + ")";
    return join_lines({
        "Ready to use qel with your actual email?",
        "",
        "Simply run the account setup command:",
        "   $ qel account add main --email you@example.com",
        "",
        "You can connect as many accounts as you need:",
        "   $ qel account add dev --email you@dev.example.com",
        "",
        "Switch between accounts anytime using -a / --account (e.g. qel list -a dev).",
        "",
        "qel will:",
        "   - Automatically detect IMAP and SMTP server settings for your email provider",
        "   - Verify connection and credentials before saving",
        "",
        "Note for providers like Gmail, Yahoo, or iCloud when using passwords:",
        "   - You cannot use your normal web login password.",
        "   - You must generate an App-Specific Password (App Password) from your provider's security settings.",
        "   - Make sure 2FA (Two-Factor Authentication) is enabled first.",
        "",
        "(Power users: you can also inspect or edit your configuration directly at:",
        config_line,
        "",
        "Next step: Read email UID 3 to learn about the power of piping in qel:",
        "  $ qel read 3",
    });
}

std::string piping_text() {
    // Built apart from the fixed lines because its address depends on the product domain.
    const std::string send_line = "  $ qel send --to " + on_product_domain("friend") +
                                  " --subject \"Testing Demo\" --body \"Hello from the terminal!\"";
    // join_lines() adds nothing after the last line, so the two newlines that end this body are
    // appended by hand.
    return join_lines({
               "Because qel is built on the Unix philosophy, it does one thing well and integrates with other CLI utilities.",
               "",
               "For reading long emails, you can pipe the output into 'less' to read it screen by screen and scroll using the arrow "
               "keys:",
               "",
               "  $ qel read <uid> | less",
               "",
               "You can pipe text directly into 'qel send' to automate notifications:",
               "",
               "  $ echo \"System backup completed successfully.\" | qel send --to admin@example.com --subject \"Backup Alert\"",
               "",
               "In Demo Mode, sending an email is simulated, so feel free to test the send command:",
               "",
               send_line,
           }) +
           "\n\n";
}

std::string project_text() {
    return join_lines({
        "Hi Team,",
        "",
        "Thanks for your email. I've reviewed the proposal and I think we're on the right track.",
        "",
        "I have a few questions regarding the timeline and deliverables. Could we schedule a quick call to discuss these?",
        "",
        "Best regards,",
        "John",
    });
}

// "[link]" is literal text; the message's only web address is in its list_unsubscribe field.
std::string junk_text() {
    return join_lines({
        "Hi, this is an important update that requires your immediate attention.",
        "",
        "Click here to claim your prize: [link]",
        "",
        "This offer expires in 24 hours.",
    });
}

}  // namespace

// Fields not set below keep their defaults: unread, not starred, and no value for the optional
// ones. Each record is moved into the state once filled, so it must not be used after its
// push_back.
DemoState default_demo_state(std::string_view config_path_text) {
    const std::string demo_address(constants::demo_address);
    const std::string welcome_address = on_product_domain("welcome");
    const std::string setup_address = on_product_domain("setup");
    const std::string piping_address = on_product_domain("unix");
    const std::string junk_domain = "prize-offers.example";

    DemoState state;

    DemoEmail welcome;
    welcome.uid = 1;
    welcome.folder = "INBOX";
    welcome.subject = "Welcome to qel!";
    welcome.sender = named("Welcome to qel", welcome_address);
    welcome.to = demo_address;
    // Several recipients share one text, separated by commas, which is the form
    // address_list_matches() takes apart.
    welcome.cc = on_product_domain("info") + ", " + on_product_domain("community");
    // The three tutorial dates rise from 11:40 to 11:50 and 11:55, so a newest-first order shows
    // UID 3, then 2, then 1.
    welcome.date = "Tue, 23 Jun 2026 11:40:00 +0200";
    welcome.body = welcome_text();
    welcome.body_html = welcome_html();
    // The sender address doubles as the message id. That works because each tutorial message has
    // an address of its own.
    welcome.message_id = bracketed(welcome_address);
    // The values follow the field order of DemoAttachment. The logo has a content id for the HTML
    // to name; the note has none, as nothing in the body refers to it.
    welcome.attachments = {
        {"welcome_logo.png", "image/png", "welcome_logo.png", std::string(logo_png_base64)},
        {"welcome_note.txt", "text/plain", std::nullopt, std::string(welcome_note_base64)},
    };
    state.emails.push_back(std::move(welcome));

    DemoEmail setup;
    setup.uid = 2;
    setup.folder = "INBOX";
    setup.subject = "How to connect your real email account";
    setup.sender = named("Setup Guide", setup_address);
    setup.to = demo_address;
    setup.date = "Tue, 23 Jun 2026 11:50:00 +0200";
    setup.body = setup_text(config_path_text);
    setup.message_id = bracketed(setup_address);
    // Makes the guide a reply to the welcome message, which starts the conversation.
    setup.in_reply_to = bracketed(welcome_address);
    setup.references = bracketed(welcome_address);
    state.emails.push_back(std::move(setup));

    DemoEmail piping;
    piping.uid = 3;
    piping.folder = "INBOX";
    piping.subject = "The power of piping (stdin)";
    piping.sender = named("Unix Philosophy", piping_address);
    piping.to = demo_address;
    piping.date = "Tue, 23 Jun 2026 11:55:00 +0200";
    piping.body = piping_text();
    piping.message_id = bracketed(piping_address);
    piping.in_reply_to = bracketed(setup_address);
    // The whole chain is listed, oldest first and separated by a space, while in_reply_to names
    // only the direct parent. A further tutorial message would add this one's id at the end.
    piping.references = bracketed(welcome_address) + " " + bracketed(setup_address);
    state.emails.push_back(std::move(piping));

    DemoEmail project;
    project.uid = 4;
    // Outside INBOX, so a search without folder options does not reach it.
    project.folder = "Sent";
    project.subject = "Quick question about the project";
    project.sender = named("John Doe", "john.doe@company.example");
    project.to = named("Alice Smith", "alice.smith@example.com");
    project.date = "Tue, 23 Jun 2026 14:30:00 +0200";
    // The only seed message that starts out read.
    project.read = true;
    project.body = project_text();
    project.message_id = "<quick-question-4521@mail.example.com>";
    state.emails.push_back(std::move(project));

    // Its weekday does not match the date; the seed keeps the text as it is.
    DemoEmail junk;
    junk.uid = 5;
    // A search over all folders leaves trash out, so this message is found only when its folder is
    // named.
    junk.folder = "Trash";
    junk.subject = "Fwd: Important update regarding the project";
    junk.sender = named("Spam Bot", "promo@" + junk_domain);
    junk.to = demo_address;
    junk.date = "Mon, 24 Jun 2026 10:20:00 +0200";
    junk.body = junk_text();
    // Uses the same domain as the sender, so the two stay in step when it changes.
    junk.list_unsubscribe = "https://" + junk_domain + "/unsubscribe?id=5";
    state.emails.push_back(std::move(junk));

    return state;
}

std::string demo_config_path_text() {
    auto path = platform::config_file_path();
    // This is text to show, not a path to open: file calls do not expand "~".
    if (!path) return "~/.config/qel/config.toml";
    return platform::display_path(*path);
}

}  // namespace qel::demo
