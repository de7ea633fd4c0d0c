/*
 * Checks the text reports on the local cache: its status, a prune plan, the result of a prune and
 * the result of a purge, along with the byte size and column helpers they are built from. Each
 * test fills a plain statistics struct and passes it to a renderer that appends to a string, so
 * neither a cache nor a terminal is needed. The plain layout is mostly compared as a whole,
 * because its alignment is part of the result. The card layout is searched for fragments, with
 * their colour codes where styling matters.
 */
#include "commands/storage_report.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace qel::commands;
using qel::cache::AccountStorageStats;
using qel::cache::FolderStorageStats;
using qel::cache::PrunePlan;
using qel::cache::PruneResult;
using qel::cache::PurgeResult;

namespace {

// The card as a terminal wide enough for it shows it, and the plain layout of a pipe.
const qel::terminal::OutputLook kCard{true, true, 120};
const qel::terminal::OutputLook kPlain = qel::terminal::plain_look();

TEST(FormatByteSize, UsesPowersOf1024WithOneDecimal) {
    // The unit is chosen from the exact size before rounding: 1048575 is one byte short of a
    // megabyte, so it stays in KB, and 1023.999 rounds to "1024.0 KB". Below 1024 the number is
    // printed whole, without a decimal.
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0 B"},           {1023, "1023 B"},      {1024, "1.0 KB"},   {1536, "1.5 KB"},
                 {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {1073741824, "1.0 GB"}};
    for (const auto& c : cases) EXPECT_EQ(format_byte_size(c.bytes), c.text) << c.bytes;
}

TEST(AlignColumns, PadsEveryCellButTheLastToItsColumn) {
    // The second argument gives the least width of each column, and two blanks follow every column
    // but the last. "ccc" widens the first column to 3, so the next one starts at 3 + 2 = 5.
    EXPECT_EQ(align_columns("a\tbb\tc\nccc\td\te\n", {2, 2}), "a    bb  c\nccc  d   e\n");
    // The minimum of 4 applies although "x" is one column wide: 4 + 2 puts "y" at column 6.
    EXPECT_EQ(align_columns("x\ty\n", {4, 2}), "x     y\n");
}

TEST(AlignColumns, CountsTerminalColumnsOfMarkersAndWideNames) {
    // ★ ○ ● § take one column each (as glibc's wcwidth has them), the newspaper emoji and each
    // CJK ideograph two: every row's next column starts at the same terminal column.
    EXPECT_EQ(align_columns("Status\tSender\tSubject\n"
                            " \u25CF \u2605 \U0001F4F0\t\u5C71\u7530\u592A\u90CE\tHello\n"
                            " \u25CB \u2605 \u00A7\tAnn\tHi\n"
                            " \u25CB\tBob\tYo\n"),
              "Status   Sender    Subject\n"
              " \u25CF \u2605 \U0001F4F0  \u5C71\u7530\u592A\u90CE  Hello\n"
              " \u25CB \u2605 \u00A7   Ann       Hi\n"
              " \u25CB       Bob       Yo\n");
}

// One fully cached folder and one with nothing but a name, which shows how unset fields are
// printed. The account totals are set by hand and are not the sums of the folders.
AccountStorageStats sample_stats() {
    AccountStorageStats s;
    s.account = "work";
    s.username = "me@example.org";
    s.cache_dir = "/c/me@example.org";
    s.exists_on_disk = true;
    s.db_size_bytes = 2048;
    s.total_size_bytes = 4096;
    s.total_bodies = 3;
    s.total_server_messages = 3;
    s.offline_coverage_pct = 100.0;
    FolderStorageStats inbox;
    inbox.folder = "INBOX";
    inbox.server_total = 3;
    inbox.headers = 3;
    inbox.bodies = 3;
    inbox.offline_coverage_pct = 100.0;
    inbox.body_ratio_pct = 100.0;
    inbox.unread = 1;
    inbox.bodies_size_bytes = 2048;
    FolderStorageStats drafts;
    // The name is in the modified UTF-7 form that IMAP uses; the status report prints it decoded.
    drafts.folder = "Entw&APw-rfe";
    s.folders = {inbox, drafts};
    return s;
}

TEST(StorageStatusReport, PlainLayoutIsAnAlignedTableWithoutEscapes) {
    std::string out;
    // The plain layout leaves the "DEMO" tag out. The unset server count of the second folder
    // prints as "-", while its unset counters print as 0. The last line says "Bodies: 0 B"
    // although INBOX has 2048 bytes, because it reads the account's own field and does not add up
    // the folders.
    render_storage_status_with(kPlain, out, sample_stats(), "DEMO", std::nullopt);
    EXPECT_EQ(out,
              "Account: work (me@example.org)  Total: 4.0 KB\n"
              "Folder    Server  Headers  Bodies  Offline %  Body %  Unread  Size    Last Synced\n"
              "INBOX     3       3        3       100.0%     100.0%  1       2.0 KB  -\n"
              "Entwürfe  -       0        0       0.0%       0.0%    0       0 B     -\n"
              "DB: 2.0 KB (WAL: 0 B) · Bodies: 0 B (3 files) · Total: 4.0 KB · Coverage: 100.0% (3/3 server)\n");
}

// Without the server's count (a folder listed before its first sync finished), the coverage is
// over the cached headers, and its fraction says so instead of "of 0 on the server".
TEST(StorageStatusReport, CoverageNamesWhatItCountsAgainst) {
    // The percentage is set to agree with the fraction, 714 / 2000 = 35.7%. A server total of 0 is
    // what makes the renderer name the cached headers as the base.
    AccountStorageStats s = sample_stats();
    s.total_server_messages = 0;
    s.total_headers = 2000;
    s.total_bodies = 714;
    s.offline_coverage_pct = 35.7;
    std::string out;
    render_storage_status_with(kPlain, out, s, "DEMO", std::nullopt);
    EXPECT_NE(out.find("Coverage: 35.7% (714/2000 cached headers)\n"), std::string::npos) << out;
}

TEST(StorageStatusReport, CardLayoutStylesCellsAndSizesTheFolderColumn) {
    std::string out;
    // The folder filter given as the last argument appears in the card's title, and so does the
    // tag, unlike in the plain layout.
    render_storage_status_with(kCard, out, sample_stats(), "DEMO", std::string("INBOX"));
    EXPECT_NE(out.find("\x1b[90m╭─ work (me@example.org) [DEMO] · Storage · Folder: INBOX · 4.0 KB\x1b[0m\n"),
              std::string::npos);
    // Folder column of width 10 (the minimum), two spaces before and between cells.
    EXPECT_NE(out.find("\x1b[48;5;236;38;5;248m  FOLDER        SERVER   HEADERS"), std::string::npos);
    // Numbers are aligned right and folder names left. The colour codes enclose cells that are
    // already padded, so the codes themselves do not count towards the width.
    const std::string row = "  INBOX     " + std::string("  ") + "       3" + "  " + "       3" + "  " + "       3" +
                            "  \x1b[36m   100.0%\x1b[0m  \x1b[1m  100.0%\x1b[0m  \x1b[36m     1\x1b[0m";
    EXPECT_NE(out.find(row), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[2m     -\x1b[0m"), std::string::npos);  // no unread: dim "-"
    EXPECT_NE(out.find("\x1b[90m╰─ DB: 2.0 KB"), std::string::npos);
}

TEST(StorageStatusReport, LongFolderNamesAreCutToTheWidestColumn) {
    auto s = sample_stats();
    // One folder is left, so its name alone decides the column width: 23 characters and three dots
    // fill the maximum of 26.
    s.folders.resize(1);
    s.folders[0].folder = std::string(40, 'n');
    std::string out;
    render_storage_status_with(kCard, out, s, "", std::nullopt);
    EXPECT_NE(out.find("  " + std::string(23, 'n') + "...  "), std::string::npos);
}

TEST(StorageStatusReport, AccountWithoutCacheShowsBothNotices) {
    // Neither exists_on_disk nor any folder is set, and each of the two conditions brings its own
    // notice. The card closes with a short footer instead of the database line.
    AccountStorageStats s;
    s.account = "home";
    s.username = "h@x";
    s.cache_dir = "/c/h@x";
    std::string plain;
    render_storage_status_with(kPlain, plain, s, "", std::nullopt);
    EXPECT_EQ(plain,
              "Account: home (h@x)  Total: 0 B\n"
              "  No local cache on disk (/c/h@x)\n"
              "  No folder metadata cached. Run 'qel sync' to synchronize.\n");
    std::string card;
    render_storage_status_with(kCard, card, s, "", std::nullopt);
    EXPECT_NE(card.find("╰─ Zero cached messages"), std::string::npos);
}

TEST(PrunePlanReport, OrphansOnlyPlanShowsOneOrphanRowAndCountsItTwice) {
    // The totals already contain the orphans, 2 files and 300 bytes, so the same numbers appear in
    // the total and again in the orphan part. With no folder entries the table holds just the
    // orphan row, whose KEPT cell is "-" because a count of kept files has no meaning there.
    PrunePlan plan;
    plan.account = "work";
    plan.dry_run = true;
    plan.total_candidates = 2;
    plan.total_size_bytes = 300;
    plan.orphaned_files = 2;
    plan.orphaned_size_bytes = 300;
    std::string plain;
    render_prune_plan_with(kPlain, plain, plan, "me@x", "", std::nullopt);
    EXPECT_EQ(plain,
              "Account: work (me@x) [Prune Plan]  Reclaimable: 300 B\n"
              "FOLDER            CANDIDATES  RECLAIMABLE  KEPT\n"
              "[Orphaned Files]  2           300 B        -\n"
              "2 candidate bodies (300 B) · Orphaned: 300 B (2 files) · 0 kept · [Dry Run: No files deleted]\n");
    std::string card;
    // The card marks the dry run in its title, greys the orphan label and adds a hint on how to
    // delete for real.
    render_prune_plan_with(kCard, card, plan, "me@x", "", std::nullopt);
    EXPECT_NE(card.find("Storage Prune (Dry Run) · Reclaimable: 300 B"), std::string::npos);
    EXPECT_NE(card.find("\x1b[90m[Orphaned Files]\x1b[0m"), std::string::npos);
    EXPECT_NE(card.find("Hint: Remove '--dry-run'"), std::string::npos);
}

TEST(PrunePlanReport, EmptyPlanSaysNothingMatched) {
    // With no candidates the table is replaced by two sentences, and the closing line still gives
    // the zero totals.
    PrunePlan plan;
    plan.account = "work";
    std::string plain;
    render_prune_plan_with(kPlain, plain, plan, "me@x", "", std::nullopt);
    EXPECT_EQ(plain,
              "Account: work (me@x) [Prune Plan]  Reclaimable: 0 B\n"
              "  No cached message bodies matched the prune criteria.\n"
              "  All cached bodies are within retention rules or sync windows.\n"
              "Total: 0 candidates · 0 B reclaimable\n");
}

TEST(PruneResultReport, ListsFoldersAndTheCheckpoint) {
    // The totals include the orphan: 2 bodies from INBOX and 1 orphan make 3, and 1024 + 1024
    // bytes make the 2.0 KB in the heading. The last part of the closing line reports the
    // successful checkpoint.
    PruneResult result;
    result.account = "work";
    result.evicted_count = 3;
    result.reclaimed_bytes = 2048;
    result.orphaned_files_deleted = 1;
    result.orphaned_bytes_reclaimed = 1024;
    result.wal_checkpoint_success = true;
    result.folders = {{"INBOX", 2, 1024}};
    std::string plain;
    render_prune_result_with(kPlain, plain, result, "me@x", "", std::nullopt);
    EXPECT_EQ(plain,
              "Account: work (me@x)  Reclaimed: 2.0 KB\n"
              "FOLDER            EVICTED  RECLAIMED\n"
              "INBOX             2        1.0 KB\n"
              "[Orphaned Files]  1        1.0 KB\n"
              "Successfully evicted 3 bodies (2.0 KB) · Orphaned: 1.0 KB (1 files) · Database WAL collapsed\n");
}

TEST(PurgeResultReport, ShowsTheFolderAsStored) {
    // Unlike the status table, this report leaves the modified UTF-7 name undecoded, in the title
    // and in the sentence.
    PurgeResult result;
    result.account = "work";
    result.folder = "Entw&APw-rfe";
    result.deleted_headers = 4;
    result.deleted_bodies = 2;
    result.reclaimed_bytes = 10;
    std::string plain;
    render_purge_result_with(kPlain, plain, result, "me@x", "");
    EXPECT_EQ(plain,
              "Account: work (me@x) [Storage Purge [Folder: Entw&APw-rfe]]  Reclaimed: 10 B\n"
              "Successfully purged folder 'Entw&APw-rfe' (4 headers, 2 bodies, 10 B reclaimed)\n");
    // Without a folder the result stands for the whole account: the title has no folder part, and
    // the sentence speaks of the database and the bodies instead of headers.
    result.folder.reset();
    std::string card;
    render_purge_result_with(kCard, card, result, "me@x", "DEMO");
    EXPECT_NE(card.find("╭─ work (me@x) [DEMO] · Storage Purge · Reclaimed: 10 B"), std::string::npos);
    EXPECT_NE(card.find("╰─ Successfully purged 10 B of local offline storage (database & 2 bodies deleted)"),
              std::string::npos);
}

TEST(StorageReports, ControlCharactersInNamesAreNotPrinted) {
    // The name holds an escape sequence that would set a terminal's window title. The plain layout
    // writes no escapes of its own, so any escape byte in the output would have come from the
    // name.
    auto s = sample_stats();
    s.folders[0].folder = "Evil\x1b]0;title\x07";
    std::string out;
    render_storage_status_with(kPlain, out, s, "", std::nullopt);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
}

}  // namespace
