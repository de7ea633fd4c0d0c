/*
 * Turns qel's JSON for the sender list and the search into typed records, and writes such records
 * back out as compact reply JSON. On the way in, the whole-text readers run a record reader once
 * per array element, and the sender reader calls the email reader again for its nested lists. On
 * the way out, the encoders build an array through the to_json overloads, nested the same way, and
 * dump it. The field tables and the to_json functions are separate lists of the same fields, so a
 * new field must go into both or it is read and then dropped from the reply.
 */
#include "qel_cli/list_records.hpp"

namespace nuvra::qel_cli {

// Key order in the input is free, but the order of this table decides which missing field is
// reported: {"uid": 7} fails naming timestamp, because date before it is not required. An optional
// key that is absent leaves its field as the caller passed it, so the caller should hand in a
// fresh record.
Status read_email_summary_with_read(JsonReader& reader, EmailSummaryWithRead& r) {
    return read_record(
        reader, "struct EmailSummaryWithRead",
        {{"uid", true, [&](JsonReader& v) { return v.read_u32(r.uid); }},
         {"date", false, [&](JsonReader& v) { return v.read_opt_string(r.date); }},
         {"timestamp", true, [&](JsonReader& v) { return v.read_i64(r.timestamp); }},
         {"subject", true, [&](JsonReader& v) { return v.read_string(r.subject); }},
         {"read", true, [&](JsonReader& v) { return v.read_bool(r.read); }},
         {"is_newsletter", false, [&](JsonReader& v) { return v.read_bool(r.is_newsletter); }},
         {"folder", false, [&](JsonReader& v) { return v.read_opt_string(r.folder); }},
         {"is_from_me", false, [&](JsonReader& v) { return v.read_bool(r.is_from_me); }},
         {"sender", false, [&](JsonReader& v) { return v.read_opt_string(r.sender); }},
         {"sender_email", false, [&](JsonReader& v) { return v.read_opt_string(r.sender_email); }}});
}

namespace {

// Reads one nested email list of a sender. If an element fails, the elements before it stay in
// `out` and the error goes up through the sender's record.
Status read_summaries(JsonReader& v, std::vector<EmailSummaryWithRead>& out) {
    // read_list only appends, so without this the result would be added to whatever the vector
    // already held.
    out.clear();
    return read_list(v, out, read_email_summary_with_read);
}

}  // namespace

// The two nested lists differ in what they demand: unread_emails may be absent and then stays
// empty, while emails must be present, if only as []. The list may also arrive under the key
// all_emails, which satisfies the same requirement; giving both names in one object counts as a
// duplicate and fails. The reply writes it as emails whichever name came in.
Status read_sender_item(JsonReader& reader, SenderItem& r) {
    return read_record(
        reader, "struct SenderItem",
        {{"sender", true, [&](JsonReader& v) { return v.read_string(r.sender); }},
         {"sender_email", true, [&](JsonReader& v) { return v.read_string(r.sender_email); }},
         {"organization", true, [&](JsonReader& v) { return v.read_string(r.organization); }},
         {"email_count", true, [&](JsonReader& v) { return v.read_u32(r.email_count); }},
         {"unread_count", true, [&](JsonReader& v) { return v.read_u32(r.unread_count); }},
         {"newsletter_count", false, [&](JsonReader& v) { return v.read_u32(r.newsletter_count); }},
         {"is_newsletter", false, [&](JsonReader& v) { return v.read_bool(r.is_newsletter); }},
         {"is_mixed", false, [&](JsonReader& v) { return v.read_bool(r.is_mixed); }},
         {"latest_date", false, [&](JsonReader& v) { return v.read_opt_string(r.latest_date); }},
         {"latest_timestamp", true, [&](JsonReader& v) { return v.read_i64(r.latest_timestamp); }},
         {"latest_subject", true, [&](JsonReader& v) { return v.read_string(r.latest_subject); }},
         {"unread_emails", false, [&](JsonReader& v) { return read_summaries(v, r.unread_emails); }},
         {"emails", true, [&](JsonReader& v) { return read_summaries(v, r.emails); }, "all_emails"}});
}

// The lambdas hold `r` by reference, which is sound because read_record uses the table only while
// this call runs. Counts and ids go through read_u32, so a uid of 4294967296 fails the record
// instead of wrapping to 0.
Status read_search_email_item(JsonReader& reader, SearchEmailItem& r) {
    return read_record(reader, "struct SearchEmailItem",
                       {{"uid", true, [&](JsonReader& v) { return v.read_u32(r.uid); }},
                        {"subject", true, [&](JsonReader& v) { return v.read_string(r.subject); }},
                        {"sender", true, [&](JsonReader& v) { return v.read_string(r.sender); }},
                        {"sender_email", true, [&](JsonReader& v) { return v.read_string(r.sender_email); }},
                        {"timestamp", true, [&](JsonReader& v) { return v.read_i64(r.timestamp); }},
                        {"read", true, [&](JsonReader& v) { return v.read_bool(r.read); }},
                        {"starred", false, [&](JsonReader& v) { return v.read_bool(r.starred); }},
                        {"folder", false, [&](JsonReader& v) { return v.read_opt_string(r.folder); }},
                        {"is_newsletter", false, [&](JsonReader& v) { return v.read_bool(r.is_newsletter); }},
                        {"to", false, [&](JsonReader& v) { return v.read_opt_string(r.to); }},
                        {"message_id", false, [&](JsonReader& v) { return v.read_opt_string(r.message_id); }},
                        {"thread_id", false, [&](JsonReader& v) { return v.read_opt_string(r.thread_id); }}});
}

// One bad sender, or one bad email inside a sender, fails the whole list: the caller gets either
// all records or the error. The text [] is a valid empty list.
Result<std::vector<SenderItem>> read_sender_list(std::string_view text) {
    return read_whole<std::vector<SenderItem>>(
        text, [](JsonReader& r, std::vector<SenderItem>& out) { return read_list(r, out, read_sender_item); });
}

Result<std::vector<SearchEmailItem>> read_search_list(std::string_view text) {
    return read_whole<std::vector<SearchEmailItem>>(
        text, [](JsonReader& r, std::vector<SearchEmailItem>& out) { return read_list(r, out, read_search_email_item); });
}

// The ordered JSON type keeps keys in the order they are first assigned, so the order of these
// lines is the key order of the reply. An unset optional is written as null, not left out, which
// gives every email object the same ten keys.
OrderedJson to_json(const EmailSummaryWithRead& r) {
    OrderedJson j;
    j["uid"] = r.uid;
    j["date"] = optional_value(r.date);
    j["timestamp"] = r.timestamp;
    j["subject"] = r.subject;
    j["read"] = r.read;
    j["is_newsletter"] = r.is_newsletter;
    j["folder"] = optional_value(r.folder);
    j["is_from_me"] = r.is_from_me;
    j["sender"] = optional_value(r.sender);
    j["sender_email"] = optional_value(r.sender_email);
    return j;
}

namespace {

// Starts from an explicit array so that a sender without emails gets [] here; a
// default-constructed JSON value would be written as null.
OrderedJson summaries_json(const std::vector<EmailSummaryWithRead>& list) {
    OrderedJson a = OrderedJson::array();
    for (const auto& e : list) a.push_back(to_json(e));
    return a;
}

}  // namespace

// Both email lists are written in full, so an email held in unread_emails and in emails appears
// twice in the reply. The counts are copied as read and are not recomputed from the lists.
OrderedJson to_json(const SenderItem& r) {
    OrderedJson j;
    j["sender"] = r.sender;
    j["sender_email"] = r.sender_email;
    j["organization"] = r.organization;
    j["email_count"] = r.email_count;
    j["unread_count"] = r.unread_count;
    j["newsletter_count"] = r.newsletter_count;
    j["is_newsletter"] = r.is_newsletter;
    j["is_mixed"] = r.is_mixed;
    j["latest_date"] = optional_value(r.latest_date);
    j["latest_timestamp"] = r.latest_timestamp;
    j["latest_subject"] = r.latest_subject;
    j["unread_emails"] = summaries_json(r.unread_emails);
    j["emails"] = summaries_json(r.emails);
    return j;
}

OrderedJson to_json(const SearchEmailItem& r) {
    OrderedJson j;
    j["uid"] = r.uid;
    j["subject"] = r.subject;
    j["sender"] = r.sender;
    j["sender_email"] = r.sender_email;
    j["timestamp"] = r.timestamp;
    j["read"] = r.read;
    j["starred"] = r.starred;
    j["folder"] = optional_value(r.folder);
    j["is_newsletter"] = r.is_newsletter;
    j["to"] = optional_value(r.to);
    j["message_id"] = optional_value(r.message_id);
    j["thread_id"] = optional_value(r.thread_id);
    return j;
}

// An empty list gives the text [], because the value is made an array before the loop. Texts that
// are not valid UTF-8 do not throw in the dump; the bad bytes are replaced.
std::string encode_senders_reply(std::vector<SenderItem> list) {
    OrderedJson a = OrderedJson::array();
    for (const auto& s : list) a.push_back(to_json(s));
    return dump_compact(a);
}

std::string encode_search_reply(std::vector<SearchEmailItem> list) {
    OrderedJson a = OrderedJson::array();
    for (const auto& s : list) a.push_back(to_json(s));
    return dump_compact(a);
}

}  // namespace nuvra::qel_cli
