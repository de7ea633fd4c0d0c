/*
 * Feeds raw message text to the mail parser and compares the resulting record with what is
 * expected: headers, the chosen body, cleaned HTML, attachments and their names. The message cases
 * go through a helper that has tracking parameters stripped unless told otherwise, and some nested
 * messages are read from fixture files. The later tests call smaller functions directly: cid
 * references turned into data URLs, address display, the message id and the unsubscribe target.
 * The tests share no state, so they can run in any order.
 */
#include "mail/parse.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "mail/mime/header_block.hpp"
#include "mail/mime/transfer_encoding.hpp"
#include "mail/unsubscribe.hpp"

namespace m = qel::mail;
namespace mm = qel::mail::mime;

namespace {

// A rejected message fails the test here but still gives back an empty record, so the caller's
// checks run on without reading a value that is not there. error() is asked for only on failure.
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
    // A repeated To takes the last value. So does List-Unsubscribe, whose blank last one wipes out
    // the URL before it. A blank Message-ID gives an empty string, whereas References, not sent at
    // all, gives nullopt.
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
    // The literal is split because e is a hex digit and would otherwise be taken into the escape
    // before it.
    EXPECT_EQ(d.subject, "Gr\xc3\xbc\xc3\x9f" "e");
    // 10:00 at +0100 is 09:00 UTC, and 1709629200 is that moment in Unix seconds.
    EXPECT_EQ(d.timestamp, 1709629200);
    EXPECT_EQ(d.message_id, "");
    EXPECT_EQ(d.in_reply_to, "<p@x>");
    EXPECT_EQ(d.references, std::nullopt);
    EXPECT_EQ(d.list_unsubscribe, std::nullopt);
    EXPECT_FALSE(d.is_newsletter);
    EXPECT_EQ(d.body, "Hello\n");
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
    // {plain} holds the place of the text part and is 7 characters long; the calls below replace
    // it in a copy, so the template stays whole.
    const std::string alternative =
        "Content-Type: multipart/alternative; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n{plain}\r\n"
        "--b\r\nContent-Type: text/html\r\n\r\n<p onclick=x>Hi <a href='https://s.example/p?utm_source=1&id=2'>l</a></p>\r\n--b--\r\n";
    auto with_plain = parse(std::string(alternative).replace(alternative.find("{plain}"), 7, "Plain text"));
    EXPECT_EQ(with_plain.body, "Plain text");
    // The HTML is cleaned even when plain text is the body: the event handler and utm_source are
    // gone, id=2 stays, and the link gets target and rel.
    EXPECT_EQ(with_plain.body_html,
              "<p>Hi <a href=\"https://s.example/p?id=2\" target=\"_blank\" rel=\"noopener noreferrer\">l</a></p>");
    // A text part of nothing but white space does not count, so the body is made from the HTML.
    auto blank_plain = parse(std::string(alternative).replace(alternative.find("{plain}"), 7, " \r\n\r\n "));
    // The body is plain text (it goes to JSON, searches and replies); where its link is rides
    // beside it for the terminal.
    EXPECT_EQ(blank_plain.body, "Hi l (https://s.example/p?id=2)");
    // Spans run from a start to an end not included: the link text is at 3, and the URL with its
    // brackets takes 26 characters from 5, so it ends at 31.
    EXPECT_EQ(blank_plain.body_styles, (std::vector<qel::base::StyledSpan>{{3, 4, qel::base::TextStyle::Link},
                                                                          {5, 31, qel::base::TextStyle::LinkUrl}}));
    EXPECT_TRUE(with_plain.body_styles.empty());
    auto kept = parse(std::string(alternative).replace(alternative.find("{plain}"), 7, ""), true);
    EXPECT_NE(kept.body.find("(https://s.example/p?utm_source=1&id=2)"), std::string::npos);
    EXPECT_NE(kept.body_html->find("href=\"https://s.example/p?utm_source=1&amp;id=2\""), std::string::npos);

    auto empty = parse("Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n");
    EXPECT_EQ(empty.body, "(Empty Body)");
    EXPECT_EQ(empty.body_html, std::nullopt);

