#pragma once
// The operations of the demo mailbox, behind the demo account's store (mail/store/demo_store):
// what the server store does over IMAP and the cache, done on the local demo mailbox. They hand
// back the same records as the server store, so the commands print demo results with their
// usual code.
//
// Each operation comes in two forms: one that works on a `DemoState` in memory (pure, for
// tests and for callers that already hold the state), and one that loads the mailbox file,
// works on it and, where it changes messages, saves it whole. Nothing here prints anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "demo/demo_state.hpp"
#include "mail/conversation.hpp"
#include "mail/message_records.hpp"
#include "mail/send/outgoing_mail.hpp"
#include "mail/sender_sort.hpp"

namespace qel::demo {

// ---- One message as the records of the real path ----

// The message's date as Unix seconds; 0 when the date is blank or unreadable.
int64_t demo_email_timestamp(const DemoEmail& email);

// `normalize_address` of the message's sender text.
std::string demo_sender_address(const DemoEmail& email);

// The summary the list, lookup, conversation and search operations show for a message.
mail::EmailSummary demo_email_summary(const DemoEmail& email);

// "<mock-uid-{uid}@" and the product's domain and ">": the Message-ID of a message stored without one.
std::string demo_mock_message_id(uint32_t uid);

// ---- Listing and looking up ----

// The demo folder list: INBOX, Sent, Trash, whatever the mailbox holds.
std::vector<std::string> demo_list_folders();

// The folder's messages (ASCII case-insensitive folder name), highest UID first, at most `limit`.
// A sender filter that is a name also finds what the same address sent under other names.
std::vector<mail::EmailSummary> demo_list_emails(const DemoState& state, std::string_view folder, uint32_t limit,
                                                 bool unread_only, const std::optional<std::string>& sender_filter);
Result<std::vector<mail::EmailSummary>> demo_list_emails(std::string_view folder, uint32_t limit, bool unread_only,
                                                         const std::optional<std::string>& sender_filter);

struct DemoSenders {
    std::optional<int64_t> oldest_timestamp;  // of the last scanned message
    std::optional<int64_t> newest_timestamp;  // of the first scanned message
    std::vector<mail::SenderSummary> senders;
    size_t scanned = 0;
};

// The senders of the folder's `scan` messages with the highest UIDs.
DemoSenders demo_list_senders(const DemoState& state, std::string_view folder, uint32_t scan, uint32_t limit,
                              mail::SenderSort sort);
Result<DemoSenders> demo_list_senders(std::string_view folder, uint32_t scan, uint32_t limit, mail::SenderSort sort);

Result<mail::EmailSummary> demo_get_email_summary(const DemoState& state, std::string_view folder, uint32_t uid);
Result<mail::EmailSummary> demo_get_email_summary(std::string_view folder, uint32_t uid);

// ---- Reading ----

// The message's detail. Marks it read in `state`; the file form saves that, and a failed save
// does not fail the read.
Result<mail::MessageDetail> demo_read_email(DemoState& state, std::string_view folder, uint32_t uid, bool keep_tracking);
Result<mail::MessageDetail> demo_read_email(std::string_view folder, uint32_t uid, bool keep_tracking);

// The message as raw text (From, To, Subject, Date, Content-Type, a blank line, the body),
// CR LF line ends. Marks the message read like `demo_read_email`.
Result<std::string> demo_render_raw_email(DemoState& state, std::string_view folder, uint32_t uid);
Result<std::string> demo_render_raw_email(std::string_view folder, uint32_t uid);

// ---- Changing ----

// Replaces the flags that are given. The file form saves even when nothing changed; a failed
// save is the error.
Status demo_set_flags(DemoState& state, std::string_view folder, uint32_t uid, std::optional<bool> read,
                      std::optional<bool> starred);
Status demo_set_flags(std::string_view folder, uint32_t uid, std::optional<bool> read, std::optional<bool> starred);

// Named in the folder "trash" (any ASCII case): removed for good. Elsewhere: moved to "Trash",
// keeping its UID and place.
Status demo_delete_email(DemoState& state, std::string_view folder, uint32_t uid);
Status demo_delete_email(std::string_view folder, uint32_t uid);

// Stores the message in "Sent" with the next UID, read; its attachments are read from their
// files first, and the first that cannot be read ends the send with nothing stored. `date` is
// the Date text to store.
Status demo_send_email(DemoState& state, const mail::send::OutgoingMail& message, std::string_view date);
Status demo_send_email(const mail::send::OutgoingMail& message);

// The local time now as an RFC 2822 Date value ("%a, %d %b %Y %H:%M:%S %z", English names).
std::string demo_now_date_text();

// The MIME type the demo gives an attachment by its file name's (lower-case) extension.
std::string demo_attachment_mime_type(std::string_view file_name);

// ---- Conversations ----

struct DemoConversationOptions {
    std::optional<std::string> folder;  // absent: every folder but trash and spam, or all with all_folders
    bool all_folders = false;
    std::optional<std::string> participant;
    bool unread_only = false;
    bool starred_only = false;
    bool exclude_newsletters = false;
    bool newsletters_only = false;
    uint64_t limit = 0;  // 0: no limit
    uint64_t scan = 0;   // 0: no limit
    bool with_messages = false;
};

struct DemoConversations {
    std::vector<mail::ConversationSummary> conversations;
    size_t threaded = 0;  // messages handed to threading
};

DemoConversations demo_list_conversations(const DemoState& state, const DemoConversationOptions& options);
Result<DemoConversations> demo_list_conversations(const DemoConversationOptions& options);

}  // namespace qel::demo
