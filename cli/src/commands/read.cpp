/*
 * Fetches one message from the account's store and hands it out in one of several forms.
 * run_read_command checks the forms in a fixed order, JSON first, then raw bytes, then the
 * attachment listing or saving, and the text view last, so an earlier form wins when several are
 * asked for. Apart from the raw form, each goes through one local fetch step that also words the
 * errors. The attachment helpers share one numbering: zero-based indexes inside, counted from 1 in
 * whatever the user types or sees. Text taken from the message is made terminal-safe while the
 * output is built.
 */
#include "commands/read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "base/ascii.hpp"
#include "base/errno_text.hpp"
#include "base/file_write.hpp"
#include "base/terminal_safe.hpp"
#include "base/utf8.hpp"
#include "commands/answer_source.hpp"
#include "commands/attachment_save.hpp"
#include "commands/helpers/list_framing.hpp"
#include "commands/terminal_text.hpp"
#include "mail/dates.hpp"
#include "mail/record_json.hpp"
#include "mail/store/open_store.hpp"
#include "platform/terminal.hpp"
#include "terminal/pager.hpp"
#include "terminal/output_look.hpp"
#include "terminal/terminal.hpp"
#include "terminal/word_wrap.hpp"
#include "unicode/text.hpp"

namespace qel::commands {

namespace {

// An unsigned decimal with an optional leading '+'; none for anything else.
std::optional<uint64_t> parse_index(std::string_view text) {
    // A lone "+" is empty once its sign is gone and so is no index; choose_attachments then looks
    // for a file of that name.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // The test comes before the multiplication, so nothing wraps. For 18446744073709551616 the
        // value before the last digit is 1844674407370955161, above (UINT64_MAX - 6) / 10 =
        // 1844674407370955160, so the result sticks at UINT64_MAX. A wrapped value could have
        // landed on a real attachment index.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;  // saturates: out of range
    }
    return value;
}

// Blank selectors count as none. run_read_command relies on this to tell a request for the listing
// (selectors given, all blank) from a request to save.
bool has_selector(const std::vector<std::string>& selectors) {
    for (const auto& s : selectors) {
        if (!unicode::trim(s).empty()) return true;
    }
    return false;
}

std::string attachment_listing(const mail::MessageDetail& message, uint32_t uid) {
    if (message.attachments.empty()) return fmt::format("No attachments found for email UID {}.\n", uid);
    std::string out = fmt::format("Attachments for email UID {}:\n", uid);
    for (size_t i = 0; i < message.attachments.size(); ++i) {
        const auto& a = message.attachments[i];
        out += fmt::format("{} [{}]\n", format_attachment_line(i + 1, a), one_line_safe(a.mime_type));
    }
    out += "\nTo download an attachment:\n";
    out += fmt::format("  qel read {} --attachment 1\n", uid);
    // The hint uses the first attachment's real name, which is why the empty case has to return
    // before this point: front() needs at least one element.
    out += fmt::format("  qel read {} --attachment {}\n", uid, one_line_safe(message.attachments.front().filename));
    out += fmt::format("  qel read {} --save-attachments  # saves all\n", uid);
    return out;
}

Status save_chosen_attachments(const mail::MessageDetail& message, uint32_t uid,
                               const std::vector<std::string>& selectors,
                               const std::optional<std::string>& attachment_dir, const ExistingFileQuestion& ask) {
    if (message.attachments.empty()) return write_stdout("No attachments found to save.\n");
    // Selectors are resolved before the directory is touched, so a mistyped name or index leaves
    // no new directory behind.
    auto chosen = choose_attachments(message, uid, selectors);
    if (!chosen) return make_error(chosen.error());

    const std::string dir_text = attachment_dir.value_or(".");
    const std::filesystem::path dir(dir_text);
    std::error_code ec;
    (void)std::filesystem::status(dir, ec);
    // Creation is tried only when the status query reported an error, as it does for a missing
    // path. create_directories makes missing parents too, and resets ec, so the second test sees
    // its own result alone.
    if (ec) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return make_error(fmt::format("Failed to create directory '{}': {}", dir_text, base::os_error_text(ec.value())));
    }

