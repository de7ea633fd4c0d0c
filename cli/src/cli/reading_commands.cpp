// The reading commands: list, conversations, read, search, senders and folders.

#include <string>

#include "cli/definitions.hpp"
#include "cli/value_sets.hpp"

namespace qel::cli {
namespace {

// One text for the `--offline` flag of all six commands in this group, so their help cannot drift
// apart. A change here shows up in each of them.
const char* const offline_help = "Execute purely against local offline cache without network calls";

// Builds `-f, --folder FOLDER`. The help text comes from the caller because the folder used by
// default differs: INBOX for four of the commands, the active mailboxes for conversations. No
// default value is attached. The "[default: ...]" is only help text, so the record's `folder`
// stays empty when the user leaves the option out.
ArgDef folder_option(const char* help) { return with_hyphen_values(single("folder", 'f', "FOLDER", help)); }

// Builds `-n, --number NUMBER` with a default. The type is a parameter because the records differ:
// conversations keeps its count in 64 bits, while list, search and senders use 32. It has to fit
// the field that receives the value. The default is passed as text, in the same form as a value
// typed by the user.
ArgDef number_option(const char* help, ValueType type, const std::string& default_text) {
    return with_default(single("number", 'n', "NUMBER", help, type), default_text);
}

// Builds the long help of a `--json` flag: the short text, a blank line, the schema lines, another
// blank line, then "Example:" and the sample. With the eight schema lines of list this gives 2 + 8
// + 3 = 13 lines.
std::string json_schema_help(const std::string& first, const std::vector<std::string>& schema,
                             const std::string& example) {
    std::vector<std::string> lines{first, ""};
    for (const auto& line : schema) lines.push_back(line);
    lines.push_back("");
    lines.push_back("Example:");
    // The two-space indent is added here, so callers pass the sample without it and as a single
    // line; a second line inside the sample would not be indented.
    lines.push_back("  " + example);
    return join_lines(lines);
}

}  // namespace

// Describes `qel list`; nothing is parsed or run here. An argument added or retyped here needs a
// matching field in ListOptions.
CommandDef list_command() {
    CommandDef cmd;
    cmd.name = "list";
    cmd.hidden_aliases = {"ls"};
    cmd.about = "List emails in a folder";
    cmd.args.push_back(folder_option("Folder to list [default: INBOX]"));
    // ListOptions::number starts at 10 on its own, apart from the default text passed here, so a
    // new default has to be set in both places to keep them equal.
    cmd.args.push_back(number_option("Number of emails to list", ValueType::U32, default_list_number()));
    // `--unread` is accepted too. Search does it the other way round, with `--unread` as the main
    // name and `--unread-only` as the alias, so either spelling works on both commands.
    cmd.args.push_back(with_alias(flag("unread-only", 'u', "Show only unread emails"), "unread"));
    // A 0 in place of the short letter leaves the flag with its long name only. The one-line help
    // stays short and the schema goes into the long help. The adjacent raw strings join into one
    // line of JSON whose keys follow the order of the schema list; a new output field belongs in
    // both.
    cmd.args.push_back(with_long_help(
        flag("json", 0, "Output list in JSON format"),
        json_schema_help("Output list in JSON format",
                         {"Schema: Array of objects containing:", "  - uid: u32", "  - subject: String",
                          "  - sender: String", "  - sender_email: String", "  - timestamp: i64",
                          "  - read: bool", "  - starred: bool"},
                         R"([{"uid":715,"subject":"Welcome","sender":"Welcome <welcome@example.com>",)"
                         R"("sender_email":"welcome@example.com","timestamp":1784102976,"read":true,)"
                         R"("starred":false}])")));
    cmd.args.push_back(flag("offline", 'O', offline_help));
    cmd.args.push_back(flag("refresh", 0, "Bypass local cache and force fresh fetch from server"));
    // The examples are fixed text: "latest 10" does not follow default_list_number() and has to be
    // edited along with it.
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel list                       # List latest 10 emails from INBOX",
        "  qel list -n 5                  # List latest 5 emails",
        "  qel list --unread-only         # List unread emails only",
        "  qel list -f Archive -n 20      # List 20 emails from Archive folder",
        "  qel list --json                # Output email list in JSON format",
    });
    return cmd;
}

