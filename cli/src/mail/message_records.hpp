#pragma once
// The records that carry messages through qel: one message's header summary, one parsed
// message with its attachments, and the per-sender summaries of `senders`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/styled_text.hpp"

namespace qel::mail {

struct EmailSummary {
    uint32_t uid = 0;
    std::string subject;
    std::string sender;        // display text of From
    std::string sender_email;  // bare lower-case address
    int64_t timestamp = 0;     // Unix seconds; 0 = missing or unparsable
    bool read = false;
    bool starred = false;
    std::optional<std::string> folder;
    std::optional<std::string> list_unsubscribe;
    bool is_newsletter = false;
    std::optional<std::string> to;
    std::optional<std::string> cc;
    std::optional<std::string> message_id;
    std::optional<std::string> in_reply_to;
    std::optional<std::string> references;
    std::optional<std::string> thread_id;

    bool operator==(const EmailSummary&) const = default;
};

struct MessageAttachment {
    std::string filename;
    std::string mime_type;  // lower-case type/subtype
    uint64_t size = 0;      // bytes in data
    std::optional<std::string> content_id;
    std::string data;       // decoded content; never part of the JSON form

    bool operator==(const MessageAttachment&) const = default;
};

struct MessageDetail {
    std::string subject;
    std::string sender;
    std::string sender_email;
    std::optional<std::string> to;
    std::optional<std::string> cc;
    std::optional<std::string> bcc;
    int64_t timestamp = 0;
    std::string body;
    // The body holds the message's sanitized HTML page (a read that asked for it), not text: the
    // JSON form names its type, so that a reader never has to guess it from the markup.
    bool body_is_html = false;
    std::vector<base::StyledSpan> body_styles;  // links in a body made from HTML; never in JSON
    std::optional<std::string> body_html;
    std::optional<std::string> message_id;
    std::optional<std::string> in_reply_to;
    std::optional<std::string> references;
    std::optional<std::string> reply_to;
    std::optional<std::string> list_unsubscribe;
    bool is_newsletter = false;
    std::vector<MessageAttachment> attachments;

    bool operator==(const MessageDetail&) const = default;
};

struct SenderEmailItem {
    uint32_t uid = 0;
    int64_t timestamp = 0;
    std::string subject;
    bool read = false;
    bool is_newsletter = false;

    bool operator==(const SenderEmailItem&) const = default;
};

struct SenderSummary {
    std::string sender;
    std::string sender_email;
    std::string organization;
    uint32_t email_count = 0;
    uint32_t unread_count = 0;
    uint32_t newsletter_count = 0;
    bool is_newsletter = false;
    bool is_mixed = false;
    int64_t latest_timestamp = 0;
    std::string latest_subject;
    std::vector<SenderEmailItem> emails;

    bool operator==(const SenderSummary&) const = default;
};

// What a delete does with a message: moves it to the account's Trash folder, or removes it for
// good because it is in the Trash folder already or because the account has none.
enum class Disposal { ToTrash, InTrash, NoTrash };

inline bool for_good(Disposal disposal) { return disposal != Disposal::ToTrash; }

}  // namespace qel::mail
