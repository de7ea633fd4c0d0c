// The records of the sender list and the search, read from qel's JSON and written as replies.
// Fields qel never prints keep their defaults and are written all the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_cli/json_reader.hpp"
#include "qel_cli/json_writer.hpp"
#include "qel_cli/result.hpp"

namespace nuvra::qel_cli {

// One email inside a sender. The member initialisers are what the reply shows for an optional key
// that did not arrive: false for is_newsletter and is_from_me, null for the unset optionals.
struct EmailSummaryWithRead {
    std::uint32_t uid = 0;
    std::optional<std::string> date;
    std::int64_t timestamp = 0;
    std::string subject;
    bool read = false;
    bool is_newsletter = false;
    std::optional<std::string> folder;
    bool is_from_me = false;
    std::optional<std::string> sender;
    std::optional<std::string> sender_email;
};

// One sender with its emails. The counts are unsigned 32-bit, so a negative number in the input
// fails the read, while latest_timestamp is signed and accepts one.
struct SenderItem {
    std::string sender;
    std::string sender_email;
    std::string organization;
    std::uint32_t email_count = 0;
    std::uint32_t unread_count = 0;
    std::uint32_t newsletter_count = 0;
    bool is_newsletter = false;
    bool is_mixed = false;
    std::optional<std::string> latest_date;
    std::int64_t latest_timestamp = 0;
    std::string latest_subject;
    // Stays empty when the input has no such key; the list below is required instead.
    std::vector<EmailSummaryWithRead> unread_emails;
    std::vector<EmailSummaryWithRead> emails;
};

// One search hit. It stands alone, with the sender's name and address in required fields, where
// the email summary above has them as optional.
struct SearchEmailItem {
    std::uint32_t uid = 0;
    std::string subject;
    std::string sender;
    std::string sender_email;
    std::int64_t timestamp = 0;
    bool read = false;
    bool starred = false;
    std::optional<std::string> folder;
    bool is_newsletter = false;
    std::optional<std::string> to;
    std::optional<std::string> message_id;
    std::optional<std::string> thread_id;
};

// These readers fill `out` field by field, so after a failure it may be partly written and should
// be dropped.
Status read_email_summary_with_read(JsonReader& reader, EmailSummaryWithRead& out);
Status read_sender_item(JsonReader& reader, SenderItem& out);
Status read_search_email_item(JsonReader& reader, SearchEmailItem& out);

// A whole text holding one JSON array of records.
Result<std::vector<SenderItem>> read_sender_list(std::string_view text);
// Fails as a whole if one record does; no partial list is returned.
Result<std::vector<SearchEmailItem>> read_search_list(std::string_view text);

OrderedJson to_json(const EmailSummaryWithRead& r);
OrderedJson to_json(const SenderItem& r);
OrderedJson to_json(const SearchEmailItem& r);

std::string encode_senders_reply(std::vector<SenderItem> list);
std::string encode_search_reply(std::vector<SearchEmailItem> list);

}  // namespace nuvra::qel_cli
