#include "mail/parse.hpp"

#include <unordered_map>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "html/html_to_text.hpp"
#include "html/sanitize.hpp"
#include "html/text_scan.hpp"
#include "html/url_policy.hpp"
#include "mail/address.hpp"
#include "mail/mime/address_list.hpp"
#include "mail/mime/charset.hpp"
#include "mail/mime/rfc2822_date.hpp"
#include "mail/mime/transfer_encoding.hpp"
#include "mail/unsubscribe.hpp"

namespace qel::mail {

namespace {

bool has_visible_text(std::string_view text) { return !html::trim_space(text).empty(); }

std::string_view strip_angle_brackets(std::string_view text) {
    text = html::trim_space(text);
    while (!text.empty() && text.front() == '<') text.remove_prefix(1);
    while (!text.empty() && text.back() == '>') text.remove_suffix(1);
    return html::trim_space(text);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The key with %XX escapes decoded; each resulting byte is the character of that code
// (U+0000 to U+00FF), as are the other bytes of the key.
std::string decode_cid_key(std::string_view key) {
    std::string bytes;
    for (size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '%' && i + 2 < key.size() && hex_value(key[i + 1]) >= 0 && hex_value(key[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(key[i + 1]) * 16 + hex_value(key[i + 2]));
            i += 2;
        } else {
            bytes += key[i];
        }
    }
    return mime::latin1_to_utf8(bytes);
}

bool is_cid_start(std::string_view html, size_t i) {
    return i + 4 <= html.size() && base::ascii_lower(html[i]) == 'c' && base::ascii_lower(html[i + 1]) == 'i' &&
           base::ascii_lower(html[i + 2]) == 'd' && html[i + 3] == ':';
}

// Where a reference that starts at `start` ("cid:" included) ends.
size_t cid_reference_end(std::string_view html, size_t start) {
    size_t i = start + 4;
    if (i >= html.size()) return html.size();
    if (html[i] == '<') {
        for (size_t j = i + 1; j < html.size(); ++j) {
            char c = html[j];
            if (c == '>') return j + 1;
            if (c == '\n' || c == '\r' || c == '"' || c == '\'') return j;
        }
        return html.size();
    }
    for (size_t j = i; j < html.size(); ++j) {
        char c = html[j];
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '\'' || c == ')' || c == ';' || c == '>') return j;
    }
    return html.size();
}

// The file name of a nested message without one of its own: its Subject and ".eml".
std::string nested_message_file_name(std::string_view subject, size_t number) {
    // Characters that separate paths or that other systems refuse in names become "_", runs of
    // blanks and control characters one space; no leading dot (a hidden file) and at most about
    // 200 bytes, cut between characters.
    constexpr size_t kMaxNameBytes = 200;
    std::string name;
    bool pending_space = false;
    size_t pos = 0;
    while (pos < subject.size()) {
        size_t start = pos;
        char32_t cp = html::next_code_point(subject, pos);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || html::is_unicode_space(cp)) {
            pending_space = !name.empty();
            continue;
        }
        if (name.empty() && cp == '.') continue;
        const bool refused = cp < 0x80 && std::string_view("/\\:*?\"<>|").find(static_cast<char>(cp)) != std::string_view::npos;
        std::string piece = refused ? std::string("_") : std::string(subject.substr(start, pos - start));
        if (name.size() + piece.size() + (pending_space ? 1 : 0) > kMaxNameBytes) break;
        if (pending_space) name += ' ';
        pending_space = false;
        name += piece;
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (name.empty()) return "attachment_" + std::to_string(number) + ".eml";
    return name + ".eml";
}

// The bytes of a nested message. Message parts should not be transfer-encoded (RFC 2046 5.2.1),
// so they are usually read where they stand; only an encoded one is decoded, into `storage`.
std::string_view nested_message_bytes(const mime::MimePart& part, std::string& storage) {
    if (part.transfer_encoding != "base64" && part.transfer_encoding != "quoted-printable") return part.content;
    storage = mime::body_bytes(part);
    return storage;
}

// The decoded Subject of a nested message's header block; empty without one.
std::string nested_subject(std::string_view message) {
    auto block = mime::parse_header_block(message);
    if (!block) return {};
    for (const auto& header : block->headers) {
        if (mime::header_name_is(header, "subject")) return mime::header_value(header);
    }
    return {};
}

}  // namespace

std::string format_display_address(const std::optional<std::string>& display_name, std::string_view address) {
    if (!display_name) return std::string(address);
    std::string_view name = html::trim_space(*display_name);
    if (name.empty() || name == "-" || base::equal_ignoring_ascii_case(name, address)) return std::string(address);
    // Quoted where the name needs it, so that the text reads back as the same list.
    std::string out = mime::quote_phrase_if_needed(name);
    out += " <";
    out.append(address);
    out += '>';
    return out;
}

namespace {

bool is_encoded_word_address(const mime::Mailbox& mailbox) {
    return mailbox.address.find("=?") != std::string::npos && mailbox.address.find("?=") != std::string::npos;
}

// Whether a mailbox's address is an RFC 2047 encoded word: some senders encode the whole mailbox
// ("=?utf-8?b?...?=" holding the address, or the name with it), which is no address until decoded.
bool holds_encoded_address(const std::vector<mime::AddressEntry>& entries) {
    for (const auto& entry : entries) {
        if (!entry.is_group && is_encoded_word_address(entry.mailbox)) return true;
        for (const auto& member : entry.members) {
            if (is_encoded_word_address(member)) return true;
        }
    }
    return false;
}

}  // namespace

std::string format_address_list(const mime::Header& header) {
    const std::string unfolded = mime::unfolded_value(header.raw_value);
    auto entries = mime::parse_address_list(unfolded);
    if (!entries || holds_encoded_address(*entries)) {
        // Decoded, the value is read again; when it is still no address list, it is shown as
        // decoded text below, never as the encoded word.
        auto decoded = mime::parse_address_list(mime::decode_encoded_words(unfolded));
        const bool usable = decoded && !decoded->empty() && !holds_encoded_address(*decoded);
        if (usable) entries = std::move(decoded);
        else entries = make_error("no address list");
    }
    if (!entries || entries->empty()) {
        std::string value = mime::header_value(header);
        std::string out;
        for (char c : value) {
            if (c != '"') out += c;
        }
        return out;
    }
    std::string out;
    for (size_t i = 0; i < entries->size(); ++i) {
        const auto& entry = (*entries)[i];
        if (i) out += ", ";
        if (!entry.is_group) {
            out += format_display_address(entry.mailbox.display_name, entry.mailbox.address);
            continue;
        }
        std::string members;
        for (size_t k = 0; k < entry.members.size(); ++k) {
            if (k) members += ", ";
            members += format_display_address(entry.members[k].display_name, entry.members[k].address);
        }
        std::string_view name = html::trim_space(entry.group_name);
        if (name.empty()) {
            out += members;
        } else {
            out += mime::quote_phrase_if_needed(name);
            out += ": ";
            out += members;
            out += ';';
        }
    }
    return out;
}

bool is_nested_message_part(const mime::MimePart& part) {
    if (!part.parts.empty()) return false;
    const std::string type = base::ascii_lowered(part.mime_type);
    return type == "message/rfc822" || type == "message/global" || type == "text/rfc822-headers" ||
           type == "message/global-headers";
}

bool is_attachment_part(const mime::MimePart& part) {
    if (part.disposition == "attachment") return true;
    if (part.disposition_params.count("filename")) return true;
    if (part.type_params.count("name")) return true;
    const std::string type = base::ascii_lowered(part.mime_type);
    if (type.rfind("multipart/", 0) != 0 && part.parts.empty() && !type.empty() &&
        type.find("text/plain") == std::string::npos && type.find("text/html") == std::string::npos &&
        mime::find_header(part, "content-id") != nullptr) {
        return true;
    }
    // A forwarded message, a digest entry or a returned original: never a body of this message,
    // so it is offered as a file of its own.
    return is_nested_message_part(part);
}

// The message's plain text, and its (last) HTML part.
void find_body_parts(const mime::MimePart& part, std::string& plain, const mime::MimePart*& html) {
    if (is_attachment_part(part)) return;
    if (!part.parts.empty()) {
        for (const auto& child : part.parts) find_body_parts(child, plain, html);
        return;
    }
    const std::string type = base::ascii_lowered(part.mime_type);
    if (type.find("text/html") != std::string::npos) {
        html = &part;
    } else if (type.find("text/plain") != std::string::npos || type.empty()) {
        plain = mime::body_text(part);
    }
}

// A part's text in UTF-8: the message's own bytes where decoding would not change them (no
// transfer encoding, valid UTF-8 under a UTF-8 or ASCII label or none), so that a long HTML body
// is not copied before it is sanitized; else decoded into `storage`.
std::string_view part_text(const mime::MimePart* part, std::string& storage) {
    if (!part) return {};
    const std::string encoding = base::ascii_lowered(part->transfer_encoding);
    const auto charset = part->type_params.find("charset");
    const std::string label = charset == part->type_params.end() ? std::string() : base::ascii_lowered(html::trim_space(charset->second));
    const bool plain_encoding = encoding.empty() || encoding == "7bit" || encoding == "8bit" || encoding == "binary";
    const bool utf8_label = label.empty() || label == "utf-8" || label == "utf8" || label == "us-ascii" || label == "ascii";
    // The bytes serve as they are only when decoding would change nothing (line ends included:
    // every view gets LF only).
    if (plain_encoding && utf8_label && part->content.find('\r') == std::string::npos && base::is_valid_utf8(part->content))
        return part->content;
    storage = mime::body_text(*part);
    return storage;
}

void collect_attachments(const mime::MimePart& part, std::vector<MessageAttachment>& attachments) {
    if (!is_attachment_part(part)) {
        for (const auto& child : part.parts) collect_attachments(child, attachments);
        return;
    }
    MessageAttachment attachment;
    if (const mime::Header* id = mime::find_header(part, "content-id")) {
        const std::string value = mime::header_value(*id);
        std::string_view trimmed = strip_angle_brackets(value);
        if (!trimmed.empty()) attachment.content_id = std::string(trimmed);
    }
    if (auto it = part.disposition_params.find("filename"); it != part.disposition_params.end()) {
        attachment.filename = it->second;
    } else if (auto name = part.type_params.find("name"); name != part.type_params.end()) {
        attachment.filename = name->second;
    } else if (is_nested_message_part(part)) {
        std::string storage;
        attachment.filename = nested_message_file_name(nested_subject(nested_message_bytes(part, storage)), attachments.size() + 1);
    } else if (auto begun = mime::is_uuencode_name(part.transfer_encoding) ? mime::uuencoded_file_name(part.content)
                                                                            : std::nullopt) {
        attachment.filename = *begun;
    } else if (attachment.content_id) {
        attachment.filename = *attachment.content_id;
    } else {
        attachment.filename = "attachment_" + std::to_string(attachments.size() + 1);
    }
    attachment.data = mime::body_bytes(part);
    attachment.mime_type = part.mime_type;
    attachment.size = attachment.data.size();
    attachments.push_back(std::move(attachment));
}

std::optional<std::string_view> inline_image_type(std::string_view mime_type) {
    if (html::trim_space(mime_type).empty()) return std::string_view("image/png");
    if (auto type = html::raster_image_type(mime_type)) return type;
    const std::string lower = base::ascii_lowered(html::trim_space(mime_type.substr(0, mime_type.find(';'))));
    if (lower == "image/jpg" || lower == "image/pjpeg") return std::string_view("image/jpeg");
    return std::nullopt;
}

namespace {

bool may_hold_cid_reference(std::string_view html) {
    return html.find("cid:") != std::string_view::npos || html.find("CID:") != std::string_view::npos;
}

}  // namespace

std::string inline_cid_images(std::string_view html, const std::vector<MessageAttachment>& attachments) {
    if (!may_hold_cid_reference(html)) return std::string(html);
    // The first attachment (in list order) for each Content-ID and each file name, keys in ASCII
    // lower case, so that many references against many parts stay cheap.
    std::unordered_map<std::string, size_t> by_id;
    std::unordered_map<std::string, size_t> by_name;
    for (size_t index = 0; index < attachments.size(); ++index) {
        if (attachments[index].content_id) by_id.emplace(base::ascii_lowered(strip_angle_brackets(*attachments[index].content_id)), index);
        by_name.emplace(base::ascii_lowered(attachments[index].filename), index);
    }
    auto first_match = [&](const std::string& key, const std::string& decoded) -> const MessageAttachment* {
        size_t best = attachments.size();
        for (const auto* map : {&by_id, &by_name}) {
            for (const std::string* candidate : {&key, &decoded}) {
                auto it = map->find(*candidate);
                if (it != map->end() && it->second < best) best = it->second;
            }
        }
        return best < attachments.size() ? &attachments[best] : nullptr;
    };
    std::string out;
    out.reserve(html.size());
    size_t i = 0;
    while (i < html.size()) {
        if (!is_cid_start(html, i)) {
            out += html[i++];
            continue;
        }
        size_t end = cid_reference_end(html, i);
        std::string_view reference = html.substr(i, end - i);
        std::string_view key = strip_angle_brackets(reference.substr(4));
        const MessageAttachment* match = first_match(base::ascii_lowered(key), base::ascii_lowered(decode_cid_key(key)));
        const auto type = match ? inline_image_type(match->mime_type) : std::nullopt;
        if (type) {
            out += "data:";
            out += *type;
            out += ";base64,";
            out += mime::base64_encode(match->data);
        } else {
            out.append(reference);
        }
        i = end;
    }
    return out;
}

namespace {

// Nested messages inside nested messages are shown this many levels deep; deeper ones still
// have their From/Date/Subject lines but no text.
constexpr int kMaxNestedMessageDepth = 8;

// The nested message parts of a message in document order, where collect_attachments finds
// them: attachments are not looked into.
void find_nested_message_parts(const mime::MimePart& part, std::vector<const mime::MimePart*>& found) {
    if (is_nested_message_part(part)) {
        found.push_back(&part);
        return;
    }
    if (is_attachment_part(part)) return;
    for (const auto& child : part.parts) find_nested_message_parts(child, found);
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string nested_messages_text(const mime::MimePart& message, bool strip_tracking, int depth);

// The text of a message for a reader: its own plain text, else its HTML as text, else the text
// of the messages nested in it; empty when there is none.
std::string message_text(const mime::MimePart& message, bool strip_tracking, int depth) {
    std::string plain;
    const mime::MimePart* html_part = nullptr;
    find_body_parts(message, plain, html_part);
    std::string html_storage;
    const std::string_view html_body = part_text(html_part, html_storage);
    if (has_visible_text(plain)) return plain;
    if (has_visible_text(html_body)) return html::html_to_text(html_body, strip_tracking);
    return nested_messages_text(message, strip_tracking, depth);
}

// One nested message as a mail program shows a forwarded one: its From, Date and Subject
// lines, a blank line and its text.
std::string nested_message_text(const mime::MimePart& part, bool strip_tracking, int depth) {
    std::string storage;
    auto inner = mime::parse_mime_message(nested_message_bytes(part, storage));
    if (!inner) return {};
    std::string from;
    std::string date;
    std::string subject;
    for (const auto& header : inner->headers) {
        if (mime::header_name_is(header, "from")) from = format_address_list(header);
        else if (mime::header_name_is(header, "date")) date = std::string(html::trim_space(mime::header_value(header)));
        else if (mime::header_name_is(header, "subject")) subject = mime::header_value(header);
    }
    std::string out;
    if (!from.empty()) out += "From: " + from + "\n";
    if (!date.empty()) out += "Date: " + date + "\n";
    if (!subject.empty()) out += "Subject: " + subject + "\n";
    const bool is_header_only = base::ascii_lowered(part.mime_type).ends_with("-headers");
    if (!is_header_only && depth < kMaxNestedMessageDepth) {
        std::string text = message_text(*inner, strip_tracking, depth + 1);
        std::string_view shown = trim_end(text);
        if (has_visible_text(shown)) {
            if (!out.empty()) out += '\n';
            out.append(shown);
        }
    }
    return std::string(trim_end(out));
}

// The nested messages' texts one after the other, a blank line between two.
std::string nested_messages_text(const mime::MimePart& message, bool strip_tracking, int depth) {
    std::vector<const mime::MimePart*> parts;
    find_nested_message_parts(message, parts);
    std::string out;
    for (const mime::MimePart* part : parts) {
        std::string text = nested_message_text(*part, strip_tracking, depth);
        if (text.empty()) continue;
        if (!out.empty()) out += "\n\n";
        out += text;
    }
    return out;
}

}  // namespace

std::optional<std::string> extract_message_id(std::string_view raw) {
    auto block = mime::parse_header_block(raw);
    if (!block) return std::nullopt;
    for (const auto& header : block->headers) {
        if (mime::header_name_is(header, "message-id")) return std::string(html::trim_space(mime::header_value(header)));
    }
    return std::nullopt;
}

Result<MessageDetail> parse_message(std::string_view raw, bool keep_tracking) {
    auto parsed = mime::parse_mime_message(raw);
    if (!parsed) return make_error(parsed.error());
    const mime::MimePart& top = *parsed;

    MessageDetail detail;
    std::string date_text;
    for (const auto& header : top.headers) {
        std::string name = html::lower_full(mime::header_name(header));
        if (name == "to") detail.to = format_address_list(header);
        else if (name == "cc") detail.cc = format_address_list(header);
        else if (name == "bcc") detail.bcc = format_address_list(header);
        else if (name == "reply-to") detail.reply_to = format_address_list(header);
        else if (name == "from") detail.sender = format_address_list(header);
        else if (name == "subject") detail.subject = mime::header_value(header);
        else if (name == "date") date_text = mime::header_value(header);
        else if (name == "message-id") detail.message_id = std::string(html::trim_space(mime::header_value(header)));
        else if (name == "in-reply-to") detail.in_reply_to = std::string(html::trim_space(mime::header_value(header)));
        else if (name == "references") detail.references = std::string(html::trim_space(mime::header_value(header)));
        else if (name == "list-unsubscribe") detail.list_unsubscribe = parse_list_unsubscribe(mime::header_value(header));
    }

    collect_attachments(top, detail.attachments);
    std::string plain;
    const mime::MimePart* html_part = nullptr;
    find_body_parts(top, plain, html_part);
    std::string html_storage;
    const std::string_view html_body = part_text(html_part, html_storage);

    const bool strip_tracking = !keep_tracking;
    // The HTML is sanitized once: the text view reads the sanitized HTML, so both views show the
    // same links and leave out the same things.
    if (has_visible_text(html_body)) {
        detail.body_html = may_hold_cid_reference(html_body)
                               ? html::sanitize_html(inline_cid_images(html_body, detail.attachments), strip_tracking)
                               : html::sanitize_html(html_body, strip_tracking);
        std::string().swap(html_storage);
    }
    if (has_visible_text(plain)) detail.body = std::move(plain);
    else if (detail.body_html) {
        html::TerminalText text = html::sanitized_html_to_terminal_text(*detail.body_html, strip_tracking);
        detail.body = std::move(text.text);
        detail.body_styles = std::move(text.spans);
    } else if (std::string nested = nested_messages_text(top, strip_tracking, 0); !nested.empty()) detail.body = nested;
    else detail.body = "(Empty Body)";
    if (has_visible_text(date_text)) detail.timestamp = mime::parse_rfc2822_date(date_text).value_or(0);
    detail.sender_email = mail::normalize_address(detail.sender);
    detail.is_newsletter = detail.list_unsubscribe.has_value();
    return detail;
}

}  // namespace qel::mail
