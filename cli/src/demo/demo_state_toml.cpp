// The TOML form of the demo mailbox. toml++ reads it; the writer is ours, because the file keeps
// a fixed key order (toml++ would sort the keys).

#include <toml++/toml.h>

#include <limits>

#include "base/utf8.hpp"
#include "config/toml_reader.hpp"
#include "demo/demo_state.hpp"
#include "platform/env.hpp"

namespace qel::demo {

namespace {

// ---- Writing ----------------------------------------------------------------------------------

void append_escaped(std::string& out, std::string_view text, bool multi_line) {
    // Works byte by byte. Quotes, backslashes and control characters are escaped, and the other
    // bytes are copied as they are. The caller writes the delimiters and must pass the
    // `multi_line` value that matches them.
    static constexpr char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            // In multi-line text `a""b` the first quote is followed by another and becomes `\"`,
            // while the second is followed by `b` and stays raw, giving `a\""b`. A quote that ends
            // the text is escaped too, since the closing delimiter comes right after it. In a
            // basic string a raw quote would end the value.
            case '"':
                // In a multi-line string a quote stays readable unless it could start or join
                // the closing delimiter.
                if (multi_line && i + 1 < text.size() && text[i + 1] != '"') out.push_back('"');
                else out += "\\\"";
                break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;  // a raw CR in a multi-line string may be normalized away
            case '\n':
                if (multi_line) out.push_back('\n');
                else out += "\\n";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\u00";
                    out.push_back(hex[byte >> 4]);
                    out.push_back(hex[byte & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
}

// A TOML string: multi-line for texts with line breaks (bodies stay readable in the file),
// else a basic string. Only valid UTF-8 can be written.
Status append_string_value(std::string& out, std::string_view key, std::string_view text) {
    // Checked before this function appends anything. The error names the key but does not quote
    // the broken text.
    if (!base::is_valid_utf8(text)) return make_error("invalid UTF-8 in the value of `" + std::string(key) + "`");
    // A line feed is what selects the multi-line form; a text whose breaks are lone CRs becomes a
    // basic string with `\r` escapes. In a text with CR LF breaks, each CR is written as `\r` and
    // followed by a real line break.
    if (text.find('\n') != std::string_view::npos) {
        out += "\"\"\"\n";  // the line break right after the opening quotes is not part of the text
        append_escaped(out, text, true);
        out += "\"\"\"";
    } else {
        out.push_back('"');
        append_escaped(out, text, false);
        out.push_back('"');
    }
    return {};
}

// Appends `key = value` lines to a string shared with the caller, in the order of the calls. The
// first failure is kept in `status_` and turns later text calls into no-ops, so a caller can write
// a whole table and check `status()` once at the end. Integers and booleans are still written
// after a failure, so the output must be dropped when the status is an error.
class TableWriter {
public:
    explicit TableWriter(std::string& out) : out_(out) {}

    void integer(std::string_view key, uint64_t value) { line(key, std::to_string(value)); }
    void boolean(std::string_view key, bool value) { line(key, value ? "true" : "false"); }

    void text(std::string_view key, std::string_view value) {
        if (!status_) return;
        out_.append(key).append(" = ");
        // On failure the line is left as a key without a value, which is not TOML. The callers
        // return the error instead of the string.
        status_ = append_string_value(out_, key, value);
        out_.push_back('\n');
    }

    // An absent value gets no line at all, which keeps it apart from an empty string, written as
    // `key = ""`. `TableReader::optional_text` relies on that difference to restore the field.
    void optional_text(std::string_view key, const std::optional<std::string>& value) {
        if (value) text(key, *value);
    }

    Status status() const { return status_; }

private:
    // The key goes out bare and the value unescaped, so keys must be valid TOML bare keys and
    // values must already be in TOML form.
    void line(std::string_view key, std::string_view value) { out_.append(key).append(" = ").append(value).push_back('\n'); }

    // A reference, so the string must outlive the writer. The caller also appends table headers to
    // it between writers.
    std::string& out_;
    Status status_;
};

// ---- Reading ----------------------------------------------------------------------------------

class TableReader {
public:
    // Keeps a reference to the table, so the parsed document must outlive the reader. `where` is
    // put in front of error messages, as in "message 2: ".
    TableReader(const toml::table& table, std::string where) : table_(table), where_(std::move(where)) {}

    // On a missing key or a wrong type this records an error and returns an empty string, which
    // looks like a legitimate empty value. Callers therefore read their fields in a row and must
    // check `error()` before using the result.
    std::string text(std::string_view key) {
        const toml::node* node = table_.get(key);
        if (!node) {
            fail("missing `" + std::string(key) + "`");
            return std::string();
        }
        const auto* value = node->as_string();
        if (!value) {
            fail("`" + std::string(key) + "` is not a string");
            return std::string();
        }
        return value->get();
    }

    // Only absence reads as no value. A key that is present with another type is still an error,
    // recorded by `text()`.
    std::optional<std::string> optional_text(std::string_view key) {
        if (!table_.get(key)) return std::nullopt;
        return text(key);
    }

    bool boolean(std::string_view key) {
        const toml::node* node = table_.get(key);
        if (!node) {
            fail("missing `" + std::string(key) + "`");
            return false;
        }
        const auto* value = node->as_boolean();
        if (!value) {
            fail("`" + std::string(key) + "` is not a boolean");
            return false;
        }
        return value->get();
    }

    uint32_t uid(std::string_view key) {
        const toml::node* node = table_.get(key);
        if (!node) {
            fail("missing `" + std::string(key) + "`");
            return 0;
        }
        const auto* value = node->as_integer();
        if (!value) {
            fail("`" + std::string(key) + "` is not an integer");
            return 0;
        }
        int64_t number = value->get();
        // TOML integers are signed 64-bit, so the range is checked before narrowing: 4294967295
        // passes, while 4294967296 is refused instead of wrapping to 0.
        if (number < 0 || number > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
            fail("`" + std::string(key) + "` is out of range");
            return 0;
        }
        return static_cast<uint32_t>(number);
    }

    // The tables of an array; absent reads as none when `required` is false.
    std::vector<const toml::table*> tables(std::string_view key, bool required) {
        std::vector<const toml::table*> found;
        const toml::node* node = table_.get(key);
        if (!node) {
            if (required) fail("missing `" + std::string(key) + "`");
            return found;
        }
        const toml::array* array = node->as_array();
        if (!array) {
            fail("`" + std::string(key) + "` is not an array");
            return found;
        }
        for (const toml::node& element : *array) {
            const toml::table* table = element.as_table();
            if (!table) {
                // The tables collected so far are still returned, so the list may be incomplete
                // whenever `error()` is set.
                fail("an element of `" + std::string(key) + "` is not a table");
                return found;
            }
            // The pointers lead into the parsed document and are valid as long as it lives and is
            // not changed.
            found.push_back(table);
        }
        return found;
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    void fail(std::string message) {
        // Later failures do not replace the first one, so the message names the first bad field in
        // reading order.
        if (!error_) error_ = where_ + message;
    }

    const toml::table& table_;
    std::string where_;
    std::optional<std::string> error_;
};

// The content stays base64 text here; it is checked for being a string, not for being decodable.
Result<DemoAttachment> read_attachment(const toml::table& table, std::string where) {
    TableReader reader(table, std::move(where));
    DemoAttachment attachment;
    attachment.filename = reader.text("filename");
    attachment.mime_type = reader.text("mime_type");
    attachment.content_id = reader.optional_text("content_id");
    attachment.content_base64 = reader.text("content_base64");
    if (reader.error()) return make_error(*reader.error());
    return attachment;
}

// Keys that are not asked for are ignored. The optional fields may be missing; the others, `read`
// and `starred` included, must be present.
Result<DemoEmail> read_email(const toml::table& table, const std::string& where) {
    TableReader reader(table, where);
    DemoEmail email;
    email.uid = reader.uid("uid");
    email.folder = reader.text("folder");
    email.subject = reader.text("subject");
    email.sender = reader.text("sender");
    email.to = reader.optional_text("to");
    email.cc = reader.optional_text("cc");
    email.bcc = reader.optional_text("bcc");
    email.date = reader.text("date");
    email.read = reader.boolean("read");
    email.starred = reader.boolean("starred");
    email.body = reader.text("body");
    email.body_html = reader.optional_text("body_html");
    email.message_id = reader.optional_text("message_id");
    email.in_reply_to = reader.optional_text("in_reply_to");
    email.references = reader.optional_text("references");
    email.list_unsubscribe = reader.optional_text("list_unsubscribe");
    std::vector<const toml::table*> attachments = reader.tables("attachments", false);
    // This must come before the loop, because `tables()` may have stopped halfway through the
    // attachments.
    if (reader.error()) return make_error(*reader.error());
    for (size_t i = 0; i < attachments.size(); ++i) {
        // The prefixes add up and count from 1, so a fault in the first attachment of the second
        // message reads "message 2: attachment 1: missing `filename`".
        auto attachment = read_attachment(*attachments[i], where + "attachment " + std::to_string(i + 1) + ": ");
        if (!attachment) return make_error(attachment.error());
        email.attachments.push_back(std::move(*attachment));
    }
    return email;
}

}  // namespace

Result<std::string> demo_state_to_toml(const DemoState& state) {
    std::string out;
    // The reader requires the `emails` key, and without any `[[emails]]` header it would be
    // missing. An explicit empty array lets an empty mailbox be read back.
    if (state.emails.empty()) return std::string("emails = []\n");
    for (size_t i = 0; i < state.emails.size(); ++i) {
        const DemoEmail& email = state.emails[i];
        if (i > 0) out.push_back('\n');
        out += "[[emails]]\n";
        // A new writer for each message starts with a clean status; the output string is shared by
        // them.
        TableWriter writer(out);
        writer.integer("uid", email.uid);
        writer.text("folder", email.folder);
        writer.text("subject", email.subject);
        writer.text("sender", email.sender);
        writer.optional_text("to", email.to);
        writer.optional_text("cc", email.cc);
        writer.optional_text("bcc", email.bcc);
        writer.text("date", email.date);
        writer.boolean("read", email.read);
        writer.boolean("starred", email.starred);
        writer.text("body", email.body);
        writer.optional_text("body_html", email.body_html);
        writer.optional_text("message_id", email.message_id);
        writer.optional_text("in_reply_to", email.in_reply_to);
        writer.optional_text("references", email.references);
        writer.optional_text("list_unsubscribe", email.list_unsubscribe);
        // Written just for an empty list: TOML does not allow an array given as a value to be
        // extended by `[[emails.attachments]]` headers later. It also has to stand before any
        // other header, so that it belongs to this message.
        if (email.attachments.empty()) out += "attachments = []\n";
        if (!writer.status()) return make_error(writer.status().error());
        for (const DemoAttachment& attachment : email.attachments) {
            // TOML attaches this header to the latest `[[emails]]` element. The message's own keys
            // must be written before it, as a key after it would belong to the attachment.
            out += "\n[[emails.attachments]]\n";
            TableWriter attachment_writer(out);
            attachment_writer.text("filename", attachment.filename);
            attachment_writer.text("mime_type", attachment.mime_type);
            attachment_writer.optional_text("content_id", attachment.content_id);
            attachment_writer.text("content_base64", attachment.content_base64);
            if (!attachment_writer.status()) return make_error(attachment_writer.status().error());
        }
    }
    return out;
}

Result<DemoState> demo_state_from_toml(std::string_view text) {
    // A leading UTF-8 byte order mark, which some editors add, is removed before parsing.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!base::is_valid_utf8(text)) return make_error("the file is not valid UTF-8");
    toml::table root;
    if (auto error = config::parse_toml_document(text, root)) return make_error(std::move(error->message));
    // `root` stays in this scope until the end because the reader and the table pointers below
    // refer into it.
    TableReader reader(root, "");
    std::vector<const toml::table*> emails = reader.tables("emails", true);
    if (reader.error()) return make_error(*reader.error());
    DemoState state;
    state.emails.reserve(emails.size());
    for (size_t i = 0; i < emails.size(); ++i) {
        auto email = read_email(*emails[i], "message " + std::to_string(i + 1) + ": ");
        // One bad message fails the whole load; no partial state is returned.
        if (!email) return make_error(email.error());
        state.emails.push_back(std::move(*email));
    }
    return state;
}

}  // namespace qel::demo
