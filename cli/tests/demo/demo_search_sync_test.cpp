/*
 * Checks searching the demo mailbox and the figures of a simulated sync, both computed from a
 * DemoState without changing it. A search first turns the folder options into a list of folders,
 * then applies the criteria, sorts newest first and cuts the result to the limit. A sync reports
 * per-folder counts and totals that depend on the chosen mode. Tests on the seeded mailbox rely on
 * its UIDs, 1 to 3 in INBOX, 4 in Sent and 5 in Trash; the others build small mailboxes by hand.
 */
#include <gtest/gtest.h>

#include "demo/demo_mailbox.hpp"
#include "demo/demo_search.hpp"
#include "demo/demo_seed.hpp"
#include "demo/demo_sync.hpp"

namespace d = qel::demo;
using qel::mail::SearchCriteria;

namespace {

d::DemoState seed() { return d::default_demo_state("~/.config/qel/config.toml"); }

// Keeps the order of the result, so comparing with a list of UIDs also checks the sorting.
std::vector<uint32_t> uids(const d::DemoSearchResult& result) {
    std::vector<uint32_t> out;
    for (const auto& e : result.emails) out.push_back(e.uid);
    return out;
}

// Messages share one date unless a test changes it, so that the UID decides their order. Leaving
// out to means that the message has no recipient list, which is not the same as an empty one.
d::DemoEmail message(uint32_t uid, std::string folder, std::string sender, std::optional<std::string> to = std::nullopt) {
    d::DemoEmail email;
    email.uid = uid;
    email.folder = std::move(folder);
    email.subject = "Subject";
    email.sender = std::move(sender);
    email.to = std::move(to);
    email.date = "Tue, 23 Jun 2026 11:40:00 +0200";
    return email;
}

}  // namespace

TEST(DemoSearch, ScopeOfFolderOptions) {
    struct Case {
        std::optional<std::string> folder;
        bool all_folders;
        bool include_spam;
        std::vector<std::string> scope;
    };
    // Names in a list are matched without regard to case and reported in their known spelling;
    // blanks and repeats are dropped, and a list with nothing left falls back to INBOX. Searching
    // all folders leaves out Trash, and Spam joins only on request or when named. Spam is a known
    // folder although the seed has no message in it.
    const Case cases[] = {
        {std::nullopt, false, false, {"INBOX"}},
        {std::string("inbox,SENT"), false, false, {"INBOX", "Sent"}},
        {std::string("INBOX, , inbox"), false, false, {"INBOX"}},
        {std::string(" , "), false, false, {"INBOX"}},
        {std::string("Spam"), false, false, {"Spam"}},
        {std::string("Archive"), true, false, {"INBOX", "Sent"}},  // the folder value is ignored
        {std::nullopt, true, true, {"INBOX", "Sent", "Spam"}},
        {std::nullopt, false, true, {"INBOX", "Spam"}},
    };
    const d::DemoState state = seed();
    for (const auto& c : cases) {
        // Empty criteria match every message, so only the folder options matter here.
        auto result = d::search_demo_mailbox(state, c.folder, c.all_folders, c.include_spam, {}, 50);
        ASSERT_TRUE(result.ok()) << c.folder.value_or("-") << ": " << result.error();
        EXPECT_EQ(result->folders, c.scope) << c.folder.value_or("-");
        EXPECT_EQ(result->cache_fallback_count, 0u);
    }
}

TEST(DemoSearch, UnknownFolderFailsNamingIt) {
    // Two of the names are unknown; the first in the list is the one reported.
    auto result = d::search_demo_mailbox(seed(), std::string("INBOX,Archive,Nope"), false, false, {}, 50);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Folder 'Archive' does not exist in demo mode. Run 'qel folders' to view available folders.");
    // A folder only the stored messages name is known to the search.
    d::DemoState state = seed();
    // Index 3 is the sent message. Once a message is stored in Archive, the name that failed above
    // becomes valid.
    state.emails[3].folder = "Archive";
    EXPECT_TRUE(d::search_demo_mailbox(state, std::string("archive"), false, false, {}, 50).ok());
}

