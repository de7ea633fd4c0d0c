/*
 * Pins down the JSON records exchanged with qel and read from a version manifest: sender lists,
 * search hits, email details and update information. The read functions return a Result whose
 * error keeps the parser's wording, and the encode functions write the reply text. Most replies
 * are compared as whole strings, so the order of fields and the explicit nulls are part of what is
 * kept. Readers pass over unknown keys and fill in optional fields, but refuse wrong types,
 * repeated fields and numbers out of range.
 */
#include <gtest/gtest.h>

#include "qel_cli/emails.hpp"
#include "qel_cli/list_records.hpp"
#include "qel_cli/update_records.hpp"

namespace nuvra::qel_cli {
namespace {

// Several tests edit this text by searching for a quoted key or by inserting before the last
// character, so it has to stay one object that ends in its closing brace. The negative timestamp
// shows that times are signed.
const char* const sender_json =
    R"({"sender":"Ann","sender_email":"ann@x.org","organization":"X","email_count":2,"unread_count":1,)"
    R"("newsletter_count":0,"is_newsletter":false,"is_mixed":false,"latest_timestamp":1700000000,)"
    R"("latest_subject":"Hi","emails":[{"uid":7,"timestamp":-5,"subject":"Hi","read":false,"is_newsletter":true}]})";

TEST(ListRecords, SenderFromQelIsWrittenWithDefaults) {
    auto list = read_sender_list(std::string("[") + sender_json + "]");
    ASSERT_TRUE(list) << list.error();
    // Fields absent from the input are still written: latest_date, date, folder and the email's
    // sender come out as null, unread_emails as an empty list and is_from_me as false.
    EXPECT_EQ(encode_senders_reply(*list),
              R"([{"sender":"Ann","sender_email":"ann@x.org","organization":"X","email_count":2,"unread_count":1,)"
              R"("newsletter_count":0,"is_newsletter":false,"is_mixed":false,"latest_date":null,)"
              R"("latest_timestamp":1700000000,"latest_subject":"Hi","unread_emails":[],"emails":[{"uid":7,)"
              R"("date":null,"timestamp":-5,"subject":"Hi","read":false,"is_newsletter":true,"folder":null,)"
              R"("is_from_me":false,"sender":null,"sender_email":null}]})"
              "]");
    EXPECT_EQ(encode_senders_reply({}), "[]");
}

TEST(ListRecords, SenderKeysAliasesAndDefaults) {
    std::string aliased = sender_json;
    // The 8 characters replaced are the word emails with its two quotes. The older text stays
    // valid because all_emails is read into the same field.
    aliased.replace(aliased.find("\"emails\""), 8, "\"all_emails\"");
    auto a = read_sender_list("[" + aliased + "]");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ((*a)[0].emails.size(), 1u);

    std::string both = aliased;
    // Inserting at size minus one lands just before the closing brace. A key and its alias fill
    // one field, so having both is a duplicate, reported under the name emails.
    both.insert(both.size() - 1, R"(,"emails":[])");
    auto b = read_sender_list("[" + both + "]");
    ASSERT_FALSE(b);
    EXPECT_NE(b.error().find("duplicate field `emails`"), std::string::npos) << b.error();

    // newsletter_count, is_newsletter and is_mixed are left out here and read as zero or false;
    // empty strings and an empty list are accepted for the required fields.
    auto minimal = read_sender_list(
        R"([{"sender":"","sender_email":"","organization":"","email_count":0,"unread_count":0,)"
        R"("latest_timestamp":0,"latest_subject":"","emails":[]}])");
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ((*minimal)[0].newsletter_count, 0u);
    EXPECT_FALSE((*minimal)[0].is_mixed);
}

TEST(ListRecords, ReadingErrors) {
    // Each text breaks one rule, and reading stops at the first fault: {"uid":-1} is refused for
    // its range before its missing fields matter. Keys are case-sensitive, so "UID" leaves uid
    // missing. 4294967296 is one more than the largest u32. In the first text, column 10 is the
    // closing brace, where the missing field is noticed.
    struct Case {
        std::string text, error;
    } cases[] = {
        {"[{\"uid\":1}]", "missing field `subject` at line 1 column 10"},
        {R"([{"UID":1,"subject":"s","sender":"","sender_email":"","timestamp":0,"read":true}])", "missing field `uid`"},
        {R"([{"uid":-1}])", "invalid value: integer `-1`, expected u32"},
        {R"([{"uid":4294967296}])", "invalid value: integer `4294967296`, expected u32"},
        {R"([{"uid":1,"timestamp":1.5}])", "invalid type: floating point `1.5`, expected i64"},
        {R"([{"uid":1,"subject":null}])", "invalid type: null, expected a string"},
        {R"([{"uid":1,"uid":2}])", "duplicate field `uid`"},
        {R"([{"uid":1,"read":"yes"}])", "invalid type: string \"yes\", expected a boolean"},
        {R"({"uid":1})", "invalid type: map, expected a sequence"},
        {R"([1])", "invalid type: integer `1`, expected struct SearchEmailItem"},
        {R"([] x)", "trailing characters at line 1 column 4"},
        {R"([{"uid":1,)", "EOF while parsing"},
        {"", "EOF while parsing a value"},
    };
    for (const auto& c : cases) {
        auto r = read_search_list(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " -> " << r.error();
        // A position has to follow in each error, even when the text is empty or ends too early.
        EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
    }
}

TEST(ListRecords, SearchHitSkipsUnknownValuesAndWritesNulls) {
    // Unknown keys are skipped whatever their depth, and cc and list_unsubscribe count as unknown
    // in a search hit. An empty folder stays an empty string, while absent texts such as
    // message_id are written as null.
    auto r = read_search_list(
        R"([{"list_unsubscribe":"<x>","cc":"c","extra":{"deep":[1,{"a":[true,null]}]},"uid":3,"subject":"S",)"
        R"("sender":"B","sender_email":"b@x","timestamp":9,"read":true,"folder":""}])");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(encode_search_reply(*r),
              R"([{"uid":3,"subject":"S","sender":"B","sender_email":"b@x","timestamp":9,"read":true,)"
              R"("starred":false,"folder":"","is_newsletter":false,"to":null,"message_id":null,"thread_id":null}])");
}

TEST(ListRecords, NullListAndBadNestedElementFailTheWhole) {
    std::string with_null = sender_json;
    // Leaving unread_emails out gives an empty list, but an explicit null is refused: a default
    // covers absence only.
    with_null.insert(with_null.size() - 1, R"(,"unread_emails":null)");
    auto a = read_sender_list("[" + with_null + "]");
    ASSERT_FALSE(a);
    EXPECT_NE(a.error().find("invalid type: null, expected a sequence"), std::string::npos) << a.error();

    std::string bad = sender_json;
    // The 7 characters replaced are the key, the colon and the digit. A number written as a string
    // is not converted, and one bad email inside a sender fails the whole list.
    bad.replace(bad.find("\"uid\":7"), 7, "\"uid\":\"7\"");
    EXPECT_FALSE(read_sender_list("[" + bad + "]"));
}

TEST(EmailDetailRecord, ReadsQelRecordAndWritesReply) {
    // White space around the object is allowed. date_timestamp is read and written back as
    // timestamp, while in_reply_to and the attachment's content_id are accepted but do not appear
    // in the reply.
    auto d = read_email_detail_text(
        R"( {"subject":"S","sender":"A","sender_email":"a@x","to":"b@x","cc":null,"bcc":null,)"
        R"("date_timestamp":5,"body":"hi\n","body_type":"text/plain","message_id":null,"in_reply_to":"<p>",)"
        R"("references":null,)"
        R"("reply_to":null,"is_newsletter":false,"attachments":[{"filename":"f.pdf","mime_type":"application/pdf",)"
        R"("size":12,"content_id":"c1"}]} )");
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(encode_email_detail_reply(*d),
              R"({"subject":"S","sender":"A","sender_email":"a@x","to":"b@x","cc":null,"bcc":null,"date":null,)"
              R"("timestamp":5,"body":"hi\n","body_type":"text/plain","message_id":null,"references":null,)"
              R"("reply_to":null,)"
              R"("list_unsubscribe":null,"is_newsletter":false,"attachments":[{"filename":"f.pdf",)"
              R"("mime_type":"application/pdf","size":12}]})");
}

TEST(EmailDetailRecord, Errors) {
    // The braces are left off so that each case can append its own fields and close the object.
    const std::string base = R"("subject":"S","sender":"A","sender_email":"a@x","body":"b")";
    // timestamp and date_timestamp name one field, so giving both is refused rather than one of
    // them winning.
    auto both = read_email_detail_text("{" + base + R"(,"timestamp":1,"date_timestamp":2})");
    ASSERT_FALSE(both);
    EXPECT_NE(both.error().find("duplicate field `timestamp`"), std::string::npos) << both.error();
    // Sizes are unsigned 64-bit whole numbers: -1 fails on its range, while 1.5 below fails on its
    // type.
    auto neg = read_email_detail_text("{" + base + R"(,"timestamp":1,"attachments":[{"filename":"f","mime_type":"m","size":-1}]})");
    ASSERT_FALSE(neg);
    EXPECT_NE(neg.error().find("invalid value: integer `-1`, expected u64"), std::string::npos) << neg.error();
    auto frac = read_email_detail_text("{" + base + R"(,"timestamp":1,"attachments":[{"filename":"f","mime_type":"m","size":1.5}]})");
    ASSERT_FALSE(frac);
    EXPECT_NE(frac.error().find("invalid type: floating point `1.5`"), std::string::npos) << frac.error();
}

TEST(UpdateRecords, Manifest) {
    auto only = read_version_manifest("{\"version\":\"0.3.6\"}");
    ASSERT_TRUE(only);
    EXPECT_EQ(only->version, "0.3.6");
    EXPECT_FALSE(only->released_at);
    // A null released_at reads the same as an absent one. White space after the object is fine,
    // but the single letter in the next case is not.
    auto extra = read_version_manifest("{\"version\":\"1.0.0\",\"released_at\":null,\"notes\":[1]}\n  ");
    ASSERT_TRUE(extra) << extra.error();
    EXPECT_FALSE(extra->released_at);
    EXPECT_FALSE(read_version_manifest("{\"version\":\"1.0.0\"}x"));
    auto missing = read_version_manifest("{}");
    ASSERT_FALSE(missing);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // error begins with the field's message.
    EXPECT_EQ(missing.error().rfind("missing field `version`", 0), 0u) << missing.error();
    // A repeated optional field is an error too; the later value does not replace the earlier.
    auto dup = read_version_manifest("{\"released_at\":\"a\",\"released_at\":\"b\",\"version\":\"1\"}");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().rfind("duplicate field `released_at`", 0), 0u);
    auto wrong = read_version_manifest("[]");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().find("struct VersionManifest"), std::string::npos);
}

TEST(UpdateRecords, Replies) {
    // The values are given by position, in the order of the keys in the expected reply, so
    // reordering the struct's fields would put them in the wrong places. Quotes in the address are
    // escaped and slashes are not.
    AppUpdateInfo info{false, "0.3.5", "0.3.6", std::nullopt, "appimage", "cmd", "https://x/\"q\""};
    EXPECT_EQ(encode_app_update_info(info),
              R"({"update_available":false,"current_version":"0.3.5","latest_version":"0.3.6","released_at":null,)"
              R"("install_mode":"appimage","update_command":"cmd","download_url":"https://x/\"q\""})");
    EXPECT_EQ(encode_app_update_result({true, "ok\u00e9", true}),
              "{\"success\":true,\"message\":\"ok\u00e9\",\"restart_required\":true}");
}

}  // namespace
}  // namespace nuvra::qel_cli