// Describes `qel conversations`. Its two limits count different things: `--scan` bounds the emails
// looked at, `--number` the conversations shown. If 100 scanned emails form only 6 threads, `-n
// 10` shows 6.
CommandDef conversations_command() {
    CommandDef cmd;
    cmd.name = "conversations";
    cmd.hidden_aliases = {"threads", "convos", "chats"};
    cmd.about = "List email conversations / threads grouped chronologically";
    cmd.args.push_back(single("participant", 'p', "PARTICIPANT",
                              "Filter conversations involving a specific participant (display name or email address)"));
    cmd.args.push_back(folder_option(
        "Scope conversations to a specific folder [default: active mailboxes excluding Trash/Spam]"));
    // Here `--all-folders` takes in Trash and Spam, while the search flag of the same name leaves
    // them out by default. The two help texts must therefore stay different.
    cmd.args.push_back(flag("all-folders", 0, "Include conversations across all mailboxes (including Trash/Spam)"));
    // U64 matches the 64-bit `number` and `scan` fields of ConversationsOptions; the other
    // commands here use U32 for their counts.
    cmd.args.push_back(
        number_option("Maximum conversations to display", ValueType::U64, default_conversations_number()));
    // `-s` means scan here and in senders, but subject in search.
    cmd.args.push_back(with_default(single("scan", 's', "SCAN", "Number of recent emails to scan when building threads",
                                           ValueType::U64),
                                    default_conversations_scan()));
    cmd.args.push_back(with_alias(flag("unread-only", 'u', "Show only conversations with unread messages"), "unread"));
    // Like `--unread-only`, this filter has a shorter alias, so `--unread --starred` asks for the
    // same as `--unread-only --starred-only`.
    cmd.args.push_back(
        with_alias(flag("starred-only", 0, "Show only conversations with starred/flagged messages"), "starred"));
    // The two newsletter flags filter in opposite directions and fill separate fields. With
    // neither given, newsletters are listed among the other conversations.
    cmd.args.push_back(flag("exclude-newsletters", 0, "Hide automated newsletters and transactional notifications"));
    cmd.args.push_back(flag("newsletters-only", 0, "Display only automated newsletters and notifications"));
    cmd.args.push_back(flag("show-all", 0, "Show detailed breakdown of all emails within each conversation thread"));
    // Nested objects are described on one schema line, as `participants` shows, and
    // `Option<String>` marks a value that may be null. The sample has one participant but four
    // messages, since `message_count` counts emails and not people.
    cmd.args.push_back(with_long_help(
        flag("json", 0, "Output conversation list in JSON format"),
        json_schema_help(
            "Output conversation list in JSON format",
            {"Schema: Array of objects containing:", "  - thread_id: String", "  - subject: String",
             "  - participants: Array of { name: Option<String>, email: String }", "  - message_count: usize",
             "  - unread_count: usize", "  - has_attachments: bool", "  - has_starred: bool",
             "  - is_newsletter: bool", "  - folders: Array of String", "  - latest_timestamp: i64",
             "  - latest_sender: String", "  - latest_snippet: String", "  - latest_uid: u32"},
            R"([{"thread_id":"th_a8f9c10d2e4b","subject":"Project Status Update","participants":)"
            R"([{"name":"Alice Example","email":"alice@example.com"}],"message_count":4,"unread_count":1,)"
            R"("has_attachments":true,"has_starred":false,"is_newsletter":false,"folders":["INBOX"],)"
            R"("latest_timestamp":1784102976,"latest_sender":"Alice Example <alice@example.com>",)"
            R"("latest_snippet":"Sounds good!","latest_uid":715}])")));
    cmd.args.push_back(flag("offline", 'O', offline_help));
    cmd.args.push_back(flag("refresh", 0, "Bypass local cache and force fresh synchronization from server"));
    // The "#" marks line up in the printed text, not in the source: each escaped quote takes two
    // characters here but prints as one. The longest command, with `--exclude-newsletters`, sets
    // the column, so a longer example would mean shifting the other lines.
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel conversations                       # List recent conversations across active mailboxes",
        "  qel conversations -n 5                  # List latest 5 conversations",
        "  qel conversations -p \"Alice\"            # Filter conversations involving Alice",
        "  qel conversations -f Archive            # Scope conversations to Archive folder",
        "  qel conversations --unread-only         # Show only conversations with unread messages",
        "  qel conversations --starred-only        # Show only conversations with starred messages",
        "  qel conversations --exclude-newsletters # Hide newsletters and notifications",
        "  qel conversations --json                # Output conversations list in JSON format",
    });
    return cmd;
}

