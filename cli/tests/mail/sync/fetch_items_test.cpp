#include "mail/sync/fetch_items.hpp"

#include <gtest/gtest.h>

#include "mail/imap/scripted_transport.hpp"

using namespace qel;

namespace {

std::vector<imap::FetchItem> fetch_items(const std::string& untagged) {
    imap::Client client(std::make_unique<test::ScriptedTransport>(untagged + "A0001 OK done\r\n"));
    std::vector<imap::FetchItem> items;
    auto st = client.fetch("1:*", "(UID FLAGS BODY.PEEK[])", true, [&](imap::FetchItem& item) { items.push_back(item); });
    EXPECT_TRUE(st.ok());
    return items;
}

}  // namespace

TEST(SyncFetchItems, SummaryFromHeaderSectionOrWholeMessage) {
    const std::string message = "Subject: Hi\r\nFrom: Bob <Bob@Example.org>\r\n\r\nSubject: body\r\n";
    auto items = fetch_items(
        "* 1 FETCH (UID 7 FLAGS (\\Seen \\Flagged) BODY[] {" + std::to_string(message.size()) + "}\r\n" + message +
        ")\r\n"
        "* 2 FETCH (UID 8 FLAGS () BODY[HEADER] {15}\r\nSubject: Head\r\n)\r\n"
        "* 3 FETCH (FLAGS (\\Seen))\r\n");
    ASSERT_EQ(items.size(), 3u);
    auto first = sync::summarize_item(items[0]);
    EXPECT_EQ(first.uid, 7u);
    EXPECT_TRUE(first.read);
    EXPECT_TRUE(first.starred);
    EXPECT_EQ(first.subject, "Hi");  // the body's "Subject:" line is not a header
    EXPECT_EQ(first.sender_email, "bob@example.org");
    EXPECT_EQ(sync::summarize_item(items[1]).subject, "Head");

    // Only requested UIDs match; an item without UID or FLAGS gives no flag triple.
    std::vector<uint32_t> asked{8, 9};
    sync::RequestedUids requested(asked);
    EXPECT_FALSE(requested.match(items[0]));
    EXPECT_EQ(requested.match(items[1]), 8u);
    EXPECT_FALSE(requested.match(items[2]));
    EXPECT_FALSE(sync::flag_triple(items[2]));
    auto triple = sync::flag_triple(items[0]);
    ASSERT_TRUE(triple);
    EXPECT_EQ(triple->uid, 7u);
    EXPECT_TRUE(triple->read && triple->starred);

    std::vector<uint32_t> set{5, 3, 9};
    EXPECT_EQ(sync::uid_set_text(set), "5,3,9");
}

// One reading of an answer serves both connections that store what the server sends: a row only
// from an answer that holds a header field (a second reading keeps a header section that is not
// empty), a body file only beside its row; an answer without its section is asked for again, and
// one without its flags is none.
TEST(SyncFetchItems, EachKindOfFetchReadsItsAnswers) {
    const std::string message = "Subject: Hi\r\n\r\nbody\r\n";
    const std::string no_field = "not a header\r\n\r\n";
    const std::string header = "Subject: H\r\n\r\n";
    auto literal = [](const std::string& text) { return "{" + std::to_string(text.size()) + "}\r\n" + text; };
    auto items = fetch_items(
        "* 1 FETCH (UID 7 FLAGS () BODY[] " + literal(message) + ")\r\n" +
        "* 2 FETCH (UID 8 FLAGS () BODY[] " + literal(no_field) + ")\r\n" +
        "* 3 FETCH (UID 9 FLAGS () BODY[HEADER] " + literal(header) + ")\r\n" +
        "* 4 FETCH (UID 10 FLAGS () BODY[HEADER] " + literal(no_field) + ")\r\n" +
        "* 5 FETCH (UID 11 FLAGS () BODY[HEADER] {0}\r\n)\r\n"
        "* 6 FETCH (UID 12 FLAGS (\\Seen))\r\n"
        "* 7 FETCH (UID 13 BODY[HEADER] " + literal(header) + ")\r\n");
    ASSERT_EQ(items.size(), 7u);
    using sync::Fetched;
    struct Case {
        size_t item;
        Fetched what;
        bool answered, row, message, unreadable;
    };
    const Case cases[] = {
        {0, Fetched::WholeMessages, true, true, true, false},
        {1, Fetched::WholeMessages, true, false, false, true},  // no header field: no body file either
        {0, Fetched::Bodies, true, false, true, false},
        {1, Fetched::Bodies, true, false, true, false},
        {5, Fetched::Bodies, false, false, false, false},  // a flag update
        {2, Fetched::Headers, true, true, false, false},
        {3, Fetched::Headers, true, false, false, true},
        {4, Fetched::Headers, true, false, false, true},
        {3, Fetched::HeadersAgain, true, true, false, false},  // the same twice: the message holds no more
        {4, Fetched::HeadersAgain, true, false, false, true},  // empty: still nothing to store
        {5, Fetched::Headers, true, false, false, true},  // no section: asked for again
        {6, Fetched::Headers, false, false, false, false},  // no FLAGS: not the answer asked for
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "item " << c.item << ", kind " << static_cast<int>(c.what));
        const sync::ItemReading reading = sync::read_item(items[c.item], c.what);
        EXPECT_EQ(reading.answered, c.answered);
        EXPECT_EQ(reading.row.has_value(), c.row);
        EXPECT_EQ(reading.message != nullptr, c.message);
        EXPECT_EQ(reading.unreadable(c.what), c.unreadable);
    }
}
