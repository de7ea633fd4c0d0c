/*
 * Checks listing, reading, flagging, deleting, sending and grouping of messages in the demo
 * mailbox. The operations come in two forms: one works on a DemoState passed in, so a test can
 * inspect the state directly, and the other takes no state and goes through the mailbox file.
 * Tests of the second form set up a DemoDir first, which points the configuration at a temporary
 * directory. Many expectations rest on the seeded mailbox and on the order in which it stores its
 * messages.
 */
#include "demo/demo_mailbox.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "constants.hpp"
#include "demo/demo_seed.hpp"
#include "test_support.hpp"
#include "unprivileged.hpp"

namespace d = qel::demo;
using qel::mail::EmailSummary;
using qel::test::ScopedEnv;
using qel::test::TempDir;

namespace {

// The seed holds five messages in UID order, so UID n sits at emails[n - 1]: 1 to 3 in INBOX, 4 in
// Sent and 5 in Trash. Index-based checks below break if that order changes.
d::DemoState seed() { return d::default_demo_state("~/.config/qel/config.toml"); }

std::vector<uint32_t> uids(const std::vector<EmailSummary>& emails) {
    std::vector<uint32_t> out;
    for (const auto& e : emails) out.push_back(e.uid);
    return out;
}

// Fields not set here keep the defaults of DemoEmail, so there is no HTML body, message id or
// attachment unless a test adds one.
d::DemoEmail message(uint32_t uid, std::string folder, std::string sender, std::string date = "Tue, 23 Jun 2026 11:40:00 +0200") {
    d::DemoEmail email;
    email.uid = uid;
    email.folder = std::move(folder);
    email.subject = "Subject " + std::to_string(uid);
    email.sender = std::move(sender);
    email.date = std::move(date);
    email.body = "body";
    return email;
}

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string rather
// than a failure.
std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A private configuration directory for the operations that load and save the mailbox file.
struct DemoDir {
    // Declared before env, so the directory outlives it: members are destroyed in reverse order.
    TempDir dir;
    ScopedEnv env;
    DemoDir() {
        // QEL_CONFIG and APPDATA are cleared so that values from the surrounding environment
        // cannot steer the tests to another location.
        env.set("HOME", dir.path().string()).set("QEL_CONFIG_DIR", (dir / "cfg").string()).set("QEL_CONFIG", std::nullopt);
        env.set("APPDATA", std::nullopt);
    }
    // DemoDir does not create this file; tests that touch it directly call load_demo_state first,
    // which does.
    std::filesystem::path file() const { return dir / "cfg" / "demo_state.toml"; }
};

}  // namespace

TEST(DemoList, SeededFoldersByUidHighestFirst) {
    struct Case {
        const char* folder;
        uint32_t limit;
        bool unread_only;
        std::optional<std::string> sender;
        std::vector<uint32_t> expected;
    };
    // Folder names match without regard to case, and a limit of 0 lists nothing. An unknown folder
    // gives an empty list, not an error. The sender filter looks at the display name ("Setup") as
    // well as the address ("qel.example").
    const Case cases[] = {
        {"INBOX", 10, false, std::nullopt, {3, 2, 1}},
        {"INBOX", 2, false, std::nullopt, {3, 2}},
        {"inbox", 10, false, std::nullopt, {3, 2, 1}},
        {"INBOX", 0, false, std::nullopt, {}},
        {"Archive", 10, false, std::nullopt, {}},
        {"sent", 10, true, std::nullopt, {}},
        {"Sent", 10, false, std::nullopt, {4}},
        {"INBOX", 10, false, std::string("Setup"), {2}},
        {"INBOX", 10, false, std::string("qel.example"), {3, 2, 1}},
        {"INBOX", 10, false, std::string("nobody"), {}},
    };
    const d::DemoState state = seed();
    for (const auto& c : cases) {
        auto listed = d::demo_list_emails(state, c.folder, c.limit, c.unread_only, c.sender);
        EXPECT_EQ(uids(listed), c.expected) << c.folder << " " << c.sender.value_or("-");
        // The folder reported is the stored spelling, so a request for "inbox" still yields
        // "INBOX". The index relies on the seed order.
        for (const auto& e : listed) EXPECT_EQ(e.folder, std::optional<std::string>(state.emails[e.uid - 1].folder));
    }
}

