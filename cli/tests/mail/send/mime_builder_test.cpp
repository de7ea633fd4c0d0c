/*
 * Checks the bytes build_message makes from a MessageSpec and a BuildContext, and the encoders
 * below it. The context supplies the date and the multipart boundaries, so fixing both makes the
 * output repeatable and lets two tests compare it byte for byte. The others check line lengths and
 * feed the result to the mail parser, which has to give back the text that went in. Recipients
 * travel two ways, in the headers and in the envelope, and the two differ for Bcc.
 */
#include "mail/send/mime_builder.hpp"

#include <gtest/gtest.h>

#include "mail/parse.hpp"

namespace s = qel::mail::send;

namespace {

s::BuildContext fixed_context() {
    s::BuildContext context;
    context.date = s::format_message_date(1709640000, 3600);  // 2024-03-05 13:00 +0100
    // The counter sits behind a shared_ptr so that copies of the callback go on counting together;
    // with an int held by value, two copies could hand out the same boundary.
    auto counter = std::make_shared<int>(0);
    context.next_boundary = [counter] { return "BOUNDARY" + std::to_string(++*counter); };
    return context;
}

// The smallest complete message: one sender, one named recipient and a text body. Tests change
// only the fields they are about.
s::MessageSpec base_spec() {
    s::MessageSpec spec;
    spec.from = {std::nullopt, "me@example.org"};
    spec.to = {{std::string("Bob"), "bob@example.org"}};
    spec.subject = "Hello";
    spec.message_id = "<1.2@example.org>";
    spec.text_body = "Hi Bob\n";
    return spec;
}

TEST(MimeBuilder, PlainMessageByteExact) {
    s::MessageSpec spec = base_spec();
    spec.cc = {{std::nullopt, "carol@example.org"}};
    // Bcc must show up in the envelope only; the expected headers below have no trace of it.
    spec.bcc = {{std::nullopt, "hidden@example.org"}};
    spec.in_reply_to = "<a@x>";
    spec.references = "<z@x> <a@x>";
    auto built = s::build_message(spec, fixed_context());
    ASSERT_TRUE(built.ok()) << built.error();
    // The header order is part of the expectation, and the lone line feed that ends the body has
    // to come out as CRLF.
    EXPECT_EQ(built->bytes,
              "From: me@example.org\r\n"
              "To: Bob <bob@example.org>\r\n"
              "Cc: carol@example.org\r\n"
              "Subject: Hello\r\n"
              "Date: Tue, 05 Mar 2024 13:00:00 +0100\r\n"
              "Message-ID: <1.2@example.org>\r\n"
              "In-Reply-To: <a@x>\r\n"
              "References: <z@x> <a@x>\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "Hi Bob\r\n");
    EXPECT_EQ(built->envelope.from, "me@example.org");
    EXPECT_EQ(built->envelope.to,
              (std::vector<std::string>{"bob@example.org", "carol@example.org", "hidden@example.org"}));
}

TEST(MimeBuilder, AlternativeInsideMixedByteExact) {
    s::MessageSpec spec = base_spec();
    spec.text_body = "caf\xc3\xa9";
    // An empty HTML body is still a body: the optional holds a value, so the alternative part is
    // built with an empty text/html member. Leaving the field unset would give no such part.
    spec.html_body = "";
    // One name needs percent-encoding and the other does not, which covers both forms of the
    // filename parameter. The contents are short enough to check by hand: "PDF" is UERG in base64
    // and "x" is eA==.
    spec.attachments = {{"r\xc3\xa9sum\xc3\xa9.pdf", "application/pdf", "PDF"}, {"a.txt", "text/plain", "x"}};
    auto built = s::build_message(spec, fixed_context());
    ASSERT_TRUE(built.ok());
    std::string_view bytes = built->bytes;
    std::string_view body = bytes.substr(bytes.find("MIME-Version"));
    // The inner multipart carries BOUNDARY1 and the outer one BOUNDARY2, so the alternative part
    // has to ask for its boundary before the mixed part does. Swapping the two calls changes these
    // bytes.
    EXPECT_EQ(body,
              "MIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed;\r\n boundary=\"BOUNDARY2\"\r\n"
              "\r\n"
              "--BOUNDARY2\r\n"
              "Content-Type: multipart/alternative;\r\n boundary=\"BOUNDARY1\"\r\n"
              "\r\n"
              "--BOUNDARY1\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n"
              "\r\n"
              "caf=C3=A9\r\n"
              "--BOUNDARY1\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "\r\n"
              "--BOUNDARY1--\r\n"
              "\r\n"
              "--BOUNDARY2\r\n"
              "Content-Type: application/pdf\r\n"
              "Content-Disposition: attachment; filename*=utf-8''r%C3%A9sum%C3%A9.pdf\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n"
              "UERG\r\n"
              "\r\n"
              "--BOUNDARY2\r\n"
              "Content-Type: text/plain; name=\"a.txt\"\r\n"
              "Content-Disposition: attachment; filename=\"a.txt\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n"
              "eA==\r\n"
              "\r\n"
              "--BOUNDARY2--\r\n");
}

TEST(MimeBuilder, NoRecipientIsRefused) {
    s::MessageSpec spec = base_spec();
    // The base spec has neither Cc nor Bcc, so clearing To leaves the envelope without a
    // recipient.
    spec.to.clear();
    auto built = s::build_message(spec, fixed_context());
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "missing destination address, invalid envelope");
}

// Text from outside never starts a header line of its own.
TEST(MimeBuilder, LineBreaksInHeaderValuesCannotInjectHeaders) {
    s::MessageSpec spec = base_spec();
    // The three values cover a CRLF in the subject, a bare line feed in a reply id and a CRLF in a
    // display name.
    spec.subject = "Hi\r\nBcc: victim@example.org";
    spec.in_reply_to = "<a@x>\nX-Evil: 1";
    spec.to = {{std::string("Eve\r\nX-Evil: 2"), "eve@example.org"}};
    auto built = s::build_message(spec, fixed_context());
    ASSERT_TRUE(built.ok());
    // The bare line feed is searched for as well, because some readers end a line there without a
    // carriage return.
    for (std::string_view bad : {"\r\nBcc:", "\r\nX-Evil", "\nX-Evil"}) {
        EXPECT_EQ(built->bytes.find(bad), std::string::npos) << bad;
    }
    auto parsed = qel::mail::parse_message(built->bytes, false);
    ASSERT_TRUE(parsed.ok());
    // The line break turns into one blank, so the text after it stays part of the subject instead
    // of getting lost.
    EXPECT_EQ(parsed->subject, "Hi Bcc: victim@example.org");
}

TEST(MimeBuilder, EncodedWordsRoundTripThroughOurParser) {
    s::MessageSpec spec = base_spec();
    // Mixes characters of two, three and four bytes with long ASCII runs, so that the text has to
    // be spread over several lines. A blank lost or added where two pieces meet would break the
    // comparison with spec.subject below.
    spec.subject = std::string("\xe2\x9c\x93 ") + std::string(40, 'x') + " \xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80 " +
                   std::string(60, 'y');
    spec.from = {std::string("Ren\xc3\xa9 \"the\" Dev"), "me@example.org"};
    spec.to = {{std::string("Smith, John"), "john@example.org"}};
    auto built = s::build_message(spec, fixed_context());
    ASSERT_TRUE(built.ok());
    size_t header_end = built->bytes.find("\r\n\r\n");
    std::string_view headers = std::string_view(built->bytes).substr(0, header_end);
    size_t start = 0;
    while (start < headers.size()) {
        size_t end = headers.find("\r\n", start);
        // The last header has no CRLF of its own here, since the cut at header_end removed it.
        if (end == std::string_view::npos) end = headers.size();
        // 78 characters without the CRLF is the line length RFC 5322 recommends.
        EXPECT_LE(end - start, 78u) << headers.substr(start, end - start);
        start = end + 2;
    }
    // A plain ASCII name needs no encoded word, but its comma needs the quotes: without them the
    // list would read as two entries.
    EXPECT_NE(headers.find("To: \"Smith, John\" <john@example.org>"), std::string_view::npos);
    auto parsed = qel::mail::parse_message(built->bytes, false);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->subject, spec.subject);
    EXPECT_EQ(parsed->sender, "\"Ren\xc3\xa9 \\\"the\\\" Dev\" <me@example.org>");  // reads back
}

