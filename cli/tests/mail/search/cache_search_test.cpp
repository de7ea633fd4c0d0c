/*
 * Exercises the offline side of mail search: rows and body files are put into a cache, then
 * queried by search criteria, by folder name or for the newest conversations. Criteria become one
 * SQL statement with bound values, while body text is matched in the message files, which needs
 * the account key. Results are mostly compared as lists of UIDs, so the order counts as well as
 * the hits. Tests that call fill share its seven rows; the others store their own. Folder names
 * resolve from the cached rows and, once one is saved, from the server's last folder listing.
 */
#include "mail/cache/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "mail/cache/body_files.hpp"
#include "mail/cache/folder_state.hpp"
#include "mail/cache/cache_fixture.hpp"
#include "mail/cache/email_rows.hpp"

using namespace qel::cache;
using qel::mail::SearchCriteria;
using qel::mail::EmailSummary;
using qel::test::CacheTest;

namespace {

// Recipients, flags and list_unsubscribe keep their defaults until a test assigns them.
EmailSummary email(uint32_t uid, int64_t timestamp, std::string subject, std::string sender, std::string address) {
    EmailSummary e;
    e.uid = uid;
    e.timestamp = timestamp;
    e.subject = std::move(subject);
    e.sender = std::move(sender);
    e.sender_email = std::move(address);
    return e;
}

std::vector<uint32_t> uids_of(const std::vector<EmailSummary>& emails) {
    std::vector<uint32_t> uids;
    for (const auto& e : emails) uids.push_back(e.uid);
    return uids;
}

// The blank line after the headers is what separates them from the text, and the declared charset
// lets the non-ASCII body of UID 3 be decoded.
std::string message(const std::string& subject, const std::string& body) {
    return "From: a@x.org\r\nSubject: " + subject + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

class CacheSearchTest : public CacheTest {
protected:
    // INBOX: 1..6 with varied fields; Archive: 10; bodies for 2, 3 and 5 (5's file is later removed).
    void fill(CacheDb& db) {
        // UIDs 4 and 5 share timestamp 400, which brings the tie rule into play. UID 6 has the
        // oldest date, so sorting by UID alone would put it first instead of last.
        std::vector<EmailSummary> inbox = {
            email(1, 100, "Quarterly report", "Alice Martin <alice@corp.example>", "alice@corp.example"),
            email(2, 200, "Lunch?", "Bob <bob@home.example>", "bob@home.example"),
            email(3, 300, "\xC3\x9C" "bersicht 50% done", "Zo\xC3\xAB <zoe@corp.example>", "zoe@corp.example"),
            email(4, 400, "Weekly news", "News <news@list.example>", "news@list.example"),
            email(5, 400, "Re: Lunch?", "Carol <carol@corp.example>", "carol@corp.example"),
            email(6, 50, "Old note", "dave@old.example", "dave@old.example"),
        };
        // Indexes are one below the UIDs. Recipient text is spread so that a hit tells which field
        // was compared: "team" is only in the To of UID 1, "eve" only in the Cc of UID 2, and
        // "bob" is the sender of 2 but the To of 5.
        inbox[0].to = "Team <team@corp.example>";
        inbox[1].cc = "Eve <eve@corp.example>";
        inbox[1].read = true;
        inbox[2].starred = true;
        inbox[3].list_unsubscribe = "<mailto:unsub@list.example>";
        inbox[4].to = "bob@home.example";
        // Files first, then rows, then the deletion: the state left for UID 5, a row that claims a
        // body whose file is gone, depends on this order.
        ASSERT_TRUE(write_cached_body(kKey, "INBOX", 2, message("Lunch?", "Shall we meet at noon?")).ok());
        ASSERT_TRUE(write_cached_body(kKey, "INBOX", 3, message("x", "The K\xC3\x84SE is ready")).ok());
        ASSERT_TRUE(write_cached_body(kKey, "INBOX", 5, message("Re: Lunch?", "Noon works")).ok());
        ASSERT_TRUE(upsert_cached_headers(db, kKey, "INBOX", inbox).ok());
        ASSERT_TRUE(upsert_cached_headers(db, kKey, "Archive",
                                          {email(10, 500, "Archived lunch", "Bob <bob@home.example>", "bob@home.example")})
                        .ok());
        delete_cached_body(kKey, "INBOX", 5);  // pruned: the row still says has_body
    }
};

}  // namespace

// Expected lists run newest first, with the higher UID first on equal dates: 5 and 4 (both 400),
// 3, 2, 1, then 6 at timestamp 50.
TEST_F(CacheSearchTest, EachCriterionFiltersInSqlOrInTheFiles) {
    auto db = open();
    fill(db);
    // Starts from default criteria and lets the lambda change only the fields under test, so no
    // entry inherits a setting from another.
    auto crit = [](auto set) {
        SearchCriteria c;
        set(c);
        return c;
    };
    // The INBOX timestamps lie between 50 and 400 seconds after the epoch, so on 1970-01-01. Hence
    // "before 1970-01-02" keeps every row and "before 1970-01-01", the instant 0, keeps none. An
    // unreadable date, a blank subject and a size drop out as filters instead of emptying the
    // result.
    struct Case {
        const char* name;
        // Fields are combined with AND: sender "corp" leaves 5, 3 and 1, all unread, and subject
        // "re" then keeps "Re: Lunch?" and "Quarterly report" but not the subject of UID 3.
        SearchCriteria criteria;
        // An empty list means every cached folder, which is how UID 10 from Archive comes in. The
        // order of the names does not affect the order of the results.
        std::vector<std::string> folders;
        // The wildcard entries use text that would hit if LIKE read it as a pattern: "5%" would
        // match "50% done", "o_d" would match "Old note" and "b_b" would match "bob". Their empty
        // lists show that the escaping works.
        std::vector<uint32_t> expected;
    } cases[] = {
        {"nothing", {}, {"INBOX"}, {5, 4, 3, 2, 1, 6}},
        {"every folder", {}, {}, {10, 5, 4, 3, 2, 1, 6}},
        {"two folders", {}, {"Archive", "INBOX"}, {10, 5, 4, 3, 2, 1, 6}},
        {"unread", crit([](auto& c) { c.unread = true; }), {"INBOX"}, {5, 4, 3, 1, 6}},
        {"starred", crit([](auto& c) { c.starred = true; }), {"INBOX"}, {3}},
        {"since", crit([](auto& c) { c.since = "1970-01-01"; }), {"INBOX"}, {5, 4, 3, 2, 1, 6}},
        {"since not a date", crit([](auto& c) { c.since = "yesterday"; }), {"INBOX"}, {5, 4, 3, 2, 1, 6}},
        {"before", crit([](auto& c) { c.before = "1970-01-02"; }), {"INBOX"}, {5, 4, 3, 2, 1, 6}},
        {"before epoch", crit([](auto& c) { c.before = "1970-01-01"; }), {"INBOX"}, {}},
        {"subject, trimmed", crit([](auto& c) { c.subject = "  LUNCH "; }), {"INBOX"}, {5, 2}},
        {"blank subject", crit([](auto& c) { c.subject = "   "; }), {"INBOX"}, {5, 4, 3, 2, 1, 6}},
        {"sender name", crit([](auto& c) { c.sender = "martin"; }), {"INBOX"}, {1}},
        {"sender domain", crit([](auto& c) { c.sender = "corp.example"; }), {"INBOX"}, {5, 3, 1}},
        {"to", crit([](auto& c) { c.to = "team"; }), {"INBOX"}, {1}},
        {"cc", crit([](auto& c) { c.cc = "eve"; }), {"INBOX"}, {2}},
        {"bcc never matches", crit([](auto& c) { c.bcc = "anyone"; }), {"INBOX"}, {}},
        {"recipient", crit([](auto& c) { c.recipient = "bob@"; }), {"INBOX"}, {5}},
        {"participant", crit([](auto& c) { c.participant = "bob"; }), {"INBOX"}, {5, 2}},
        {"query", crit([](auto& c) { c.query = "eve"; }), {"INBOX"}, {2}},
        {"larger is ignored", crit([](auto& c) { c.larger = "5M"; }), {"INBOX"}, {5, 4, 3, 2, 1, 6}},
        // "%" and "_" are matched as typed, as the server and the demo mailbox match them.
        {"percent as typed", crit([](auto& c) { c.subject = "50%"; }), {"INBOX"}, {3}},
        {"percent is no wildcard", crit([](auto& c) { c.subject = "5%"; }), {"INBOX"}, {}},
        {"underscore is no wildcard", crit([](auto& c) { c.subject = "o_d"; }), {"INBOX"}, {}},
        {"backslash as typed", crit([](auto& c) { c.query = "\\"; }), {"INBOX"}, {}},
        {"wildcards in every field", crit([](auto& c) { c.participant = "b_b"; }), {"INBOX"}, {}},
        // Unicode lower-casing on both sides: "Ü" is found by "ü" and "Ü".
        {"non-ASCII small", crit([](auto& c) { c.subject = "\xC3\xBC" "bersicht"; }), {"INBOX"}, {3}},
        {"non-ASCII capital", crit([](auto& c) { c.query = "ZO\xC3\x8B"; }), {"INBOX"}, {3}},
        {"body", crit([](auto& c) { c.body = "NOON"; }), {"INBOX"}, {2}},  // 5's file is gone
        {"body non-ASCII", crit([](auto& c) { c.body = "k\xC3\xA4se"; }), {"INBOX"}, {3}},
        {"content by subject or body", crit([](auto& c) { c.content = "lunch"; }), {"INBOX"}, {5, 2}},
        {"content by body", crit([](auto& c) { c.content = "meet"; }), {"INBOX"}, {2}},
        {"combined", crit([](auto& c) { c.sender = "corp"; c.unread = true; c.subject = "re"; }), {"INBOX"}, {5, 1}},
    };
    for (const auto& c : cases) {
        // A limit of 50 is far above the seven rows, so a missing UID is due to the criteria and
        // not to a cut.
        auto found = search_cache(db, std::string(kKey), c.folders, c.criteria, 50);
        ASSERT_TRUE(found.ok()) << c.name << ": " << found.error();
        EXPECT_EQ(uids_of(*found), c.expected) << c.name;
    }
}

TEST_F(CacheSearchTest, RecordsCarryEveryFieldAndTheLimitHolds) {
    auto db = open();
    fill(db);
    auto found = *search_cache(db, std::string(kKey), {"INBOX"}, {}, 2);
    ASSERT_EQ(uids_of(found), (std::vector<uint32_t>{5, 4}));  // equal dates: higher UID first
    EXPECT_EQ(found[1].folder, "INBOX");
    // UID 4 was stored with a list_unsubscribe value and UID 5 without one; nothing in the test
    // sets the newsletter flag directly.
    EXPECT_TRUE(found[1].is_newsletter);
    EXPECT_FALSE(found[0].is_newsletter);
    EXPECT_EQ(found[0].to, "bob@home.example");

    SearchCriteria body;
    body.content = "lunch";
    // UIDs 5 and 2 both match, and the limit of 1 keeps the newer. UID 5 matches by its subject
    // although its body file is gone: a missing file costs the body match, not the row.
    EXPECT_EQ(uids_of(*search_cache(db, std::string(kKey), {"INBOX"}, body, 1)), (std::vector<uint32_t>{5}));
    // A limit of 0 asks for nothing here, whereas load_newest_conversation_source takes 0 as no
    // limit.
    EXPECT_TRUE(search_cache(db, std::string(kKey), {"INBOX"}, {}, 0)->empty());
    body = {};
    // The same word finds UID 2 when the key is given, so the empty result below comes from the
    // missing key alone.
    body.body = "noon";
    EXPECT_TRUE(search_cache(db, std::nullopt, {"INBOX"}, body, 10)->empty());  // no key: no files
}

// Inspects the statement without running it, so no database is needed.
TEST(CacheSearchStatement, OutsideTextIsBoundNeverSpliced) {
    SearchCriteria c;
    c.unread = true;
    c.since = "2024-03-05";
    c.subject = " It's \"x\"; DROP TABLE emails; -- ";
    c.participant = "bob";
    // Eight values are expected: two folders, one date, the subject pattern once and the
    // participant pattern four times. The unread flag adds none. The SQL therefore holds nine
    // question marks, the ninth for the limit, which is not among the values.
    auto plan = build_cache_search_statement({"INBOX", "Sent'; --"}, c);
    // Every value travels as a parameter: one placeholder each, and none of the text in the SQL.
    EXPECT_EQ(plan.values.size(), static_cast<size_t>(std::count(plan.sql.begin(), plan.sql.end(), '?')) - 1)
        << "the limit is the last placeholder";
    // The lookup is case-sensitive, so "it's" is given in the lower-cased form that the pattern
    // has. "2024" makes sure the date is not written out either.
    for (const char* outside : {"INBOX", "Sent'", "DROP", "it's", "bob", "2024"})
        EXPECT_EQ(plan.sql.find(outside), std::string::npos) << outside;
    using Value = decltype(plan.values)::value_type;
    const std::string pattern = "%it's \"x\"; drop table emails; --%";  // trimmed, lower-cased
    // Order matters as much as content, because placeholders are filled by position. 1709596800 is
    // 2024-03-05 00:00 UTC, 19787 days of 86400 seconds after the epoch.
    EXPECT_EQ(plan.values, (std::vector<Value>{std::string("INBOX"), std::string("Sent'; --"), int64_t{1709596800},
                                               pattern, std::string("%bob%"), std::string("%bob%"),
                                               std::string("%bob%"), std::string("%bob%")}));

    SearchCriteria accented;
    accented.sender = "J\xC3\x96RG";  // not ASCII: the stored text is lower-cased with Unicode rules
    // The bytes C3 96 (Ö) become C3 B6 (ö) in the pattern. With no folder named, the pattern is
    // the first value, and a sender binds it twice.
    EXPECT_EQ(build_cache_search_statement({}, accented).values,
              (std::vector<Value>{std::string("%j\xC3\xB6rg%"), std::string("%j\xC3\xB6rg%")}));
    accented.sender = "50%_off\\";  // LIKE's wildcards and escape character are matched as typed
    EXPECT_EQ(std::get<std::string>(build_cache_search_statement({}, accented).values[0]), "%50\\%\\_off\\\\%");
    // A body term is decided by reading files, so the SQL must not cut the rows first. For "noon"
    // with a limit of 1, a LIMIT in the SQL would return only UID 5, whose file is gone, and UID 2
    // would not be looked at.
    c.body = "x";
    EXPECT_TRUE(build_cache_search_statement({}, c).reads_files);
    EXPECT_EQ(build_cache_search_statement({}, c).sql.find("LIMIT"), std::string::npos);
}

TEST_F(CacheSearchTest, InjectedSqlIsSearchedForAsText) {
    auto db = open();
    const std::string hostile = "It's \"x\"; DROP TABLE emails; --";
    // The same odd text is stored as subject and folder name, so the search has a row to find and
    // an empty result would count as a failure.
    ASSERT_TRUE(upsert_cached_headers(db, kKey, "Sent'; --", {email(7, 1, hostile, "a@x", "a@x")}).ok());
    ASSERT_TRUE(upsert_cached_headers(db, kKey, "INBOX", {email(8, 2, "plain", "a@x", "a@x")}).ok());
    SearchCriteria c;
    c.subject = hostile;
    auto found = search_cache(db, std::string(kKey), {"Sent'; --"}, c, 10);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(uids_of(*found), (std::vector<uint32_t>{7}));
    // Spliced into a statement, this could make the condition true for every row. As a bound value
    // it is text that neither subject contains.
    c.subject = "x' OR '1'='1";
    EXPECT_TRUE(search_cache(db, std::string(kKey), {}, c, 10)->empty());
    EXPECT_EQ(uids_of(*search_cache(db, std::string(kKey), {}, {}, 10)), (std::vector<uint32_t>{8, 7}));  // table intact
}

// The last argument chooses strictness. Lenient gives a name back for each request below, cached
// or not; strict fails on a name that cannot be placed.
TEST_F(CacheSearchTest, FolderNamesResolveToWhatTheCacheHolds) {
    auto db = open();
    // One stored row makes a folder known, and no listing is saved, so names are all there is to
    // go by. "Entw&APw-rfe" is "Entwürfe" in IMAP's modified UTF-7, where "&APw-" stands for ü.
    for (const char* folder : {"[Gmail]/Spam", "Gesendete Elemente", "Sent Items", "Entw&APw-rfe", "Archive"})
        ASSERT_TRUE(upsert_cached_headers(db, kKey, folder, {email(1, 1, "s", "a@x", "a@x")}).ok());
    struct Case {
        std::vector<std::string> requested;
        std::vector<std::string> expected;
    } cases[] = {
        {{"inbox"}, {"INBOX"}},  // never fails, even without a cached INBOX
        {{"Junk"}, {"[Gmail]/Spam"}},
        {{"sent"}, {"Sent Items"}},  // the more usual of two Sent names
        {{"Sent Items"}, {"Sent Items"}},
        {{"Entw\xC3\xBC" "rfe"}, {"Entw&APw-rfe"}},  // decoded request finds the encoded name
        {{"archive", "ARCHIVE"}, {"Archive"}},       // once, however it is spelled
        {{"Trash"}, {"Trash"}},                      // lenient: the role's default name
        {{"Nowhere"}, {"Nowhere"}},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_cached_folder_name(db, c.requested, false);
        ASSERT_TRUE(resolved.ok());
        EXPECT_EQ(*resolved, c.expected) << c.requested.front();
    }
    // Archive is found and Nowhere stops the call, so the message names only the first folder that
    // cannot be placed, although Trash is not cached either.
    auto strict = resolve_cached_folder_name(db, {"Archive", "Nowhere", "Trash"}, true);
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.error(),
              "Folder 'Nowhere' does not exist in local cache. Run 'qel storage' to view cached folders.");
    EXPECT_TRUE(resolve_cached_folder_name(db, {"INBOX"}, true).ok());
}

