// The JSON form of conversations: compact, keys in fixed order, optional members left out when
// absent. This is what `conversations --json` prints and what the desktop program reads.

#include <string>

#include "mail/conversation.hpp"

namespace qel::mail {

namespace {

// A JSON string: the quotation mark, reverse solidus and the control characters that have a short
// escape use it; other control characters are written as \u00XX; everything else as it stands.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[(c >> 4) & 0xF]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

void append_key(std::string& out, std::string_view key) {
    append_json_string(out, key);
    out.push_back(':');
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_optional_member(std::string& out, std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    out.push_back(',');
    append_key(out, key);
    append_json_string(out, *value);
}

// STAND-IN for serialize_email_summary of the message-record JSON writer, which lives on another
// branch. Same keys, order and omission rules; replace this with a call to that function (and
// drop the string helpers above if it brings its own) when the two are joined.
void append_email_summary(const EmailSummary& m, std::string& out) {
    out += "{";
    append_key(out, "uid");
    out += std::to_string(m.uid);
    out.push_back(',');
    append_key(out, "subject");
    append_json_string(out, m.subject);
    out.push_back(',');
    append_key(out, "sender");
    append_json_string(out, m.sender);
    out.push_back(',');
    append_key(out, "sender_email");
    append_json_string(out, m.sender_email);
    out.push_back(',');
    append_key(out, "timestamp");
    out += std::to_string(m.timestamp);
    out.push_back(',');
    append_key(out, "read");
    append_bool(out, m.read);
    out.push_back(',');
    append_key(out, "starred");
    append_bool(out, m.starred);
    append_optional_member(out, "folder", m.folder);
    append_optional_member(out, "list_unsubscribe", m.list_unsubscribe);
    out.push_back(',');
    append_key(out, "is_newsletter");
    append_bool(out, m.is_newsletter);
    append_optional_member(out, "to", m.to);
    append_optional_member(out, "cc", m.cc);
    append_optional_member(out, "message_id", m.message_id);
    append_optional_member(out, "in_reply_to", m.in_reply_to);
    append_optional_member(out, "references", m.references);
    append_optional_member(out, "thread_id", m.thread_id);
    out += "}";
}

template <class T, class Write>
void append_array(std::string& out, const std::vector<T>& items, Write write) {
    out.push_back('[');
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(',');
        write(items[i], out);
    }
    out.push_back(']');
}

}  // namespace

void serialize_participant(const Participant& participant, std::string& out) {
    out.push_back('{');
    if (participant.name) {
        append_key(out, "name");
        append_json_string(out, *participant.name);
        out.push_back(',');
    }
    append_key(out, "email");
    append_json_string(out, participant.email);
    out.push_back('}');
}

void serialize_conversation_summary(const ConversationSummary& c, std::string& out) {
    out.push_back('{');
    append_key(out, "thread_id");
    append_json_string(out, c.thread_id);
    out.push_back(',');
    append_key(out, "subject");
    append_json_string(out, c.subject);
    out.push_back(',');
    append_key(out, "participants");
    append_array(out, c.participants, serialize_participant);
    out.push_back(',');
    append_key(out, "message_count");
    out += std::to_string(c.message_count);
    out.push_back(',');
    append_key(out, "unread_count");
    out += std::to_string(c.unread_count);
    out.push_back(',');
    append_key(out, "starred_count");
    out += std::to_string(c.starred_count);
    out.push_back(',');
    append_key(out, "newsletter_count");
    out += std::to_string(c.newsletter_count);
    out.push_back(',');
    append_key(out, "has_attachments");
    append_bool(out, c.has_attachments);
    out.push_back(',');
    append_key(out, "has_starred");
    append_bool(out, c.has_starred);
    out.push_back(',');
    append_key(out, "is_newsletter");
    append_bool(out, c.is_newsletter);
    out.push_back(',');
    append_key(out, "folders");
    append_array(out, c.folders, [](const std::string& folder, std::string& o) { append_json_string(o, folder); });
    out.push_back(',');
    append_key(out, "latest_timestamp");
    out += std::to_string(c.latest_timestamp);
    out.push_back(',');
    append_key(out, "latest_sender");
    append_json_string(out, c.latest_sender);
    out.push_back(',');
    append_key(out, "latest_snippet");
    append_json_string(out, c.latest_snippet);
    out.push_back(',');
    append_key(out, "latest_uid");
    out += std::to_string(c.latest_uid);
    if (c.messages) {
        out.push_back(',');
        append_key(out, "messages");
        append_array(out, *c.messages, append_email_summary);
    }
    out.push_back('}');
}

void serialize_conversation_summaries(const std::vector<ConversationSummary>& conversations, std::string& out) {
    append_array(out, conversations, serialize_conversation_summary);
}

}  // namespace qel::mail