    // A file this run saved is not the user's: a second attachment of the same name takes a free
    // name without a question.
    std::set<std::filesystem::path> saved_here;
    // Files are written one by one in the order chosen. The first failure ends the run with its
    // error, and files saved before it stay on disk.
    for (size_t index : *chosen) {
        const auto& attachment = message.attachments[index];
        const std::string name = attachment_file_name(attachment.filename, index + 1);
        // With two attachments named a.pdf, the first puts dir/a.pdf into saved_here, so the
        // second finds it there and passes an empty question. If the first had gone to another
        // free name because the user already had an a.pdf, dir/a.pdf is not in the set and the
        // user is asked again.
        const bool ours = saved_here.count(dir / name) != 0;
        auto saved = save_without_replacing(dir, name, attachment.data, ours ? ExistingFileQuestion() : ask);
        if (!saved) return make_error(saved.error());
        // The path stored is the one really written, which may differ from dir / name. A skipped
        // attachment wrote nothing, so the file in its place still counts as the user's.
        if (saved->outcome != SavedAttachmentFile::Outcome::Skipped) saved_here.insert(saved->path);
        (void)write_stdout(saved_attachment_line(attachment.filename, format_attachment_size(attachment.size), *saved));
    }
    return {};
}

}  // namespace

// The unit is picked from the exact byte count, before rounding. 1536 gives "1.5 KB", while
// 1048575 is still below the MB limit and rounds up to "1024.0 KB". Sizes beyond the last limit
// stay in GB.
std::string format_attachment_size(uint64_t size) {
    constexpr double kib = 1024.0;
    const auto n = static_cast<double>(size);
    if (size < 1024) return fmt::format("{} B", size);
    if (size < (1ULL << 20)) return fmt::format("{:.1f} KB", n / kib);
    if (size < (1ULL << 30)) return fmt::format("{:.1f} MB", n / (kib * kib));
    return fmt::format("{:.1f} GB", n / (kib * kib * kib));
}

// The name comes from the message, so it is made safe for a single line here; the listing, the
// error texts and the Attachments header all build on this label.
std::string format_attachment_label(size_t index, const mail::MessageAttachment& attachment) {
    return fmt::format("[{}] {} ({})", index, one_line_safe(attachment.filename), format_attachment_size(attachment.size));
}

std::string format_attachment_line(size_t index, const mail::MessageAttachment& attachment) {
    return "  " + format_attachment_label(index, attachment);
}

// No line feed follows the last line, since the result ends the error messages of
// choose_attachments.
std::string describe_available_attachments(const mail::MessageDetail& message) {
    std::string out;
    for (size_t i = 0; i < message.attachments.size(); ++i) {
        if (i) out += '\n';
        out += format_attachment_line(i + 1, message.attachments[i]);
    }
    return out;
}

// Works through the selectors in order and fails on the first one that matches nothing, giving
// back no partial choice. The indexes returned are zero-based: selectors "2", "+1", "2" give {1,
// 0}.
Result<std::vector<size_t>> choose_attachments(const mail::MessageDetail& message, uint32_t uid,
                                               const std::vector<std::string>& selectors) {
    const size_t count = message.attachments.size();
    std::vector<size_t> chosen;
    auto choose = [&](size_t index) {
        // Skips an attachment already chosen, whether by number or by name, so it is not saved
        // twice.
        if (std::find(chosen.begin(), chosen.end(), index) == chosen.end()) chosen.push_back(index);
    };
    if (!has_selector(selectors)) {
        for (size_t i = 0; i < count; ++i) chosen.push_back(i);
        return chosen;
    }
    for (const auto& raw : selectors) {
        std::string selector = unicode::trim(raw);
        if (selector.empty()) continue;
        // A number is tried before a name, so an attachment whose file name is just "2" cannot be
        // picked by that name, only by its index.
        if (auto index = parse_index(selector)) {
            // Zero has to be refused before the subtraction below, where it would wrap around to a
            // huge index. Saturated numbers fail here as well.
            if (*index == 0 || *index > count) {
                return make_error(fmt::format(
                    "Attachment index '{}' is out of range (1..{}) for email UID {}.\nAvailable attachments:\n{}",
                    one_line_safe(selector), count, uid, describe_available_attachments(message)));
            }
            choose(static_cast<size_t>(*index - 1));
            continue;
        }
        const std::string wanted = base::ascii_lowered(selector);
        bool matched = false;
        // The scan goes on after a match, because several attachments can share a name and one
        // selector then picks them all.
        for (size_t i = 0; i < count; ++i) {
            if (base::ascii_lowered(message.attachments[i].filename) == wanted) {
                choose(i);
                matched = true;
            }
        }
        if (!matched) {
            return make_error(fmt::format("Attachment '{}' not found in email UID {}.\nAvailable attachments:\n{}",
                                          one_line_safe(selector), uid, describe_available_attachments(message)));
        }
    }
    return chosen;
}

