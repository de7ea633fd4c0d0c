#include "mail/thread/thread_messages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "mail/thread/message_id.hpp"

namespace m = qel::mail;

namespace {

struct Msg {
    uint32_t uid = 0;
    int64_t ts = 0;
    const char* id = nullptr;
    const char* irt = nullptr;
    const char* refs = nullptr;
    const char* folder = "INBOX";
    const char* subject = "";
};

m::EmailSummary make(const Msg& s) {
    m::EmailSummary e;
    e.uid = s.uid;
    e.timestamp = s.ts;
    e.subject = s.subject;
    if (s.id) e.message_id = s.id;
    if (s.irt) e.in_reply_to = s.irt;
    if (s.refs) e.references = s.refs;
    if (s.folder) e.folder = s.folder;
    return e;
}

std::vector<m::EmailSummary> make_all(std::initializer_list<Msg> list) {
    std::vector<m::EmailSummary> out;
    for (const Msg& s : list) out.push_back(make(s));
    return out;
}

// The threads as sets of UIDs, newest thread first, each thread oldest message first.
std::vector<std::vector<uint32_t>> uid_groups(const std::vector<m::ThreadGroup>& threads) {
    std::vector<std::vector<uint32_t>> groups;
    for (const auto& t : threads) {
        std::vector<uint32_t> uids;
        for (const auto& msg : t.messages) uids.push_back(msg.uid);
        groups.push_back(uids);
    }
    return groups;
}

using Groups = std::vector<std::vector<uint32_t>>;

}  // namespace

TEST(MessageId, Normalize) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  <abc@x>  ", "abc@x"}, {"< abc@x >", "abc@x"}, {"<<abc@x>>", "<abc@x>"}, {"<>", ""},
        {"   ", ""},             {"abc@x", "abc@x"},     {"<ABC@x>", "ABC@x"},     {"<abc", "<abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(m::normalize_message_id(c.in), c.out) << c.in;
}

TEST(MessageId, ParseReferences) {
    using V = std::vector<std::string>;
    struct Case {
        const char* in;
        V out;
    } cases[] = {
        {"<m1> <m2>", {"m1", "m2"}},
        {"m1@x m2@x", {"m1@x", "m2@x"}},
        {"<> <m3>", {"m3"}},
        {"<m4@x", {"<m4@x"}},                   // never closed: read as a bare id, bracket kept
        // Without brackets only words that look like ids count: the obsolete free-text form
        // names no id at all.
        {"kre@munnari.OZ.AU's message of \"Tue, 27 Aug 2002 13:17:15 +0100\"", {}},
        {"someone's message of Tue, 27 Aug 2002", {}},
        {"m1 a,b@x \"q@x\" c@x", {"c@x"}},
        {"<a> <b", {"a"}},                      // an open id at the end is dropped
        {"<a <b>", {"b"}},                      // '<' restarts the id
        {"x> <a> junk (comment) < b >", {"a", "b"}},
        {"<a><a>", {"a", "a"}},                 // repeats kept
        {"\t<a>\r\n <b>", {"a", "b"}},          // folded header
        {"", {}},
        {"  \t ", {}},
        {"<> <>", {}},                          // nothing bracketed and no bare word either
    };
    for (const auto& c : cases) EXPECT_EQ(m::parse_references(c.in), c.out) << c.in;
}

TEST(ThreadId, FnvOfSeed) {
    EXPECT_EQ(m::thread_id_from_seed("abc"), "th_a2190541574b");
    EXPECT_EQ(m::thread_id_from_seed("m1"), "th_8b07b5509b6b");
    EXPECT_EQ(m::thread_id_from_seed("").size(), 15u);
}

TEST(ThreadSubject, StripsPrefixes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Re: RE: Fwd: [EXTERNAL] Hello", "Hello"},
        {"RE : Hello", "Hello"},
        {"Fw:Hello", "Hello"},
        {"  fwd : FW : re:  Mixed Case  ", "Mixed Case"},
        {"Re: Re:", ""},
        {"AW: Hallo", "AW: Hallo"},
        {"Re", "Re"},
        {"Reply needed", "Reply needed"},
        {"Re: \xc3\x9c" "ber", "\xc3\x9c" "ber"},
    };
    for (const auto& c : cases) EXPECT_EQ(m::strip_subject_prefixes(c.in), c.out) << c.in;
}