TEST(DemoList, NameFilterFindsTheSameAddressUnderOtherNames) {
    d::DemoState state;
    state.emails = {message(1, "INBOX", "Alice Smith <alice@example.org>"), message(2, "INBOX", "A. S. <alice@example.org>"),
                    message(3, "INBOX", "Bob <bob@example.org>"), message(4, "Sent", "Alice <alice@other.org>")};
    // UID 3 drops out because of its sender and UID 4 because of its folder.
    EXPECT_EQ(uids(d::demo_list_emails(state, "INBOX", 10, false, std::string("alice"))), (std::vector<uint32_t>{2, 1}));
    // An address filter matches only by participant text, without expansion.
    EXPECT_EQ(uids(d::demo_list_emails(state, "INBOX", 10, false, std::string("bob@example.org"))), (std::vector<uint32_t>{3}));
}

TEST(DemoSummary, CarriesTheStoredValues) {
    const d::DemoState state = seed();
    // The folder is found as "trash" but reported with its stored spelling, "Trash".
    auto junk = d::demo_get_email_summary(state, "trash", 5);
    ASSERT_TRUE(junk.ok());
    EXPECT_EQ(junk->folder, std::optional<std::string>("Trash"));
    EXPECT_TRUE(junk->is_newsletter);
    EXPECT_EQ(junk->list_unsubscribe, state.emails[4].list_unsubscribe);
    EXPECT_EQ(junk->timestamp, 1782289200);
    EXPECT_EQ(junk->sender_email, "promo@prize-offers.example");
    EXPECT_FALSE(junk->thread_id.has_value());

    // UID 5 exists, but in Trash. A message is found only by folder and UID together.
    auto miss = d::demo_get_email_summary(state, "INBOX", 5);
    ASSERT_FALSE(miss.ok());
    EXPECT_EQ(miss.error(), "Email with UID 5 not found in folder INBOX");
}

TEST(DemoSummary, UnreadableOrBlankDatesGiveZero) {
    // A date that cannot be read gives 0 instead of an error. The last one is well formed except
    // for the month name.
    for (const char* date : {"", "   ", "not a date", "Tue, 23 Foo 2026 11:40:00 +0200"}) {
        EXPECT_EQ(d::demo_email_timestamp(message(1, "INBOX", "a@b.c", date)), 0) << date;
    }
    // 11:40 at +0200 is 09:40 UTC, which is 34800 seconds into the day that starts at 1782172800.
    EXPECT_EQ(d::demo_email_timestamp(message(1, "INBOX", "a@b.c", "Tue, 23 Jun 2026 11:40:00 +0200")), 1782207600);
}

TEST(DemoRead, WelcomeInlinesItsLogoAndIsMarkedRead) {
    d::DemoState state = seed();
    // Reading changes the state it is given, which is why the seed is not const here.
    auto detail = d::demo_read_email(state, "INBOX", 1, false);
    ASSERT_TRUE(detail.ok());
    EXPECT_TRUE(state.emails[0].read);
    ASSERT_TRUE(detail->body_html.has_value());
    // The logo reference is replaced by the image data itself, so no cid: link may remain in the
    // HTML.
    EXPECT_NE(detail->body_html->find("data:image/png;base64,iVBOR"), std::string::npos);
    EXPECT_EQ(detail->body_html->find("cid:"), std::string::npos);
    ASSERT_EQ(detail->attachments.size(), 2u);
    // Attachments are stored as Base64, and reading returns them decoded; size counts the decoded
    // bytes.
    EXPECT_EQ(detail->attachments[1].data, "Welcome to the offline sandbox tutorial!");
    EXPECT_EQ(detail->attachments[1].size, detail->attachments[1].data.size());
    EXPECT_EQ(detail->sender_email, "welcome@qel.example");
    EXPECT_EQ(detail->message_id, state.emails[0].message_id);
    EXPECT_FALSE(detail->reply_to.has_value());
}