// Describes `qel read`, the only command in this group that cannot run without an argument. Its
// options fall into three sets: how the body is shown, which attachments are saved and where, and
// whether the cache or the server is used.
CommandDef read_command() {
    CommandDef cmd;
    cmd.name = "read";
    cmd.hidden_aliases = {"cat"};
    cmd.about = "Read a specific email body";
    // `true` makes the UID required, which is why ReadOptions::uid is a plain number and not an
    // optional. U32 matches that field.
    cmd.args.push_back(positional("UID", true, "", ValueType::U32));
    cmd.args.push_back(folder_option("Folder to read from [default: INBOX]"));
    // `--raw` prints the message bytes as they are, so it cannot be combined with the two flags
    // that ask for a processed form. `--html` and `--json` do go together: the JSON `body` then
    // holds the sanitized HTML.
    cmd.args.push_back(with_conflicts(flag("raw", 0, "Print the raw MIME bytes of the email"), {"html", "json"}));
    cmd.args.push_back(flag("html", 0, "Display or extract the sanitized HTML body instead of plain text"));
    // The flag turns a clean-up off: left out, it is false and tracking parameters are removed
    // from URLs.
    cmd.args.push_back(flag("keep-tracking", 0, "Keep original marketing and tracking parameters in URLs"));
    cmd.args.push_back(flag("save-attachments", 0, "Save all attachments to disk"));
    // Starts as an ordinary one-value option and is then widened field by field, so these changes
    // have to come before it is moved into the argument list.
    ArgDef attachment = single("attachment", 0, "NAME_OR_INDEX",
                               "Save specific attachment(s) by filename or 1-based index. If specified without a "
                               "value, lists available attachments and indices");
    // Append collects the values of repeated options, so `--attachment 1 --attachment doc.pdf`
    // fills the vector with both instead of keeping the last.
    attachment.kind = ArgKind::Append;
    // Zero values are allowed so that a bare `--attachment` can ask for the list of attachments.
    // It arrives as one empty text in ReadOptions::attachment, which differs from the empty vector
    // of a command line without the option.
    attachment.min_values = 0;
    // With no upper limit, one `--attachment` can take several names or indices in a row. The
    // examples put the UID before the option, where it cannot be taken for one of these values.
    attachment.max_values = unbounded;
    cmd.args.push_back(with_alias(std::move(attachment), "save-attachment"));
    // The user types `--dir`, but the id is `attachment_dir`, like the field in ReadOptions. Code
    // that looks the value up has to use the id; renaming one without the other loses the
    // directory.
    cmd.args.push_back(with_id(single("dir", 'd', "ATTACHMENT_DIR",
                                      "Directory to save attachments to [default: current directory]"),
                               "attachment_dir"));
    // The attachment fields are indented two spaces deeper because they belong to the nested
    // objects. In the sample the absent optional fields (`cc`, `bcc`, `references`, `reply_to`)
    // appear as null and are not dropped.
    cmd.args.push_back(with_long_help(
        flag("json", 0, "Output in machine-readable JSON format"),
        json_schema_help(
            "Output in machine-readable JSON format",
            {"Schema: Object containing:", "  - subject: String", "  - sender: String", "  - sender_email: String",
             "  - to: Option<String>", "  - cc: Option<String>", "  - bcc: Option<String>", "  - timestamp: i64",
             "  - body: String (plain text by default, or sanitized HTML when combined with --html)",
             "  - message_id: Option<String>", "  - references: Option<String>", "  - reply_to: Option<String>",
             "  - attachments: Array of objects containing:", "    - filename: String", "    - mime_type: String",
             "    - size: usize"},
            R"({"subject":"Hello","sender":"Alice <alice@example.com>","sender_email":"alice@example.com",)"
            R"("to":"bob@example.com","cc":null,"bcc":null,"timestamp":1784016540,"body":"Hello world",)"
            R"("message_id":"<msg-1234@example.com>","references":null,"reply_to":null,"attachments":)"
            R"([{"filename":"doc.pdf","mime_type":"application/pdf","size":1024}]})")));
    cmd.args.push_back(flag("offline", 'O', offline_help));
    cmd.args.push_back(flag("refresh", 0, "Bypass local cache and force fresh fetch from server"));
    // The examples show the three forms of `--attachment`: bare it lists, with a number it picks
    // by position counted from 1, with other text it picks by filename.
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel read 42                    # Read email UID 42 from INBOX (plain text)",
        "  qel read 42 --html             # Read sanitized HTML body directly",
        "  qel read 42 -f Archive         # Read email UID 42 from Archive folder",
        "  qel read 42 --raw              # Print raw MIME body bytes directly",
        "  qel read 42 --attachment       # List attachments with 1-based indices and sizes",
        "  qel read 42 --attachment 1     # Download 1st attachment to current directory",
        "  qel read 42 --attachment doc.pdf -d ~/Downloads # Download specific attachment to directory",
        "  qel read 42 --save-attachments # Download all attachments to current directory",
        "  qel read 42 --json             # Output parsed email details in JSON format (plain text body)",
        "  qel read 42 --html --json      # Output parsed email details in JSON format (HTML body)",
    });
    return cmd;
}

