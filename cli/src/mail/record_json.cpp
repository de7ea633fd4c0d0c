/*
 * Turns the mail records into JSON text by appending to a string the caller owns. A serializer
 * opens an Object on that string and writes the members in output order, and the closing brace
 * follows when the Object is destroyed. Text passes through append_json_string, which repairs
 * bytes that are not UTF-8 before escaping. Lists are written in place as a member's value, so
 * nested records go straight into the same string.
 */
#include "mail/record_json.hpp"

#include <fmt/format.h>

#include <optional>

#include "base/utf8.hpp"
#include "unicode/imap_utf7.hpp"

namespace qel::mail {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Expects valid UTF-8, which append_json_string ensures. Working byte by byte is enough because
// the bytes of a multi-byte character are all 0x80 or above, so none can be mistaken for a quote,
// a backslash or a control character. The loop variable has to be unsigned: as negative signed
// chars, those bytes would pass the `c < 0x20` test.
void append_valid_utf8(std::string& out, std::string_view text) {
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
}

// Ties the braces to scope, so a caller may append text after the object only once it has been
// destroyed. Copying is disabled because the copy's destructor would write a second closing brace.
class Object {
public:
    explicit Object(std::string& out) : out_(out) { out_ += '{'; }
    ~Object() { out_ += '}'; }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Returns the output string so that the caller can append the value, which must happen exactly
    // once before the next key. The name is written without escaping, so it has to be plain text
    // such as the literals used here.
    std::string& key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_.append(name);
        out_ += "\":";
        return out_;
    }
    void text(std::string_view name, std::string_view value) { append_json_string(key(name), value); }
    void number(std::string_view name, int64_t value) { key(name) += fmt::format("{}", value); }
    void unsigned_number(std::string_view name, uint64_t value) { key(name) += fmt::format("{}", value); }
    void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
    void optional_or_null(std::string_view name, const std::optional<std::string>& value) {
        if (value) text(name, *value);
        else key(name) += "null";
    }
    // An absent value leaves `first_` untouched, so the next member still gets its comma right.
    void optional_or_omit(std::string_view name, const std::optional<std::string>& value) {
        if (value) text(name, *value);
    }

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    // Bytes that are not UTF-8 (a subject written into the cache by another program) would make
    // the whole output unreadable to a JSON parser.
    if (base::is_valid_utf8(text)) {
        append_valid_utf8(out, text);
    } else {
        append_valid_utf8(out, base::utf8_lossy(text));
    }
    out += '"';
}

void serialize_email_summary(const EmailSummary& r, std::string& out) {
    Object o(out);
    o.unsigned_number("uid", r.uid);
    o.text("subject", r.subject);
    o.text("sender", r.sender);
    o.text("sender_email", r.sender_email);
    o.number("timestamp", r.timestamp);
    o.boolean("read", r.read);
    o.boolean("starred", r.starred);
    // Folder names as a person reads them (and -f takes them back), not the server's modified UTF-7.
    if (r.folder) o.text("folder", imap::decode_imap_utf7(*r.folder));
    o.optional_or_omit("list_unsubscribe", r.list_unsubscribe);
    o.boolean("is_newsletter", r.is_newsletter);
    o.optional_or_omit("to", r.to);
    o.optional_or_omit("cc", r.cc);
    o.optional_or_omit("message_id", r.message_id);
    o.optional_or_omit("in_reply_to", r.in_reply_to);
    o.optional_or_omit("references", r.references);
    o.optional_or_omit("thread_id", r.thread_id);
}

void serialize_message_attachment(const MessageAttachment& r, std::string& out) {
    Object o(out);
    o.text("filename", r.filename);
    o.text("mime_type", r.mime_type);
    o.unsigned_number("size", r.size);
    o.optional_or_omit("content_id", r.content_id);
}

void serialize_message_detail(const MessageDetail& r, std::string& out) {
    Object o(out);
    o.text("subject", r.subject);
    o.text("sender", r.sender);
    o.text("sender_email", r.sender_email);
    // Absent recipients are null here, while the summary above leaves out `to` and `cc`; readers
    // of the output can see the difference.
    o.optional_or_null("to", r.to);
    o.optional_or_null("cc", r.cc);
    o.optional_or_null("bcc", r.bcc);
    o.number("timestamp", r.timestamp);
    o.text("body", r.body);
    // Describes `body` alone; `body_html` is a separate member and may be present beside a plain
    // text body.
    o.text("body_type", r.body_is_html ? "text/html" : "text/plain");
    o.optional_or_omit("body_html", r.body_html);
    o.optional_or_null("message_id", r.message_id);
    o.optional_or_omit("in_reply_to", r.in_reply_to);
    o.optional_or_null("references", r.references);
    o.optional_or_null("reply_to", r.reply_to);
    o.optional_or_omit("list_unsubscribe", r.list_unsubscribe);
    o.boolean("is_newsletter", r.is_newsletter);
    // `key` has written the name and colon before the list starts, and each attachment opens and
    // closes its own Object inside this one.
    serialize_list(r.attachments, o.key("attachments"), serialize_message_attachment);
}

void serialize_sender_email_item(const SenderEmailItem& r, std::string& out) {
    Object o(out);
    o.unsigned_number("uid", r.uid);
    o.number("timestamp", r.timestamp);
    o.text("subject", r.subject);
    o.boolean("read", r.read);
    o.boolean("is_newsletter", r.is_newsletter);
}

namespace {

void write_sender_summary(const SenderSummary& r, const std::optional<std::string_view>& folder, std::string& out) {
    Object o(out);
    o.text("sender", r.sender);
    o.text("sender_email", r.sender_email);
    o.text("organization", r.organization);
    o.unsigned_number("email_count", r.email_count);
    o.unsigned_number("unread_count", r.unread_count);
    o.unsigned_number("newsletter_count", r.newsletter_count);
    o.boolean("is_newsletter", r.is_newsletter);
    o.boolean("is_mixed", r.is_mixed);
    o.number("latest_timestamp", r.latest_timestamp);
    o.text("latest_subject", r.latest_subject);
    serialize_list(r.emails, o.key("emails"), serialize_sender_email_item);
    // Presence decides, not content: an empty folder name is still written, and only nullopt
    // leaves the member out.
    if (folder) o.text("folder", imap::decode_imap_utf7(*folder));
}

}  // namespace

void serialize_sender_summary(const SenderSummary& r, std::string& out) { write_sender_summary(r, std::nullopt, out); }

void serialize_sender_summary(const SenderSummary& r, std::string_view folder, std::string& out) {
    write_sender_summary(r, folder, out);
}

}  // namespace qel::mail