TEST(DemoRead, PlainBodyBecomesEscapedHtmlAndMissingIdsAreMocked) {
    d::DemoState state;
    state.emails = {message(7, "INBOX", "a@b.c")};
    // A blank line starts a new paragraph, a single line break becomes <br/>, and markup
    // characters are escaped, so <x> shows up as text.
    state.emails[0].body = "a\n\nb\nc <x>";
    // Content that is not Base64 must not stop the message from being read: the attachment is
    // still listed, with size 0 and no data.
    state.emails[0].attachments = {{"bad.bin", "application/octet-stream", std::nullopt, "not base64!"}};
    auto detail = d::demo_read_email(state, "INBOX", 7, false);
    ASSERT_TRUE(detail.ok());
    EXPECT_EQ(*detail->body_html, "<div style=\"font-family: sans-serif; line-height: 1.5;\"><p>a</p><p>b<br/>c &lt;x&gt;</p></div>");
    // The stored message has no id, so one is built from its UID, here 7.
    EXPECT_EQ(detail->message_id, std::optional<std::string>("<mock-uid-7@" + std::string(qel::constants::product_domain) + ">"));
    ASSERT_EQ(detail->attachments.size(), 1u);
    EXPECT_EQ(detail->attachments[0].size, 0u);
    EXPECT_TRUE(detail->attachments[0].data.empty());

    auto miss = d::demo_read_email(state, "Sent", 7, false);
    ASSERT_FALSE(miss.ok());
    EXPECT_NE(miss.error().find("not found"), std::string::npos);
}

TEST(DemoRead, StoredHtmlIsSanitizedAndTrackingRemovedUnlessKept) {
    d::DemoState state;
    state.emails = {message(1, "INBOX", "a@b.c")};
    // One body covers both kinds of clean-up: a script element and an event handler for
    // sanitizing, and a link with one tracking parameter and one ordinary parameter.
    state.emails[0].body_html = "<p onclick=\"x()\">Hi</p><script>alert(1)</script>"
                                "<a href=\"https://shop.example/?utm_source=mail&id=7\">go</a>";
    auto cleaned = d::demo_read_email(state, "INBOX", 1, false);
    ASSERT_TRUE(cleaned.ok());
    EXPECT_EQ(cleaned->body_html->find("script"), std::string::npos);
    EXPECT_EQ(cleaned->body_html->find("onclick"), std::string::npos);
    EXPECT_EQ(cleaned->body_html->find("utm_source"), std::string::npos);
    // Only the tracking parameter goes; the rest of the query has to survive or the link would
    // lead elsewhere.
    EXPECT_NE(cleaned->body_html->find("id=7"), std::string::npos);
    // The last argument keeps tracking parameters. The first read does not alter the stored HTML,
    // so the same message can be read again.
    auto kept = d::demo_read_email(state, "INBOX", 1, true);
    EXPECT_NE(kept->body_html->find("utm_source=mail"), std::string::npos);
}

TEST(DemoRead, RawTextHasFiveHeaderLinesThenTheBody) {
    d::DemoState state = seed();
    auto raw = d::demo_render_raw_email(state, "inbox", 2);
    ASSERT_TRUE(raw.ok());
    const std::string expected_start = "From: Setup Guide <setup@qel.example>\r\nTo: You <" +
                                       std::string(qel::constants::demo_address) +
                                       ">\r\nSubject: How to connect your real email account\r\nDate: ";
    EXPECT_EQ(raw->substr(0, expected_start.size()), expected_start);
    // The first empty line ends the headers. Searching for it also shows that headers use CRLF
    // line ends.
    const size_t blank = raw->find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos);
    // The expected text is 39 characters long, so this checks that Content-Type is the last header
    // line.
    EXPECT_EQ(raw->substr(blank - 39, 39), "Content-Type: text/plain; charset=utf-8");
    // Skipping the four bytes of "\r\n\r\n" leaves the body exactly as stored.
    EXPECT_EQ(raw->substr(blank + 4), state.emails[1].body);
    // Rendering the raw text marks the message as read, just like a normal read.
    EXPECT_TRUE(state.emails[1].read);
}