TEST(Threading, EmptyInput) { EXPECT_TRUE(m::thread_messages({}).empty()); }

TEST(Threading, CopiesMergeAcrossFolders) {
    // An unread archive copy and a read inbox copy: one read message named by its inbox copy.
    auto in = make_all({{.uid = 17, .ts = 10, .id = "<m1>", .folder = "Archive"}, {.uid = 5, .ts = 10, .id = "<m1>", .folder = "INBOX"}});
    in[1].read = true;
    auto threads = m::thread_messages(in);
    ASSERT_EQ(threads.size(), 1u);
    ASSERT_EQ(threads[0].messages.size(), 1u);
    EXPECT_EQ(threads[0].messages[0].folder, "INBOX");
    EXPECT_EQ(threads[0].messages[0].uid, 5u);
    EXPECT_TRUE(threads[0].messages[0].read);
    EXPECT_EQ(threads[0].folders, (std::vector<std::string>{"Archive", "INBOX"}));
    EXPECT_EQ(threads[0].unread_count, 0u);

    // Starred spreads from any copy too; the first copy keeps its subject and time.
    in[0].starred = true;
    in[1].subject = "changed";
    in[1].timestamp = 99;
    threads = m::thread_messages(in);
    EXPECT_TRUE(threads[0].messages[0].starred);
    EXPECT_EQ(threads[0].starred_count, 1u);
    EXPECT_EQ(threads[0].messages[0].timestamp, 10);
    EXPECT_EQ(threads[0].messages[0].subject, "");
}

TEST(Threading, RepresentativeFolderChoice) {
    struct Case {
        std::vector<const char*> folders;  // copies of one message, uid = index + 1
        const char* folder;
        uint32_t uid;
        std::vector<std::string> all;
    } cases[] = {
        {{"Archive", "Work"}, "Archive", 1, {"Archive", "Work"}},
        {{"Archive", "Sent Items"}, "Sent Items", 2, {"Archive", "Sent Items"}},
        {{"Archive", "INBOX.Sent"}, "INBOX.Sent", 2, {"Archive", "INBOX.Sent"}},
        {{"Archive", "INBOX", "Sent Items", "Work"}, "Sent Items", 3, {"Archive", "INBOX", "Sent Items", "Work"}},
        {{"Work", "Work"}, "Work", 1, {"Work"}},
        {{"inbox", "Archive"}, "inbox", 1, {"Archive", "inbox"}},
    };
    for (const auto& c : cases) {
        std::vector<m::EmailSummary> in;
        for (size_t i = 0; i < c.folders.size(); ++i) in.push_back(make({.uid = static_cast<uint32_t>(i + 1), .ts = 1, .id = "<m1>", .folder = c.folders[i]}));
        auto threads = m::thread_messages(in);
        ASSERT_EQ(threads.size(), 1u);
        ASSERT_EQ(threads[0].messages.size(), 1u);
        EXPECT_EQ(threads[0].messages[0].folder, c.folder) << c.folder;
        EXPECT_EQ(threads[0].messages[0].uid, c.uid) << c.folder;
        EXPECT_EQ(threads[0].folders, c.all) << c.folder;
    }
}

TEST(Threading, MissingFolder) {
    auto threads = m::thread_messages(make_all({{.uid = 7, .ts = 1, .folder = nullptr}}));
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0].folders, std::vector<std::string>{"INBOX"});
    EXPECT_FALSE(threads[0].messages[0].folder.has_value());
    EXPECT_EQ(threads[0].thread_id, m::thread_id_from_seed("_7"));

    threads = m::thread_messages(make_all({{.uid = 7, .ts = 1, .folder = "Work"}}));
    EXPECT_EQ(threads[0].thread_id, m::thread_id_from_seed("Work_7"));
}