TEST(MimeBuilder, OverlongSubjectWordIsSplitIntoEncodedWords) {
    // With no blank in 2,000 characters there is nowhere to fold, so the word itself has to be
    // cut, and the parser must join the pieces without adding blanks.
    std::string subject(2000, 'x');
    std::string encoded = s::encode_header_text("Subject", subject);
    size_t start = 0;
    while (start < encoded.size()) {
        size_t end = encoded.find("\r\n", start);
        if (end == std::string::npos) end = encoded.size();
        EXPECT_LE(end - start, 78u);
        start = end + 2;
    }
    s::MessageSpec spec = base_spec();
    spec.subject = subject;
    auto parsed = qel::mail::parse_message(s::build_message(spec, fixed_context())->bytes, false);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->subject, subject);
}

// An address longer than a header line may be (the longest a recipient can give is well over a
// thousand characters) is folded where white space may stand in an address, and reads back whole.
TEST(MimeBuilder, AnAddressLongerThanAHeaderLineIsFolded) {
    // Nine atoms of 100 letters with their dots make 909 characters, the last atom brings 938, and
    // the @ with the 72-character domain gives 1,011.
    std::string user;
    for (int i = 0; i < 9; ++i) user += std::string(100, static_cast<char>('a' + i)) + ".";
    user += std::string(29, 'z');
    const std::string address = user + "@" + std::string(60, 'd') + ".example.org";  // 1,011 characters
    ASSERT_EQ(address.size(), 1011u);
    // Runs the address bare in To, behind a display name in To, and bare in From.
    for (const auto& [name, from] : {std::pair<std::string, bool>{"", false}, {"Long Name", false}, {"", true}}) {
        s::MessageSpec spec = base_spec();
        std::optional<std::string> shown;
        if (!name.empty()) shown = name;
        if (from) spec.from = {shown, address};
        else spec.to = {{shown, address}, {std::nullopt, "second@example.org"}};
        auto built = s::build_message(spec, fixed_context());
        ASSERT_TRUE(built.ok());
        const std::string& bytes = built->bytes;
        const size_t end = bytes.find("\r\n\r\n");
        for (size_t start = 0; start < end;) {
            size_t eol = bytes.find("\r\n", start);
            // 998 is the hard limit of RFC 5322 for a line without its CRLF. The recommended 78
            // cannot be asked for here, as a single atom is already 100 characters long.
            EXPECT_LE(eol - start, 998u) << bytes.substr(start, 40);
            // After the last header this steps past `end`, which points at that header's own CRLF,
            // and so ends the loop.
            start = eol + 2;
        }
        auto parsed = qel::mail::parse_message(bytes, false);
        ASSERT_TRUE(parsed.ok());
        std::string unfolded = from ? parsed->sender : parsed->to.value_or("");
        // Folding leaves blanks inside the address, so they are dropped before comparing. That
        // also takes the blanks around the name, which is why the expected text says LongName<.
        std::erase(unfolded, ' ');
        std::string want = (name.empty() ? address : "LongName<" + address + ">");
        // Searches instead of comparing, since the To header also holds the second recipient.
        EXPECT_NE(unfolded.find(want), std::string::npos) << unfolded.substr(0, 80);
    }
}

