/*
 * Carries out mailbox operations on the messages held in a DemoState: listing, grouping by sender,
 * reading, flagging, deleting, sending and threading. The forms without a state argument load one
 * and call the form that takes it; those that change messages save only after that call has
 * succeeded. Single messages are found by folder and UID through find_demo_email_index, and
 * listings, lookups and conversations build their records with demo_email_summary, so they
 * describe a message alike. The order of the stored list matters as well, since the scan limit for
 * conversations counts from its end.
 */
#include "demo/demo_mailbox.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unordered_set>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "constants.hpp"
#include "demo/demo_html.hpp"
#include "html/sanitize.hpp"
#include "mail/dates.hpp"
#include "mail/mime/rfc2822_date.hpp"
#include "mail/parse.hpp"
#include "mail/search/sender_aggregation.hpp"
#include "mail/imap/special_folders.hpp"
#include "mail/thread/thread_messages.hpp"
#include "mail/address.hpp"
#include "base/base64.hpp"
#include "unicode/text.hpp"
#include "base/file_read.hpp"

namespace qel::demo {

namespace {

// An empty needle is found in every haystack.
bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

mail::MessageAttachment to_message_attachment(const DemoAttachment& stored) {
    mail::MessageAttachment attachment;
    attachment.filename = stored.filename;
    attachment.mime_type = stored.mime_type;
    attachment.content_id = stored.content_id;
    // Content that is not valid Base64 gives an empty attachment; the message still reads.
    if (auto data = base::base64_decode(stored.content_base64)) attachment.data = std::move(*data);
    // Counted after decoding, so it is the byte size and not the length of the Base64 text: "aGk="
    // gives 2, and undecodable content gives 0.
    attachment.size = attachment.data.size();
    return attachment;
}

mail::MessageDetail demo_email_detail(const DemoEmail& email, bool keep_tracking) {
    mail::MessageDetail detail;
    detail.subject = email.subject;
    detail.sender = email.sender;
    detail.sender_email = demo_sender_address(email);
    detail.to = email.to;
    detail.cc = email.cc;
    detail.bcc = email.bcc;
    detail.timestamp = demo_email_timestamp(email);
    detail.body = email.body;
    detail.message_id = email.message_id ? *email.message_id : demo_mock_message_id(email.uid);
    detail.in_reply_to = email.in_reply_to;
    detail.references = email.references;
    detail.list_unsubscribe = email.list_unsubscribe;
    // The presence of an unsubscribe value decides this alone, whatever its text; the summary uses
    // the same rule.
    detail.is_newsletter = email.list_unsubscribe.has_value();
    // The attachments must be in place before the HTML body is built, because inline_cid_images
    // takes them from the detail.
    for (const auto& stored : email.attachments) detail.attachments.push_back(to_message_attachment(stored));
    if (email.body_html) {
        // Images are put inline before sanitizing, so the sanitizer works on the final markup. Its
        // flag is the opposite of keep_tracking.
        detail.body_html = html::sanitize_html(mail::inline_cid_images(*email.body_html, detail.attachments), !keep_tracking);
    } else {
        // The plain text is escaped before the markup is added, so a message's text never
        // becomes markup.
        detail.body_html = demo_plain_text_html(email.body);
    }
    return detail;
}


// Saves the state, as the changing operations do; the error text is save_demo_state's.
Status save(const DemoState& state) { return save_demo_state(state); }

}  // namespace

int64_t demo_email_timestamp(const DemoEmail& email) {
    if (unicode::trim(email.date).empty()) return 0;
    // The result 0 also stands for a real date at the Unix epoch; callers cannot tell the two
    // apart.
    return mail::mime::parse_rfc2822_date(email.date).value_or(0);
}

std::string demo_sender_address(const DemoEmail& email) { return mail::normalize_address(email.sender); }

mail::EmailSummary demo_email_summary(const DemoEmail& email) {
    mail::EmailSummary summary;
    summary.uid = email.uid;
    summary.subject = email.subject;
    summary.sender = email.sender;
    summary.sender_email = demo_sender_address(email);
    summary.timestamp = demo_email_timestamp(email);
    summary.read = email.read;
    summary.starred = email.starred;
    summary.folder = email.folder;
    summary.list_unsubscribe = email.list_unsubscribe;
    summary.is_newsletter = email.list_unsubscribe.has_value();
    summary.to = email.to;
    summary.cc = email.cc;
    // Stays absent when the message was stored without an ID, unlike in the detail, which fills in
    // a mock one.
    summary.message_id = email.message_id;
    summary.in_reply_to = email.in_reply_to;
    summary.references = email.references;
    return summary;
}

// Built from the UID alone, so repeated reads of a message give the same ID.
std::string demo_mock_message_id(uint32_t uid) {
    return fmt::format("<mock-uid-{}@{}>", uid, constants::product_domain);
}

std::vector<std::string> demo_list_folders() { return {"INBOX", "Sent", "Trash"}; }

// Filters in stored order, then sorts, then cuts, so the limit counts only messages that passed
// the filters and keeps those with the highest UIDs. A limit of 0 gives an empty list here.
std::vector<mail::EmailSummary> demo_list_emails(const DemoState& state, std::string_view folder, uint32_t limit,
                                                 bool unread_only, const std::optional<std::string>& sender_filter) {
    // A name filter also finds the addresses that sent under a matching display name.
    std::unordered_set<std::string> expanded;
    if (sender_filter && !mail::looks_like_address_or_domain(*sender_filter)) {
        const std::string query = unicode::to_lower(unicode::trim(*sender_filter));
        // This first pass ignores unread_only, so a read message can still supply an address. If
        // one message shows the name "Ann Lee" and another from the same address shows "Support",
        // the filter "ann" finds both.
        for (const auto& email : state.emails) {
            if (!demo_folder_equals(email.folder, folder)) continue;
            if (!contains(unicode::to_lower(mail::display_name_of(email.sender)), query)) continue;
            std::string address = demo_sender_address(email);
            // Sender text without an "@" is not used to widen the filter.
            if (contains(address, "@")) expanded.insert(std::move(address));
        }
    }
    std::vector<mail::EmailSummary> kept;
    for (const auto& email : state.emails) {
        if (!demo_folder_equals(email.folder, folder)) continue;
        if (unread_only && email.read) continue;
        if (sender_filter) {
            const std::string address = demo_sender_address(email);
            // A message stays if it matches the filter directly or if its address was collected in
            // the first pass.
            if (!mail::participant_matches(email.sender, address, *sender_filter) && !expanded.contains(address)) continue;
        }
        kept.push_back(demo_email_summary(email));
    }
    // Messages with equal UIDs keep their stored order.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.uid > b.uid; });
    if (kept.size() > limit) kept.resize(limit);
    return kept;
}

Result<std::vector<mail::EmailSummary>> demo_list_emails(std::string_view folder, uint32_t limit, bool unread_only,
                                                         const std::optional<std::string>& sender_filter) {
    return demo_list_emails(load_demo_state(), folder, limit, unread_only, sender_filter);
}

DemoSenders demo_list_senders(const DemoState& state, std::string_view folder, uint32_t scan, uint32_t limit,
                              mail::SenderSort sort) {
    // The scan size serves as the list's limit, and read and unread messages both count.
    auto scanned = demo_list_emails(state, folder, scan, false, std::nullopt);
    DemoSenders result;
    if (!scanned.empty()) {
        // The list runs by falling UID, so these are the dates of its two ends, not the smallest
        // and largest found. With UIDs 9, 8 and 7, the newest comes from 9 and the oldest from 7.
        // An empty scan leaves both absent.
        result.oldest_timestamp = scanned.back().timestamp;
        result.newest_timestamp = scanned.front().timestamp;
    }
    // Counts the messages left after the scan limit, which can be fewer than scan asked for.
    result.scanned = scanned.size();
    result.senders = mail::aggregate_senders(scanned, limit, sort);
    return result;
}

Result<DemoSenders> demo_list_senders(std::string_view folder, uint32_t scan, uint32_t limit, mail::SenderSort sort) {
    return demo_list_senders(load_demo_state(), folder, scan, limit, sort);
}

Result<mail::EmailSummary> demo_get_email_summary(const DemoState& state, std::string_view folder, uint32_t uid) {
    auto index = find_demo_email_index(state, folder, uid);
    if (!index) return make_error(index.error());
    return demo_email_summary(state.emails[*index]);
}

Result<mail::EmailSummary> demo_get_email_summary(std::string_view folder, uint32_t uid) {
    return demo_get_email_summary(load_demo_state(), folder, uid);
}

Result<mail::MessageDetail> demo_read_email(DemoState& state, std::string_view folder, uint32_t uid, bool keep_tracking) {
    auto index = find_demo_email_index(state, folder, uid);
    if (!index) return make_error(index.error());
    DemoEmail& email = state.emails[*index];
    // Changes the caller's state only; writing it to the file is left to whoever holds the state.
    email.read = true;
    return demo_email_detail(email, keep_tracking);
}

Result<mail::MessageDetail> demo_read_email(std::string_view folder, uint32_t uid, bool keep_tracking) {
    DemoState state = load_demo_state();
    auto detail = demo_read_email(state, folder, uid, keep_tracking);
    // Saving only records the seen flag: a failure leaves the message unread, the read stands.
    if (detail) (void)save(state);
    return detail;
}

Result<std::string> demo_render_raw_email(DemoState& state, std::string_view folder, uint32_t uid) {
    // Goes through the normal read for the lookup and the read mark. The tracking choice affects
    // only the HTML body, which is not used here.
    auto detail = demo_read_email(state, folder, uid, false);
    if (!detail) return make_error(detail.error());
    std::string raw;
    raw += "From: " + detail->sender + "\r\n";
    raw += "To: You <" + std::string(constants::demo_address) + ">\r\n";
    raw += "Subject: " + detail->subject + "\r\n";
    // Formatted from the parsed timestamp, not copied from the stored text, so an unreadable date
    // is printed as time 0.
    raw += "Date: " + mail::format_rfc2822_time(detail->timestamp) + "\r\n";
    raw += "Content-Type: text/plain; charset=utf-8\r\n";
    raw += "\r\n";
    // The body is appended as stored; CR LF is added here only to the header lines and the blank
    // line after them.
    raw += detail->body;
    return raw;
}

Result<std::string> demo_render_raw_email(std::string_view folder, uint32_t uid) {
    DemoState state = load_demo_state();
    auto raw = demo_render_raw_email(state, folder, uid);
    // As with reading, the text is returned even if the read mark cannot be saved.
    if (raw) (void)save(state);
    return raw;
}

Status demo_set_flags(DemoState& state, std::string_view folder, uint32_t uid, std::optional<bool> read,
                      std::optional<bool> starred) {
    auto index = find_demo_email_index(state, folder, uid);
    if (!index) return make_error(index.error());
    DemoEmail& email = state.emails[*index];
    // An absent flag leaves the stored value alone: read absent with starred false clears only the
    // star.
    if (read) email.read = *read;
    if (starred) email.starred = *starred;
    return {};
}

Status demo_set_flags(std::string_view folder, uint32_t uid, std::optional<bool> read, std::optional<bool> starred) {
    DemoState state = load_demo_state();
    // Returning before the save leaves the mailbox file untouched when the message is not found.
    if (auto changed = demo_set_flags(state, folder, uid, read, starred); !changed) return changed;
    return save(state);
}

Status demo_delete_email(DemoState& state, std::string_view folder, uint32_t uid) {
    auto index = find_demo_email_index(state, folder, uid);
    if (!index) return make_error(index.error());
    // The folder named by the caller decides. Deleting a message from INBOX moves it, and deleting
    // it again from Trash erases it.
    if (demo_folder_equals(folder, "trash")) {
        // Erasing shifts the messages behind it, so an index found earlier must be looked up again
        // after this.
        state.emails.erase(state.emails.begin() + static_cast<std::ptrdiff_t>(*index));
    } else {
        state.emails[*index].folder = "Trash";
    }
    return {};
}

Status demo_delete_email(std::string_view folder, uint32_t uid) {
    DemoState state = load_demo_state();
    if (auto deleted = demo_delete_email(state, folder, uid); !deleted) return deleted;
    return save(state);
}

std::string demo_attachment_mime_type(std::string_view file_name) {
    const size_t dot = file_name.rfind('.');
    // A name that is only an extension (".pdf") has no extension, as with paths generally.
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    // Only the text after the last dot counts, and case matters: "a.tar.zip" is a zip file, while
    // "a.PDF" and "a." get the general type.
    const std::string_view ext = file_name.substr(dot + 1);
    if (ext == "pdf") return "application/pdf";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "txt") return "text/plain";
    if (ext == "zip") return "application/zip";
    if (ext == "html") return "text/html";
    return "application/octet-stream";
}