    // Quoted-printable windows-1252 text.
    auto qp = parse("Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                    "caf=E9 =93q=94=\r\n!");
    // The label says iso-8859-1, yet bytes 93 and 94 come out as curly quotes, as windows-1252 has
    // them. The "=" at the line end is a soft break, so "!" joins the line.
    EXPECT_EQ(qp.body, "caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d!");
}

// Bodies reach pipes, files and JSON with LF line ends, whatever the wire form: a single part, a
// multipart's part, base64 and quoted-printable content, a lone CR.
TEST(ParseMessage, BodiesHaveLfLineEnds) {
    // In the encoded cases the CRs appear only once the content is decoded, so line ends have to
    // be converted after that step.
    const std::string cases[] = {
        "Subject: s\r\n\r\none\r\ntwo\r\n",
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\none\r\ntwo\r\n--b--\r\n",
        "Content-Transfer-Encoding: base64\r\n\r\nb25lDQp0d28NCg==\r\n",
        "Content-Transfer-Encoding: quoted-printable\r\n\r\none=0D=0Atwo=0D\r\n",
    };
    for (const std::string& raw : cases) {
        auto detail = parse(raw);
        EXPECT_EQ(detail.body.find('\r'), std::string::npos) << raw;
        // Just the first 7 characters are compared, as the forms end differently: in the multipart
        // one the last CRLF belongs to the boundary.
        EXPECT_EQ(detail.body.substr(0, 7), "one\ntwo") << raw;
    }
    auto html = parse("Content-Type: text/html\r\n\r\n<pre>one\r\ntwo</pre>\r\n");
    EXPECT_EQ(html.body_html->find('\r'), std::string::npos);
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
    // Of the seven parts, the first and the sixth stay text: they are text/plain with neither a
    // file name nor a disposition. The other five are attachments.
    ASSERT_EQ(d.attachments.size(), 5u);
    // The filename in Content-Disposition goes before the name in Content-Type, and its extended
    // form is percent-decoded as UTF-8.
    EXPECT_EQ(d.attachments[0].filename, "r\xc3\xa9.pdf");
    EXPECT_EQ(d.attachments[0].mime_type, "application/pdf");
    EXPECT_EQ(d.attachments[0].size, 3u);
    EXPECT_EQ(d.attachments[1].filename, "logo-1");
    EXPECT_EQ(d.attachments[1].content_id, "logo-1");
    // With neither a file name nor a Content-ID, the name is a number counted from 1 over the
    // attachments: this is the third, though the fourth part. An empty one is still listed, with
    // size 0.
    EXPECT_EQ(d.attachments[2].filename, "attachment_3");
    EXPECT_EQ(d.attachments[2].size, 0u);
    EXPECT_EQ(d.attachments[3].filename, "p");  // a PDF with a Content-ID is an attachment
    EXPECT_EQ(d.attachments[4].filename, "");   // an empty filename parameter names it
    EXPECT_EQ(d.body, "second text");           // a text/plain part with a Content-ID is body text
}

TEST(ParseMessage, UuencodedAttachmentsAreDecoded) {
    for (const char* encoding : {"x-uuencode", "X-UUENCODE", "uuencode", "x-uue"}) {
        // The first character of the data line carries its length: a double quote is 34, less 32
        // makes 2 bytes, "ab". The line with a lone backquote stands for length 0 and ends the
        // data.
        auto d = parse(std::string("Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                                   "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
                                   "--b\r\nContent-Type: application/octet-stream; name=ab.bin\r\n"
                                   "Content-Transfer-Encoding: ") +
                       encoding + "\r\nContent-Disposition: attachment; filename=ab.bin\r\n\r\n"
                                  "begin 644 ab.bin\r\n\"86(`\r\n`\r\nend\r\n--b--\r\n");
        ASSERT_EQ(d.attachments.size(), 1u) << encoding;
        EXPECT_EQ(d.attachments[0].data, "ab") << encoding;
        EXPECT_EQ(d.attachments[0].size, 2u) << encoding;
    }
    // Without a name in the headers, the "begin" line names the file.
    struct Case {
        // The name is all that follows the mode, spaces included. With no name, or with a mode
        // that is not octal, the numbered fallback is used, and the content is decoded all the
        // same.
        const char* begin;
        const char* filename;
    } cases[] = {{"begin 644 notes 2.txt", "notes 2.txt"}, {"begin 644 ", "attachment_1"}, {"begin x y", "attachment_1"}};
    for (const auto& c : cases) {
        auto d = parse(std::string("Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                                   "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
                                   "--b\r\nContent-Type: application/octet-stream\r\n"
                                   "Content-Transfer-Encoding: x-uuencode\r\nContent-Disposition: attachment\r\n\r\n") +
                       c.begin + "\r\n\"86(`\r\n`\r\nend\r\n--b--\r\n");
        ASSERT_EQ(d.attachments.size(), 1u) << c.begin;
        EXPECT_EQ(d.attachments[0].filename, c.filename) << c.begin;
        EXPECT_EQ(d.attachments[0].data, "ab") << c.begin;
    }
}

namespace {

std::string fixture(const std::string& relative) {
    // The variable points to the fixture directory; without it the path is relative to the working
    // directory.
    const char* root = std::getenv("QEL_TEST_FIXTURES");
    std::ifstream in(std::filesystem::path(root ? root : "tests/fixtures") / relative, std::ios::binary);
    EXPECT_TRUE(in.good()) << relative;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(ParseMessage, NestedMessagesAreAttachmentsAndTheBodyWithoutTextOfItsOwn) {
    struct Attachment {
        std::string filename;
        std::string mime_type;
    };
    struct Case {
        const char* file;
        // Without text of its own a message takes its body from the nested ones: for each, those
        // of From, Date and Subject that it has, a blank line, then its text if there is one.
        std::string body;
        std::vector<Attachment> attachments;
    } cases[] = {
        {"forward-only.eml", "From: c@example.org\nSubject: inner\n\nThe inner text.", {{"inner.eml", "message/rfc822"}}},
        // Digest entries default to message/rfc822; one without a Subject is numbered.
        {"digest.eml",
         "From: Ann <ann@example.org>\nDate: Tue, 05 Mar 2024 09:00:00 +0000\nSubject: Build times/flags\n\n"
         "Builds take ten minutes again.\n\n"
         "From: J\xc3\xb6rg <joerg@example.org>\nDate: Tue, 05 Mar 2024 11:30:00 +0100\nSubject: Re: Build times/flags\n\n"
         "Try ccache.\n\n"
         "From: bob@example.org\n\nNo subject on this one.",
         {{"Build times_flags.eml", "message/rfc822"}, {"Re_ Build times_flags.eml", "message/rfc822"},
          {"attachment_3.eml", "message/rfc822"}}},
        // With text of its own (a list's table of contents and footer) the body stays the
        // last text part, and the entries are attachments.
        {"mailing-list-digest.eml", "_______________________________________________\nExample mailing list\n",
         {{"Release date.eml", "message/rfc822"}}},
        {"bounce.eml",
         "This is the mail system at host mx.example.org.\n\nI'm sorry to have to inform you that your message could "
         "not\nbe delivered to one or more recipients.\n\n<nobody@example.net>: host mx.example.net said: 550 5.1.1 No "
         "such user\n",
         {{"Lunch on Friday_.eml", "message/rfc822"}}},
        {"bounce-headers-only.eml",
         "From: sender@example.org\nDate: Fri, 08 Mar 2024 12:04:00 +0000\nSubject: Quarterly figures",
         {{"Quarterly figures.eml", "text/rfc822-headers"}}},
        // A blank text part is no text of its own; a file name of the part's own is kept.
        {"forward-attached.eml",
         "From: Carol <carol@example.org>\nDate: Fri, 08 Mar 2024 18:00:00 +0000\nSubject: the plan\n\n"
         "Step one: coffee. Step two: caf\xc3\xa9.",
         {{"the plan.eml", "message/rfc822"}}},
    };
    for (const auto& c : cases) {
        auto d = parse(fixture(std::string("mail/nested/") + c.file));
        EXPECT_EQ(d.body, c.body) << c.file;
        EXPECT_EQ(d.body_html, std::nullopt) << c.file;
        ASSERT_EQ(d.attachments.size(), c.attachments.size()) << c.file;
        for (size_t i = 0; i < c.attachments.size(); ++i) {
            EXPECT_EQ(d.attachments[i].filename, c.attachments[i].filename) << c.file;
            EXPECT_EQ(d.attachments[i].mime_type, c.attachments[i].mime_type) << c.file;
            EXPECT_EQ(d.attachments[i].size, d.attachments[i].data.size());
            // The saved file is the nested message itself, which parses on its own.
            EXPECT_TRUE(m::parse_message(d.attachments[i].data, false).ok()) << c.file;
        }
    }
    // The outer message's own headers stay the record's.
    auto outer = parse(fixture("mail/nested/forward-only.eml"));
    EXPECT_EQ(outer.subject, "Fwd: inner");
    EXPECT_EQ(outer.sender_email, "a@example.org");
    // The attachment keeps the CRLF of the wire form, while the body text made from the same
    // message has LF.
    EXPECT_EQ(outer.attachments[0].data, "From: c@example.org\r\nSubject: inner\r\n\r\nThe inner text.\r\n");
}

TEST(ParseMessage, NestedMessageNamesAndEncodings) {
    // The Subject under test goes into the nested message, after the outer blank line; encoding is
    // put among the outer headers.
    auto forward = [](const std::string& subject_header, const std::string& encoding, const std::string& inner) {
        return "Subject: outer\r\nContent-Type: message/rfc822\r\n" + encoding + "\r\n" + subject_header + inner;
    };
    struct Case {
        std::string subject_header;
        // Slashes, backslashes, colons and the like become underscores, line breaks and tabs
        // become spaces, and leading dots go: ../../etc/passwd loses its first two dots and
        // becomes _.._etc_passwd. A subject of dots alone leaves nothing, so the name is numbered.
        std::string filename;
    } cases[] = {
        {"Subject: ../../etc/passwd\r\n", "_.._etc_passwd.eml"},
        {"Subject: a\\b: c*d?e\"f<g>h|i\r\n", "a_b_ c_d_e_f_g_h_i.eml"},
        {"Subject: =?utf-8?q?two=0Alines=09and_tab?=\r\n", "two lines and tab.eml"},
        {"Subject: ...\r\n", "attachment_1.eml"},
        {"Subject:   \r\n", "attachment_1.eml"},
        {"", "attachment_1.eml"},
        // Long subjects are cut to 200 bytes, between two characters.
        {"Subject: " + std::string(150, 'x') + " " + std::string(100, 'y') + "\r\n",
         std::string(150, 'x') + " " + std::string(49, 'y') + ".eml"},
        {"Subject: " + std::string(199, 'x') + "\xc3\xa9zzz\r\n", std::string(199, 'x') + ".eml"},
    };
    for (const auto& c : cases) {
        auto d = parse(forward(c.subject_header, "", "From: x@example.org\r\n\r\nhi\r\n"));
        ASSERT_EQ(d.attachments.size(), 1u) << c.subject_header;
        EXPECT_EQ(d.attachments[0].filename, c.filename) << c.subject_header;
        // That is 200 bytes of subject and 4 for .eml. 199 x and a two-byte letter would make 201,
        // so the letter is dropped whole and 199 remain.
        EXPECT_LE(d.attachments[0].filename.size(), 204u);
    }

    // A transfer-encoded nested message (which RFC 2046 does not allow, but mailers write) is
    // decoded for its name, its file and its text.
    const std::string inner = "From: x@example.org\r\nSubject: encoded\r\n\r\nDecoded text.\r\n";
    auto encoded = parse(forward("", "Content-Transfer-Encoding: base64\r\n", mm::base64_encode(inner) + "\r\n"));
    ASSERT_EQ(encoded.attachments.size(), 1u);
    EXPECT_EQ(encoded.attachments[0].filename, "encoded.eml");
    EXPECT_EQ(encoded.attachments[0].data, inner);
    EXPECT_EQ(encoded.body, "From: x@example.org\nSubject: encoded\n\nDecoded text.");
}

TEST(ParseMessage, DeeplyNestedMessagesStayBounded) {
    // 200 messages each forwarding the next: the text shows the first few levels' header lines
    // and stops; nothing recurses without bound.
    std::string raw = "From: last@example.org\r\nSubject: level 200\r\n\r\nThe innermost text.\r\n";
    // Wraps from the inside out: the last pass adds level 1, so that is the outermost message and
    // level 2 its one direct attachment.
    for (int level = 199; level >= 1; --level) {
        raw = "From: l" + std::to_string(level) + "@example.org\r\nSubject: level " + std::to_string(level) +
              "\r\nContent-Type: message/rfc822\r\n\r\n" + raw;
    }
    auto d = parse(raw);
    ASSERT_EQ(d.attachments.size(), 1u);
    EXPECT_EQ(d.attachments[0].filename, "level 2.eml");
    EXPECT_NE(d.body.find("Subject: level 2\n"), std::string::npos);
    EXPECT_NE(d.body.find("Subject: level 9\n"), std::string::npos);
    // Levels 2 and 9 have to appear and level 12 must not, so the depth limit may lie between them
    // without failing the test.
    EXPECT_EQ(d.body.find("Subject: level 12\n"), std::string::npos);
    EXPECT_EQ(d.body.find("innermost"), std::string::npos);
}

TEST(ParseMessage, AsciiLabelledUtf8TextIsUtf8) {
    // The bytes form valid UTF-8, which outweighs the label. The literal is split before "da",
    // whose letters are hex digits.
    auto d = parse("Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                   "\xe2\x88\xae E\xe2\x8b\x85" "da = Q, caf\xc3\xa9\r\n");
    EXPECT_EQ(d.body, "\xe2\x88\xae E\xe2\x8b\x85" "da = Q, caf\xc3\xa9\n");
    // Here e9 is followed by a space, which is not valid UTF-8, so the text is read as
    // windows-1252, with 93 and 94 as quotes.
    auto latin = parse("Content-Type: text/plain; charset=us-ascii\r\n\r\ncaf\xe9 \x93q\x94\r\n");
    EXPECT_EQ(latin.body, "caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d\n");
}

TEST(InlineCidImages, ReplacesMatchingReferences) {
    m::MessageAttachment logo;
    logo.filename = "logo-1";
    logo.content_id = "logo-1";
    logo.mime_type = "image/png";
    logo.data = "PNG";
    m::MessageAttachment odd;
    odd.filename = "odd.bin";
    // Copied into the page, this type would close the src attribute early. It is not a raster
    // image type, so the reference has to stay as it is.
    odd.mime_type = "text/html\" onerror=\"x";
    odd.data = "A";
    // Has neither a type nor a Content-ID: it is matched by file name and its data goes out as
    // image/png.
    m::MessageAttachment plain;
    plain.filename = "pic";
    plain.data = "B";
    std::vector<m::MessageAttachment> list = {logo, odd, plain};
    const std::string uri = "data:image/png;base64,UE5H";
    // Covers a reference in double quotes, in single quotes and without any. The scheme may be in
    // capitals, and %2D is decoded to a hyphen before the comparison.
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
    // Only raster images become data: URLs: another type could run script.
    EXPECT_EQ(m::inline_cid_images("cid:odd.bin cid:pic cid:", list), "cid:odd.bin data:image/png;base64,Qg== cid:");
    m::MessageAttachment svg = logo;
    svg.mime_type = "image/svg+xml";
    m::MessageAttachment jpg = logo;
    // The type is trimmed, lowercased and cut at the semicolon, and image/jpg is written as
    // image/jpeg.
    jpg.mime_type = " IMAGE/JPG; name=a.jpg";
    EXPECT_EQ(m::inline_cid_images("cid:logo-1", {svg}), "cid:logo-1");
    EXPECT_EQ(m::inline_cid_images("cid:logo-1", {jpg}), "data:image/jpeg;base64,UE5H");
}

TEST(FormatAddresses, DisplayTexts) {
    struct Case {
        // A name is quoted only when it needs it, as with the comma in "Doe, John". It is dropped
        // when it is empty, a lone dash, or the address again in another letter case. A group
        // keeps its label and semicolon, and a quote never closed is tolerated.
        std::string value;
        std::string expected;
    } cases[] = {
        {"\"Ann Example\" <Ann@Example.com>", "Ann Example <Ann@Example.com>"},
        {"\"Doe, John\" <john@example.org>, bob@example.test", "\"Doe, John\" <john@example.org>, bob@example.test"},
        {"\"Sales, EU\": a@x;", "\"Sales, EU\": a@x;"},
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
    // The name is the parser's, already unquoted: its own quotes stay, escaped.
    EXPECT_EQ(m::format_display_address(std::string("\"Bob\""), "B@x"), "\"\\\"Bob\\\"\" <B@x>");
    EXPECT_EQ(address_text("\"Team \\\"Blue\\\"\" <t@x>"), "\"Team \\\"Blue\\\"\" <t@x>");
    EXPECT_EQ(address_text("desk@x (Help Desk)"), "Help Desk <desk@x>");
    EXPECT_EQ(m::format_display_address(std::nullopt, "b@x"), "b@x");
}

TEST(ExtractMessageId, FromTheHeaderBlock) {
    // The header's name matches in another letter case and the value is trimmed. The search ends
    // at the blank line, so the Message-ID in the body is not seen.
    EXPECT_EQ(m::extract_message_id("Subject: x\r\nMessage-Id:  <a@b> \r\n\r\nMessage-ID: <no>"), "<a@b>");
    EXPECT_EQ(m::extract_message_id("Subject: x\r\n\r\n"), std::nullopt);
    EXPECT_EQ(m::extract_message_id(" bad\r\n"), std::nullopt);
}

TEST(ListUnsubscribe, PicksOneTarget) {
    struct Case {
        // The value is split at commas, and angle brackets and blanks are taken off. The first
        // http or https target wins over a mailto that stands before it; failing that, mailto is
        // taken, and failing both, a bare entry such as "word". HTTPS in capitals does not count
        // as a web target, so it loses to mailto but is returned when alone.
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