TEST(Threading, Linking) {
    struct Case {
        const char* name;
        std::vector<Msg> in;
        Groups out;  // newest thread first
    } cases[] = {
        {"no ids, no references: one thread each", {{.uid = 1, .ts = 1}, {.uid = 2, .ts = 2}}, {{2}, {1}}},
        {"two replies to an absent message join", {{.uid = 1, .ts = 1, .id = "<r1>", .irt = "<gone>"}, {.uid = 2, .ts = 2, .id = "<r2>", .irt = "<gone>"}}, {{1, 2}}},
        {"references without brackets", {{.uid = 1, .ts = 1, .id = "<m1@x>"}, {.uid = 2, .ts = 2, .refs = "m1@x m2@x"}}, {{1, 2}}},
        {"unclosed bracket names another id", {{.uid = 1, .ts = 1, .id = "<m4@x>"}, {.uid = 2, .ts = 2, .refs = "<m4@x"}}, {{2}, {1}}},
        {"free-text In-Reply-To joins nothing",
         {{.uid = 1, .ts = 1, .id = "<t1@x>"},
          {.uid = 2, .ts = 2, .id = "<t2@x>"},
          {.uid = 3, .ts = 3, .id = "<r1@x>", .irt = "someone's message of \"Tue, 27 Aug 2002 13:17:15 +0100\"", .refs = "<t1@x>"},
          {.uid = 4, .ts = 4, .id = "<r2@x>", .irt = "someone's message of \"Tue, 27 Aug 2002 13:17:15 +0100\"", .refs = "<t2@x>"}},
         {{2, 4}, {1, 3}}},
        {"ids are case-sensitive", {{.uid = 1, .ts = 1, .id = "<ABC@x>"}, {.uid = 2, .ts = 2, .irt = "<abc@x>"}}, {{2}, {1}}},
        {"chain through both headers", {{.uid = 1, .ts = 1, .id = "<a>"}, {.uid = 2, .ts = 2, .id = "<b>", .irt = "<a>"}, {.uid = 3, .ts = 3, .id = "<c>", .refs = "<a> <b>"}, {.uid = 4, .ts = 4, .id = "<d>"}}, {{4}, {1, 2, 3}}},
        {"same time: sorted by uid", {{.uid = 9, .ts = 5, .id = "<a>"}, {.uid = 3, .ts = 5, .irt = "<a>"}}, {{3, 9}}},
    };
    for (const auto& c : cases) {
        std::vector<m::EmailSummary> in;
        for (const Msg& s : c.in) in.push_back(make(s));
        EXPECT_EQ(uid_groups(m::thread_messages(in)), c.out) << c.name;
    }
}

// A list archive where replies carry the old "Message from <author> of <date> <id>" form of
// In-Reply-To and no References: the author's address in the phrase is no message id, so the
// three threads that one author started stay apart (the parent is the last bracketed id, as in
// JWZ's threading).
TEST(Threading, OldStyleInReplyToPhrasesNameOnlyTheirLastId) {
    const char* from_author =
        "Message from A. Author <author@example.org> of \"Wed, 28 Aug 2002 10:00:00 +0200\" <m2vg5u3irk.fsf@host.example>";
    const char* from_author_2 = "Message from A. Author <author@example.org> of \"Thu, 29 Aug 2002\" <t2@host.example>";
    const char* from_author_3 = "A. Author <author@example.org>'s message of Fri, 30 Aug 2002 <t3@host.example>";
    auto threads = m::thread_messages(make_all({
        {.uid = 1, .ts = 1, .id = "<m2vg5u3irk.fsf@host.example>", .subject = "First"},
        {.uid = 2, .ts = 2, .id = "<t2@host.example>", .subject = "Second"},
        {.uid = 3, .ts = 3, .id = "<t3@host.example>", .subject = "Third"},
        {.uid = 4, .ts = 4, .id = "<r1@other.example>", .irt = from_author, .subject = "Re: First"},
        {.uid = 5, .ts = 5, .id = "<r2@other.example>", .irt = from_author_2, .subject = "Re: Second"},
        {.uid = 6, .ts = 6, .id = "<r3@other.example>", .irt = from_author_3, .subject = "Re: Third"},
        {.uid = 7, .ts = 7, .id = "<r4@other.example>", .irt = from_author, .subject = "Re: First"},
        // Ids alone, without a phrase, still all link (a reply to two messages).
        {.uid = 8, .ts = 8, .id = "<r5@other.example>", .irt = "<t2@host.example> <r2@other.example>"},
        // A trailing comment after the only id.
        {.uid = 9, .ts = 9, .id = "<r6@other.example>", .irt = "<t3@host.example> (A. Author's message of Fri)"},
    }));
    EXPECT_EQ(uid_groups(threads), (Groups{{3, 6, 9}, {2, 5, 8}, {1, 4, 7}}));

    std::vector<std::string_view> ids;
    m::in_reply_to_views(from_author, ids);
    EXPECT_EQ(ids, (std::vector<std::string_view>{"m2vg5u3irk.fsf@host.example"}));
    m::in_reply_to_views("<a@x> <b@x>", ids);
    EXPECT_EQ(ids, (std::vector<std::string_view>{"a@x", "b@x"}));
}