std::string attachment_file_name(std::string_view filename, size_t index) {
    // Both separators are cut at, whatever the platform: "..\x/report.pdf" becomes "report.pdf". A
    // name ending in a separator leaves nothing and takes the numbered fallback below.
    size_t cut = filename.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? filename : filename.substr(cut + 1);
    // Control characters (C0, DEL, C1) are dropped; invalid UTF-8 bytes become U+FFFD.
    std::string name;
    // next_code_point moves pos forward itself, so the loop header has no step of its own.
    for (size_t pos = 0; pos < last.size();) {
        char32_t cp = base::next_code_point(last, pos);
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) continue;
        base::append_utf8(name, cp);
    }
    // This test must follow the filtering: two dots with a control character between them only
    // become ".." once that character is dropped.
    if (name.empty() || name == "." || name == "..") return fmt::format("attachment_{}", index);
    return name;
}

std::string render_message_text(const mail::MessageDetail& message, bool html, bool color, unsigned wrap_width) {
    // A header line; on a terminal its value continues under itself.
    auto header = [wrap_width](std::string_view label, std::string_view value) {
        // The value is made safe before wrapping, so a line break inside a header value cannot
        // start a line that looks like another header.
        std::string line = fmt::format("{}{}", label, one_line_safe(value));
        if (wrap_width == 0) return line + '\n';
        // Continuation lines are indented by the label's length, 9 columns for "Subject: ".
        // Counting bytes is enough because the labels are plain ASCII.
        return terminal::wrap_line(line, wrap_width, std::string(label.size(), ' ')) + '\n';
    };
    std::string out = header("From:    ", message.sender);
    if (message.to) out += header("To:      ", *message.to);
    if (message.cc) out += header("Cc:      ", *message.cc);
    if (message.bcc) out += header("Bcc:     ", *message.bcc);
    out += header("Date:    ", mail::format_rfc2822_time(message.timestamp));
    out += header("Subject: ", message.subject);
    // Bidi controls in the link are escaped before the general cleaning in header, so the address
    // cannot be displayed in a misleading order.
    if (message.list_unsubscribe)
        out += header("Unsubscribe: ", base::escape_bidi_controls_in_url(*message.list_unsubscribe));
    if (!message.attachments.empty()) {
        std::string labels;
        for (size_t i = 0; i < message.attachments.size(); ++i) {
            if (i) labels += ", ";
            labels += format_attachment_label(i + 1, message.attachments[i]);
        }
        out += header("Attachments: ", labels);
    }
    out += std::string(wrap_width == 0 ? 80 : std::min(80U, wrap_width), '-') + '\n';
    // The body is copied once more only where it must change (control characters, styles): a
    // long message is mostly safe as it stands, and is then written from the message itself.
    const bool page = html && message.body_html;
    // Asking for HTML on a message without an HTML body falls back to the plain text. The
    // reference avoids copying a body that may be long.
    const std::string& shown = page ? *message.body_html : message.body;
    // Styles go with the plain body only; an HTML body is shown as source text, without styling.
    const bool styled = !page && color && !message.body_styles.empty();
    std::string safe;
    // body is a view of either the message's own string or safe, so both must stay unchanged until
    // the text has been appended to out.
    std::string_view body = shown;
    if (styled || !base::is_terminal_safe(shown, base::TerminalSafeOptions{true, true})) {
        safe = page ? multiline_safe(shown) : styled_multiline_safe(shown, message.body_styles, color);
        body = safe;
    }
    if (wrap_width == 0) {
        // Room for the final line feed is included, so appending the body does not make the string
        // grow twice.
        out.reserve(out.size() + body.size() + 1);
        out += body;
    } else {
        out += terminal::wrap_mail_text(body, wrap_width);
    }
    out += '\n';
    return out;
}

