/*
 * Checks how a thread of messages is condensed into a conversation summary, how summaries are
 * written as JSON, and how lists of them are filtered. Summaries are built either by threading
 * real messages or directly by the helpers below. The JSON is compared as exact text, so key
 * order, escaping and left-out keys are all part of what is fixed here. The filters change the
 * list they are given, so the tests run them on copies and compare with rows of the untouched
 * original.
 */
#include "mail/conversation.hpp"

#include <gtest/gtest.h>

namespace m = qel::mail;

namespace {

// The sender_email is a fixed placeholder, so tests that care about it overwrite it afterwards.
m::EmailSummary message(uint32_t uid, int64_t ts, std::string subject, std::string sender) {
    m::EmailSummary e;
    e.uid = uid;
    e.timestamp = ts;
    e.subject = std::move(subject);
    e.sender = std::move(sender);
    e.sender_email = "x@y";
    return e;
}

// The id joins the participant count and the unread count, so one participant with 2 unread gives
// "th_12". Rows with equal counts share an id and differ only in their participants or flags.
m::ConversationSummary with_participants(std::vector<m::Participant> participants, uint64_t unread = 0, bool newsletter = false) {
    m::ConversationSummary c;
    c.thread_id = "th_" + std::to_string(participants.size()) + std::to_string(unread);
    c.participants = std::move(participants);
    c.unread_count = unread;
    c.is_newsletter = newsletter;
    return c;
}

std::string json(const m::ConversationSummary& c) {
    std::string out;
    m::serialize_conversation_summary(c, out);
    return out;
}

}  // namespace

TEST(ConversationSummary, LatestFieldsComeFromTheNewestMessage) {
    std::vector<m::EmailSummary> in = {message(1, 100, "Plan", "Ann <ann@x>"), message(2, 200, "Re: Plan", "Bob <bob@x>"),
                                       message(3, 300, "RE: Plan", "Cy <cy@x>")};
    // Message 2 points to "<p>" through In-Reply-To and message 3 through References, so both ways
    // of linking have to lead into the one thread expected below.
    in[0].message_id = "<p>";
    in[1].in_reply_to = "<p>";
    in[2].references = "<p>";
    in[2].read = true;
    auto threads = m::thread_messages(in);
    ASSERT_EQ(threads.size(), 1u);

    m::ConversationSummary c = m::build_conversation_summary(threads[0], false);
    EXPECT_EQ(c.message_count, 3u);
    // The thread's subject comes without the reply prefix, while latest_snippet below keeps the
    // newest message's own "RE: Plan".
    EXPECT_EQ(c.subject, "Plan");
    EXPECT_EQ(c.latest_sender, "Cy <cy@x>");
    EXPECT_EQ(c.latest_snippet, "RE: Plan");
    EXPECT_EQ(c.latest_timestamp, 300);
    EXPECT_EQ(c.latest_uid, 3u);
    // Only the third message was marked read, which leaves messages 1 and 2.
    EXPECT_EQ(c.unread_count, 2u);
    EXPECT_FALSE(c.has_attachments);
    EXPECT_FALSE(c.messages.has_value());
    EXPECT_EQ(c.thread_id, threads[0].thread_id);

    // The second argument decides whether the messages are carried along. Without it the optional
    // stays unset, which is different from an empty list.
    m::ConversationSummary with = m::build_conversation_summary(threads[0], true);
    ASSERT_TRUE(with.messages.has_value());
    EXPECT_EQ(*with.messages, threads[0].messages);

    auto all = m::build_conversation_summaries(threads, false);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], c);
}

TEST(ConversationSummary, ThreadWithoutMessages) {
    // With no newest message to read from, the snippet falls back to the group's subject and the
    // timestamp to the group's own, while the sender stays empty and the UID 0.
    m::ThreadGroup empty;
    empty.subject = "No Subject";
    empty.latest_timestamp = 42;
    m::ConversationSummary c = m::build_conversation_summary(empty, false);
    EXPECT_EQ(c.latest_sender, "");
    EXPECT_EQ(c.latest_snippet, "No Subject");
    EXPECT_EQ(c.latest_timestamp, 42);
    EXPECT_EQ(c.latest_uid, 0u);
}