// Classic threading conformance cases (JWZ's algorithm, RFC 5256 REFERENCES), with the places
// where this threading deliberately answers differently marked "differs".
TEST(Threading, ConformanceCases) {
    struct Case {
        const char* name;
        std::vector<Msg> in;
        Groups out;
        std::vector<std::string> subjects;  // per thread, same order
    } cases[] = {
        {"reply arrives before its parent",
         {{.uid = 2, .ts = 20, .id = "<b>", .irt = "<a>", .subject = "Re: Plan"}, {.uid = 1, .ts = 10, .id = "<a>", .subject = "Plan"}},
         {{1, 2}},
         {"Plan"}},
        {"grandchild arrives first, parent missing in between",
         {{.uid = 3, .ts = 30, .id = "<c>", .refs = "<a> <b>"}, {.uid = 1, .ts = 10, .id = "<a>", .subject = "Top"}},
         {{1, 3}},
         {"Top"}},
        {"self-reference", {{.uid = 1, .ts = 1, .id = "<a>", .irt = "<a>", .refs = "<a> <a>", .subject = "Loop"}}, {{1}}, {"Loop"}},
        {"reference loop a->b->a",
         {{.uid = 1, .ts = 1, .id = "<a>", .refs = "<b>", .subject = "A"}, {.uid = 2, .ts = 2, .id = "<b>", .refs = "<a>", .subject = "B"}},
         {{1, 2}},
         {"A"}},
        {"three-way loop", {{.uid = 1, .ts = 1, .id = "<a>", .refs = "<c>"}, {.uid = 2, .ts = 2, .id = "<b>", .refs = "<a>"}, {.uid = 3, .ts = 3, .id = "<c>", .refs = "<b>"}}, {{1, 2, 3}}, {"No Subject"}},
        // differs: JWZ and RFC 5256 gather root threads by base subject; here only headers link.
        {"same subject, no references: not merged",
         {{.uid = 1, .ts = 1, .id = "<a>", .subject = "Hello"}, {.uid = 2, .ts = 2, .id = "<b>", .subject = "Re: Hello"}},
         {{2}, {1}},
         {"Hello", "Hello"}},
        // differs: RFC 5256 removes a "[Fwd: ...]" wrapper and a "(fwd)" trailer; here they stay.
        {"forward wrapper is a new thread and keeps its wrapper",
         {{.uid = 1, .ts = 1, .id = "<a>", .subject = "Hello"}, {.uid = 2, .ts = 2, .id = "<b>", .subject = "[Fwd: Hello]"}, {.uid = 3, .ts = 3, .id = "<c>", .subject = "Hello (fwd)"}},
         {{3}, {2}, {1}},
         {"Hello (fwd)", "[Fwd: Hello]", "Hello"}},
        {"forward that keeps References joins the thread",
         {{.uid = 1, .ts = 1, .id = "<a>", .subject = "Hello"}, {.uid = 2, .ts = 2, .id = "<b>", .refs = "<a>", .subject = "Fwd: Hello"}},
         {{1, 2}},
         {"Hello"}},
        // differs: JWZ keeps a second message with a used Message-ID apart; here it is a copy
        // (the first one met keeps its subject; an inbox copy names the message).
        {"duplicate Message-ID merges as a copy",
         {{.uid = 1, .ts = 1, .id = "<a>", .subject = "First"}, {.uid = 2, .ts = 2, .id = "<a>", .subject = "Second"}},
         {{2}},
         {"First"}},
        {"In-Reply-To with trailing comment", {{.uid = 1, .ts = 1, .id = "<a>"}, {.uid = 2, .ts = 2, .irt = "<a> (Bob's message of Monday)"}}, {{1, 2}}, {"No Subject", }},
        // differs: JWZ trusts only the last References id for the parent; here every named id
        // links, so a wrong References line joins two threads.
        {"every referenced id links",
         {{.uid = 1, .ts = 1, .id = "<a>"}, {.uid = 2, .ts = 2, .id = "<x>"}, {.uid = 3, .ts = 3, .irt = "<a>", .refs = "<x>"}},
         {{1, 2, 3}},
         {"No Subject"}},
        {"a Message-ID shaped like an internal key stays apart",
         {{.uid = 1, .ts = 1}, {.uid = 2, .ts = 2, .id = "<node_0>"}, {.uid = 3, .ts = 3, .irt = "<node_0>"}},
         {{2, 3}, {1}},
         {"No Subject", "No Subject"}},
    };
    for (const auto& c : cases) {
        std::vector<m::EmailSummary> in;
        for (const Msg& s : c.in) in.push_back(make(s));
        auto threads = m::thread_messages(in);
        EXPECT_EQ(uid_groups(threads), c.out) << c.name;
        std::vector<std::string> subjects;
        for (const auto& t : threads) subjects.push_back(t.subject);
        EXPECT_EQ(subjects, c.subjects) << c.name;
    }
}

