/*
 * Drives send_message from an account and a mail to the printed line or the error, with no
 * network. Harness replaces the outside services with callbacks that record what they were given:
 * the SMTP send comes first, the Outlook REST send may follow a refusal, and the Sent copy is
 * stored after an SMTP success. The later tests cover the helpers on their own: message ids,
 * attachment types, the REST request and its errors, and the wording of Sent folder answers.
 */
#include "mail/send/send_message.hpp"

#include <cstdio>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mail/send/attachment_file.hpp"
#include "mail/send/outlook_rest.hpp"
#include "mail/send/sent_copy.hpp"
#include "notice_capture.hpp"
#include "test_support.hpp"

namespace s = qel::mail::send;
using qel::config::EmailConfig;

namespace {

// send_message with every outside service recorded.
struct Harness {
    EmailConfig account;
    qel::ErrorText smtp_error;  // empty: the SMTP send succeeds
    // Left at its default it counts as success; the triage test sets an error where the REST send
    // is to fail.
    qel::Status rest_result;
    int rest_calls = 0;
    s::OutgoingMail rest_message;
    int smtp_calls = 0;
    // Bytes and recipients as SMTP got them, kept apart because Bcc belongs in the second only.
    std::string transmitted;
    std::vector<std::string> envelope;
    std::vector<std::string> copies;  // message ids handed to the Sent copy
    qel::test::NoticeCapture notices;

    Harness() {
        account.name = "work";
        account.username = "me@example.org";
        account.smtp_host = "smtp.example.org";
        account.smtp_port = 587;
    }

    // The callbacks hold a pointer to this Harness, so it has to stay in place and outlive the
    // services made from it.
    s::SendServices services() {
        s::SendServices sv;
        // The one secret serves both ways of sending; the SMTP and REST callbacks each check that
        // it reaches them.
        sv.secret = [](const EmailConfig&) -> qel::Result<std::string> { return std::string("token-123"); };
        sv.smtp = [this](const EmailConfig&, const qel::net::SmtpCredentials& credentials,
                         const qel::net::OutgoingMessage& message) -> qel::Result<qel::net::SmtpReply> {
            ++smtp_calls;
            EXPECT_EQ(credentials.username, "me@example.org");
            EXPECT_EQ(credentials.secret, "token-123");
            transmitted = message.data;
            envelope = message.envelope.to;
            // Comes after the recording, so a refused send is counted too.
            if (!smtp_error.empty()) return qel::make_error(smtp_error);
            return qel::net::SmtpReply{250, {"OK"}};
        };
        sv.rest = [this](const std::string& token, const s::OutgoingMail& message) {
            ++rest_calls;
            EXPECT_EQ(token, "token-123");
            rest_message = message;
            return rest_result;
        };
        sv.save_copy = [this](const EmailConfig&, std::string_view id, std::string_view) {
            // Makes a string of its own, since the view may not outlive the call.
            copies.emplace_back(id);
        };
        sv.build_context = [] {
            s::BuildContext context;
            context.date = "Tue, 05 Mar 2024 13:00:00 +0100";
            // One constant boundary is enough, because no message built through this Harness has
            // nested multiparts.
            context.next_boundary = [] { return std::string("B"); };
            return context;
        };
        sv.message_id = [](std::string_view username) { return s::make_message_id(username, 42, 7); };
        return sv;
    }

