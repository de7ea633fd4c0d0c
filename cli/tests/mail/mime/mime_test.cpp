#include <gtest/gtest.h>

#include "mail/mime/address_list.hpp"
#include "mail/mime/charset.hpp"
#include "mail/mime/header_block.hpp"
#include "mail/mime/mime_part.hpp"
#include "mail/mime/rfc2822_date.hpp"
#include "mail/mime/transfer_encoding.hpp"

namespace mm = qel::mail::mime;

TEST(MimeHeaders, SplitsUnfoldsAndRejects) {
    const std::string_view raw = "From a@b Sat Jan  3 01:05:34 1996\nSubject: a\r\n  b\r\nX-Empty:\r\nTo:x\r\n\r\nbody";
    auto block = mm::parse_header_block(raw);
    ASSERT_TRUE(block.ok());
    ASSERT_EQ(block->headers.size(), 3u);
    EXPECT_EQ(mm::header_value(block->headers[0]), "a  b");
    EXPECT_EQ(mm::header_value(block->headers[1]), "");
    EXPECT_EQ(mm::header_name(block->headers[2]), "To");
    EXPECT_EQ(mm::header_value(block->headers[2]), "x");
    EXPECT_EQ(raw.substr(block->body_offset), "body");
    // A line without a colon begins the body when the blank line is missing.
    const std::string_view missing = "Subject: s\nHello there\n";
    auto no_blank = mm::parse_header_block(missing);
    ASSERT_TRUE(no_blank.ok());
    EXPECT_EQ(no_blank->headers.size(), 1u);
    EXPECT_EQ(missing.substr(no_blank->body_offset), "Hello there\n");

    auto space = mm::parse_header_block(" Subject: x\r\n\r\n");
    ASSERT_FALSE(space.ok());
    EXPECT_EQ(space.error(), "Header cannot start with a space; it is likely an overhanging line from a previous header");
    auto cr = mm::parse_header_block("Subject: x\r\n\rbody");
    ASSERT_FALSE(cr.ok());
    EXPECT_EQ(cr.error(), "Headers were followed by an unexpected lone CR character!");
    // Headers without a blank line: no body.
    auto only = mm::parse_header_block("A: 1\nB: 2");
    ASSERT_TRUE(only.ok());
    EXPECT_EQ(only->headers.size(), 2u);
}