TEST(Threading, ThreadIdSeed) {
    // The oldest message lacks a Message-ID: the next one with an id seeds the thread.
    auto threads = m::thread_messages(make_all({{.uid = 1, .ts = 1, .refs = "<m5>"}, {.uid = 2, .ts = 2, .id = "<m5>"}}));
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0].thread_id, m::thread_id_from_seed("m5"));
    for (const auto& msg : threads[0].messages) EXPECT_EQ(msg.thread_id, threads[0].thread_id);

    // A stale thread id in the input is replaced.
    auto in = make_all({{.uid = 1, .ts = 1, .id = "<m1>"}});
    in[0].thread_id = "th_000000000000";
    EXPECT_EQ(m::thread_messages(in)[0].messages[0].thread_id, "th_8b07b5509b6b");
}

TEST(Threading, Participants) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> sender_and_to;
        const char* cc;
        std::vector<m::Participant> out;
    } cases[] = {
        {"one person named once, address in capitals in cc",
         {{"Ann <ann@x.org>", nullptr}},
         "ANN@X.ORG",
         {{"Ann", "ann@x.org"}}},
        {"unquoted comma splits a name",
         {{"", "Doe, John <john@x.org>"}},
         nullptr,
         {{std::nullopt, "doe"}, {"John", "john@x.org"}}},
        {"senders come before recipients; first occurrence wins",
         {{"bob@x.org", "Carol <carol@x.org>, Bob Two <BOB@x.org>"}, {"Carol C <carol@x.org>", ""}},
         nullptr,
         {{std::nullopt, "bob@x.org"}, {"Carol C", "carol@x.org"}}},
        {"name equal to the address is dropped", {{"\"a@b.c\" <A@B.C>", nullptr}}, nullptr, {{std::nullopt, "a@b.c"}}},
    };
    for (const auto& c : cases) {
        std::vector<m::EmailSummary> in;
        int64_t ts = 0;
        for (const auto& [sender, to] : c.sender_and_to) {
            m::EmailSummary e;
            e.uid = static_cast<uint32_t>(++ts);
            e.timestamp = ts;
            e.message_id = "<p" + std::to_string(ts) + ">";
            if (ts > 1) e.in_reply_to = "<p1>";
            e.sender = sender;
            if (to) e.to = to;
            if (c.cc) e.cc = c.cc;
            in.push_back(e);
        }
        auto threads = m::thread_messages(in);
        ASSERT_EQ(threads.size(), 1u) << c.name;
        EXPECT_EQ(threads[0].participants, c.out) << c.name;
    }

    // The single-text form: first occurrence wins, blanks add nothing.
    std::unordered_set<std::string> seen;
    std::vector<m::Participant> list;
    for (const char* text : {"Ann <ANN@x>", "  ", "Other Ann <ann@x>", "<>", "bob@x"}) m::add_participant(seen, list, text);
    EXPECT_EQ(list, (std::vector<m::Participant>{{"Ann", "ann@x"}, {std::nullopt, "bob@x"}}));

    // Without a display text, the sender's bare address stands in.
    m::EmailSummary e;
    e.sender_email = "solo@x.org";
    EXPECT_EQ(m::thread_messages({e})[0].participants, (std::vector<m::Participant>{{std::nullopt, "solo@x.org"}}));
}