    std::string printed() { return notices.out; }
};

// A text-only mail to one recipient; the reply fields and the HTML body stay unset.
s::OutgoingMail simple_mail() {
    s::OutgoingMail mail;
    mail.to = "bob@example.org";
    mail.subject = "Hi";
    mail.body = "Hello";
    return mail;
}

TEST(SendMessage, SuccessPrintsOnceAndStoresCopyWithTheBuiltId) {
    Harness h;
    s::OutgoingMail mail = simple_mail();
    mail.bcc = "hidden@example.org";
    // A value of blanks counts as none, so no In-Reply-To header may appear.
    mail.in_reply_to = "  ";
    // Runs of blanks, tabs and line breaks between ids shrink to one blank, and those at the ends
    // go.
    mail.references = " <a@x>\n\t<b@x>  ";
    ASSERT_TRUE(s::send_message(h.account, mail, h.services()).ok());
    EXPECT_EQ(h.printed(), "Email sent successfully to bob@example.org, hidden@example.org.\n");  // every list
    // The copy gets the same id the message was built with.
    EXPECT_EQ(h.copies, std::vector<std::string>{"<42.7@example.org>"});
    EXPECT_EQ(h.envelope, (std::vector<std::string>{"bob@example.org", "hidden@example.org"}));
    // The hidden recipient is in the envelope above but must not appear anywhere in the bytes that
    // the other recipients receive.
    EXPECT_EQ(h.transmitted.find("hidden"), std::string::npos);
    EXPECT_EQ(h.transmitted.find("In-Reply-To"), std::string::npos);
    EXPECT_NE(h.transmitted.find("\r\nReferences: <a@x> <b@x>\r\n"), std::string::npos);
}

TEST(SendMessage, RefusalsBeforeSending) {
    struct Case {
        std::string username;
        std::string to;
        std::vector<std::string> attachments;
        std::string error_start;
    };
    // The rows go through the sender, a bad entry behind a good one, a list with no entries, a
    // file that cannot be read and a path that ends in no file name.
    const Case cases[] = {
        {"me", "bob@example.org", {}, "Invalid sender (From) address 'me': Missing domain or user (expected"},
        {"me@example.org", "bob@example.org, x", {}, "Invalid recipient (To) address 'x': Missing domain or user"},
        {"me@example.org", " , ,", {}, "missing destination address, invalid envelope"},
        {"me@example.org", "bob@example.org", {"/nonexistent/a.pdf"}, "Failed to read attachment '/nonexistent/a.pdf': "},
        {"me@example.org", "bob@example.org", {"/tmp/.."}, "Invalid attachment path: /tmp/.."},
    };
    for (const Case& c : cases) {
        // A new Harness per row starts the call count at zero, so the check below speaks for that
        // row alone.
        Harness h;
        h.account.username = c.username;
        s::OutgoingMail mail = simple_mail();
        mail.to = c.to;
        mail.attachments = c.attachments;
        auto sent = s::send_message(h.account, mail, h.services());
        ASSERT_FALSE(sent.ok()) << c.to;
        // Compares the start only, as the reason for an unreadable file comes from the system.
        EXPECT_EQ(sent.error().rfind(c.error_start, 0), 0u) << sent.error();
        EXPECT_EQ(h.smtp_calls, 0);
    }
    Harness h;
    h.account.username = "me";
    // The table sees only the start of the message. This looks further on, where a bad sender is
    // traced to the account settings, not to what the user typed for this mail.
    auto sent = s::send_message(h.account, simple_mail(), h.services());
    EXPECT_TRUE(sent.error().find(" in account configuration") != std::string::npos);
}

TEST(SendMessage, MicrosoftRefusalTriage) {
    struct Case {
        bool oauth2;
        std::string host;
        qel::ErrorText smtp_error;
        bool rest_ok;
        int rest_calls;
        bool ok;
        bool hint;
    };
    using qel::ErrorKind;
    using qel::ErrorText;
    // The error kind marks this as a refusal of SMTP AUTH; the last row below has the same code in
    // its words but not the kind, and is treated as an ordinary failure.
    const ErrorText refusal("permanent error (535): 5.7.139 Authentication unsuccessful", ErrorKind::SmtpAuthDisabled);
    // REST is tried only when three things meet: an OAuth2 account, one of the Microsoft hosts in
    // its exact spelling, and the SMTP AUTH refusal. The hint needs less: it follows that refusal
    // whenever the mail did not go out, even for a password account.
    const Case cases[] = {
        {true, "smtp.office365.com", refusal, true, 1, true, false},
        {true, "smtp-mail.outlook.com",
         ErrorText("permanent error (535): 5.7.139 SmtpClientAuthentication is disabled for the Tenant",
                   ErrorKind::SmtpAuthDisabled),
         false, 1, false, true},
        {false, "smtp.office365.com", refusal, true, 0, false, true},  // password account: no fallback
        {true, "smtp.OUTLOOK.com", refusal, true, 0, false, true},     // case-sensitive host test
        {true, "smtp.office365.com", ErrorText("permanent error (550): mailbox unavailable"), true, 0, false, false},
        // The code in words of another refusal is no refusal of SMTP AUTH.
        {true, "smtp.office365.com", ErrorText("permanent error (550): no mailbox 5.7.139@example.org"), true, 0, false,
         false},
    };
    for (const Case& c : cases) {
        Harness h;
        h.account.oauth2 = c.oauth2;
        h.account.smtp_host = c.host;
        h.smtp_error = c.smtp_error;
        if (!c.rest_ok) h.rest_result = qel::make_error("Microsoft API email sending failed: nope");
        s::OutgoingMail mail = simple_mail();
        // Makes the mail a reply, which must not keep it from taking the fallback.
        mail.in_reply_to = "<a@x>";
        auto sent = s::send_message(h.account, mail, h.services());
        EXPECT_EQ(h.rest_calls, c.rest_calls) << c.host;
        EXPECT_EQ(sent.ok(), c.ok) << c.host;
        // Holds for a successful fallback too: the REST request asks the service to save the mail
        // itself, so storing a copy here would give two.
        EXPECT_TRUE(h.copies.empty());
        if (c.ok) {
            EXPECT_EQ(h.printed(), "Email sent successfully to bob@example.org.\n");
            continue;
        }
        EXPECT_EQ(h.printed(), "");
        // The user sees the SMTP refusal that started it all, even when the REST send was tried
        // and failed as well.
        EXPECT_EQ(sent.error().rfind(c.smtp_error, 0), 0u);
        EXPECT_EQ(sent.error().find("nope"), std::string::npos);  // the REST error stays in the log
        EXPECT_EQ(sent.error().find("\n\nTroubleshooting Hint:\n") != std::string::npos, c.hint) << sent.error();
    }
}

TEST(SendMessage, MessageIdDomain) {
    EXPECT_EQ(s::make_message_id("me@example.org", 1, 2), "<1.2@example.org>");
    // The domain is what stands between the first and the second @, so "a@b@c" gives b. A name
    // that ends in @ gives an empty domain.
    EXPECT_EQ(s::make_message_id("a@b@c", 1, 2), "<1.2@b>");
    EXPECT_EQ(s::make_message_id("me@", 1, 2), "<1.2@>");
    // With no @ there is no domain to take, so a fixed one under the reserved .invalid is used.
    EXPECT_EQ(s::make_message_id("me", 1, 2), "<1.2@qel.invalid>");
}

TEST(SendMessage, AttachmentContentTypes) {
    // The extension is matched in its exact case, so .PDF gets the general type, as does .htm,
    // which is not known. In ".pdf" the dot starts the name and marks no extension.
    const std::pair<const char*, const char*> cases[] = {
        {"a.pdf", "application/pdf"}, {"dir.x/scan.PDF", "application/octet-stream"},
        {"page.htm", "application/octet-stream"}, {"p.jpeg", "image/jpeg"}, {"m.eml", "message/rfc822"},
        {".pdf", "application/octet-stream"}, {"noext", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(s::attachment_content_type(path), type) << path;
}

TEST(OutlookRest, RequestDocument) {
    qel::test::TempDir dir;
    std::string path = (dir / "empty.bin").string();
    // Opening for writing and closing at once leaves an empty file, whose ContentBytes must be an
    // empty string and not be missing.
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fclose(f);
    s::OutgoingMail message;
    // The empty entry between the commas is dropped, while the comma inside the quotes stays in
    // the name.
    message.to = "a@x.org, , \"Doe, Bob\" <b@x.org>";
    message.subject = "S";
    message.body = "plain";
    // An HTML body that is set but empty still wins over the text: Content is "" with type HTML,
    // and "plain" is not sent.
    message.html_body = std::string();
    message.attachments = {path};
    auto document = s::build_outlook_rest_request(message);
    ASSERT_TRUE(document.ok());
    // The JSON library keeps object keys sorted, so the dump can be compared as text whatever
    // order the fields were filled in.
    EXPECT_EQ(document->dump(),
              R"({"Message":{"Attachments":[{"@odata.type":"#Microsoft.OutlookServices.FileAttachment",)"
              R"("ContentBytes":"","Name":"empty.bin"}],"BccRecipients":[],"Body":{"Content":"","ContentType":"HTML"},)"
              R"("CcRecipients":[],"Subject":"S","ToRecipients":[{"EmailAddress":{"Address":"a@x.org"}},)"
              R"({"EmailAddress":{"Address":"b@x.org","Name":"Doe, Bob"}}]},"SaveToSentItems":true})");
}

TEST(OutlookRest, StatusHandling) {
    // Lives to the end of the test, because the address appears in the expected errors.
    qel::test::ScopedEnv env("QEL_OUTLOOK_REST_URL", std::string("https://rest.test:8443"));
    struct Case {
        qel::Result<qel::platform::HttpsResponse> response;
        std::string error;
    };
    auto response = [](long status, std::string body) {
        qel::platform::HttpsResponse r;
        r.status = status;
        r.body = std::move(body);
        return qel::Result<qel::platform::HttpsResponse>(r);
    };
    // An empty error stands for success. Status 599 has no standard reason phrase and shows the
    // placeholder instead, and the last row fails before there is any HTTP answer.
    const Case cases[] = {
        {response(202, ""), ""},
        {response(400, "{\"error\":1}"),
         "Microsoft API email sending failed: Endpoint https://rest.test:8443/api/v2.0/me/sendmail returned status "
         "400 Bad Request: {\"error\":1}"},
        {response(599, "x"), "Microsoft API email sending failed: Endpoint https://rest.test:8443/api/v2.0/me/sendmail "
                             "returned status 599 <unknown status code>: x"},
        {qel::make_error("timed out"),
         "Microsoft API email sending failed: HTTP request to https://rest.test:8443/api/v2.0/me/sendmail failed: "
         "timed out"},
    };
    for (const Case& c : cases) {
        // Starts at zero, so the check for 15 seconds also proves that the poster was called.
        std::chrono::seconds seen{};
        s::JsonPoster post = [&](const std::string&, const std::string&, const nlohmann::json&,
                                 std::chrono::seconds timeout) {
            seen = timeout;
            return c.response;
        };
        s::OutgoingMail message;
        message.to = "a@x.org";
        message.subject = "S";
        message.body = "b";
        auto sent = s::send_via_outlook_rest("t", message, post);
        // Folds both outcomes into one string, which lets a single comparison cover success and
        // failure.
        EXPECT_EQ(sent.ok() ? std::string() : sent.error(), c.error);
        EXPECT_EQ(seen, std::chrono::seconds(15));
    }
}

TEST(SentCopy, SearchIdAndMirroringWords) {
    EXPECT_EQ(s::sent_search_id("<a@b>"), "a@b");
    // Doubled brackets are stripped as well, not just one pair.
    EXPECT_EQ(s::sent_search_id("<<a@b>>"), "a@b");
    EXPECT_EQ(s::sent_search_id(""), "");
    EXPECT_TRUE(s::is_mirroring_answer("Messages are MIRRORED automatically"));
    EXPECT_TRUE(s::is_mirroring_answer("[CANNOT] APPEND NOT PERMITTED: sent via SMTP"));
    // The refusal alone does not count as mirroring; a server may forbid the append for other
    // reasons, and this text says nothing of a copy made elsewhere.
    EXPECT_FALSE(s::is_mirroring_answer("append not permitted"));
    EXPECT_FALSE(s::is_mirroring_answer("Mailbox is full"));
}

}  // namespace