TEST(MimeBuilder, QuotedPrintable) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A blank or tab at the end of a line is escaped, also where the text ends without a line
    // break. Encoded lines stop at 76 columns including the soft break's "=", hence 75 letters on
    // the first of the 80. After 74 letters the three columns of =C3 no longer fit, so the break
    // comes before the character.
    const Case cases[] = {
        {"a=b \n", "a=3Db=20\r\n"},
        {"tab\t", "tab=09"},
        {"line\r\nnext", "line\r\nnext"},
        {std::string(80, 'a'), std::string(75, 'a') + "=\r\n" + std::string(5, 'a')},
        {std::string(74, 'a') + "\xc3\xa9", std::string(74, 'a') + "=\r\n=C3=A9"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(s::quoted_printable_encode(c.in), c.out) << c.in;
}

TEST(MimeBuilder, LongFileNameUsesContinuations) {
    std::string utf8_name;
    // Thirty two-byte letters become 180 characters once percent-encoded, too many for one
    // parameter line.
    for (int i = 0; i < 30; ++i) utf8_name += "\xc3\xa9";
    std::string disposition = s::content_disposition(utf8_name + "\r\n.pdf");
    EXPECT_EQ(disposition.find("\r\n.pdf"), std::string::npos);
    // rfind with position 0 is a test for the start of the string. Only the first piece, numbered
    // 0, names the charset.
    EXPECT_EQ(disposition.rfind("attachment;\r\n filename*0*=utf-8''%C3%A9", 0), 0u) << disposition;
    EXPECT_NE(disposition.find(";\r\n filename*1*="), std::string::npos);
    // The line break in the name survives as escaped data, so it can no longer end the header
    // line.
    EXPECT_NE(disposition.find("%0D%0A.pdf"), std::string::npos);
}

TEST(MimeBuilder, EmlAttachmentIsNotBase64WhenItNeedNotBe) {
    s::MessageSpec spec = base_spec();
    // The content is short ASCII lines that already end in CRLF, so it can go out unchanged. The
    // ASCII a.txt in the mixed test is still base64; the attached message is not.
    spec.attachments = {{"fwd.eml", "message/rfc822", "Subject: x\r\n\r\nbody\r\n"}};
    auto built = s::build_message(spec, fixed_context());
    ASSERT_TRUE(built.ok());
    EXPECT_NE(built->bytes.find("Content-Transfer-Encoding: 7bit\r\n\r\nSubject: x\r\n\r\nbody\r\n"),
              std::string::npos);
}

}  // namespace
