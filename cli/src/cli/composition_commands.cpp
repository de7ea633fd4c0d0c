// The composition commands: send, reply and forward.

#include <string>

#include "cli/definitions.hpp"

namespace qel::cli {
namespace {

ArgDef attach_option(const char* help) {
    // The id differs from the option's name: the command line takes --attach or -A, while the
    // value is stored under "attachments", so code that reads it must use that word.
    ArgDef arg = with_id(single("attach", 'A', "ATTACHMENTS", help), "attachments");
    // Replaces the kind set by single, so that a repeated option adds a value: -A a.log -A b.log
    // keeps both paths.
    arg.kind = ArgKind::Append;
    return arg;
}

// The default folder is spelled out by hand in the callers' help texts. Setting default_value as
// well would make spec_values in help_render.cpp print a second [default: ...] after it.
ArgDef folder_option(const char* help) { return with_hyphen_values(single("folder", 'f', "FOLDER", help)); }

}  // namespace

// Help lists the arguments in the order they are pushed here, so moving a line moves its row.
CommandDef send_command() {
    // Held as a std::string because the examples below join it to literals with +, which two plain
    // character pointers don't allow.
    const std::string to(examples::recipient);
    CommandDef cmd;
    cmd.name = "send";
    // Hidden from the help: render_commands prints only the name of a subcommand, never its
    // aliases.
    cmd.hidden_aliases = {"compose"};
    cmd.about = "Send an email via SMTP (interactively if fields are missing)";
    // With an empty help text the row is just the left column, without trailing padding.
    cmd.args.push_back(single("to", 't', "TO", ""));
    // A short name of 0 means there is none; left_column then fills the gap with spaces so that
    // the long names stay aligned.
    cmd.args.push_back(single("cc", 0, "CC", ""));
    cmd.args.push_back(single("bcc", 0, "BCC", ""));
    cmd.args.push_back(single("subject", 's', "SUBJECT", ""));
    cmd.args.push_back(single("body", 'b', "BODY", ""));
    cmd.args.push_back(attach_option("Path to file(s) to attach (can be specified multiple times)"));
    cmd.args.push_back(single("draft-file", 'd', "DRAFT_FILE", "Path to a draft email file in TOML format"));
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel send                       # Interactively compose and send an email",
        "  qel send -t " + to + " -s \"Hello\" -b \"Email body text\"",
        "  qel send -t " + to + " -s \"Log File\" --attach build.log --yes",
        "  cat log.txt | qel send -t " + to + " -s \"Build Failure\" --yes",
    });
    return cmd;
}

CommandDef reply_command() {
    CommandDef cmd;
    cmd.name = "reply";
    cmd.hidden_aliases = {"rep"};
    cmd.about = "Reply to an email";
    // Typed as a 32-bit unsigned number rather than as free text. Being positional, it also
    // appears in the usage line and under its own Arguments heading.
    cmd.args.push_back(positional("UID", true, "", ValueType::U32));
    cmd.args.push_back(folder_option("Folder to reply to from [default: INBOX]"));
    cmd.args.push_back(flag("all", 0, "Reply to all recipients (From, To, Cc)"));
    cmd.args.push_back(single("to", 't', "TO", "Override the recipient to reply to"));
    cmd.args.push_back(single("cc", 0, "CC", "Override the CC recipients"));
    cmd.args.push_back(single("bcc", 0, "BCC", "Override the BCC recipients"));
    // The letters t, s, b, f and A stand for the same options in all the builders here that define
    // them; keep them in step when adding one.
    cmd.args.push_back(single("subject", 's', "SUBJECT", "Override the subject"));
    cmd.args.push_back(single("body", 'b', "BODY", "The body of the email"));
    cmd.args.push_back(flag("no-quote", 0, "Do not include the quoted original email body"));
    cmd.args.push_back(attach_option("Path to file(s) to attach (can be specified multiple times)"));
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel reply 42                   # Reply to email UID 42 (opens $EDITOR)",
        "  qel reply 42 --all             # Reply to all recipients (From, To, Cc)",
        "  qel reply 42 --no-quote        # Reply without quoting original email body",
        "  qel reply 42 -b \"Thanks!\" -y   # Send reply directly without $EDITOR",
    });
    return cmd;
}

CommandDef forward_command() {
    const std::string to(examples::recipient);
    CommandDef cmd;
    cmd.name = "forward";
    cmd.hidden_aliases = {"fwd"};
    cmd.about = "Forward an email to new recipients";
    cmd.args.push_back(positional("UID", true, "", ValueType::U32));
    cmd.args.push_back(folder_option("Folder the email belongs to [default: INBOX]"));
    cmd.args.push_back(single("to", 't', "TO", "Recipient to forward to"));
    cmd.args.push_back(single("cc", 0, "CC", "Override CC recipient(s)"));
    cmd.args.push_back(single("bcc", 0, "BCC", "Override BCC recipient(s)"));
    cmd.args.push_back(single("subject", 's', "SUBJECT", "Override the subject"));
    cmd.args.push_back(single("body", 'b', "BODY", "Commentary text to include before forwarded message"));
    cmd.args.push_back(flag("no-quote", 0, "Do not include the forwarded email body"));
    cmd.args.push_back(flag("no-attachments", 0, "Do not forward original email attachments"));
    cmd.args.push_back(flag("as-attachment", 0, "Forward the complete original email as an .eml RFC822 attachment"));
    cmd.args.push_back(attach_option("Path to additional file(s) to attach"));
    cmd.after_help = join_lines({
        "EXAMPLES:",
        example_line("  qel forward 42 -t " + to, 40, "# Forward email UID 42 to recipient"),
        "  qel forward 42 -t " + to + " -b \"FYI\" -y",
        "  qel forward 42 -t " + to + " --no-attachments",
        "  qel forward 42 -t " + to + " --as-attachment",
    });
    return cmd;
}

}  // namespace qel::cli