TEST(MimeHeaders, EncodedWordsAndRawBytes) {
    struct Case {
        std::string raw;
        std::string expected;
    } cases[] = {
        {"=?utf-8?q?caf=C3=A9_au_lait?=", "caf\xc3\xa9 au lait"},
        {"=?UTF-8?B?w6k=?= =?UTF-8?B?w6k=?=", "\xc3\xa9\xc3\xa9"},            // white space between words dropped
        {"=?utf-8?B?4oKs?= and =?iso-8859-1?q?=E9?=", "\xe2\x82\xac and \xc3\xa9"},
        {"=?utf-8?B?4o?= =?utf-8?B?gqw=?=", "\xe2\x82\xac"},                   // a character split across two words
        {"=?iso-8859-1?q?=80?=", "\xe2\x82\xac"},                               // iso-8859-1 reads as windows-1252
        {"=?us-ascii*en?q?hi?=", "hi"},                                          // RFC 2231 language suffix
        {"=?koi8-r?b?8NLJ18XU?=", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
        {"=?bogus?q?x?= =?utf-8?x?y?=", "x =?utf-8?x?y?="},                     // unknown charset, bad encoding
        // Control characters that encoded words decode to become spaces: a display field
        // never splits a record or a table line.
        {"=?utf-8?q?a=0Ab=0D=0Ac=09d=1Be=00f?=", "a b  c d e f"},
        {"=?utf-8?b?eMKFeQ==?= =?iso-8859-1?q?=7F?=", "x y "},                  // C1 NEL, DEL
        {"caf\xe9", "caf\xc3\xa9"},                                              // raw Latin-1 bytes
        {"caf\xc3\xa9", "caf\xc3\xa9"},                                          // raw UTF-8 bytes
    };
    for (const auto& c : cases) {
        mm::Header header{"Subject", c.raw};
        EXPECT_EQ(mm::header_value(header), c.expected) << c.raw;
    }
}

TEST(MimeHeaders, ParametersWithContinuations) {
    auto v = mm::parse_structured_value(
        "Application/PDF; Name=\"a \\\"b\\\".pdf\"; x=1; x=2; boundary=abc/def=; "
        "title*0*=utf-8''%E2%82%AC; title*1=\" rate\"; f*=iso-8859-1'en'%E9t%E9; enc=\"=?utf-8?q?r=C3=A9sum=C3=A9.txt?=\"");
    EXPECT_EQ(v.token, "application/pdf");
    EXPECT_EQ(v.params["name"], "a \"b\".pdf");
    EXPECT_EQ(v.params["x"], "1");
    EXPECT_EQ(v.params["boundary"], "abc/def=");
    EXPECT_EQ(v.params["title"], "\xe2\x82\xac rate");
    EXPECT_EQ(v.params["f"], "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(v.params["enc"], "r\xc3\xa9sum\xc3\xa9.txt");
}

TEST(MimeTransfer, TolerantDecoders) {
    EXPECT_EQ(mm::base64_decode("SGVs\r\nbG8=\r\n"), "Hello");
    EXPECT_EQ(mm::base64_decode("SGVsbG8"), "Hello");           // missing padding
    EXPECT_EQ(mm::base64_decode("SG!Vs*bG8="), "Hello");        // stray characters
    // Padding ends the data (RFC 2045 6.8): whatever follows it, such as an epilogue behind a
    // mangled boundary, is not decoded. An "=" that cannot be padding is a stray character.
    EXPECT_EQ(mm::base64_decode("PGh0bWw+Cg==\r\n--b0und junk text\r\nQUFB\r\n"), "<html>\n");
    EXPECT_EQ(mm::base64_decode("SGk=SGk="), "Hi");
    EXPECT_EQ(mm::base64_decode("=S=GVs\nbG8="), "Hello");
    EXPECT_EQ(mm::base64_encode("Hello"), "SGVsbG8=");
    EXPECT_EQ(mm::base64_encode(""), "");
    EXPECT_EQ(mm::quoted_printable_decode("a=3Db=\r\nc= \r\nd=e9=ZZ="), "a=bcd\xe9=ZZ");
    EXPECT_EQ(mm::quoted_printable_decode("a_b=5F", true), "a b_");
}

TEST(MimeTransfer, Uudecode) {
    const std::string hello("Hello, uuencoded world!\n\0\xff", 26);
    const std::string data = ":2&5L;&\\L('5U96YC;V1E9\"!W;W)L9\"$*`/\\`\r\n";
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"begin 644 hello.bin\r\n" + data + "`\r\nend\r\n", hello},
        {"Some words first.\n\nbegin 600 x\n" + data + "`\nend\ntrailing words\n", hello},  // text around it
        {data, hello},                                     // no begin line: data from the start
        {"begin 644 ab\n\"86(`\n \nend\n", "ab"},         // a space stands for zero too
        {"begin 644 ab\n\"86\n", "a`"},                  // a cut line reads as zero bits
        {"begin 644 empty\n`\nend\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mm::uudecode(c.text), c.expected) << c.text;
    for (const char* name : {"x-uuencode", "uuencode", "x-uue"}) EXPECT_TRUE(mm::is_uuencode_name(name)) << name;
    EXPECT_FALSE(mm::is_uuencode_name("base64"));
}

TEST(MimeCharset, AliasesAndFallbacks) {
    EXPECT_EQ(mm::charset_to_utf8("\x93q\x94", "us-ascii"), "\xe2\x80\x9cq\xe2\x80\x9d");
    EXPECT_EQ(mm::charset_to_utf8("\xe9", "ISO-8859-1"), "\xc3\xa9");
    EXPECT_EQ(mm::charset_to_utf8("\xa4", "iso-8859-15"), "\xe2\x82\xac");
    EXPECT_EQ(mm::charset_to_utf8("\xc4\xe3", "gb2312"), "\xe4\xbd\xa0");
    EXPECT_EQ(mm::charset_to_utf8("a\xffz", "utf-8"), "a\xef\xbf\xbdz");
    EXPECT_EQ(mm::charset_to_utf8("caf\xc3\xa9", "fakescii"), "caf\xc3\xa9");  // unknown label, valid UTF-8
    EXPECT_EQ(mm::charset_to_utf8("caf\xe9", "us-askey"), "caf\xc3\xa9");      // unknown label, not UTF-8
    EXPECT_EQ(mm::charset_to_utf8("x", "utf-8//ignore"), "x");                 // never handed to iconv as is
    EXPECT_EQ(mm::charset_to_utf8("\xe9\xff", "iso-8859-8-i-nonexistent"), "\xc3\xa9\xc3\xbf");
    // 8-bit text under an ASCII label: UTF-8 when it is valid UTF-8, else windows-1252 (above).
    EXPECT_EQ(mm::charset_to_utf8("caf\xc3\xa9 \xe2\x80\x94", "US-ASCII"), "caf\xc3\xa9 \xe2\x80\x94");
    EXPECT_EQ(mm::charset_to_utf8("caf\xc3\xa9", "ansi_x3.4-1968"), "caf\xc3\xa9");
    EXPECT_EQ(mm::charset_to_utf8("caf\xc3\xa9", "iso-8859-1"), "caf\xc3\x83\xc2\xa9");  // a Latin-1 label stays
}

TEST(MimeCharset, Utf7) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        // A run ends at the first character outside the Base64 alphabet, a line break included;
        // a run too short for one code unit is one U+FFFD.
        {"key +1\nsecond line\nthird line\n", "key \xef\xbf\xbd\nsecond line\nthird line\n"},
        {"Hi Mom -+Jjo--!", "Hi Mom -\xe2\x98\xba-!"},
        {"a +AOk\nb +AOk b", "a \xc3\xa9\nb \xc3\xa9 b"},
        {"+ZeVnLIqe-", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
        {"1 +- 1 = 2", "1 + 1 = 2"},
        {"+2D3cAQ-.", "\xf0\x9f\x90\x81."},                  // a surrogate pair
        {"+2D0-x +3AE-", "\xef\xbf\xbdx \xef\xbf\xbd"},   // unpaired surrogates
        {"+AGEAYgBj.", "abc."},
        {"caf\xe9", "caf\xef\xbf\xbd"},                        // 8-bit bytes are never UTF-7
        {"ends with +", "ends with "},
    };
    for (const auto& c : cases) EXPECT_EQ(mm::charset_to_utf8(c.in, "UTF-7"), c.out) << c.in;
}

TEST(MimeAddresses, ListsAndGroups) {
    auto list = mm::parse_address_list(
        "\"Doe, John\" <John@Example.COM>, plain@x.org, Team: a@x, \"B\" <b@x>;, =?utf-8?q?J=C3=B6rg?= <j@x>, "
        "undisclosed-recipients:;, c@x (Carl)");
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 6u);
    EXPECT_EQ((*list)[0].mailbox.display_name, "Doe, John");
    EXPECT_EQ((*list)[0].mailbox.address, "John@Example.COM");
    EXPECT_EQ((*list)[1].mailbox.display_name, std::nullopt);
    EXPECT_TRUE((*list)[2].is_group);
    EXPECT_EQ((*list)[2].group_name, "Team");
    ASSERT_EQ((*list)[2].members.size(), 2u);
    EXPECT_EQ((*list)[2].members[1].display_name, "B");
    EXPECT_EQ((*list)[3].mailbox.display_name, "J\xc3\xb6rg");
    EXPECT_TRUE((*list)[4].is_group);
    EXPECT_TRUE((*list)[4].members.empty());
    EXPECT_EQ((*list)[5].mailbox.display_name, "Carl");
    for (const char* bad : {"\"unclosed <a@x>", "A <a@x", "a@x>", "John Smith", "b ob@x", "John Smith john@x"}) {
        EXPECT_FALSE(mm::parse_address_list(bad).ok()) << bad;
    }
}