// The names come from fixed tables because those of strftime follow the locale. The tables must
// keep this order: tm_wday counts from Sunday as 0 and tm_mon from January as 0.
std::string demo_now_date_text() {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto now = static_cast<std::time_t>(base::unix_now());
    std::tm tm{};
    ::localtime_r(&now, &tm);
    // Seconds east of UTC. The sign is taken off first so the divisions work on a positive number:
    // -12600 gives "-", then 3 hours and 30 minutes, printed as "-0330".
    long offset = tm.tm_gmtoff;
    const char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} {}{:02}{:02}", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                       tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, offset / 3600, (offset % 3600) / 60);
}

// Each step that can fail comes before the message is added, so an error leaves the state as it
// was.
Status demo_send_email(DemoState& state, const mail::send::OutgoingMail& message, std::string_view date) {
    // The highest UID is sought across all folders, so the new one is unique in the whole mailbox:
    // UIDs 3, 8 and 5 give 9, and an empty mailbox gives 1.
    uint32_t highest = 0;
    for (const auto& email : state.emails) highest = std::max(highest, email.uid);
    // The next UID would wrap around to 0 and collide with stored messages.
    if (!state.emails.empty() && highest == UINT32_MAX) return make_error("No UID left for a new message in the demo mailbox");
    const uint32_t uid = state.emails.empty() ? 1 : highest + 1;

    std::vector<DemoAttachment> attachments;
    for (const auto& path_text : message.attachments) {
        // The last component, trailing separators ignored ("docs/" names "docs").
        std::string_view trimmed = path_text;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
        const std::string file_name = std::filesystem::path(std::string(trimmed)).filename().string();
        // The loop above keeps a lone "/", whose file name is empty, so it is refused here
        // together with "." and "..".
        if (file_name.empty() || file_name == "." || file_name == "..") return make_error("Invalid attachment path: " + path_text);
        // Reads the path as it was given; the trimmed form serves only to find the name.
        auto bytes = base::read_whole_file(path_text);
        if (!bytes) return make_error("Failed to read attachment '" + path_text + "': " + bytes.error());
        // The absent value is the content ID: a sent attachment is not tied to an image in the
        // HTML body.
        attachments.push_back({file_name, demo_attachment_mime_type(file_name), std::nullopt, base::base64_encode(*bytes)});
    }

    DemoEmail email;
    email.uid = uid;
    email.folder = "Sent";
    email.subject = message.subject;
    // For a sent message the sender text holds the recipient with a label, so listings show whom
    // it went to. A blank To falls through to Cc and then Bcc, which are tested only for being
    // present.
    if (!unicode::trim(message.to).empty()) email.sender = "To: " + message.to;
    else if (message.cc) email.sender = "Cc: " + *message.cc;
    else if (message.bcc) email.sender = "Bcc: " + *message.bcc;
    else email.sender = "To: (no recipients)";
    email.to = message.to;
    email.cc = message.cc;
    email.bcc = message.bcc;
    email.date = std::string(date);
    email.read = true;
    email.starred = false;
    email.body = message.body;
    email.body_html = message.html_body;
    // The same ID the detail would make up for this UID, but stored, so that summaries and
    // threading carry it too.
    email.message_id = demo_mock_message_id(uid);
    email.in_reply_to = message.in_reply_to;
    email.references = message.references;
    email.attachments = std::move(attachments);
    state.emails.push_back(std::move(email));
    return {};
}

