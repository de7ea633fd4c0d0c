/*
 * Checks how cached message bodies are chosen for eviction and then deleted. Tests seed database
 * rows and body files through the storage fixture, ask for a plan against a fixed clock, and
 * compare its candidates, folder totals and orphans. Some then hand that plan to the apply step
 * and look at the files and has_body flags left behind. The plan is a snapshot, so a test can
 * change the disk between planning and applying to see how stale entries are treated. Duration
 * text is tested apart, as it needs no cache.
 */
#include "mail/cache/prune.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <limits>

#include "commands/stats_json.hpp"
#include "mail/cache/sync_lock.hpp"
#include "storage_fixture.hpp"

using namespace qel::cache;
using qel::commands::to_json;
using qel::test::StorageCacheTest;
namespace fs = std::filesystem;

namespace {

// A fixed clock makes every cutoff exact: "30d" means 1'800'000'000 - 2'592'000 = 1'797'408'000,
// whenever the test runs.
constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kDay = 86400;

// The callable receives default options by reference, so a test sets only the fields it is about
// and the rest keep their defaults, such as the number of newest bodies to keep.
template <class Set>
PruneOptions opts(Set set) {
    PruneOptions options;
    set(options);
    return options;
}

TEST(PruneDuration, ParsesUnitsAndRejectsBadText) {
    // A month counts as 30 days and a year as 365, so "1m" equals "30d" and "1y" is 365 * 86400 =
    // 31536000. Outer spaces, letter case and a space before the unit make no difference.
    struct Good {
        const char* text;
        uint64_t seconds;
    } good[] = {{"30d", 2592000}, {"2w", 1209600}, {"1m", 2592000}, {"1y", 31536000},
                {" 30 Days ", 2592000}, {"2W", 1209600}, {"3 weeks", 1814400}};
    for (const auto& c : good) {
        auto parsed = parse_prune_duration(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, c.seconds) << c.text;
    }
    // Messages quote the part that failed: "d" splits into an empty number and a unit, and an
    // unknown unit is shown in lower case even when typed as "HOURS". Twenty nines do not fit in
    // 64 bits, so that text is an invalid number and does not saturate.
    struct Bad {
        const char* text;
        const char* error;
    } bad[] = {
        {"  ", "Duration string cannot be empty"},
        {"7", "Missing time unit in duration '7' (e.g. 30d, 12w, 6m, 1y)"},
        {"d", "Invalid number '' in duration 'd'"},
        {"99999999999999999999d", "Invalid number '99999999999999999999' in duration '99999999999999999999d'"},
        {"0d", "Duration must be greater than zero"},
        {"3h", "Unknown duration unit 'h'. Supported units: d (days), w (weeks), m (months), y (years)"},
        {"3 HOURS", "Unknown duration unit 'hours'. Supported units: d (days), w (weeks), m (months), y (years)"},
    };
    for (const auto& c : bad) {
        auto parsed = parse_prune_duration(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.error(), c.error);
    }
    // A product too large for 64 bits saturates instead of wrapping around.
    auto huge = parse_prune_duration("999999999999999999d");
    // Eighteen nines do fit in 64 bits; only the product with 86400, about 8.6e22, passes the
    // limit of about 1.8e19.
    ASSERT_TRUE(huge.ok());
    EXPECT_EQ(*huge, std::numeric_limits<uint64_t>::max());
}

class PruneTest : public StorageCacheTest {
protected:
    // Throws on a refused plan because gtest's ASSERT macros cannot be used in a function that
    // returns a value. The exception fails the calling test, and callers can use the plan directly
    // inside an expression.
    PrunePlan plan(PruneOptions options) {
        auto made = plan_body_prune("work", kKey, options, kNow);
        if (!made) throw std::runtime_error(made.error());
        return std::move(made).value();
    }
    // Keeps the order of the candidates, so comparing the result also checks how the plan sorts
    // them.
    static std::vector<uint32_t> uids(const PrunePlan& plan) {
        std::vector<uint32_t> out;
        for (const auto& c : plan.candidates) out.push_back(c.uid);
        return out;
    }
    // `count` read messages with bodies, UID i dated i days before now (UID 1 newest).
    void add_old_bodies(const std::string& folder, uint32_t count, bool read = true) {
        // Steps of 40 days put even UID 1 behind a 30-day cutoff, and UID 12 is 480 days old. Age
        // therefore spares none of these bodies, and only the keep-latest rule decides which ones
        // stay.
        for (uint32_t uid = 1; uid <= count; ++uid) {
            add_email(folder, uid, kNow - static_cast<int64_t>(uid) * 40 * kDay, read, true);
            write_body(folder, uid, 10);
        }
    }
};

TEST_F(PruneTest, RefusesWithoutCriteriaBeforeLookingAtTheCache) {
    // With the directory gone, a refusal can only come from the options themselves, and the last
    // check shows that planning did not create it again.
    fs::remove_all(account_dir());
    auto made = plan_body_prune("work", kKey, PruneOptions{}, kNow);
    ASSERT_FALSE(made.ok());
    // Only the first line and the closing hint are compared, so the text between them may change
    // without failing this test.
    EXPECT_EQ(made.error().substr(0, made.error().find('\n')),
              "Refusing to prune cache without explicit eviction criteria.");
    EXPECT_TRUE(made.error().ends_with(
        "\n\nHint: Add '--dry-run' to preview reclaimable disk space without making changes."));
    EXPECT_FALSE(fs::exists(account_dir()));
}

TEST_F(PruneTest, AllSelectsReadBodiesAndIncludeUnreadSelectsEveryBody) {
    add_email("INBOX", 1, 100, true, true);
    add_email("INBOX", 2, 200, false, true);
    add_email("INBOX", 3, 300, true, false);  // no body: never a candidate
    add_email("INBOX", 4, 400, true, true);   // row says body, file missing: neither candidate nor kept
    write_body("INBOX", 1, 11);
    write_body("INBOX", 2, 22);

    // UID 2 is unread and has its file, which makes it the single kept body. UIDs 3 and 4 count on
    // neither side.
    auto read_only = plan(opts([](PruneOptions& o) { o.all = true; }));
    EXPECT_EQ(uids(read_only), std::vector<uint32_t>{1});
    ASSERT_EQ(read_only.folders.size(), 1u);
    EXPECT_EQ(read_only.folders[0].candidate_count, 1u);
    EXPECT_EQ(read_only.folders[0].candidate_size_bytes, 11u);
    EXPECT_EQ(read_only.folders[0].kept_count, 1u);

    auto everything = plan(opts([](PruneOptions& o) { o.include_unread = true; o.all = true; }));
    EXPECT_EQ(uids(everything), (std::vector<uint32_t>{2, 1}));  // newest first
    EXPECT_EQ(everything.total_size_bytes, 33u);
}

TEST_F(PruneTest, OlderThanKeepsNewestTenUnlessKeepLatestSaysOtherwise) {
    add_old_bodies("INBOX", 12);
    // All twelve bodies are old enough, but an age limit alone still spares the newest ten,
    // leaving 11 and 12. An explicit 0 lifts that protection. In the last case keep_latest is the
    // only criterion and is enough by itself: 12 - 3 = 9.
    EXPECT_EQ(uids(plan(opts([](PruneOptions& o) { o.older_than = "30d"; }))), (std::vector<uint32_t>{11, 12}));
    EXPECT_EQ(plan(opts([](PruneOptions& o) { o.older_than = "30d"; o.keep_latest = 0; })).total_candidates, 12u);
    EXPECT_EQ(plan(opts([](PruneOptions& o) { o.keep_latest = 3; })).total_candidates, 9u);
}

TEST_F(PruneTest, BodyDatedExactlyAtTheCutoffStays) {
    // The comparison is strict: a body dated exactly 30 days back stays and one a single second
    // older goes. keep_latest must be 0 here, or the default of ten would protect both.
    add_email("INBOX", 1, kNow - 30 * kDay, true, true);
    add_email("INBOX", 2, kNow - 30 * kDay - 1, true, true);
    write_body("INBOX", 1, 1);
    write_body("INBOX", 2, 1);
    EXPECT_EQ(uids(plan(opts([](PruneOptions& o) { o.older_than = "30d"; o.keep_latest = 0; }))), std::vector<uint32_t>{2});
}

TEST_F(PruneTest, HugeDurationNeverSelectsRecentBodies) {
    // The duration saturates at the 64-bit maximum, far more seconds than kNow holds. A cutoff
    // that wrapped around in the subtraction could land in the future and select this body, which
    // is ten seconds old.
    add_email("INBOX", 1, kNow - 10, true, true);
    write_body("INBOX", 1, 1);
    EXPECT_EQ(plan(opts([](PruneOptions& o) { o.older_than = "999999999999999999d"; o.keep_latest = 0; })).total_candidates, 0u);
}

TEST_F(PruneTest, FolderScopeMatchesDecodedNames) {
    add_old_bodies("INBOX", 2);
    add_old_bodies("Entw&APw-rfe", 2);
    write_file("messages/Junk/9.eml", 4);  // orphan outside the scope
    // "&APw-" is the IMAP form of "ü", so the request matches after decoding and without regard to
    // ASCII case, while the plan reports the name as stored. The folder scope also limits the
    // orphan scan, which leaves out the file in Junk.
    auto scoped = plan(opts([](PruneOptions& o) { o.folder = "entwürfe"; o.all = true; }));
    ASSERT_EQ(scoped.folders.size(), 1u);
    EXPECT_EQ(scoped.folders[0].folder, "Entw&APw-rfe");
    EXPECT_EQ(scoped.total_candidates, 2u);
    EXPECT_EQ(scoped.orphaned_files, 0u);
}

TEST_F(PruneTest, OrphanScanCountsOnlyUnreferencedEmlFilesInFolderDirectories) {
    add_email("INBOX", 42, 1, true, false);  // a row without a body still refers to its file
    write_body("INBOX", 42, 5);
    write_text(qel::cache::folder_body_dir(kKey, "INBOX") / "43.eml", "abc");
    write_text(qel::cache::folder_body_dir(kKey, "INBOX") / "notes.txt", "abc");
    write_text(qel::cache::folder_body_dir(kKey, "INBOX") / "deeper" / "44.eml", "abc");
    write_file("messages/45.eml", 3);

    // Of the five files only 43.eml qualifies. 42.eml has a row, notes.txt has another extension,
    // 44.eml lies one level too deep and 45.eml one level too high.
    auto orphans = plan(opts([](PruneOptions& o) { o.orphans_only = true; }));
    EXPECT_TRUE(orphans.folders.empty());
    ASSERT_EQ(orphans.candidates.size(), 1u);
    EXPECT_TRUE(orphans.candidates[0].is_orphan);
    EXPECT_EQ(orphans.candidates[0].uid, 43u);
    EXPECT_EQ(orphans.orphaned_files, 1u);
    EXPECT_EQ(orphans.total_candidates, 1u);
    EXPECT_EQ(orphans.total_size_bytes, 3u);
}

TEST_F(PruneTest, MissingDatabaseMakesBodiesOrphanedButUnreadableOneProtectsThem) {
    add_email("INBOX", 1, 1, true, true);
    write_body("INBOX", 1, 5);

    // A database that cannot be read cannot tell which bodies are still referred to, so nothing is
    // selected, not even with the widest criteria.
    write_text(account_dir() / "cache.db", "garbage that is no database");
    EXPECT_EQ(plan(opts([](PruneOptions& o) { o.orphans_only = true; })).total_candidates, 0u);
    EXPECT_EQ(plan(opts([](PruneOptions& o) { o.include_unread = true; o.all = true; })).total_candidates, 0u);

    // With no database at all, no row can refer to the file, and the same body becomes an orphan.
    fs::remove(account_dir() / "cache.db");
    auto without_db = plan(opts([](PruneOptions& o) { o.orphans_only = true; }));
    EXPECT_EQ(without_db.total_candidates, 1u);
    EXPECT_EQ(without_db.orphaned_files, 1u);
}

TEST_F(PruneTest, MissingAccountDirectoryGivesAnEmptyPlan) {
    auto made = plan_body_prune("x", "nobody@x", opts([](PruneOptions& o) { o.all = true; o.dry_run = true; }), kNow);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made->total_candidates, 0u);
    EXPECT_TRUE(made->dry_run);
    auto json = to_json(*made);
    // An empty plan still gives a JSON array and not null. The next check works because
    // ordered_json keeps the order of insertion.
    EXPECT_EQ(json["folders"], nlohmann::ordered_json::array());
    EXPECT_EQ(json.begin().key(), "account");
}

