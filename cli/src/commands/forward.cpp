// The forward command: reads the message forwarded, builds the "Fwd:" subject and the forwarded
// blocks (plain text, and HTML when the source has it), writes the source's attachments (or the
// whole source as an .eml) into a private temporary directory, gets the commentary and hands
// everything to the compose core, which copies those files beside a draft it keeps.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "base/errno_text.hpp"
#include "base/file_write.hpp"
#include "base/utf8.hpp"
#include "commands/compose.hpp"
#include "commands/compose_source.hpp"
#include "commands/forward_parts.hpp"
#include "commands/handlers.hpp"
#include "mail/dates.hpp"
#include "mail/store/open_store.hpp"
#include "terminal/terminal.hpp"
#include "unicode/text.hpp"

namespace qel::commands {

namespace fs = std::filesystem;

namespace {

// Holds only the opening tag; commentary_div adds the closing one.
constexpr std::string_view kCommentaryStyle = "<div style=\"font-family: sans-serif; margin-bottom: 1em;\">";

}  // namespace

// Works in one pass over the input, so the ampersands it writes are not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c".
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(ch);
        }
    }
    return out;
}

// The marker has to stay at the start: the interactive forward searches the edited text for it to
// split the user's note from the quoted message. The To and Cc lines are left out when the source
// has none, and an empty line ends the header lines.
std::string forwarded_text_block(const mail::MessageDetail& source) {
    std::string out = std::string(kForwardedMarker) + "\n";
    out += fmt::format("From: {}\n", source.sender);
    out += fmt::format("Date: {}\n", mail::format_rfc2822_time(source.timestamp));
    out += fmt::format("Subject: {}\n", source.subject);
    if (source.to) out += fmt::format("To: {}\n", *source.to);
    if (source.cc) out += fmt::format("Cc: {}\n", *source.cc);
    out += "\n";
    out += source.body;
    return out;
}

// Gives nothing when the source has no HTML part, and the forward then goes out as plain text
// only. Header values are text and are escaped; the body is markup already and goes in as it is,
// since escaping it would display its tags.
std::optional<std::string> forwarded_html_block(const mail::MessageDetail& source) {
    if (!source.body_html) return std::nullopt;
    std::string out =
        "<div class=\"qel_forwarded_message\" style=\"margin-top: 1em; padding-left: 1em; border-left: 2px solid "
        "#ccc;\">\n";
    out += "<p><b>" + std::string(kForwardedMarker) + "</b><br>\n";
    out += fmt::format("<b>From:</b> {}<br>\n", escape_html(source.sender));
    out += fmt::format("<b>Date:</b> {}<br>\n", escape_html(mail::format_rfc2822_time(source.timestamp)));
    out += fmt::format("<b>Subject:</b> {}<br>\n", escape_html(source.subject));
    if (source.to) out += fmt::format("<b>To:</b> {}<br>\n", escape_html(*source.to));
    if (source.cc) out += fmt::format("<b>Cc:</b> {}<br>\n", escape_html(*source.cc));
    out += "</p>\n" + *source.body_html + "\n</div>";
    return out;
}

// Escaping comes first and the breaks second; the other way round the inserted <br> tags would be
// escaped too. "a<b", a line feed and "c" become "a&lt;b<br>", a line feed and "c".
std::string commentary_div(std::string_view commentary) {
    std::string escaped = escape_html(commentary);
    std::string with_breaks;
    for (char ch : escaped) {
        if (ch == '\n') with_breaks += "<br>\n";
        else with_breaks.push_back(ch);
    }
    return std::string(kCommentaryStyle) + with_breaks + "</div>\n";
}

std::string wrap_forward_commentary_html(std::string_view commentary, std::string_view html_block) {
    if (commentary.empty()) return std::string(html_block);
    return commentary_div(commentary) + std::string(html_block);
}

std::optional<size_t> find_forwarded_marker(std::string_view text) {
    size_t pos = text.find(kForwardedMarker);
    if (pos == std::string_view::npos) return std::nullopt;
    return pos;
}

// Both separators count, so "../../a.txt" gives "a.txt" and "C:\docs\a.pdf" gives "a.pdf". A name
// ending in a separator leaves nothing, and with number 2 it becomes "attachment_2". A NUL byte is
// replaced because a path handed to the system as a C string would end there.
std::string forwarded_file_name(std::string_view filename, size_t number) {
    // Only the last component counts, so a name from the message never leaves the directory.
    size_t cut = filename.find_last_of("/\\");
    std::string name(cut == std::string_view::npos ? filename : filename.substr(cut + 1));
    for (char& ch : name) {
        if (ch == '\0') ch = '_';
    }
    if (unicode::trim(name).empty() || name == "." || name == "..") return fmt::format("attachment_{}", number);
    return name;
}