// Describes `qel search`. The general query and the field filters can be mixed, and all the
// criteria given must match. Unlike the other commands here it has no `--refresh`, and
// SearchOptions has no field for one.
CommandDef search_command() {
    CommandDef cmd;
    cmd.name = "search";
    cmd.hidden_aliases = {"find"};
    cmd.about = "Search emails across fields (sender, recipient, subject, content)";
    // `false` makes the query optional, because filters alone are enough, as in `qel search
    // --unread`. SearchOptions::query is then empty.
    cmd.args.push_back(with_hyphen_values(
        positional("QUERY", false, "General query to search across subject, sender, recipients, and body")));
    // An explicit folder list already fixes where to look, so it excludes the two flags that widen
    // the search. The flags may be used together or alone: `--include-spam` by itself means INBOX
    // and Spam. Conflicts are named by id, with underscores, not by the hyphenated long names.
    cmd.args.push_back(with_conflicts(
        folder_option("Folder to search (supports comma-separated list, e.g. 'INBOX,Sent') [default: INBOX]"),
        {"all_folders", "include_spam"}));
    cmd.args.push_back(flag("all-folders", 0, "Search across all folders (excluding Trash and Spam by default)"));
    cmd.args.push_back(flag("include-spam", 0, "Include Spam/Junk folders in search"));
    cmd.args.push_back(number_option("Max matching emails to return", ValueType::U32, default_search_number()));
    // The address filters overlap by design: participant covers sender, To, Cc and Bcc; recipient
    // covers the last three; `--to`, `--cc` and `--bcc` cover one field each. Since criteria are
    // combined with AND, `--to bob --cc bob` finds only mail with bob in both fields, while `-r
    // bob` accepts either.
    cmd.args.push_back(single("participant", 'p', "PARTICIPANT",
                              "Filter by conversation participant (matches sender, To, Cc, or Bcc)"));
    cmd.args.push_back(single("sender", 0, "SENDER", "Filter by sender display name, email address, or domain"));
    cmd.args.push_back(single("recipient", 'r', "RECIPIENT",
                              "Filter by recipient display name or email (searches To, Cc, and Bcc)"));
    cmd.args.push_back(single("to", 0, "TO", "Filter by To recipient"));
    cmd.args.push_back(single("cc", 0, "CC", "Filter by Cc recipient"));
    cmd.args.push_back(single("bcc", 0, "BCC", "Filter by Bcc recipient"));
    cmd.args.push_back(single("subject", 's', "SUBJECT", "Filter by subject line"));
    cmd.args.push_back(single("body", 'b', "BODY", "Filter by message body text"));
    // Wider than `--subject` and `--body`: giving those two together requires a match in each,
    // whereas `--content` looks for its text across both.
    cmd.args.push_back(single("content", 'c', "CONTENT", "Filter by message content (searches both subject and body)"));
    // The names are swapped compared with list, where `--unread-only` is the main one; the field
    // here is SearchOptions::unread.
    cmd.args.push_back(with_alias(flag("unread", 'u', "Search unread emails only"), "unread-only"));
    cmd.args.push_back(with_alias(flag("starred", 0, "Search starred / flagged emails only"), "flagged"));
    // The lower bound is inclusive and the upper one exclusive, so `--since 2026-01-01 --before
    // 2026-02-01` covers exactly January. Both dates, like the size of `--larger`, stay text in
    // SearchOptions.
    cmd.args.push_back(single("since", 0, "SINCE", "Search emails received on or after date (YYYY-MM-DD)"));
    cmd.args.push_back(single("before", 0, "BEFORE", "Search emails received before date (YYYY-MM-DD)"));
    cmd.args.push_back(single("larger", 0, "LARGER", "Search emails larger than size (e.g. 5M, 500KB)"));
    cmd.args.push_back(flag("json", 0, "Output search results in JSON format"));
    cmd.args.push_back(flag("offline", 'O', offline_help));
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel search \"invoice\"                          # General search across subject, sender, recipients, and body in INBOX",
        "  qel search \"invoice\" --all-folders            # Search across all non-trash/spam folders",
        "  qel search \"invoice\" --all-folders --include-spam # Search all folders including Spam",
        "  qel search \"receipt\" --include-spam           # Search INBOX and Spam",
        "  qel search -f Archive \"taxes\"                 # Restrict search specifically to Archive folder",
        "  qel search -f \"INBOX,Sent\" -p \"Alice\"         # Search participant across multiple folders",
        "  qel search --participant \"Alice\"              # Search participant in INBOX",
        "  qel search --sender \"GitLab\"                  # Search by sender display name or email address",
        "  qel search -f \"INBOX,Sent\" -r \"Bob\"           # Search recipient across multiple folders",
        "  qel search -r \"Bob\" -f Archive                # Search recipient specifically in Archive folder",
        "  qel search --subject \"Budget\"                 # Search email subjects",
        "  qel search --body \"error 404\"                 # Search message bodies",
        "  qel search --content \"urgent\"                 # Search combined subject and body",
        "  qel search --since 2026-06-01                 # Search emails received on or after date",
        "  qel search --before 2026-01-01                # Search emails received before date",
        "  qel search --larger 10M                       # Search emails larger than size (e.g. 500KB, 10M)",
        "  qel search --sender \"Git\" --subject \"Build\"   # Multiple criteria are combined with AND (sender AND subject)",
        "  qel search -p \"Alice\" --since 2026-01-01      # Participant Alice AND received since date",
        "  qel search --unread                           # Search unread messages",
        "  qel search \"release\" --json                   # Output search results in JSON format",
    });
    return cmd;
}