TEST_F(PruneTest, ApplyDeletesFilesAndClearsTheirBodyFlags) {
    add_email("INBOX", 1, 100, true, true);
    add_email("INBOX", 2, 200, false, true);
    auto read_body = write_body("INBOX", 1, 11);
    auto unread_body = write_body("INBOX", 2, 22);
    // No row names the folder Old, so this file is an orphan, and a plan for all bodies takes
    // orphans along.
    auto orphan = write_file("messages/Old/7.eml", 5);

    auto made = plan(opts([](PruneOptions& o) { o.all = true; }));
    auto applied = apply_body_prune("work", kKey, made);
    ASSERT_TRUE(applied.ok()) << applied.error();
    // The overall counts include orphans: UID 1 plus the orphan make 2, and 11 + 5 = 16 bytes. The
    // entry for INBOX counts UID 1 alone.
    EXPECT_EQ(applied->evicted_count, 2u);
    EXPECT_EQ(applied->reclaimed_bytes, 16u);
    EXPECT_EQ(applied->orphaned_files_deleted, 1u);
    EXPECT_EQ(applied->orphaned_bytes_reclaimed, 5u);
    EXPECT_TRUE(applied->wal_checkpoint_success);
    ASSERT_EQ(applied->folders.size(), 1u);
    EXPECT_EQ(applied->folders[0].evicted_count, 1u);
    EXPECT_FALSE(fs::exists(read_body));
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_TRUE(fs::exists(unread_body));
    EXPECT_EQ(query_int("SELECT has_body FROM emails WHERE uid = 1"), 0);
    EXPECT_EQ(query_int("SELECT has_body FROM emails WHERE uid = 2"), 1);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM emails"), 2);  // headers stay
}