// Only works out the path. Nothing exists on disk until create() succeeds, so a forward without
// files leaves no directory behind.
ForwardTempDir::ForwardTempDir(uint32_t uid)
    : path_(fs::temp_directory_path() / fmt::format("qel-fwd-{}-{}", uid, ::getpid())) {}

// Removes the directory only if create() accepted it, so a path that was refused because it
// belongs to someone else is left untouched. The error code overload keeps a failed removal from
// throwing out of the destructor.
ForwardTempDir::~ForwardTempDir() {
    if (!created_) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

Status ForwardTempDir::create() {
    if (created_) return {};
    if (::mkdir(path_.c_str(), 0700) != 0) {
        int error = errno;
        // The errno of mkdir is saved above because lstat may overwrite it. lstat looks at the
        // path itself, so a symbolic link is seen as a link and refused. The mode test wants no
        // group or other bits: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and fails.
        struct stat st {};
        // A directory of ours with the same name (left by a crashed run of this pid) is reused.
        bool ours = error == EEXIST && ::lstat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                    st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
        if (!ours) return make_error(base::errno_text(error));
    }
    // Set for a reused directory as well, so that one is removed at the end too.
    created_ = true;
    return {};
}

Status write_private_file(const fs::path& path, std::string_view bytes) {
    if (auto written = base::replace_file(path, bytes, {0600, false}); !written)
        return make_error(base::errno_text(written.error().code));
    return {};
}

// The text comes from the first source that applies: the body option, piped input, the quoted
// message alone with --yes, or the questions. Attachment files are written before that choice, and
// every path that sends ends in hand_over.
Status run_forward_command(uint32_t uid, const OptText& folder, const OptText& to_arg, const OptText& cc_arg,
                           const OptText& bcc_arg, const OptText& subject_arg, const OptText& body_arg, bool no_quote,
                           bool no_attachments, bool as_attachment, const std::vector<std::string>& attach_args,
                           bool yes, bool demo, const EmailConfig& account, bool several_accounts) {
    auto mailbox = store::open_store(demo, account);
    auto fetched = fetch_source_email(*mailbox, uid, folder, account, several_accounts, "forward");
    if (!fetched) return make_error(fetched.error());
    const mail::MessageDetail& source = fetched.value();
    std::string subject = subject_arg ? *subject_arg : prefix_subject(source.subject, "Fwd:");

    // Must live until the function returns: the sending step reads the files by path, and the
    // destructor deletes them on each way out, errors included.
    ForwardTempDir temp(uid);
    std::vector<std::string> attachments = attach_args;
    // The files written here go away with the temporary directory: a draft keeps copies of them.
    std::vector<std::string> transient;
    std::string folder_name = folder.value_or("INBOX");
    // The .eml holds the whole source, so its attachments are not added one by one. This branch is
    // tested first and therefore also wins over no_attachments.
    if (as_attachment) {
        auto raw = fetch_source_raw(*mailbox, uid, folder_name);
        if (!raw) return make_error(raw.error());
        if (Status made = temp.create(); !made) {
            return make_error("Failed to create temporary directory for attachment: " + made.error());
        }
        std::string stem = unicode::trim(source.subject).empty() ? "forwarded_message" : source.subject;
        fs::path file = temp.path() / (sanitize_name_token(stem) + ".eml");
        if (Status written = write_private_file(file, raw.value()); !written) {
            return make_error("Failed to write forwarded .eml attachment: " + written.error());
        }
        attachments.push_back(file.string());
        transient.push_back(file.string());
    } else if (!no_attachments && !source.attachments.empty()) {
        if (Status made = temp.create(); !made) {
            return make_error("Failed to create temporary directory for attachments: " + made.error());
        }
        std::set<std::string> used;
        for (size_t i = 0; i < source.attachments.size(); ++i) {
            const mail::MessageAttachment& attachment = source.attachments[i];
            // Numbers count from 1, so a third attachment without a usable name is written as
            // "attachment_3".
            std::string name = forwarded_file_name(attachment.filename, i + 1);
            // Two attachments of one name stay two files.
            if (!used.insert(name).second) name = fmt::format("{}_{}", i + 1, name);
            // Records a changed name too: after "a.txt" twice the set holds "2_a.txt", and a third
            // attachment of that very name becomes "3_2_a.txt".
            used.insert(name);
            fs::path file = temp.path() / name;
            if (Status written = write_private_file(file, attachment.data); !written) {
                return make_error(
                    fmt::format("Failed to write forwarded attachment '{}': {}", attachment.filename, written.error()));
            }
            attachments.push_back(file.string());
            transient.push_back(file.string());
        }
    }

    std::string text_block = forwarded_text_block(source);
    std::optional<std::string> html_block = forwarded_html_block(source);

    // The empty arguments after the body are the reply and reference headers, so the forward does
    // not join the source's thread; the one after the HTML is the draft file.
    auto hand_over = [&](const OptText& to, const OptText& cc, const OptText& bcc, const std::string& subj,
                         const std::string& body, const OptText& html) {
        bool sent = false;
        Status done = run_send_command(account.name, to, cc, bcc, subj, body, std::nullopt, std::nullopt, html,
                                       std::nullopt, attachments, yes, demo, account, transient, &sent);
        // Relies on `sent` rather than on the returned status, so a command that ends without
        // error but sent nothing leaves the source's read state alone.
        if (sent) mark_source_read(*mailbox, uid, folder);
        return done;
    };
    // Serves the paths that ask for no recipients. An empty To counts as missing, but a Cc or Bcc
    // alone is enough.
    auto non_interactive = [&](const std::string& body, const OptText& html) -> Status {
        OptText to = to_arg && !to_arg->empty() ? to_arg : OptText();
        if (!to && cc_arg.value_or("").empty() && bcc_arg.value_or("").empty()) {
            return make_error(std::string(kNoRecipient));
        }
        return hand_over(to, cc_arg, bcc_arg, subject, body, html);
    };

    // A body option given empty still counts, and then standard input is not read. With no_quote
    // the quoted text and its HTML are dropped, while the attachments collected above still go.
    if (body_arg) {
        if (no_quote) return non_interactive(*body_arg, std::nullopt);
        OptText html;
        if (html_block) html = commentary_div(*body_arg) + *html_block;
        return non_interactive(*body_arg + "\n\n" + text_block, html);
    }
    // Empty piped text puts no blank lines and no empty div before the quoted message.
    if (!stdin_is_terminal()) {
        auto piped = read_piped_text();
        if (!piped) return make_error(piped.error());
        const std::string& text = piped.value();
        if (no_quote) return non_interactive(text, std::nullopt);
        OptText html;
        if (html_block) html = wrap_forward_commentary_html(text, *html_block);
        return non_interactive(text.empty() ? text_block : text + "\n\n" + text_block, html);
    }

    // --yes asks nothing: the forwarded message is the body, without a note of its own.
    if (yes) {
        // With neither a note nor the quoted message there would be no body at all, and --yes
        // rules out asking for one.
        if (no_quote) return make_error(std::string(kNoBodyWithYes));
        return non_interactive(text_block, html_block ? OptText(wrap_forward_commentary_html("", *html_block)) : OptText());
    }
    // An option given empty offers no default.
    auto non_empty = [](const OptText& text) { return text && !text->empty() ? text : OptText(); };
    const ComposeDefaults defaults{non_empty(to_arg), non_empty(cc_arg), non_empty(bcc_arg), subject};
    auto asked = ask_compose_answers("forward", defaults, no_quote ? OptText() : OptText(text_block));
    if (!asked) return make_error(asked.error());
    // No answers means the user ended the questions: nothing is sent, and the command still
    // succeeds.
    if (!*asked) return {};
    const ComposeAnswers& a = **asked;
    OptText html;
    if (!no_quote && html_block) {
        // The HTML part is added only while the marker is still in the answered text. What stands
        // before it, trimmed, becomes the commentary: "Hi", an empty line and the marker give the
        // div "Hi" above the source's HTML. Without the marker the text goes alone, as there is no
        // telling the note from the quote.
        if (auto marker = find_forwarded_marker(a.body)) {
            html = wrap_forward_commentary_html(unicode::trim(a.body.substr(0, *marker)), *html_block);
        }
    }
    return hand_over(a.to, a.cc, a.bcc, a.subject, a.body, html);
}

}  // namespace qel::commands
