/*
 * Builds the summary record of one message from its flags and raw header bytes. The headers are
 * walked once and fill fields by their lower-cased names. The sender's address, the timestamp and
 * the newsletter mark are worked out after the walk, because they depend on the values it settled
 * on. Missing or unreadable input leaves the starting values, so the caller gets a record and not
 * an error.
 */
#include "mail/header_summary.hpp"

#include "base/ascii.hpp"
#include "html/text_scan.hpp"
#include "mail/address.hpp"
#include "mail/parse.hpp"
#include "mail/mime/header_block.hpp"
#include "mail/mime/rfc2822_date.hpp"
#include "mail/unsubscribe.hpp"

namespace qel::mail {

namespace {

bool flag_is(const std::string& flag, std::string_view wanted) {
    return base::equal_ignoring_ascii_case(flag, wanted);
}

// Repeated To or Cc headers are joined with a comma instead of the last one replacing the others.
// Empty text is ignored, so a field without addresses stays absent.
void append_address_text(std::optional<std::string>& field, std::string text) {
    if (text.empty()) return;
    if (field) {
        *field += ", ";
        *field += text;
    } else {
        field = std::move(text);
    }
}

// A blank header leaves the field as it was, absent or with an earlier value.
void set_if_not_blank(std::optional<std::string>& field, const std::string& value) {
    std::string_view trimmed = html::trim_space(value);
    if (!trimmed.empty()) field = std::string(trimmed);
}

}  // namespace

EmailSummary parse_header_summary(const FetchedHeaders& item) {
    EmailSummary summary;
    // IMAP UIDs start at 1, so 0 marks a response that carried none.
    summary.uid = item.uid.value_or(0);
    for (const auto& flag : item.flags) {
        // System flags are case-insensitive (RFC 3501).
        if (flag_is(flag, "\\Seen")) summary.read = true;
        if (flag_is(flag, "\\Flagged")) summary.starred = true;
    }
    // The whole body serves only when there is no header section at all; a header section that is
    // present but empty is not replaced by it.
    const std::optional<std::string>& bytes = item.header ? item.header : item.whole_body;
    std::string date_text;
    if (bytes && !bytes->empty()) {
        if (auto block = mime::parse_header_block(*bytes)) {
            for (const auto& header : block->headers) {
                std::string name = html::lower_full(mime::header_name(header));
                // To and Cc gather over repeated headers, while for From, Subject and Date the
                // last header wins.
                if (name == "to") append_address_text(summary.to, format_address_list(header));
                else if (name == "cc") append_address_text(summary.cc, format_address_list(header));
                else if (name == "from") summary.sender = format_address_list(header);
                else if (name == "subject") summary.subject = mime::header_value(header);
                else if (name == "date") date_text = mime::header_value(header);
                else if (name == "message-id") set_if_not_blank(summary.message_id, mime::header_value(header));
                else if (name == "in-reply-to") set_if_not_blank(summary.in_reply_to, mime::header_value(header));
                else if (name == "references") set_if_not_blank(summary.references, mime::header_value(header));
                else if (name == "list-unsubscribe") summary.list_unsubscribe = parse_list_unsubscribe(mime::header_value(header));
            }
        }
    }
    summary.sender_email = mail::normalize_address(summary.sender);
    // A missing or unreadable date becomes 0, which the date renderers show as "-".
    if (!html::trim_space(date_text).empty()) summary.timestamp = mime::parse_rfc2822_date(date_text).value_or(0);
    summary.is_newsletter = summary.list_unsubscribe.has_value();
    return summary;
}

}  // namespace qel::mail