TEST_F(PruneTest, ApplyOfVanishedFilesReportsZeros) {
    add_email("INBOX", 1, 100, true, true);
    auto body = write_body("INBOX", 1, 11);
    auto made = plan(opts([](PruneOptions& o) { o.all = true; }));
    // The plan still lists this file. Apply succeeds without counting it, leaves has_body at 1 and
    // reports no checkpoint.
    fs::remove(body);
    auto applied = apply_body_prune("work", kKey, made);
    ASSERT_TRUE(applied.ok());
    EXPECT_EQ(applied->evicted_count, 0u);
    EXPECT_FALSE(applied->wal_checkpoint_success);
    EXPECT_EQ(query_int("SELECT has_body FROM emails WHERE uid = 1"), 1);
}

// A running sync writes body files before the rows that refer to them: pruning then is refused.
TEST_F(PruneTest, ApplyIsRefusedWhileASyncHoldsTheLock) {
    add_email("INBOX", 1, 100, true, true);
    auto body = write_body("INBOX", 1, 11);
    auto fresh = write_body("INBOX", 2, 11);  // written by the sync, its row not committed yet
    auto held = acquire_sync_lock(kKey);
    ASSERT_TRUE(held.ok() && held->has_value());
    // Planning is allowed under the lock but lists no orphans: the file of UID 2 has no row yet
    // and would look like one.
    const auto made = plan(opts([](PruneOptions& o) { o.all = true; }));
    EXPECT_EQ(made.orphaned_files, 0u);
    auto applied = apply_body_prune("work", kKey, made);
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error(), kPruneBusyText);
    EXPECT_TRUE(fs::exists(body));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_EQ(query_int("SELECT has_body FROM emails WHERE uid = 1"), 1);
}

TEST_F(PruneTest, ApplyNeverFollowsALinkPlacedWhereABodyWas) {
    add_email("INBOX", 1, 100, true, true);
    auto body = write_body("INBOX", 1, 11);
    auto made = plan(opts([](PruneOptions& o) { o.all = true; }));
    auto outside = temp_.path() / "precious.txt";
    write_text(outside, "keep me");
    // The swap happens after planning, so what the plan found about the path no longer holds and
    // apply has to look at the entry again. The link is not counted as evicted and its target
    // keeps its content.
    fs::remove(body);
    fs::create_symlink(outside, body);
    auto applied = apply_body_prune("work", kKey, made);
    ASSERT_TRUE(applied.ok());
    EXPECT_EQ(applied->evicted_count, 0u);
    EXPECT_EQ(read_text(outside), "keep me");
}

}  // namespace
