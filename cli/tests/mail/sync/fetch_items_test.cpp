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