// A server with the "INBOX." layout: the last listing's special-use marks and personal prefix
// place folders offline the way the server does online.
TEST_F(CacheSearchTest, ListingMarksAndThePersonalPrefixPlaceFolders) {
    auto db = open();
    qel::imap::FolderListing listing;
    auto entry = [](std::string name, std::vector<std::string> attributes) {
        qel::imap::ListEntry e;
        e.name = std::move(name);
        e.attributes = std::move(attributes);
        e.delimiter = ".";
        return e;
    };
    // Marks and names disagree here: INBOX.Weg holds the trash mark while INBOX.Trash has only the
    // name, and INBOX.Projects.Trash ends in the word but lies below another folder.
    listing.entries = {entry("INBOX", {}),
                       entry("INBOX.Sent", {}),
                       entry("INBOX.Trash", {}),
                       entry("INBOX.Spam", {}),
                       entry("INBOX.Projects.Trash", {}),
                       entry("INBOX.Weg", {"\\HasNoChildren", "\\TRASH"}),  // any case
                       entry("INBOX.Entw&APw-rfe", {"\\Drafts"})};
    listing.personal = qel::imap::Namespace{"INBOX.", "."};
    ASSERT_TRUE(save_folder_listing(db, kKey, listing).ok());
    // UID and date rise together, from 1 at 100 to 7 at 700, so the oldest-first source returns
    // the folders in listing order with one row for each.
    uint32_t uid = 1;
    for (const auto& e : listing.entries) {
        ASSERT_TRUE(upsert_cached_headers(db, kKey, e.name, {email(uid, 100 * uid, e.name, "a@x", "a@x")}).ok());
        ++uid;
    }

    // Conversations over the active mailboxes leave out what the server's trash and spam are.
    auto active = load_newest_conversation_source(db, std::nullopt, true, 0);
    ASSERT_TRUE(active.ok()) << active.error();
    std::vector<std::string> folders;
    for (const auto& e : *active) folders.push_back(e.folder.value_or("INBOX"));
    // Weg drops out by its mark, Trash and Spam by their names. Projects.Trash stays, since only
    // the last part of its path looks like trash.
    EXPECT_EQ(folders, (std::vector<std::string>{"INBOX", "INBOX.Sent", "INBOX.Projects.Trash", "INBOX.Entw&APw-rfe"}));

    struct Case {
        std::string requested;
        std::string expected;
    } cases[] = {
        {"Sent", "INBOX.Sent"},                       // without the prefix
        {"sent", "INBOX.Sent"},
        {"Trash", "INBOX.Weg"},                       // the \Trash mark before the name
        {"INBOX.Trash", "INBOX.Trash"},               // the name as listed
        {"Spam", "INBOX.Spam"},
        {"drafts", "INBOX.Entw&APw-rfe"},
        {"Entw\xc3\xbc" "rfe", "INBOX.Entw&APw-rfe"},  // typed as shown, without the prefix
        {"Projects.Trash", "INBOX.Projects.Trash"},   // a path, not the trash role
    };
    for (const auto& c : cases) {
        // Strict mode keeps a lenient fallback from hiding a name that was not found.
        auto resolved = resolve_cached_folder_name(db, {c.requested}, true);
        ASSERT_TRUE(resolved.ok()) << c.requested << ": " << resolved.error();
        EXPECT_EQ(*resolved, std::vector<std::string>{c.expected}) << c.requested;
    }
    // With a whole listing recorded the cache knows the account's folders: a name it cannot place
    // is said as online.
    auto missing = resolve_cached_folder_name(db, {"B\xc3\xbc" "cher"}, true);
    ASSERT_FALSE(missing.ok());
    // The kind is checked beside the text, so a caller can react to a missing folder without
    // parsing the message.
    EXPECT_TRUE(missing.error().is(qel::ErrorKind::FolderMissing));
    EXPECT_EQ(missing.error(), "Folder 'B\xc3\xbc" "cher' does not exist on this account. Run 'qel folders' to view "
                               "available folders.");

    // The next listing replaces this one whole: "INBOX.Sent" was deleted on the server and the
    // marks dropped, so its rows leave the cache, "Sent" finds the folder the names give, and the
    // former \Trash folder is active mail.
    listing.entries = {entry("INBOX", {}), entry("INBOX.Gesendete Objekte", {}), entry("INBOX.Weg", {}),
                       entry("INBOX.Trash", {})};
    ASSERT_TRUE(save_folder_listing(db, kKey, listing).ok());
    auto names = list_cached_folder_names(db);
    ASSERT_TRUE(names.ok());
    // The names come sorted, not in listing order, where Weg precedes Trash. Gesendete Objekte
    // appears although no row was stored for it, so the listing supplies names too.
    EXPECT_EQ(*names, (std::vector<std::string>{"INBOX", "INBOX.Gesendete Objekte", "INBOX.Trash", "INBOX.Weg"}));
    auto sent = resolve_cached_folder_name(db, {"sent"}, true);
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_EQ(*sent, std::vector<std::string>{"INBOX.Gesendete Objekte"});
    auto after = load_newest_conversation_source(db, std::nullopt, true, 0);
    ASSERT_TRUE(after.ok()) << after.error();
    folders.clear();
    for (const auto& e : *after) folders.push_back(e.folder.value_or("INBOX"));
    // With no marks left the names decide: INBOX.Trash is still left out. INBOX.Gesendete Objekte
    // has no row that could appear.
    EXPECT_EQ(folders, (std::vector<std::string>{"INBOX", "INBOX.Weg"}));
}