// Describes `qel senders`. As with conversations, `--scan` counts emails and `--number` counts
// result rows: `-n 5 -s 50` inspects 50 emails and shows at most 5 senders, so the totals cover
// only the inspected emails.
CommandDef senders_command() {
    CommandDef cmd;
    cmd.name = "senders";
    cmd.hidden_aliases = {"contacts", "people"};
    cmd.about = "List email senders and organizations";
    cmd.args.push_back(folder_option("Folder to summarize senders from [default: INBOX]"));
    cmd.args.push_back(number_option("Max top senders to display", ValueType::U32, default_senders_number()));
    cmd.args.push_back(with_default(single("scan", 's', "SCAN", "Number of emails to inspect in folder", ValueType::U32),
                                    default_senders_scan()));
    // A Choice argument needs its list of accepted words, which single() does not take, so the
    // definition is held in a local and completed before it is moved on. The default is text as
    // well and has to be one of those words.
    ArgDef sort = single("sort", 0, "SORT", "Sort order for senders", ValueType::Choice);
    sort.choices = sender_sort_choices();
    cmd.args.push_back(with_default(std::move(sort), default_senders_sort()));
    // `-u` only adds detail here and does not filter, unlike `-u` in list, conversations and
    // search, where it keeps unread mail only.
    cmd.args.push_back(flag("show-unread", 'u', "Show detailed breakdown of unread emails under senders"));
    cmd.args.push_back(flag("show-all", 0, "Show detailed breakdown of all emails under senders"));
    // The sample is consistent in itself: its single email is unread, so both counts are 1 and
    // `latest_timestamp` equals that email's timestamp. Keep this when changing it.
    cmd.args.push_back(with_long_help(
        flag("json", 0, "Output senders list in JSON format"),
        json_schema_help(
            "Output senders list in JSON format",
            {"Schema: Array of objects containing:", "  - sender: String", "  - sender_email: String",
             "  - organization: String", "  - email_count: u32", "  - unread_count: u32",
             "  - latest_timestamp: i64", "  - latest_subject: String",
             "  - emails: Array of { uid: u32, timestamp: i64, subject: String, read: bool }"},
            R"([{"sender":"Welcome <welcome@example.com>","sender_email":"welcome@example.com",)"
            R"("organization":"example.com","email_count":1,"unread_count":1,"latest_timestamp":1782207600,)"
            R"("latest_subject":"Welcome to qel!","emails":[{"uid":1,"timestamp":1782207600,)"
            R"("subject":"Welcome to qel!","read":false}]}])")));
    cmd.args.push_back(flag("offline", 'O', offline_help));
    cmd.args.push_back(flag("refresh", 0, "Bypass local cache and force fresh fetch from server"));
    // The "top 10" and "100 emails" in the first example repeat the defaults of `--number` and
    // `--scan` as fixed text, so they have to be changed together with them.
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel senders                    # Display top 10 senders (inspecting 100 emails)",
        "  qel senders --sort unread      # Sort senders with unread emails first",
        "  qel senders --sort count       # Sort senders by total email count",
        "  qel senders -n 5 -s 50         # Display top 5 senders after inspecting 50 emails",
        "  qel senders -f Archive         # Summarize senders in Archive folder",
        "  qel senders --json             # Output senders summary in JSON format",
    });
    return cmd;
}

// Describes `qel folders`. It works on the account's whole folder list, so it takes no folder or
// count, only flags.
CommandDef folders_command() {
    CommandDef cmd;
    cmd.name = "folders";
    cmd.hidden_aliases = {"folders-list"};
    cmd.about = "List all available mail folders";
    // Writes out the layout of json_schema_help() by hand, with the two-space indent inside the
    // sample literal. A change to that layout has to be repeated here.
    cmd.args.push_back(with_long_help(flag("json", 0, "Output list of folders in JSON format"),
                                      join_lines({"Output list of folders in JSON format", "",
                                                  "Schema: Array of strings containing folder names", "",
                                                  "Example:", R"(  ["INBOX","Sent","Drafts","Trash","Junk"])"})));
    cmd.args.push_back(flag("offline", 'O', offline_help));
    cmd.args.push_back(flag("refresh", 0, "Bypass local cache and force fresh fetch from server"));
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel folders                    # List all available IMAP mail folders",
        "  qel folders --json             # Output folders list in JSON format",
    });
    return cmd;
}

}  // namespace qel::cli