TEST(ConversationJson, ExactText) {
    m::ConversationSummary c;
    c.thread_id = "th_a2190541574b";
    c.subject = "Tab\there \"quoted\"\nline \x01 caf\xc3\xa9 / \xf0\x9f\x98\x80";
    // A participant without a name loses the "name" key altogether; it is not written as null or
    // as an empty string.
    c.participants = {{"Ann", "ann@x.org"}, {std::nullopt, "bob@x.org"}};
    c.message_count = 2;
    c.unread_count = 1;
    c.starred_count = 0;
    c.newsletter_count = 2;
    c.has_starred = false;
    c.is_newsletter = true;
    c.folders = {"INBOX", "Sent"};
    c.latest_timestamp = -5;
    c.latest_sender = "Ann <ann@x.org>";
    c.latest_snippet = "Re: x";
    // The largest 32-bit value would show up as -1 if it were written as signed, whereas the
    // timestamp of -5 has to keep its sign.
    c.latest_uid = 4294967295u;
    EXPECT_EQ(json(c),
              "{\"thread_id\":\"th_a2190541574b\",\"subject\":\"Tab\\there \\\"quoted\\\"\\nline \\u0001 caf\xc3\xa9 / \xf0\x9f\x98\x80\","
              "\"participants\":[{\"name\":\"Ann\",\"email\":\"ann@x.org\"},{\"email\":\"bob@x.org\"}],"
              "\"message_count\":2,\"unread_count\":1,\"starred_count\":0,\"newsletter_count\":2,\"has_attachments\":false,"
              "\"has_starred\":false,\"is_newsletter\":true,\"folders\":[\"INBOX\",\"Sent\"],\"latest_timestamp\":-5,"
              "\"latest_sender\":\"Ann <ann@x.org>\",\"latest_snippet\":\"Re: x\",\"latest_uid\":4294967295}");

    // With messages: "messages" is the last key, each message in its summary form.
    m::EmailSummary bare = message(7, 0, "s", "");
    // Together with the empty sender this shows that plain string fields are written even when
    // empty, while the optional fields left unset here, such as folder and to, drop out of the
    // object.
    bare.sender_email = "";
    m::EmailSummary full = message(8, 1700000000, "t", "Bob <bob@x.org>");
    full.sender_email = "bob@x.org";
    full.read = true;
    full.starred = true;
    full.folder = "INBOX";
    full.list_unsubscribe = "https://u";
    full.is_newsletter = true;
    full.to = "a@b";
    full.cc = "c@d";
    full.message_id = "<m>";
    full.in_reply_to = "<p>";
    full.references = "<p>";
    full.thread_id = "th_000000000001";
    // Reuses the summary from above, so only the parts that change need checking: the two emptied
    // lists and the end of the text.
    c.messages = std::vector<m::EmailSummary>{bare, full};
    c.participants.clear();
    c.folders.clear();
    std::string text = json(c);
    EXPECT_NE(text.find("\"participants\":[],"), std::string::npos);
    EXPECT_NE(text.find("\"folders\":[],"), std::string::npos);
    const std::string tail =
        ",\"latest_uid\":4294967295,\"messages\":["
        "{\"uid\":7,\"subject\":\"s\",\"sender\":\"\",\"sender_email\":\"\",\"timestamp\":0,\"read\":false,\"starred\":false,\"is_newsletter\":false},"
        "{\"uid\":8,\"subject\":\"t\",\"sender\":\"Bob <bob@x.org>\",\"sender_email\":\"bob@x.org\",\"timestamp\":1700000000,\"read\":true,"
        "\"starred\":true,\"folder\":\"INBOX\",\"list_unsubscribe\":\"https://u\",\"is_newsletter\":true,\"to\":\"a@b\",\"cc\":\"c@d\","
        "\"message_id\":\"<m>\",\"in_reply_to\":\"<p>\",\"references\":\"<p>\",\"thread_id\":\"th_000000000001\"}]}";
    // Stops the test before the subtraction below can wrap around, which would make substr throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    // An empty messages list is still written; a list of summaries is a plain array.
    c.messages = std::vector<m::EmailSummary>{};
    EXPECT_NE(json(c).find(",\"messages\":[]}"), std::string::npos);
    std::string list;
    m::serialize_conversation_summaries({}, list);
    EXPECT_EQ(list, "[]");
    // Unset again, so the list elements below have no "messages" key, unlike the empty array just
    // checked.
    c.messages.reset();
    list.clear();
    // The expected text is put together from the single form, which ties the list to the same
    // output with commas and no spaces between elements.
    m::serialize_conversation_summaries({c, c}, list);
    EXPECT_EQ(list, "[" + json(c) + "," + json(c) + "]");
}

TEST(ConversationFilters, ByParticipant) {
    std::vector<m::ConversationSummary> all = {
        with_participants({{std::nullopt, "bob@x.org"}}),
        with_participants({{std::nullopt, "joann@x.org"}}),
        with_participants({{"Joanna", "j@x.org"}}),
        with_participants({{"\xc3\x84NN", "z@x.org"}}),  // upper-case non-ASCII name
        with_participants({}),
    };
    struct Case {
        const char* query;
        std::vector<size_t> kept;
    } cases[] = {
        {"ann", {1, 2}},
        {"x.org", {0, 1, 2, 3}},
        {"\xc3\xa4nn", {3}},
        {"nobody", {}},
        {"", {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        // The filter removes rows in place, so each case starts from a fresh copy.
        auto list = all;
        m::filter_conversations_by_participant(list, c.query);
        std::vector<m::ConversationSummary> expected;
        for (size_t i : c.kept) expected.push_back(all[i]);
        EXPECT_EQ(list, expected) << c.query;
    }
    std::vector<m::ConversationSummary> none;
    m::filter_conversations_by_participant(none, "ann");
    EXPECT_TRUE(none.empty());
}

TEST(ConversationFilters, KeepOnly) {
    // The four rows cover the combinations: 0 is a read newsletter, 1 is unread mail, 2 is neither
    // and 3 is an unread newsletter. Keeping and dropping newsletters therefore split the list
    // into 0 and 3 against 1 and 2.
    std::vector<m::ConversationSummary> list = {with_participants({}, 0, true), with_participants({{std::nullopt, "a"}}, 2, false),
                                                with_participants({{std::nullopt, "b"}}, 0, false), with_participants({{std::nullopt, "c"}}, 1, true)};
    auto unread = list;
    m::keep_only_unread(unread);
    EXPECT_EQ(unread, (std::vector<m::ConversationSummary>{list[1], list[3]}));
    auto newsletters = list;
    m::keep_only_newsletters(newsletters);
    EXPECT_EQ(newsletters, (std::vector<m::ConversationSummary>{list[0], list[3]}));
    auto others = list;
    m::drop_newsletters(others);
    EXPECT_EQ(others, (std::vector<m::ConversationSummary>{list[1], list[2]}));
    // Setting the flag alone, without touching starred_count, is enough for the row to be kept.
    list[2].has_starred = true;
    auto starred = list;
    m::keep_only_starred(starred);
    EXPECT_EQ(starred, (std::vector<m::ConversationSummary>{list[2]}));
}