// Each list printed reads back as the same list, and the print is the expected text: names
// quoted where they hold specials, encoded words decoded, comments as names, groups kept.
TEST(MimeAddresses, PrintedListsReadBackTheSame) {
    struct Case {
        const char* header;
        const char* printed;
    } cases[] = {
        {"\"Doe, John\" <john@example.org>, bob@example.test", "\"Doe, John\" <john@example.org>, bob@example.test"},
        {"\"Smith \\\"Bob\\\"\" <b@x>", "\"Smith \\\"Bob\\\"\" <b@x>"},
        {"John Q. Public <jqp@x>", "John Q. Public <jqp@x>"},
        {"=?utf-8?q?M=C3=BCller=2C_J=C3=B6rg?= <j@x>", "\"M\xc3\xbcller, J\xc3\xb6rg\" <j@x>"},
        {"c@x (Carl (the boss))", "\"Carl (the boss)\" <c@x>"},  // a nested comment as a quoted name
        {"Team: a@x, \"Roe, Jane\" <jane@x>;, z@x", "Team: a@x, \"Roe, Jane\" <jane@x>;, z@x"},
        {"undisclosed-recipients:;", "undisclosed-recipients:;"},
        {"\"Sales: EU\": ;, a@x", "\"Sales: EU\":;, a@x"},
        {"  <a@x> ,, b@x ", "a@x, b@x"},
    };
    for (const auto& c : cases) {
        auto parsed = mm::parse_address_list(c.header);
        ASSERT_TRUE(parsed.ok()) << c.header << ": " << parsed.error();
        const std::string printed = mm::format_address_entries(*parsed);
        EXPECT_EQ(printed, c.printed) << c.header;
        auto again = mm::parse_address_list(printed);
        ASSERT_TRUE(again.ok()) << printed;
        EXPECT_EQ(mm::format_address_entries(*again), printed);
    }
}

