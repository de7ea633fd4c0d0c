#pragma once
// The compact JSON form of the message records: fixed key order, no white space, null versus
// omitted members per key, strings escaped as RFC 8259 requires with non-ASCII kept as UTF-8.

#include <string>
#include <string_view>
#include <vector>

#include "mail/message_records.hpp"

namespace qel::mail {

// Appends `text` as a JSON string. Bytes that are not valid UTF-8 are written as U+FFFD so the
// output always parses.
void append_json_string(std::string& out, std::string_view text);

void serialize_email_summary(const EmailSummary& record, std::string& out);
void serialize_message_detail(const MessageDetail& record, std::string& out);
void serialize_message_attachment(const MessageAttachment& record, std::string& out);
void serialize_sender_summary(const SenderSummary& record, std::string& out);
// A sender of one folder: the same object, the folder's name (decoded) last.
void serialize_sender_summary(const SenderSummary& record, std::string_view folder, std::string& out);
void serialize_sender_email_item(const SenderEmailItem& record, std::string& out);

// "[", the records' objects separated by ",", "]".
template <class Record, class Writer>
void serialize_list(const std::vector<Record>& records, std::string& out, Writer writer) {
    out += '[';
    for (size_t i = 0; i < records.size(); ++i) {
        if (i) out += ',';
        writer(records[i], out);
    }
    out += ']';
}

}  // namespace qel::mail