TEST(DemoSearch, CriteriaOnTheSeed) {
    struct Case {
        const char* name;
        SearchCriteria criteria;
        std::optional<std::string> folder;
        std::vector<uint32_t> expected;
    };
    // Lets each row set just the fields it tests. The parameter is generic because every lambda
    // has its own type.
    auto with = [](auto setter) {
        SearchCriteria c;
        setter(c);
        return c;
    };
    // Text is compared without regard to case but not trimmed: "qel! " fails because of its
    // trailing space. An empty to matches each message that has a recipient list, while an empty
    // bcc matches nothing because the seeded INBOX messages have none. Dates may be written as
    // 2000-01-01 or 01-Jan-2000, and sizes may carry a unit, as in 1M.
    const Case cases[] = {
        {"nothing", {}, std::nullopt, {3, 2, 1}},
        {"query subject", with([](auto& c) { c.query = "WELCOME"; }), std::nullopt, {1}},
        {"query body", with([](auto& c) { c.query = "app password"; }), std::nullopt, {2}},
        {"query domain", with([](auto& c) { c.query = "qel.example"; }), std::nullopt, {3, 2, 1}},
        {"subject", with([](auto& c) { c.subject = "PIPING"; }), std::nullopt, {3}},
        {"subject untrimmed", with([](auto& c) { c.subject = "qel! "; }), std::nullopt, {}},
        {"body", with([](auto& c) { c.body = "lightweight cli"; }), std::nullopt, {1}},
        {"body not html", with([](auto& c) { c.body = "unix-philosophy"; }), std::nullopt, {}},
        {"content", with([](auto& c) { c.content = "connect"; }), std::nullopt, {2, 1}},
        {"sender name", with([](auto& c) { c.sender = "setup guide"; }), std::nullopt, {2}},
        {"sender address", with([](auto& c) { c.sender = "unix@qel.example"; }), std::nullopt, {3}},
        {"recipient name", with([](auto& c) { c.recipient = "alice"; }), std::string("Sent"), {4}},
        {"recipient cc", with([](auto& c) { c.recipient = "community@"; }), std::nullopt, {1}},
        {"participant", with([](auto& c) { c.participant = "john"; }), std::string("sent"), {4}},
        {"to empty", with([](auto& c) { c.to = ""; }), std::string("INBOX,Sent"), {4, 3, 2, 1}},
        {"cc", with([](auto& c) { c.cc = "info"; }), std::nullopt, {1}},
        {"bcc none", with([](auto& c) { c.bcc = ""; }), std::nullopt, {}},
        {"unread", with([](auto& c) { c.unread = true; }), std::string("INBOX,Sent"), {3, 2, 1}},
        {"starred", with([](auto& c) { c.starred = true; }), std::nullopt, {}},
        // Dates and sizes as a server reads them (the seed is dated June 2026).
        {"since later", with([](auto& c) { c.since = "2999-01-01"; }), std::nullopt, {}},
        {"since earlier", with([](auto& c) { c.since = "2000-01-01"; }), std::nullopt, {3, 2, 1}},
        {"before earlier", with([](auto& c) { c.before = "01-Jan-2000"; }), std::nullopt, {}},
        {"larger than all", with([](auto& c) { c.larger = "1M"; }), std::nullopt, {}},
        {"larger than none", with([](auto& c) { c.larger = "10"; }), std::nullopt, {3, 2, 1}},
    };
    const d::DemoState state = seed();
    for (const auto& c : cases) {
        auto result = d::search_demo_mailbox(state, c.folder, false, false, c.criteria, 50);
        ASSERT_TRUE(result.ok()) << c.name;
        EXPECT_EQ(uids(*result), c.expected) << c.name;
    }
}