// Returns the first failure as a status. html affects the JSON and text forms, keep_tracking each
// form that goes through fetch, and the raw form uses neither.
Status run_read_command(uint32_t uid, const std::optional<std::string>& folder_option, bool raw, bool html,
                        bool keep_tracking, bool save_attachments, const std::vector<std::string>& attachment_selectors,
                        const std::optional<std::string>& attachment_dir, bool json, bool demo,
                        const config::EmailConfig& config, bool several_accounts, bool offline, bool refresh,
                        bool yes) {
    const std::string folder = folder_option.value_or("INBOX");
    const bool folder_given = folder_option.has_value();
    auto mailbox = store::open_store(demo, config);
    // A message not found is named in the folder a role name ("sent") stands for.
    auto explain = [&](std::string_view context, const ErrorText& error) {
        // folder_named is asked for only after a failure, so a successful read does not pay for
        // resolving the folder's name.
        return make_error(error.reworded(explain_not_found(context, error, uid, config.name,
                                                           mailbox->folder_named(folder, offline), folder_given,
                                                           several_accounts)));
    };
    // Errors leave here already explained, so the callers below pass them on without rewording
    // them again.
    auto fetch = [&]() -> Result<mail::MessageDetail> {
        auto message = mailbox->read(folder, uid, keep_tracking, {offline, refresh, false});
        if (!message) return explain("Error reading email", message.error());
        return message;
    };

    // The record carries one body. With html the HTML text replaces the plain one and body_is_html
    // says so; if the message has none, the plain body and its flag stay as they were. The copy
    // must come before the reset.
    if (json) {
        auto message = fetch();
        if (!message) return make_error(message.error());
        if (html && message->body_html) {
            message->body = *message->body_html;
            message->body_is_html = true;
        }
        message->body_html.reset();
        std::string out;
        mail::serialize_message_detail(*message, out);
        outcomes::add_source_fields(out, answer_source_fields(*mailbox));
        return write_stdout(out + '\n');
    }

    // Reads through the store's raw call instead of fetch, so the bytes are not taken from a
    // parsed message.
    if (raw) {
        auto bytes = mailbox->raw(folder, uid, {offline, refresh, false});
        if (!bytes) return explain("Error reading raw email", bytes.error());
        // On a terminal the message's own bytes could carry escape sequences; a pipe or file
        // gets them unchanged.
        if (platform::is_terminal(1)) return terminal::try_page_output(multiline_safe(*bytes));
        return terminal::try_page_output(*bytes);
    }

    // An option given with a blank value, as in --attachment "", leaves a non-empty list without a
    // usable selector and means "list them". This is tested before save_attachments, so the
    // listing wins if both are given.
    const bool any_selector = has_selector(attachment_selectors);
    if (!attachment_selectors.empty() && !any_selector) {
        auto message = fetch();
        if (!message) return make_error(message.error());
        return write_stdout(attachment_listing(*message, uid));
    }
    // With save_attachments alone the selector list is empty and choose_attachments takes
    // everything; with a selector as well, the selector narrows the choice.
    if (save_attachments || any_selector) {
        auto message = fetch();
        if (!message) return make_error(message.error());
        // A file of the same name is the user's: on a terminal they decide, otherwise (and with
        // --yes) the attachment takes a free name.
        ExistingFileQuestion ask;
        // Standard input is tested, not output, because the answer has to be typed there. Left
        // empty, ask stands for "do not ask".
        if (!yes && platform::is_terminal(0)) {
            ask = [](const std::filesystem::path& existing) {
                return ask_about_existing_file(confirm::standard_prompt_io(), existing);
            };
        }
        return save_chosen_attachments(*message, uid, attachment_selectors, attachment_dir, ask);
    }

    auto message = fetch();
    if (!message) return make_error(message.error());
    // Only one of the two bodies is shown: the other's memory is given back first.
    if (!html) message->body_html.reset();
    // On a terminal long lines are broken at word boundaries; a pipe gets the text as it is.
    const terminal::OutputLook look = terminal::output_look();
    // Width 0 turns wrapping off in render_message_text, so piped text keeps its line lengths.
    terminal::page_output(render_message_text(*message, html, look.color, look.on_terminal ? look.width : 0));
    return {};
}

}  // namespace qel::commands