TEST(DemoFlags, GivenFlagsReplaceAbsentOnesStay) {
    d::DemoState state = seed();
    // An absent value leaves its flag alone, while false clears it; the steps below set one flag
    // at a time and then clear both.
    ASSERT_TRUE(d::demo_set_flags(state, "INBOX", 1, true, std::nullopt).ok());
    EXPECT_TRUE(state.emails[0].read);
    EXPECT_FALSE(state.emails[0].starred);
    ASSERT_TRUE(d::demo_set_flags(state, "INBOX", 1, std::nullopt, true).ok());
    EXPECT_TRUE(state.emails[0].read);
    EXPECT_TRUE(state.emails[0].starred);
    ASSERT_TRUE(d::demo_set_flags(state, "INBOX", 1, false, false).ok());
    EXPECT_FALSE(state.emails[0].read);
    EXPECT_FALSE(state.emails[0].starred);
    EXPECT_EQ(d::demo_set_flags(state, "Sent", 1, true, true).error(), "Email with UID 1 not found in folder Sent");
}

TEST(DemoDelete, MovesToTrashThenRemovesForGood) {
    d::DemoState state = seed();
    // The first delete only changes the folder. The message keeps its UID and its place, so the
    // count stays at five.
    ASSERT_TRUE(d::demo_delete_email(state, "INBOX", 2).ok());
    ASSERT_EQ(state.emails.size(), 5u);
    EXPECT_EQ(state.emails[1].folder, "Trash");
    EXPECT_EQ(state.emails[1].uid, 2u);
    // The message is now in Trash, matched without regard to case, so this delete removes it.
    ASSERT_TRUE(d::demo_delete_email(state, "TRASH", 2).ok());
    ASSERT_EQ(state.emails.size(), 4u);
    EXPECT_EQ(uids(d::demo_list_emails(state, "INBOX", 10, false, std::nullopt)), (std::vector<uint32_t>{3, 1}));
    // UIDs 1, 3, 4 and 5 are left, which puts 5 at index 3.
    EXPECT_EQ(state.emails[3].uid, 5u);  // the others keep their order
    // The error repeats the folder as the caller wrote it, not the stored spelling.
    EXPECT_EQ(d::demo_delete_email(state, "TRASH", 2).error(), "Email with UID 2 not found in folder TRASH");
}

TEST(DemoSend, StoresTheMessageInSentWithTheNextUid) {
    d::DemoState state = seed();
    qel::mail::send::OutgoingMail out;
    out.to = "friend@example.com";
    out.subject = "Hi";
    out.body = "Hello";
    out.in_reply_to = "<welcome@qel.example>";
    ASSERT_TRUE(d::demo_send_email(state, out, "Wed, 01 Jul 2026 10:00:00 +0000").ok());
    ASSERT_EQ(state.emails.size(), 6u);
    // This reference points into the vector, so nothing may be added to the state while it is in
    // use.
    const d::DemoEmail& sent = state.emails.back();
    // The highest UID in the seed is 5, counting all folders, so the new message gets 6.
    EXPECT_EQ(sent.uid, 6u);
    EXPECT_EQ(sent.folder, "Sent");
    // For a sent message the sender field holds the recipient, with the name of the header it came
    // from.
    EXPECT_EQ(sent.sender, "To: friend@example.com");
    EXPECT_TRUE(sent.read);
    EXPECT_FALSE(sent.starred);
    EXPECT_EQ(sent.to, std::optional<std::string>("friend@example.com"));
    EXPECT_FALSE(sent.cc.has_value());
    EXPECT_EQ(sent.message_id, std::optional<std::string>(d::demo_mock_message_id(6)));
    EXPECT_EQ(sent.in_reply_to, out.in_reply_to);
    EXPECT_EQ(sent.date, "Wed, 01 Jul 2026 10:00:00 +0000");
}

