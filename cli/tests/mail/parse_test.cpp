#include "mail/parse.hpp"

#include <gtest/gtest.h>

#include "mail/mime/header_block.hpp"
#include "mail/mime/transfer_encoding.hpp"
#include "mail/unsubscribe.hpp"

namespace m = qel::mail;

namespace {

m::MessageDetail parse(const std::string& raw, bool keep_tracking = false) {
    auto detail = m::parse_message(raw, keep_tracking);
    EXPECT_TRUE(detail.ok()) << (detail.ok() ? "" : detail.error());
    return detail.ok() ? *detail : m::MessageDetail{};
}

std::string address_text(const std::string& value) {
    return m::format_address_list(qel::mail::mime::Header{"To", value});
}

}  // namespace

TEST(ParseMessage, HeadersIntoTheRecord) {
    auto d = parse(
        "From: \"Ann Example\" <Ann@Example.com>\r\n"
        "To: first@x\r\nTo: second@x\r\n"
        "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"
        "Date: Tue, 05 Mar 2024 10:00:00 +0100\r\n"
        "Message-ID:   \r\n"
        "In-Reply-To:  <p@x> \r\n"
        "List-Unsubscribe: <https://u.test/x>\r\n"
        "List-Unsubscribe:   \r\n"
        "\r\nHello\r\n");
    EXPECT_EQ(d.sender, "Ann Example <Ann@Example.com>");
    EXPECT_EQ(d.sender_email, "ann@example.com");
    EXPECT_EQ(d.to, "second@x");
    EXPECT_EQ(d.cc, std::nullopt);
    EXPECT_EQ(d.subject, "Gr\xc3\xbc\xc3\x9f" "e");
    EXPECT_EQ(d.timestamp, 1709629200);
    EXPECT_EQ(d.message_id, "");
    EXPECT_EQ(d.in_reply_to, "<p@x>");
    EXPECT_EQ(d.references, std::nullopt);
    EXPECT_EQ(d.list_unsubscribe, std::nullopt);
    EXPECT_FALSE(d.is_newsletter);
    EXPECT_EQ(d.body, "Hello\r\n");
    EXPECT_EQ(d.body_html, std::nullopt);
    EXPECT_TRUE(d.attachments.empty());
}

TEST(ParseMessage, RejectionsCarryTheParserText) {
    auto space = m::parse_message(" From: x\r\n\r\n", false);
    ASSERT_FALSE(space.ok());
    EXPECT_EQ(space.error(), "Header cannot start with a space; it is likely an overhanging line from a previous header");
    auto cr = m::parse_message("From: x\r\n\rx", false);
    ASSERT_FALSE(cr.ok());
    EXPECT_EQ(cr.error(), "Headers were followed by an unexpected lone CR character!");
}

