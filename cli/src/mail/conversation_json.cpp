// The JSON form of conversations: compact, keys in fixed order, optional members left out when
// absent. This is what `conversations --json` prints and what the desktop program reads.

#include <string>

#include "mail/conversation.hpp"
#include "unicode/imap_utf7.hpp"
#include "mail/record_json.hpp"

namespace qel::mail {

namespace {

// The comma between members is left to the caller, which knows whether another member follows.
void append_key(std::string& out, std::string_view key) {
    append_json_string(out, key);
    out.push_back(':');
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }



// The comma goes in front of each item but the first, so an empty vector gives [] and no comma can
// trail. Items are written by write(item, out), the shape the serialize functions already have, so
// they can be passed as they are.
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

// The comma after the name is written inside the branch because the email always follows. Without
// a name the object holds the email alone.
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

// Appends to out without clearing it, which is what lets a record be written inside an array. The
// members up to latest_uid are written whatever their value, so zero counts and empty strings
// still appear.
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
    // Folder names are held in IMAP's modified UTF-7 and decoded only for this output:
    // "Entw&APw-rfe" is printed as "Entwürfe". A name taken from the JSON therefore differs from
    // the stored one wherever it has letters outside ASCII.
    append_array(out, c.folders,
                 [](const std::string& folder, std::string& o) { append_json_string(o, imap::decode_imap_utf7(folder)); });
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
    // latest_uid writes no comma after itself, so the optional member brings its own in front.
    // Messages that were asked for but are none give an empty array, while messages not asked for
    // give no key.
    if (c.messages) {
        out.push_back(',');
        append_key(out, "messages");
        append_array(out, *c.messages, [](const EmailSummary& m, std::string& o) { serialize_email_summary(m, o); });
    }
    out.push_back('}');
}

// An empty list gives [], so the reader gets a valid array even when the filters left nothing.
void serialize_conversation_summaries(const std::vector<ConversationSummary>& conversations, std::string& out) {
    append_array(out, conversations, serialize_conversation_summary);
}

}  // namespace qel::mail