// The arguments after the database are the folder (none for every folder), whether to leave out
// trash and spam, and the size of the window, where 0 means unlimited.
TEST_F(CacheSearchTest, NewestConversationSourceReadsOnlyTheWindow) {
    auto db = open();
    fill(db);
    // The window is taken from the newest end and then turned round: 10 (at 500), 5 and 4 (both at
    // 400) are picked and returned as 4, 5, 10.
    auto newest = *load_newest_conversation_source(db, std::nullopt, false, 3);
    EXPECT_EQ(uids_of(newest), (std::vector<uint32_t>{4, 5, 10}));  // oldest first
    auto inbox = *load_newest_conversation_source(db, std::string("INBOX"), false, 0);
    EXPECT_EQ(uids_of(inbox), (std::vector<uint32_t>{6, 1, 2, 3, 4, 5}));
    // This row is the newest of all at 900. With a window of 1 the folder filter has to act before
    // the cut; otherwise the window would hold only UID 20 and the active result would be empty.
    ASSERT_TRUE(upsert_cached_headers(db, kKey, "Trash", {email(20, 900, "t", "a@x", "a@x")}).ok());
    EXPECT_EQ(uids_of(*load_newest_conversation_source(db, std::nullopt, true, 1)), (std::vector<uint32_t>{10}));
    EXPECT_EQ(uids_of(*load_newest_conversation_source(db, std::nullopt, false, 1)), (std::vector<uint32_t>{20}));
}