TEST(ParseMessage, BodySelection) {
    const std::string alternative =
        "Content-Type: multipart/alternative; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n{plain}\r\n"
        "--b\r\nContent-Type: text/html\r\n\r\n<p onclick=x>Hi <a href='/p?utm_source=1&id=2'>l</a></p>\r\n--b--\r\n";
    auto with_plain = parse(std::string(alternative).replace(alternative.find("{plain}"), 7, "Plain text"));
    EXPECT_EQ(with_plain.body, "Plain text");
    EXPECT_EQ(with_plain.body_html,
              "<p>Hi <a href=\"/p?id=2\" target=\"_blank\" rel=\"noopener noreferrer\">l</a></p>");
    auto blank_plain = parse(std::string(alternative).replace(alternative.find("{plain}"), 7, " \r\n\r\n "));
    EXPECT_EQ(blank_plain.body, "Hi \x1b[4ml\x1b[0m \x1b[90m(/p?id=2)\x1b[0m");
    auto kept = parse(std::string(alternative).replace(alternative.find("{plain}"), 7, ""), true);
    EXPECT_NE(kept.body.find("(/p?utm_source=1&id=2)"), std::string::npos);
    EXPECT_NE(kept.body_html->find("href=\"/p?utm_source=1&id=2\""), std::string::npos);

    auto empty = parse("Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n");
    EXPECT_EQ(empty.body, "(Empty Body)");
    EXPECT_EQ(empty.body_html, std::nullopt);

    // Quoted-printable windows-1252 text.
    auto qp = parse("Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                    "caf=E9 =93q=94=\r\n!");
    EXPECT_EQ(qp.body, "caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d!");
}

TEST(ParseMessage, AttachmentsAndNames) {
    auto d = parse(
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
        "--b\r\nContent-Type: application/pdf; name=\"n.pdf\"\r\nContent-Disposition: attachment; filename*=utf-8''r%C3%A9.pdf\r\n\r\nPDF\r\n"
        "--b\r\nContent-Type: image/png\r\nContent-ID: <logo-1>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBO\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n\r\n\r\n"
        "--b\r\nContent-Type: application/pdf\r\nContent-ID: <p>\r\n\r\nX\r\n"
        "--b\r\nContent-Type: text/plain\r\nContent-ID: <t>\r\n\r\nsecond text\r\n"
        "--b\r\nContent-Type: text/plain\r\nContent-Disposition: inline; filename=\"\"\r\n\r\nnamed empty\r\n"
        "--b--\r\n");
    ASSERT_EQ(d.attachments.size(), 5u);
    EXPECT_EQ(d.attachments[0].filename, "r\xc3\xa9.pdf");
    EXPECT_EQ(d.attachments[0].mime_type, "application/pdf");
    EXPECT_EQ(d.attachments[0].size, 3u);
    EXPECT_EQ(d.attachments[1].filename, "logo-1");
    EXPECT_EQ(d.attachments[1].content_id, "logo-1");
    EXPECT_EQ(d.attachments[2].filename, "attachment_3");
    EXPECT_EQ(d.attachments[2].size, 0u);
    EXPECT_EQ(d.attachments[3].filename, "p");  // a PDF with a Content-ID is an attachment
    EXPECT_EQ(d.attachments[4].filename, "");   // an empty filename parameter names it
    EXPECT_EQ(d.body, "second text");           // a text/plain part with a Content-ID is body text
}

TEST(InlineCidImages, ReplacesMatchingReferences) {
    m::MessageAttachment logo;
    logo.filename = "logo-1";
    logo.content_id = "logo-1";
    logo.mime_type = "image/png";
    logo.data = "PNG";
    m::MessageAttachment odd;
    odd.filename = "odd.bin";
    odd.mime_type = "text/html\" onerror=\"x";
    odd.data = "A";
    m::MessageAttachment plain;
    plain.filename = "pic";
    plain.data = "B";
    std::vector<m::MessageAttachment> list = {logo, odd, plain};
    const std::string uri = "data:image/png;base64,UE5H";
    EXPECT_EQ(m::inline_cid_images("<img src=\"cid:logo-1\"><img src='CID:logo-1'><img src=cid:logo%2D1>", list),
              "<img src=\"" + uri + "\"><img src='" + uri + "'><img src=" + uri + ">");
    EXPECT_EQ(m::inline_cid_images("<img src=\"cid:<LOGO-1>\">", list), "<img src=\"" + uri + "\">");
    EXPECT_EQ(m::inline_cid_images("<img src=\"cid:other\">", list), "<img src=\"cid:other\">");
    EXPECT_EQ(m::inline_cid_images("<img src=\"Cid:logo-1\">", list), "<img src=\"Cid:logo-1\">");
    // The first attachment in list order wins, whether it matched by Content-ID or by name.
    m::MessageAttachment by_id;
    by_id.content_id = "<PIC>";
    by_id.mime_type = "image/gif";
    by_id.data = "G";
    EXPECT_EQ(m::inline_cid_images("cid:pic", {plain, by_id}), "data:image/png;base64,Qg==");
    EXPECT_EQ(m::inline_cid_images("cid:pic", {by_id, plain}), "data:image/gif;base64,Rw==");
    EXPECT_EQ(m::inline_cid_images("cid:odd.bin cid:pic cid:", list),
              "data:application/octet-stream;base64,QQ== data:image/png;base64,Qg== cid:");
}

TEST(FormatAddresses, DisplayTexts) {
    struct Case {
        std::string value;
        std::string expected;
    } cases[] = {
        {"\"Ann Example\" <Ann@Example.com>", "Ann Example <Ann@Example.com>"},
        {"ANN@example.com <ann@EXAMPLE.com>", "ann@EXAMPLE.com"},
        {"- <a@x>", "a@x"},
        {"\"\" <a@x>", "a@x"},
        {"Team: a@x, B <b@x>;", "Team: a@x, B <b@x>;"},
        {"Team:;", "Team: ;"},
        {"a@x, b@x", "a@x, b@x"},
        {"\"Broken <a@x", "Broken <a@x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(address_text(c.value), c.expected) << c.value;
    EXPECT_EQ(m::format_display_address(std::string("\"Bob\""), "B@x"), "Bob <B@x>");
    EXPECT_EQ(m::format_display_address(std::nullopt, "b@x"), "b@x");
}

TEST(ExtractMessageId, FromTheHeaderBlock) {
    EXPECT_EQ(m::extract_message_id("Subject: x\r\nMessage-Id:  <a@b> \r\n\r\nMessage-ID: <no>"), "<a@b>");
    EXPECT_EQ(m::extract_message_id("Subject: x\r\n\r\n"), std::nullopt);
    EXPECT_EQ(m::extract_message_id(" bad\r\n"), std::nullopt);
}

TEST(ListUnsubscribe, PicksOneTarget) {
    struct Case {
        std::string value;
        std::optional<std::string> expected;
    } cases[] = {
        {"<mailto:u@x>, <https://u.test/a>", "https://u.test/a"},
        {"<mailto:u@x?subject=unsub>", "mailto:u@x?subject=unsub"},
        {"<https://a>, <http://b>", "https://a"},
        {"https://plain", "https://plain"},
        {"word", "word"},
        {" , <> , >< ", std::nullopt},
        {"   ", std::nullopt},
        {"<HTTPS://A>, <mailto:m@x>", "mailto:m@x"},
        {"<HTTPS://A>", "HTTPS://A"},
        {"<https://a.test/x,y>", "https://a.test/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(m::parse_list_unsubscribe(c.value), c.expected) << c.value;
}