TEST(DemoSend, SenderTextNamesTheFirstRecipientField) {
    struct Case {
        std::string to;
        std::optional<std::string> cc, bcc;
        std::string expected;
    };
    // A To of blanks only is passed over, but Cc counts as soon as it is present, even when empty,
    // which gives "Cc: " with nothing after it. Bcc is used only when Cc is absent.
    const Case cases[] = {
        {"  ", std::string("c@x.org"), std::string("b@x.org"), "Cc: c@x.org"},
        {"", std::nullopt, std::string("b@x.org"), "Bcc: b@x.org"},
        {"", std::string(""), std::nullopt, "Cc: "},
        {"", std::nullopt, std::nullopt, "To: (no recipients)"},
    };
    for (const auto& c : cases) {
        d::DemoState state;
        qel::mail::send::OutgoingMail out;
        out.to = c.to;
        out.cc = c.cc;
        out.bcc = c.bcc;
        // The date text is stored without being checked, so "x" will do.
        ASSERT_TRUE(d::demo_send_email(state, out, "x").ok());
        EXPECT_EQ(state.emails[0].sender, c.expected);
        // In an empty mailbox numbering starts at 1.
        EXPECT_EQ(state.emails[0].uid, 1u);
        // To is stored as given, blanks included, even where the sender text skipped it.
        EXPECT_EQ(state.emails[0].to, std::optional<std::string>(c.to));
    }
}

TEST(DemoSend, AttachmentsAreReadWholeOrTheSendFails) {
    TempDir dir;
    // The upper-case extension is deliberate: it is not recognised as PDF and falls back to
    // application/octet-stream.
    std::ofstream(dir / "report.PDF") << "%PDF";
    std::ofstream(dir / "notes.txt") << "hello";
    d::DemoState state = seed();
    qel::mail::send::OutgoingMail out;
    out.to = "a@b.c";
    out.attachments = {(dir / "report.PDF").string(), (dir / "notes.txt").string()};
    ASSERT_TRUE(d::demo_send_email(state, out, "x").ok());
    // A reference into the last message, valid only until a later send adds another and the vector
    // may move its contents.
    const auto& attachments = state.emails.back().attachments;
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0].filename, "report.PDF");
    EXPECT_EQ(attachments[0].mime_type, "application/octet-stream");
    EXPECT_EQ(attachments[1].mime_type, "text/plain");
    EXPECT_EQ(attachments[1].content_base64, "aGVsbG8=");
    EXPECT_FALSE(attachments[1].content_id.has_value());

    // This copy is compared after the failing sends to prove that they store nothing.
    const d::DemoState before = state;
    // The readable file comes first, so the send fails with one attachment already read and must
    // still leave the mailbox untouched.
    out.attachments = {(dir / "notes.txt").string(), (dir / "missing.txt").string()};
    auto missing = d::demo_send_email(state, out, "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Failed to read attachment '" + (dir / "missing.txt").string() + "': No such file or directory");
    EXPECT_EQ(state, before);

    // A path that ends in ".." or is just "/" names no file and is refused before reading.
    out.attachments = {dir.path().string() + "/.."};
    EXPECT_EQ(d::demo_send_email(state, out, "x").error(), "Invalid attachment path: " + dir.path().string() + "/..");
    out.attachments = {"/"};
    EXPECT_EQ(d::demo_send_email(state, out, "x").error(), "Invalid attachment path: /");
    // With a trailing slash the path still names the directory, so it gets as far as reading and
    // fails there.
    out.attachments = {dir.path().string() + "/"};
    EXPECT_EQ(d::demo_send_email(state, out, "x").error(),
              "Failed to read attachment '" + dir.path().string() + "/': Is a directory");
    EXPECT_EQ(state, before);
}