TEST(DemoSearch, NameCriteriaExpandToTheAddressesBehindThem) {
    // UIDs 1 and 2 share a sender address under different names, and UIDs 2 and 3 share a
    // recipient address, once with a name and once without. UID 4 lies in Sent, outside the
    // default scope, so it must not turn up.
    d::DemoState state;
    state.emails = {message(1, "INBOX", "Alice Smith <alice@corp.example>", "Team <team@corp.example>"),
                    message(2, "INBOX", "asmith <alice@corp.example>", "Bob Jones <bob@corp.example>"),
                    message(3, "INBOX", "Carol <carol@corp.example>", "bob@corp.example"),
                    message(4, "Sent", "Alice <alice@corp.example>")};
    // Uses EXPECT because a fatal ASSERT returns without a value, which a lambda returning a list
    // does not allow.
    auto run = [&](auto setter) {
        SearchCriteria c;
        setter(c);
        auto result = d::search_demo_mailbox(state, std::nullopt, false, false, c, 50);
        EXPECT_TRUE(result.ok());
        return uids(*result);
    };
    EXPECT_EQ(run([](auto& c) { c.sender = "Alice Smith"; }), (std::vector<uint32_t>{2, 1}));
    // With an address the criterion matches only through the text, not the names.
    EXPECT_EQ(run([](auto& c) { c.sender = "alice@"; }), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(run([](auto& c) { c.recipient = "bob jones"; }), (std::vector<uint32_t>{3, 2}));
    EXPECT_EQ(run([](auto& c) { c.participant = "bob jones"; }), (std::vector<uint32_t>{3, 2}));
    // A participant may be on either side, so the sender matches found above count here as well.
    EXPECT_EQ(run([](auto& c) { c.participant = "alice smith"; }), (std::vector<uint32_t>{2, 1}));
}

TEST(DemoSearch, NewestFirstThenHighestUidAndTheLimit) {
    d::DemoState state;
    // Stored out of UID order, so that neither storage order nor UID order alone gives the
    // expected result.
    state.emails = {message(1, "INBOX", "a@x.org"), message(5, "INBOX", "a@x.org"), message(3, "INBOX", "a@x.org"),
                    message(2, "INBOX", "a@x.org")};
    // Indexes are positions, not UIDs: emails[3] is UID 2, now the newest, and emails[2] is UID 3,
    // whose date cannot be read.
    state.emails[3].date = "Wed, 24 Jun 2026 11:40:00 +0200";
    state.emails[2].date = "garbage";
    auto all = d::search_demo_mailbox(state, std::nullopt, false, false, {}, 50);
    ASSERT_TRUE(all.ok());
    // UID 2 is a day newer. UIDs 5 and 1 have the same date, so the higher one comes first, and
    // the unreadable date puts UID 3 last.
    EXPECT_EQ(uids(*all), (std::vector<uint32_t>{2, 5, 1, 3}));
    // The limit applies after sorting, so the two newest stay rather than the first two stored.
    auto two = d::search_demo_mailbox(state, std::nullopt, false, false, {}, 2);
    EXPECT_EQ(uids(*two), (std::vector<uint32_t>{2, 5}));
    auto none = d::search_demo_mailbox(state, std::nullopt, false, false, {}, 0);
    EXPECT_TRUE(none->emails.empty());
    // A limit of 0 returns no messages but still reports the folders searched.
    EXPECT_EQ(none->folders, (std::vector<std::string>{"INBOX"}));
}

TEST(DemoSearch, AddressListMatching) {
    struct Case {
        std::optional<std::string> list;
        const char* term;
        std::unordered_set<std::string> set;
        bool expected;
    };
    const Case cases[] = {
        {std::nullopt, "", {}, false},
        {std::string(""), "", {}, true},
        {std::string("Ann <ann@a.org>, bob@b.org"), "b.org", {}, true},
        {std::string("Ann <ann@a.org>, bob@b.org"), "ANN", {}, true},
        {std::string("Ann <ann@a.org>"), "zed", {"ann@a.org"}, true},
        {std::string("Ann <ann@a.org>"), "zed", {"other@a.org"}, false},
        {std::string("Ann <ann@a.org>,,"), "zed", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d::address_list_matches(c.list, c.term, c.set), c.expected) << c.list.value_or("(none)") << " / " << c.term;
    }
}

TEST(DemoSync, SeededMailboxStatistics) {
    const d::DemoState state = seed();
    // The window of 10 is larger than the folder, so all three messages count as new, with headers
    // and bodies.
    auto window = d::simulate_demo_sync(state, std::string("INBOX"), false, d::DemoSyncMode::window(10));
    EXPECT_EQ(window.account, "demo");
    EXPECT_EQ(window.mode, "window");
    // The duration is a fixed figure, not a measurement, so it can be compared exactly.
    EXPECT_EQ(window.duration_ms, 15u);
    ASSERT_EQ(window.folders.size(), 1u);
    const auto& inbox = window.folders[0];
    EXPECT_EQ(inbox.folder, "INBOX");
    EXPECT_EQ(inbox.total_messages, 3u);
    EXPECT_EQ(inbox.unread_messages, 3u);
    EXPECT_EQ(inbox.new_headers, 3u);
    EXPECT_EQ(inbox.bodies_downloaded, 3u);
    EXPECT_EQ(inbox.window, std::optional<uint32_t>(10));
    EXPECT_FALSE(inbox.flags_verified.has_value());
    EXPECT_EQ(window.total_new_headers, 3u);
    EXPECT_EQ(window.total_bodies_downloaded, 3u);

    // Without a folder the sync covers the three folders that hold seeded messages. This mode only
    // verifies flags, so nothing is new and the verified count equals the folder size.
    auto refresh = d::simulate_demo_sync(state, std::nullopt, false, d::DemoSyncMode::refresh_flags(10000));
    EXPECT_EQ(refresh.mode, "refresh-flags");
    ASSERT_EQ(refresh.folders.size(), 3u);
    for (const auto& f : refresh.folders) {
        EXPECT_EQ(f.new_headers, 0u);
        EXPECT_EQ(f.bodies_downloaded, 0u);
        EXPECT_EQ(f.flags_verified, f.cached_count);
        EXPECT_EQ(f.flags_verified, std::optional<uint64_t>(f.total_messages));
    }
    EXPECT_EQ(refresh.folders[1].folder, "Sent");
    EXPECT_EQ(refresh.folders[2].folder, "Trash");

    // Starting at the highest UID, two messages cover 3 and 2. The span therefore reaches the top
    // but not UID 1 at the bottom.
    auto fill = d::simulate_demo_sync(state, std::string("inbox"), false, d::DemoSyncMode::fill_missing(2));
    EXPECT_EQ(fill.mode, "fill-missing");
    EXPECT_EQ(fill.folders[0].folder, "INBOX");
    EXPECT_EQ(fill.folders[0].traversed_span, std::optional<std::string>("3..2"));
    EXPECT_EQ(fill.folders[0].reached_highest, std::optional<bool>(true));
    EXPECT_EQ(fill.folders[0].reached_lowest, std::optional<bool>(false));
    EXPECT_EQ(fill.folders[0].requested_deficit, std::optional<uint32_t>(2));
    EXPECT_EQ(fill.folders[0].flags_verified, std::optional<uint64_t>(2));

    // UID 9 does not exist, so one header is counted, yet the list of requested UIDs is reported
    // as given.
    auto targeted = d::simulate_demo_sync(state, std::string("INBOX"), false, d::DemoSyncMode::targeted({2, 9}));
    EXPECT_EQ(targeted.mode, "targeted");
    EXPECT_EQ(targeted.folders[0].new_headers, 1u);
    EXPECT_EQ(targeted.folders[0].targeted_uids, std::optional<std::vector<uint32_t>>({2, 9}));

    // The third argument restricts the sync to headers: bodies stay at 0 while the total is 3 + 1
    // + 1 = 5.
    auto headers = d::simulate_demo_sync(state, std::nullopt, true, d::DemoSyncMode::window(10));
    for (const auto& f : headers.folders) EXPECT_EQ(f.bodies_downloaded, 0u);
    EXPECT_EQ(headers.total_new_headers, 5u);
}

TEST(DemoSync, FillMissingSpansAndUnknownFolders) {
    const d::DemoState state = seed();
    // Unlike the search, a sync accepts an unknown folder and reports it as empty, with the span
    // 0..0 and only the lowest end reached.
    auto empty = d::simulate_demo_sync(state, std::string("Archive"), false, d::DemoSyncMode::fill_missing(5));
    ASSERT_EQ(empty.folders.size(), 1u);
    EXPECT_EQ(empty.folders[0].folder, "Archive");
    EXPECT_EQ(empty.folders[0].traversed_span, std::optional<std::string>("0..0"));
    EXPECT_EQ(empty.folders[0].reached_highest, std::optional<bool>(false));
    EXPECT_EQ(empty.folders[0].reached_lowest, std::optional<bool>(true));

    // A request for 0 messages still reports the whole span of the folder, 3..1, but counts no new
    // headers.
    auto zero = d::simulate_demo_sync(state, std::string("INBOX"), false, d::DemoSyncMode::fill_missing(0));
    EXPECT_EQ(zero.folders[0].traversed_span, std::optional<std::string>("3..1"));
    EXPECT_EQ(zero.folders[0].new_headers, 0u);

    // Asking for more than the folder holds stops at its lowest UID, so the span ends at 1.
    auto whole = d::simulate_demo_sync(state, std::string("INBOX"), false, d::DemoSyncMode::fill_missing(10));
    EXPECT_EQ(whole.folders[0].traversed_span, std::optional<std::string>("3..1"));
    EXPECT_EQ(whole.folders[0].reached_lowest, std::optional<bool>(true));
}