TEST(MimeAddresses, SplitsEntriesWhereTheListDoes) {
    using Entries = std::vector<std::string>;
    EXPECT_EQ(mm::split_address_entries("\"Doe, John\" <j@x>, (a, b) c@x, <d,e@x>, G: f@x, g@x;, h@x"),
              (Entries{"\"Doe, John\" <j@x>", "(a, b) c@x", "<d,e@x>", "G: f@x, g@x;", "h@x"}));
    EXPECT_EQ(mm::split_address_entries(" , \"escaped \\\", quote\" <q@x> ,"), (Entries{"\"escaped \\\", quote\" <q@x>"}));
    EXPECT_EQ(mm::split_address_entries("\"unclosed, a@x"), (Entries{"\"unclosed, a@x"}));
}

TEST(MimeDates, Rfc2822) {
    struct Case {
        std::string text;
        std::optional<int64_t> expected;
    } cases[] = {
        {"Tue, 05 Mar 2024 10:00:00 +0100", 1709629200},
        {"Fri, 05 Mar 2024 10:00:00 +0100", 1709629200},  // wrong weekday ignored
        {"5 March 2024 09:00:00 GMT", 1709629200},
        {"Tue, 5 mar 2024 04:00 EST (comment)", 1709629200},
        {"Tue, 05 Mar 24 01:00:00 PST", 1709629200},
        {"Thu, 01 Jan 1970 00:00:00 +0000", 0},
        {"Wed, 31 Dec 1969 23:59:59 -0000", -1},
        {"Tue, 05 Mar 2024 09:00:00 CET", 1709629200},  // unknown zone read as +0000
        {"yesterday", std::nullopt},
        {"2024-03-05", std::nullopt},
        {"Tue, 32 Mar 2024 10:00:00 +0000", std::nullopt},
        {"Tue, 05 Mar 2024 25:00:00 +0000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mm::parse_rfc2822_date(c.text), c.expected) << c.text;
}

TEST(MimeTree, MultipartNestingAndBoundaries) {
    std::string raw =
        "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
        "preamble\r\n"
        "--outer\r\n"
        "Content-Type: multipart/alternative; boundary=\"outer-inner\"\r\n\r\n"
        "--outer-inner\r\n\r\nplain\r\n"
        "--outer-inner\r\nContent-Type: text/html\r\n\r\n<p>h</p>\r\n"
        "--outer-inner--\r\n"
        "--outer  \r\n"
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: BASE64\r\n\r\nAAEC\r\n"
        "--outer--\r\nepilogue\r\n";
    auto top = mm::parse_mime_message(raw);
    ASSERT_TRUE(top.ok());
    ASSERT_EQ(top->parts.size(), 2u);
    ASSERT_EQ(top->parts[0].parts.size(), 2u);
    EXPECT_EQ(top->parts[0].parts[0].mime_type, "text/plain");
    EXPECT_EQ(mm::body_text(top->parts[0].parts[0]), "plain");
    EXPECT_EQ(mm::body_text(top->parts[0].parts[1]), "<p>h</p>");
    EXPECT_EQ(mm::body_bytes(top->parts[1]), std::string("\0\1\2", 3));

    // No closing boundary: the last part runs to the end.
    auto open = mm::parse_mime_message("Content-Type: multipart/mixed; boundary=b\n\n--b\n\nfirst\n--b\n\nsecond\n");
    ASSERT_TRUE(open.ok());
    ASSERT_EQ(open->parts.size(), 2u);
    EXPECT_EQ(mm::body_text(open->parts[1]), "second\n");
}

TEST(MimeTree, DeepNestingIsBounded) {
    std::string raw;
    for (int i = 0; i < 5000; ++i) raw += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
    raw += "\nleaf\n";
    auto top = mm::parse_mime_message(raw);
    ASSERT_TRUE(top.ok());
    int depth = 0;
    const mm::MimePart* part = &*top;
    while (!part->parts.empty()) {
        part = &part->parts[0];
        ++depth;
    }
    EXPECT_EQ(depth, mm::kMaxMimeDepth);
}

TEST(MimeHeaders, HostileHeadersStayLinear) {
    // Many unterminated encoded-word starts, and many parameter sections, in one header: each
    // takes well under a second when the work grows linearly with the header.
    std::string starts;
    for (int i = 0; i < 200000; ++i) starts += "=?a b?q?x ";
    starts += "?=";
    EXPECT_EQ(mm::decode_encoded_words(starts).size(), starts.size());
    std::string unterminated;
    for (int i = 0; i < 200000; ++i) unterminated += "=?utf-8?q?x ";
    EXPECT_EQ(mm::decode_encoded_words(unterminated), unterminated);
    std::string params = "text/plain";
    for (int i = 0; i < 100000; ++i) params += "; n*" + std::to_string(i % 50000) + "=v";
    EXPECT_EQ(mm::parse_structured_value(params).params["n"].size(), 50000u);  // duplicate sections: the first wins
}