TEST(Threading, Counters) {
    std::vector<m::EmailSummary> in;
    for (uint32_t i = 1; i <= 10; ++i) {
        m::EmailSummary e = make({.uid = i, .ts = static_cast<int64_t>(i) * 100, .id = nullptr, .refs = "<root>"});
        e.is_newsletter = i != 4;
        e.read = i % 2 == 0;
        e.starred = i == 7;
        in.push_back(e);
    }
    auto threads = m::thread_messages(in);
    ASSERT_EQ(threads.size(), 1u);
    const auto& t = threads[0];
    EXPECT_EQ(t.newsletter_count, 9u);
    EXPECT_FALSE(t.is_newsletter);
    EXPECT_EQ(t.unread_count, 5u);
    EXPECT_EQ(t.starred_count, 1u);
    EXPECT_TRUE(t.has_starred);
    EXPECT_EQ(t.latest_timestamp, 1000);

    for (auto& e : in) e.is_newsletter = true;
    EXPECT_TRUE(m::thread_messages(in)[0].is_newsletter);
}

TEST(Threading, OrderNewestFirstWithDeterministicTies) {
    // Threads with the same latest time: the one whose newest message comes later in the input
    // comes first, on every run.
    auto in = make_all({{.uid = 1, .ts = 50, .id = "<a>"}, {.uid = 2, .ts = 50, .id = "<b>"}, {.uid = 3, .ts = 90, .id = "<c>"}, {.uid = 4, .ts = 50, .id = "<d>"}});
    EXPECT_EQ(uid_groups(m::thread_messages(in)), (Groups{{3}, {4}, {2}, {1}}));
    auto first = m::thread_messages(in);
    for (int run = 0; run < 3; ++run) EXPECT_EQ(m::thread_messages(in), first);
}

TEST(Threading, SameThreadsWhateverTheInputOrder) {
    // With distinct times the partition, the ids and the order do not depend on input order.
    std::vector<m::EmailSummary> in;
    for (uint32_t i = 0; i < 60; ++i) {
        m::EmailSummary e = make({.uid = i + 1, .ts = 1000 + i, .id = nullptr});
        e.message_id = "<id" + std::to_string(i) + ">";
        if (i % 3 != 0) e.in_reply_to = "<id" + std::to_string(i - i % 3) + ">";
        if (i % 5 == 4) e.references = "<id" + std::to_string(i - 4) + "> <ghost" + std::to_string(i / 10) + ">";
        in.push_back(e);
    }
    auto expected = m::thread_messages(in);
    std::reverse(in.begin(), in.end());
    EXPECT_EQ(m::thread_messages(in), expected);
    std::rotate(in.begin(), in.begin() + 17, in.end());
    EXPECT_EQ(m::thread_messages(in), expected);
}

TEST(Threading, HostileHeadersStayBounded) {
    // A chain of 200,000 replies, each naming its parent, delivered newest first, plus one
    // message naming 20,000 ids: no recursion, one thread, finishes quickly.
    std::vector<m::EmailSummary> in;
    const uint32_t chain = 200000;
    for (uint32_t i = chain; i-- > 0;) {
        m::EmailSummary e;
        e.uid = i + 1;
        e.timestamp = i;
        e.message_id = "<c" + std::to_string(i) + ">";
        if (i > 0) e.in_reply_to = "<c" + std::to_string(i - 1) + ">";
        in.push_back(std::move(e));
    }
    m::EmailSummary wide;
    wide.uid = chain + 1;
    wide.timestamp = chain;
    std::string refs;
    for (int i = 0; i < 20000; ++i) refs += "<w" + std::to_string(i) + "> ";
    refs += "<c5>";
    wide.references = refs;
    in.push_back(wide);
    // And garbage: unbalanced brackets by the thousand.
    m::EmailSummary junk;
    junk.uid = chain + 2;
    junk.timestamp = -5;
    junk.in_reply_to = std::string(50000, '<') + std::string(50000, '>');
    in.push_back(junk);

    auto threads = m::thread_messages(in);
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[0].messages.size(), chain + 1);
    EXPECT_EQ(threads[0].messages.front().uid, 1u);
    EXPECT_EQ(threads[0].thread_id, m::thread_id_from_seed("c0"));
    EXPECT_EQ(threads[1].messages[0].uid, chain + 2);
}
