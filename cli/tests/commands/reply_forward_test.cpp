/*
 * Tests the building blocks of replies and forwards: labels and summaries, subject prefixes,
 * recipients, reference chains, quotes, forwarded blocks and file names. Most message tests start
 * from one sample message and change only the fields under test, then compare the returned text
 * exactly. Apart from the last test, which creates a temporary directory and lets it go again,
 * they work on values in memory.
 */
#include <gtest/gtest.h>

#include "commands/compose.hpp"
#include "commands/forward_parts.hpp"
#include "commands/reply_parts.hpp"
#include "test_support.hpp"

namespace c = qel::commands;
using qel::mail::MessageDetail;

namespace {

// The body mixes a CRLF, an empty line and a plain newline, so that quoting has to cope with all
// three. A timestamp of 0 is printed as "-".
MessageDetail source() {
    MessageDetail m;
    m.subject = "Plans";
    m.sender = "Ann <ann@example.org>";
    m.sender_email = "ann@example.org";
    m.body = "line one\r\n\nline three\n";
    m.timestamp = 0;
    return m;
}

TEST(Compose, SenderLabelAndSummary) {
    EXPECT_EQ(c::sender_label("work", "work"), "work");
    EXPECT_EQ(c::sender_label("", "work"), "work");
    EXPECT_EQ(c::sender_label("me@example.org", "work"), "me@example.org (work)");
    EXPECT_EQ(c::recipient_summary("a@x.org", std::nullopt, std::string("b@x.org")), "To: a@x.org, Bcc: b@x.org");
    // An empty To is left out just like an absent field, with no stray comma.
    EXPECT_EQ(c::recipient_summary("", std::string("c@x.org"), std::nullopt), "Cc: c@x.org");
    std::vector<std::string> list{"a"};
    c::add_attachment(list, "a");
    // Duplicates are found by comparing the text, so "./a" is kept beside "a" although both name
    // the same file.
    c::add_attachment(list, "./a");
    EXPECT_EQ(list, (std::vector<std::string>{"a", "./a"}));
}

TEST(ReplyParts, PrefixSubject) {
    // An existing prefix is recognised in any case and kept as written, so no second one is added.
    // Only the surrounding blanks go.
    EXPECT_EQ(c::prefix_subject("  RE: Plans ", "Re:"), "RE: Plans");
    EXPECT_EQ(c::prefix_subject(" Plans ", "Re:"), "Re: Plans");
    EXPECT_EQ(c::prefix_subject("   ", "Re:"), "Re: ");
    EXPECT_EQ(c::prefix_subject("fwd: x", "Fwd:"), "fwd: x");
}

TEST(ReplyParts, Recipients) {
    struct Case {
        const char* sender;
        std::optional<std::string> reply_to, to, cc;
        bool all;
        std::vector<std::string> want_to, want_cc;
    };
    const Case cases[] = {
        {"Ann <ann@example.org>", std::nullopt, std::string("me@example.org"), std::nullopt, false,
         {"Ann <ann@example.org>"}, {}},
        {"Ann <ann@example.org>", std::string("  "), std::nullopt, std::nullopt, false, {"Ann <ann@example.org>"}, {}},
        {"Ann <ann@example.org>", std::string("list@example.org"), std::nullopt, std::nullopt, false,
         {"list@example.org"}, {}},
        // Own sent message: the first other recipient; only self left: self.
        {"Me <ME@example.org>", std::nullopt, std::string("me@example.org, bob@example.org, c@example.org"),
         std::nullopt, false, {"bob@example.org"}, {}},
        {"me@example.org", std::nullopt, std::string("Me <me@example.org>"), std::nullopt, false, {"me@example.org"},
         {}},
        {"Ann <ann@example.org>", std::nullopt, std::string("Me <Me@Example.org>, bob@example.org"),
         std::string("me@example.org, carol@example.org"), true,
         {"Ann <ann@example.org>", "bob@example.org"}, {"carol@example.org"}},
        {"me@example.org", std::nullopt, std::string("me@example.org"), std::nullopt, true, {"me@example.org"}, {}},
        // Lists read whole: quoted names with commas, groups; each address once over To and Cc.
        {"\"Roe, Jane\" <jane@example.org>", std::nullopt,
         std::string("me@example.org, \"Doe, John\" <john@example.org>, JANE@example.org"),
         std::string("Team: \"Poe, Ed\" <ed@example.org>, Me <me@example.org>;, john@example.org"), true,
         {"\"Roe, Jane\" <jane@example.org>", "\"Doe, John\" <john@example.org>"}, {"\"Poe, Ed\" <ed@example.org>"}},
        {"Me <me@example.org>", std::nullopt, std::string("\"Doe, John\" <john@example.org>, me@example.org"),
         std::nullopt, false, {"\"Doe, John\" <john@example.org>"}, {}},
    };
    for (const Case& k : cases) {
        // A fresh message for each case keeps one case's optional fields from leaking into the
        // next.
        MessageDetail m = source();
        m.sender = k.sender;
        m.reply_to = k.reply_to;
        m.to = k.to;
        m.cc = k.cc;
        c::ReplyRecipients r = c::reply_recipients(m, "me@example.org", k.all);
        EXPECT_EQ(r.to, k.want_to) << k.sender << " all=" << k.all;
        EXPECT_EQ(r.cc, k.want_cc) << k.sender;
    }
}

TEST(ReplyParts, ReferencesAndQuote) {
    MessageDetail m = source();
    EXPECT_FALSE(c::reply_references(m));
    m.message_id = " <b@x> ";
    EXPECT_EQ(c::reply_references(m), "<b@x>");
    m.references = " <a@x>\n";
    // The parent's own ID goes after the IDs it refers to, so the chain runs from oldest to
    // newest. Blanks and newlines around the values are trimmed.
    EXPECT_EQ(c::reply_references(m), "<a@x> <b@x>");
    m.references = "  ";
    EXPECT_EQ(c::reply_references(m), "<b@x>");

    // The CRLF counts as one line end, an empty line is still quoted as "> ", and the final
    // newline adds no extra quoted line.
    EXPECT_EQ(c::reply_quote(m), "On -, Ann <ann@example.org> wrote:\n> line one\n> \n> line three\n");
    m.body = "";
    EXPECT_EQ(c::reply_quote(m), "On -, Ann <ann@example.org> wrote:\n");
}

TEST(ForwardParts, Blocks) {
    MessageDetail m = source();
    m.to = "me@example.org";
    m.body = "hi";
    EXPECT_EQ(c::forwarded_text_block(m),
              "---------- Forwarded message ---------\nFrom: Ann <ann@example.org>\nDate: -\nSubject: Plans\n"
              "To: me@example.org\n\nhi");
    // Without an HTML body there is no HTML block at all, rather than an empty one.
    EXPECT_FALSE(c::forwarded_html_block(m));
    m.body_html = "<p>hi</p>";
    auto html = c::forwarded_html_block(m);
    ASSERT_TRUE(html);
    // The sender has to be escaped, or a mail client would take the address in angle brackets for
    // a tag.
    EXPECT_NE(html->find("<b>From:</b> Ann &lt;ann@example.org&gt;<br>\n<b>Date:</b> -<br>\n"), std::string::npos);
    // The last 16 characters are the 9 of the paragraph, a newline and the 6 of the closing tag.
    // The message's HTML goes in unescaped.
    EXPECT_EQ(html->substr(html->size() - 16), "<p>hi</p>\n</div>");
    EXPECT_EQ(c::wrap_forward_commentary_html("", "B"), "B");
    // Line breaks in the commentary become "<br>" and a newline. The apostrophe is left as it is.
    EXPECT_EQ(c::wrap_forward_commentary_html("a<&\"'\nb", "B"),
              "<div style=\"font-family: sans-serif; margin-bottom: 1em;\">a&lt;&amp;&quot;'<br>\nb</div>\nB");
    // The result is the offset of the marker itself: 2, after "x" and the newline.
    EXPECT_EQ(c::find_forwarded_marker("x\n---------- Forwarded message ---------\n"), 2u);
    EXPECT_FALSE(c::find_forwarded_marker("nothing"));
}

TEST(ForwardParts, FileNames) {
    // Each replaced character gives one underscore, so the colon and the space make two. Hyphens
    // and the accented letter are kept.
    EXPECT_EQ(c::sanitize_name_token("Re: Caf\xc3\xa9 1.0!-x"), "Re__Caf\xc3\xa9_1_0_-x");
    EXPECT_EQ(c::forwarded_file_name("report.pdf", 1), "report.pdf");
    EXPECT_EQ(c::forwarded_file_name("  ", 3), "attachment_3");
    EXPECT_EQ(c::forwarded_file_name("../../etc/passwd", 1), "passwd");
    // The backslash separates components here too, and the remaining ".." is no usable name, so
    // the numbered fallback applies.
    EXPECT_EQ(c::forwarded_file_name("dir\\..", 2), "attachment_2");
}

TEST(ForwardParts, TempDirIsPrivateAndRemoved) {
    // Declared outside the block, so the path can still be checked once its owner has been
    // destroyed.
    std::filesystem::path path;
    {
        c::ForwardTempDir temp(4242);
        path = temp.path();
        // The constructor only chooses the path; the directory appears with create().
        EXPECT_FALSE(std::filesystem::exists(path));
        ASSERT_TRUE(temp.create().ok());
        // A file inside makes the cleanup remove a directory that is not empty.
        ASSERT_TRUE(c::write_private_file(path / "a.txt", "x").ok());
        // The mask keeps just the nine permission bits. Owner-only access, 0700, must remain, with
        // nothing for group or others.
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