TEST(DemoSend, MimeTypesByLowerCaseExtension) {
    // The extension is compared as written, so PNG is unknown although png is not. Only the part
    // after the last dot counts, so a.tar.gz is looked up as gz.
    const std::pair<const char*, const char*> cases[] = {
        {"a.pdf", "application/pdf"}, {"a.png", "image/png"},   {"a.jpg", "image/jpeg"},     {"a.jpeg", "image/jpeg"},
        {"a.txt", "text/plain"},      {"a.zip", "application/zip"}, {"a.html", "text/html"}, {"a.PNG", "application/octet-stream"},
        {"README", "application/octet-stream"}, {"a.tar.gz", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(d::demo_attachment_mime_type(name), type) << name;
}

TEST(DemoSenders, ScansTheHighestUidsOfTheFolder) {
    const d::DemoState state = seed();
    // The first number limits how many messages are scanned, the second how many senders are
    // returned. Scanning one message looks at UID 3 only.
    auto one = d::demo_list_senders(state, "INBOX", 1, 10, qel::mail::SenderSort::Recent);
    EXPECT_EQ(one.scanned, 1u);
    ASSERT_EQ(one.senders.size(), 1u);
    EXPECT_EQ(one.senders[0].sender_email, "unix@qel.example");
    EXPECT_EQ(one.senders[0].sender, "Unix Philosophy");
    // With a single message scanned, both ends of the time range are that message.
    EXPECT_EQ(one.oldest_timestamp, one.newest_timestamp);

    // The limit of 2 shortens the sender list but not the scanned count, which stays at 3.
    auto all = d::demo_list_senders(state, "INBOX", 100, 2, qel::mail::SenderSort::Recent);
    EXPECT_EQ(all.scanned, 3u);
    EXPECT_EQ(all.senders.size(), 2u);
    EXPECT_EQ(all.newest_timestamp, std::optional<int64_t>(1782208500));
    EXPECT_EQ(all.oldest_timestamp, std::optional<int64_t>(1782207600));

    auto none = d::demo_list_senders(state, "Archive", 100, 10, qel::mail::SenderSort::Recent);
    EXPECT_EQ(none.scanned, 0u);
    // With nothing scanned there is no time range, so the value is absent rather than 0.
    EXPECT_FALSE(none.newest_timestamp.has_value());
    EXPECT_TRUE(none.senders.empty());
}

TEST(DemoConversations, ScopeScanAttachmentsAndFilters) {
    const d::DemoState state = seed();
    d::DemoConversationOptions options;
    // Default options thread four messages into two conversations: the sent one alone and the
    // three from INBOX.
    auto plain = d::demo_list_conversations(state, options);
    EXPECT_EQ(plain.threaded, 4u);  // Trash left out
    ASSERT_EQ(plain.conversations.size(), 2u);
    // The sent message is the newest, then the tutorial thread of three.
    EXPECT_EQ(plain.conversations[0].latest_uid, 4u);
    EXPECT_FALSE(plain.conversations[0].has_attachments);
    EXPECT_EQ(plain.conversations[1].message_count, 3u);
    EXPECT_TRUE(plain.conversations[1].has_attachments);
    // The messages of a conversation are filled in only on request, through with_messages.
    EXPECT_FALSE(plain.conversations[1].messages.has_value());

    // With all folders the Trash message joins in, making five.
    options.all_folders = true;
    EXPECT_EQ(d::demo_list_conversations(state, options).threaded, 5u);

    // Resetting the options keeps settings of one group from leaking into the next.
    options = {};
    options.scan = 2;
    auto scanned = d::demo_list_conversations(state, options);
    EXPECT_EQ(scanned.threaded, 2u);  // UIDs 3 and 4: the last stored, not the newest by date

    options = {};
    // Naming Trash as the folder brings in messages that the default scope leaves out.
    options.folder = "trash";
    options.with_messages = true;
    auto trash = d::demo_list_conversations(state, options);
    ASSERT_EQ(trash.conversations.size(), 1u);
    EXPECT_TRUE(trash.conversations[0].is_newsletter);
    ASSERT_TRUE(trash.conversations[0].messages.has_value());
    EXPECT_EQ(trash.conversations[0].messages->size(), 1u);
    options.exclude_newsletters = true;
    options.newsletters_only = true;  // exclusion wins
    EXPECT_TRUE(d::demo_list_conversations(state, options).conversations.empty());

    options = {};
    // The participant is trimmed and compared without regard to case; it matches the sent message
    // by its recipient.
    options.participant = "  ALICE ";
    auto alice = d::demo_list_conversations(state, options);
    ASSERT_EQ(alice.conversations.size(), 1u);
    EXPECT_EQ(alice.conversations[0].latest_uid, 4u);

    options = {};
    options.unread_only = true;
    options.limit = 5;
    auto unread = d::demo_list_conversations(state, options);
    ASSERT_EQ(unread.conversations.size(), 1u);
    EXPECT_EQ(unread.conversations[0].unread_count, 3u);
    // Filters add up: the only unread conversation has no starred message, so nothing is left.
    options.starred_only = true;
    EXPECT_TRUE(d::demo_list_conversations(state, options).conversations.empty());

    options = {};
    options.limit = 1;
    EXPECT_EQ(d::demo_list_conversations(state, options).conversations.size(), 1u);
}

TEST(DemoMailboxFile, ChangesPersistThroughTheFile) {
    DemoDir demo;
    // Calls without a state load the file, apply the change and save it, so later calls see the
    // effect. No file exists yet at this point.
    ASSERT_TRUE(d::demo_read_email("INBOX", 1, false).ok());
    auto listed = d::demo_list_emails("INBOX", 10, false, std::nullopt);
    ASSERT_TRUE(listed.ok());
    // The list runs from the highest UID down, so its last entry is UID 1.
    EXPECT_TRUE(listed->back().read);

    ASSERT_TRUE(d::demo_set_flags("INBOX", 2, std::nullopt, true).ok());
    ASSERT_TRUE(d::demo_delete_email("INBOX", 3).ok());
    qel::mail::send::OutgoingMail out;
    out.to = "x@y.org";
    // This form takes no date, so the message gets one of its own; the check at the end makes sure
    // it can be parsed.
    ASSERT_TRUE(d::demo_send_email(out).ok());
    const d::DemoState state = d::load_demo_state();
    // Indexes 1 and 2 are UIDs 2 and 3, since moving a message to Trash leaves its position alone.
    EXPECT_TRUE(state.emails[1].starred);
    EXPECT_EQ(state.emails[2].folder, "Trash");
    ASSERT_EQ(state.emails.size(), 6u);
    EXPECT_EQ(state.emails[5].uid, 6u);
    EXPECT_EQ(d::demo_email_timestamp(state.emails[5]) != 0, true);  // the send date reads back
}

TEST(DemoMailboxFile, FlagWithoutChangesStillRewritesTheFile) {
    DemoDir demo;
    (void)d::load_demo_state();
    std::string text = read_bytes(demo.file());
    const std::string marker = "folder = ";
    // Loading ignores a key it does not know, and saving does not write it. Its absence afterwards
    // proves that the file was rewritten, although no flag was given.
    text.insert(text.find(marker), "unknown_key = 1\n");
    std::ofstream(demo.file(), std::ios::binary | std::ios::trunc) << text;
    ASSERT_TRUE(d::demo_set_flags("INBOX", 1, std::nullopt, std::nullopt).ok());
    EXPECT_EQ(read_bytes(demo.file()).find("unknown_key"), std::string::npos);
}

TEST(DemoMailboxFile, ReadOnlyFileReadsButChangesFail) {
    DemoDir demo;
    (void)d::load_demo_state();
    // Readable but not writable for its owner. This has no effect on root, so the checks run
    // through run_unprivileged.
    ASSERT_EQ(::chmod(demo.file().c_str(), 0400), 0);
    qel::test::run_unprivileged(demo.dir.path(), [&] {
        // Reading succeeds even though the read mark cannot be saved, whereas changes asked for by
        // the user report the failure.
        ASSERT_TRUE(d::demo_read_email("INBOX", 1, false).ok());
        EXPECT_FALSE(d::load_demo_state().emails[0].read);  // the read mark was not kept
        auto flagged = d::demo_set_flags("INBOX", 1, true, std::nullopt);
        ASSERT_FALSE(flagged.ok());
        // rfind with position 0 only tests the start of the text, so the system's reason after the
        // prefix may vary.
        EXPECT_EQ(flagged.error().rfind("Failed to write demo state file: ", 0), 0u);
        EXPECT_FALSE(d::demo_delete_email("INBOX", 1).ok());
        // Missing recipients are accepted in the demo mailbox, so this send gets as far as writing
        // the file and fails there.
        qel::mail::send::OutgoingMail out;
        EXPECT_FALSE(d::demo_send_email(out).ok());
    });
    ::chmod(demo.file().c_str(), 0600);
}
