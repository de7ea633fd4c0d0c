/*
 * Fills mail records by hand, serializes them and compares the result with exact JSON text, so key
 * order, spacing and the choice between null and a left-out key are all pinned. Single records go
 * through json_of, while lists and bare strings are written straight into a local buffer. Most
 * tests first check a sparsely filled record, then set more fields on the same object and check
 * again, so the later expectation also depends on the earlier assignments.
 */
#include "mail/record_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace m = qel::mail;

namespace {

// Record is deduced from both arguments, so the writer must take exactly the type of the record
// passed.
template <class Record>
std::string json_of(const Record& record, void (*writer)(const Record&, std::string&)) {
    std::string out;
    writer(record, out);
    return out;
}

}  // namespace

TEST(RecordJson, EmailSummaryMinimalAndFull) {
    m::EmailSummary s;
    s.uid = 7;
    s.subject = "Hi";
    EXPECT_EQ(json_of(s, m::serialize_email_summary),
              R"({"uid":7,"subject":"Hi","sender":"","sender_email":"","timestamp":0,"read":false,"starred":false,"is_newsletter":false})");
    s.sender = "A <a@x>";
    s.sender_email = "a@x";
    // A negative value shows that the timestamp is written signed.
    s.timestamp = -5;
    s.read = true;
    s.folder = "INBOX";
    s.list_unsubscribe = "https://u";
    s.is_newsletter = true;
    s.to = "b@x";
    // Set but empty is not the same as unset: this gives "cc":"", while the first expectation has
    // no cc key at all.
    s.cc = "";
    s.message_id = "<m@x>";
    s.in_reply_to = "<p@x>";
    s.references = "<p@x> <q@x>";
    s.thread_id = "th_0123456789ab";
    EXPECT_EQ(json_of(s, m::serialize_email_summary),
              R"({"uid":7,"subject":"Hi","sender":"A <a@x>","sender_email":"a@x","timestamp":-5,"read":true,"starred":false,)"
              R"("folder":"INBOX","list_unsubscribe":"https://u","is_newsletter":true,"to":"b@x","cc":"","message_id":"<m@x>",)"
              R"("in_reply_to":"<p@x>","references":"<p@x> <q@x>","thread_id":"th_0123456789ab"})");
}

TEST(RecordJson, MessageDetailNullsAndOmissions) {
    m::MessageDetail d;
    d.body = "b";
    // An empty id is written as "", whereas the untouched references and reply_to come out as null
    // and in_reply_to is left out.
    d.message_id = "";
    EXPECT_EQ(json_of(d, m::serialize_message_detail),
              R"({"subject":"","sender":"","sender_email":"","to":null,"cc":null,"bcc":null,"timestamp":0,"body":"b",)"
              R"("body_type":"text/plain","message_id":"","references":null,"reply_to":null,"is_newsletter":false,"attachments":[]})");
    d.body_html = "<p>";
    d.body_is_html = true;
    d.in_reply_to = "<i>";
    d.list_unsubscribe = "mailto:u";
    d.is_newsletter = true;
    m::MessageAttachment a;
    a.filename = "f.txt";
    a.mime_type = "text/plain";
    a.data = "secret";
    a.size = 6;
    d.attachments.push_back(a);
    a.filename = "e";
    // The copy still holds the six bytes of data, yet 0 is expected: size comes from the field,
    // not from the data, which never appears in the JSON.
    a.size = 0;
    a.content_id = "cid1";
    d.attachments.push_back(a);
    EXPECT_EQ(json_of(d, m::serialize_message_detail),
              R"({"subject":"","sender":"","sender_email":"","to":null,"cc":null,"bcc":null,"timestamp":0,"body":"b",)"
              R"("body_type":"text/html","body_html":"<p>","message_id":"","in_reply_to":"<i>","references":null,"reply_to":null,)"
              R"("list_unsubscribe":"mailto:u","is_newsletter":true,"attachments":[{"filename":"f.txt","mime_type":"text/plain","size":6},)"
              R"({"filename":"e","mime_type":"text/plain","size":0,"content_id":"cid1"}]})");
}

TEST(RecordJson, SenderSummaryAndItems) {
    m::SenderSummary s;
    s.sender = "Ann";
    s.sender_email = "ann@x.org";
    s.organization = "x.org";
    // Expected as 1 although emails is still empty, so the count is not taken from the list.
    s.email_count = 1;
    s.latest_timestamp = 10;
    s.latest_subject = "S";
    EXPECT_EQ(json_of(s, m::serialize_sender_summary),
              R"({"sender":"Ann","sender_email":"ann@x.org","organization":"x.org","email_count":1,"unread_count":0,)"
              R"("newsletter_count":0,"is_newsletter":false,"is_mixed":false,"latest_timestamp":10,"latest_subject":"S","emails":[]})");
    // The largest 32-bit unsigned value must not turn negative.
    s.emails.push_back({4294967295u, 10, "S", true, false});
    std::string out;
    m::serialize_list(s.emails, out, m::serialize_sender_email_item);
    EXPECT_EQ(out, R"([{"uid":4294967295,"timestamp":10,"subject":"S","read":true,"is_newsletter":false}])");
    out.clear();
    m::serialize_list(std::vector<m::EmailSummary>{}, out, m::serialize_email_summary);
    EXPECT_EQ(out, "[]");
}

TEST(RecordJson, StringEscapes) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"a\tb\"c\nd", R"("a\tb\"c\nd")"},
        {"\\/\b\f\r", R"("\\/\b\f\r")"},
        {std::string("x\x01y\x1f", 4), R"("x\u0001y\u001f")"},
        {"\x7f caf\xc3\xa9 \xf0\x9f\x98\x80", "\"\x7f caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"bad\xff", "\"bad\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        std::string out;
        m::append_json_string(out, c.text);
        EXPECT_EQ(out, c.expected);
        // The parser also refuses invalid UTF-8, so the \xff case passes only because that byte
        // became U+FFFD.
        EXPECT_TRUE(nlohmann::json::accept(out));
    }
}