Status demo_send_email(const mail::send::OutgoingMail& message) {
    DemoState state = load_demo_state();
    if (auto sent = demo_send_email(state, message, demo_now_date_text()); !sent) return sent;
    return save(state);
}

// Works in a fixed order: choose the folders, cut to the scan limit, thread, mark attachments,
// filter, cut to the limit. The filters run on finished conversations; dropping read messages
// before threading, for example, would tear them out of their threads.
DemoConversations demo_list_conversations(const DemoState& state, const DemoConversationOptions& options) {
    std::vector<mail::EmailSummary> collected;
    for (const auto& email : state.emails) {
        bool in_scope;
        // A named folder wins over all_folders, and naming trash or spam does list it.
        if (options.folder) in_scope = demo_folder_equals(email.folder, *options.folder);
        else if (options.all_folders) in_scope = true;
        else in_scope = !imap::is_trash_folder(email.folder) && !imap::is_spam_folder(email.folder);
        if (in_scope) collected.push_back(demo_email_summary(email));
    }
    // The most recently stored messages, not the newest by date.
    if (options.scan != 0 && collected.size() > options.scan) {
        // The list is in stored order, so the end is kept: with 10 messages and a scan of 3, the
        // first 7 go.
        collected.erase(collected.begin(), collected.end() - static_cast<std::ptrdiff_t>(options.scan));
    }

    DemoConversations result;
    // Must be taken before the next line moves the list away.
    result.threaded = collected.size();
    auto threads = mail::thread_messages(std::move(collected));
    for (const auto& thread : threads) {
        mail::ConversationSummary conversation = mail::build_conversation_summary(thread, options.with_messages);
        for (const auto& message : thread.messages) {
            // Summaries say nothing about attachments, so each message is looked up again in the
            // state. UID and folder must both match; the folder text was copied from the same
            // state, so an exact comparison is enough.
            const std::string folder = message.folder.value_or("INBOX");
            auto stored = std::find_if(state.emails.begin(), state.emails.end(), [&](const DemoEmail& email) {
                return email.uid == message.uid && email.folder == folder;
            });
            if (stored != state.emails.end() && !stored->attachments.empty()) {
                conversation.has_attachments = true;
                // One message with an attachment settles it for the whole conversation.
                break;
            }
        }
        result.conversations.push_back(std::move(conversation));
    }

    if (options.participant) {
        const std::string query = unicode::to_lower(unicode::trim(*options.participant));
        // A blank participant filters nothing.
        if (!query.empty()) mail::filter_conversations_by_participant(result.conversations, query);
    }
    if (options.unread_only) mail::keep_only_unread(result.conversations);
    if (options.starred_only) mail::keep_only_starred(result.conversations);
    // When both newsletter options are set, excluding wins.
    if (options.exclude_newsletters) mail::drop_newsletters(result.conversations);
    else if (options.newsletters_only) mail::keep_only_newsletters(result.conversations);
    // Applied last, so the limit counts only conversations that passed the filters. Here 0 means
    // no limit, unlike in demo_list_emails.
    if (options.limit != 0 && result.conversations.size() > options.limit) result.conversations.resize(options.limit);
    return result;
}

Result<DemoConversations> demo_list_conversations(const DemoConversationOptions& options) {
    return demo_list_conversations(load_demo_state(), options);
}

}  // namespace qel::demo
