/*
 * Covers the sync command from its options to the merged reply. run_sync_request fills gaps in the
 * options from its separate arguments, and goes through two passes when a flag refresh is asked
 * for; run_sync does a single sync, trying again while another holds the account.
 * run_sync_with_flag_refresh does the ordinary pass first and the --refresh-flags pass only if
 * that succeeded, then merges both results. Answers for --refresh-flags are added before those for
 * sync, because the second pass's command line contains both words and the first fitting answer is
 * used.
 */
#include "qel_cli/sync.hpp"

#include <gmock/gmock.h>

#include "bridge_fixture.hpp"

namespace nuvra::qel_cli {
namespace {

using test::answer;
using test::Args;
using ::testing::StartsWith;

TEST(SyncArgs, CommandLines) {
    SyncOptions none;
    // With nothing set, the count defaults to 10.
    EXPECT_EQ(build_sync_args(none).args(), (Args{"sync", "-n", "10", "--json"}));
    SyncOptions a;
    a.account = std::string(" work ");
    a.folder = std::string("INBOX");
    a.number = 20;
    EXPECT_EQ(build_sync_args(a).args(), (Args{"--account=work", "sync", "-n", "20", "--folder=INBOX", "--json"}));
    SyncOptions u;
    // The uids keep their order and their duplicates. Naming messages leaves out both the count of
    // 3 and the flag refresh, though both are set.
    u.uids = std::vector<std::uint32_t>{42, 7, 42};
    u.headers_only = true;
    u.refresh_flags = true;
    u.number = 3;
    EXPECT_EQ(build_sync_args(u).args(), (Args{"sync", "--uid=42,7,42", "--headers-only", "--json"}));
    // An empty uid list writes no --uid, and an empty folder writes no option either. The count
    // and the flag refresh stay out here as well.
    u.uids = std::vector<std::uint32_t>{};
    u.folder = std::string("");
    EXPECT_EQ(build_sync_args(u).args(), (Args{"sync", "--headers-only", "--json"}));
    SyncOptions r;
    // A flag refresh on its own carries no count, not even the default of 10.
    r.refresh_flags = true;
    EXPECT_EQ(build_sync_args(r).args(), (Args{"sync", "--refresh-flags", "--json"}));
    SyncOptions i;
    i.incremental = true;
    // Zero is a count like any other and is passed on; only an unset number becomes 10. The blank
    // account is dropped after trimming.
    i.number = 0;
    i.account = std::string("   ");
    EXPECT_EQ(build_sync_args(i).args(), (Args{"sync", "--incremental", "-n", "0", "--json"}));
}

TEST(SyncOptionsArgument, Reading) {
    // There are two layers: the Result says whether the text could be read, and the optional
    // inside it whether options were given. A null argument is a successful read of no options.
    auto none = read_sync_options("null");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // Unknown keys are ignored, and a null folder means unset.
    auto o = read_sync_options(R"({"uids":[1,2],"refresh_flags":true,"other":1,"folder":null})");
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ((*o)->uids, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE((*o)->refresh_flags);
    // The switches are plain booleans, so null is refused here although it is accepted for folder.
    // The uids and the number must fit in 32 unsigned bits.
    EXPECT_FALSE(read_sync_options(R"({"incremental":null})"));
    EXPECT_FALSE(read_sync_options(R"({"uids":[-1]})"));
    EXPECT_FALSE(read_sync_options(R"({"number":4294967296})"));
}

// The first pass: 3 new headers are the 1 that arrived plus the 2 backfilled. The "window" count
// inside the folder is not carried into the encoded result.
const char* const pass1_json =
    R"({"account":"work","mode":"window","folders":[{"folder":"INBOX","new_headers":3,"arrived_headers":1,)"
    R"("backfilled_headers":2,"flags_updated":0,)"
    R"("bodies_downloaded":1,"total_messages":100,"unread_messages":7,"window":20,"targeted_uids":[5]}],)"
    R"("total_new_headers":3,"total_arrived_headers":1,"total_backfilled_headers":2,"total_flags_updated":0,)"
    R"("total_bodies_downloaded":1,"duration_ms":40})";
// The second pass differs from the first on purpose: INBOX has other message counts and another
// targeted uid, so the merged reply shows which side is kept, and Sent occurs only here.
const char* const pass2_json =
    R"({"account":"work","mode":"refresh-flags","folders":[{"folder":"INBOX","new_headers":0,"flags_updated":2,)"
    R"("bodies_downloaded":0,"total_messages":98,"unread_messages":5,"flags_verified":100,"targeted_uids":[9]},)"
    R"({"folder":"Sent","new_headers":0,"flags_updated":1,"bodies_downloaded":0,"total_messages":4,"unread_messages":0}],)"
    R"("total_new_headers":0,"total_flags_updated":3,"total_bodies_downloaded":0,"duration_ms":60})";

class Sync : public test::BridgeTest {};

TEST_F(Sync, RequestWithoutOptions) {
    // Text around the object is dropped, and an empty object is a valid result in which each count
    // is zero and the account is null.
    qel.add(answer({"sync"}, "Syncing...\n{}\ndone\n"));
    auto r = run_sync_request(app, std::nullopt, std::string("Archive"), 50, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(argvs()[0], (Args{"sync", "-n", "50", "--folder=Archive", "--json"}));
    EXPECT_EQ(app->events()[0].payload["call_type"], "ASYNC");
    EXPECT_EQ(encode_sync_result(*r),
              R"({"account":null,"folders":[],"total_new_headers":0,"total_arrived_headers":0,)"
              R"("total_backfilled_headers":0,"total_flags_updated":0,)"
              R"("total_bodies_downloaded":0,"duration_ms":0})");
    // Without a number the request sends the same default of 10 as build_sync_args.
    ASSERT_TRUE(run_sync_request(nullptr, std::nullopt, std::string("Archive"), std::nullopt, std::nullopt));
    EXPECT_EQ(argvs()[1], (Args{"sync", "-n", "10", "--folder=Archive", "--json"}));
}

TEST_F(Sync, OptionsChooseValues) {
    qel.add(answer({"sync"}, "{}"));
    SyncOptions o;
    // A value that is set but blank still counts as chosen: it blocks the fallback to "work" and
    // "INBOX" and then writes no option. The number is unset in the options, so the argument 5 is
    // used.
    o.account = std::string("   ");
    o.folder = std::string("");
    ASSERT_TRUE(run_sync_request(nullptr, o, std::string("INBOX"), 5, std::string("work")));
    EXPECT_EQ(argvs()[0], (Args{"sync", "-n", "5", "--json"}));
    // With the same fields unset, the separate arguments fill the gaps.
    SyncOptions p;
    ASSERT_TRUE(run_sync_request(nullptr, p, std::string("INBOX"), std::nullopt, std::string("work")));
    EXPECT_EQ(argvs()[1], (Args{"--account=work", "sync", "-n", "10", "--folder=INBOX", "--json"}));
}

// A sync that finds another sync of the account running is asked again for a while: the run
// beside it (the window's own body fetch, say) is short, and the deeper sync must not be lost.
// When the other run outlasts the wait, the skip is an empty result.
TEST_F(Sync, SkippedSyncIsTriedAgainWhileTheOtherRuns) {
    const std::string skip = R"({"status":"skipped","reason":"sync already in progress"})" "\n";
    auto busy = answer({"sync"}, skip);
    // This answer serves one call only, so the second try reaches the answer with a real result.
    // Without it the skip would repeat until the wait ran out.
    busy.once = true;
    qel.add(busy);
    qel.add(answer({"sync"}, pass1_json));
    auto r = run_sync(nullptr, SyncOptions{});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(qel.calls().size(), 2u);
    EXPECT_EQ(r->total_new_headers, 3u);

    // A clock of the test's own: time moves only by the pauses the sync takes, whatever the
    // machine's load.
    test::FakeQel always;
    always.add(answer({"sync"}, skip));
    // From here on the new fake takes over from the fixture's, so its calls are counted apart from
    // those above.
    always.use();
    std::chrono::steady_clock::time_point now{};
    std::vector<long long> pauses;
    BusyWait wait;
    wait.limit = std::chrono::milliseconds(1000);
    wait.now = [&] { return now; };
    // The pause returns at once and just moves the test's clock, so no real time passes while the
    // growing waits are recorded.
    wait.pause = [&](std::chrono::milliseconds d) {
        pauses.push_back(d.count());
        now += d;
    };
    auto skipped = run_sync(nullptr, SyncOptions{}, wait);
    ASSERT_TRUE(skipped) << skipped.error();
    // Tried again after 150 ms and after 300 more; 600 more would pass the second the wait allows.
    EXPECT_EQ(pauses, (std::vector<long long>{150, 300}));
    // One first try and one after each of the two pauses. The skip that outlasts the wait is a
    // success with an empty result, not an error.
    EXPECT_EQ(always.calls().size(), 3u);
    EXPECT_EQ(encode_sync_result(*skipped),
              R"({"account":null,"folders":[],"total_new_headers":0,"total_arrived_headers":0,)"
              R"("total_backfilled_headers":0,"total_flags_updated":0,)"
              R"("total_bodies_downloaded":0,"duration_ms":0})");
}

TEST_F(Sync, FlagRefreshRunsTwoPassesAndMerges) {
    // This narrower answer has to come first: the plain sync answer would also fit the second
    // pass.
    qel.add(answer({"--refresh-flags"}, pass2_json));
    qel.add(answer({"sync"}, pass1_json));
    SyncOptions o;
    o.refresh_flags = true;
    o.incremental = true;
    o.uids = std::vector<std::uint32_t>{1};
    o.headers_only = true;
    auto r = run_sync_request(app, o, std::string("INBOX"), std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    // The first pass keeps incremental but drops the uids and headers_only, and its count defaults
    // to 20 here, not 10. The second pass takes the folder but neither the count nor incremental.
    EXPECT_EQ(argvs(), (std::vector<Args>{{"sync", "--incremental", "-n", "20", "--folder=INBOX", "--json"},
                                          {"sync", "--refresh-flags", "--folder=INBOX", "--json"}}));
    // Work counts are added up: INBOX flags 0 + 2, all flags 0 + 3, duration 40 + 60 = 100. The
    // unread count is the later 5, total_messages stays 100 against the later 98, and
    // targeted_uids keeps the first pass's 5. flags_verified comes from the second pass, the only
    // one to give it. Sent, seen only in the second pass, is appended after INBOX.
    EXPECT_EQ(encode_sync_result(*r),
              R"({"account":"work","folders":[{"folder":"INBOX","new_headers":3,"arrived_headers":1,)"
              R"("backfilled_headers":2,"flags_updated":2,)"
              R"("bodies_downloaded":1,"total_messages":100,"unread_messages":5,"requested_deficit":null,)"
              R"("traversed_span":null,"flags_verified":100,"cached_count":null,"targeted_uids":[5]},)"
              R"({"folder":"Sent","new_headers":0,"arrived_headers":0,"backfilled_headers":0,"flags_updated":1,)"
              R"("bodies_downloaded":0,"total_messages":4,)"
              R"("unread_messages":0,"requested_deficit":null,"traversed_span":null,"flags_verified":null,)"
              R"("cached_count":null,"targeted_uids":null}],"total_new_headers":3,"total_arrived_headers":1,)"
              R"("total_backfilled_headers":2,"total_flags_updated":3,)"
              R"("total_bodies_downloaded":1,"duration_ms":100})");
}

TEST_F(Sync, FailedFirstPassStops) {
    // This answer would fit the second pass too, so the single recorded call proves that the
    // second pass was not started.
    qel.add(answer({"sync"}, "", 2, "locked"));
    auto r = run_sync_with_flag_refresh(nullptr, std::nullopt, 7, false, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "locked");
    EXPECT_EQ(qel.calls().size(), 1u);
}

// What a run did beside its folders (kept sent messages filed) reaches the page as qel said it,
// through both passes of a flag refresh.
TEST_F(Sync, NoticesComeWithTheResult) {
    const std::string filed =
        R"({"account":"work","mode":"window","folders":[],"total_new_headers":0,)"
        R"("notices":["Filed 1 kept sent message(s) in 'Sent'."]})";
    qel.add(answer({"--refresh-flags"}, R"({"folders":[]})", 0, ""));
    qel.add(answer({"sync"}, filed + "\n", 0, ""));
    auto r = run_sync(app, SyncOptions{});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->notices, std::vector<std::string>{"Filed 1 kept sent message(s) in 'Sent'."});
    EXPECT_THAT(encode_sync_result(*r), testing::EndsWith(R"("notices":["Filed 1 kept sent message(s) in 'Sent'."]})"));
    auto merged = run_sync_with_flag_refresh(nullptr, std::nullopt, std::nullopt, false, std::nullopt);
    ASSERT_TRUE(merged) << merged.error();
    // The refresh pass gives no notices, so the one from the first pass must survive the merge.
    EXPECT_EQ(merged->notices.size(), 1u);
    // Without notices the key is left out altogether instead of being written as an empty list, so
    // results without them keep their shape.
    EXPECT_EQ(encode_sync_result(SyncResult{}).find("notices"), std::string::npos);
}

// What qel gives beside its words is passed on: each notice's kind, and the messages a targeted
// sync found gone from the server; merged runs keep the kinds beside their notices.
TEST_F(Sync, NoticeKindsAndMessagesGoneComeWithTheResult) {
    const std::string waiting =
        R"({"account":"work","mode":"targeted","folders":[{"folder":"INBOX","removed_uids":[7,9]}],"total_new_headers":0,)"
        R"("notices":["1 kept sent message(s) wait in /d: the account has no Sent folder."],)"
        R"("notice_kinds":["sent_copies_waiting"]})";
    // This pass gives a notice but no kind, so that the merge has a gap to fill.
    qel.add(answer({"--refresh-flags"}, R"({"folders":[],"notices":["older words"]})", 0, ""));
    qel.add(answer({"sync"}, waiting + "\n", 0, ""));
    auto r = run_sync(app, SyncOptions{});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->notice_kinds, std::vector<std::string>{"sent_copies_waiting"});
    EXPECT_EQ(r->folders.at(0).removed_uids, (std::vector<std::uint32_t>{7, 9}));
    const std::string encoded = encode_sync_result(*r);
    EXPECT_NE(encoded.find(R"("removed_uids":[7,9])"), std::string::npos) << encoded;
    EXPECT_NE(encoded.find(R"("notice_kinds":["sent_copies_waiting"])"), std::string::npos) << encoded;
    // a pass without kinds (an older qel) leaves an empty kind beside its notice
    auto merged = run_sync_with_flag_refresh(nullptr, std::nullopt, std::nullopt, false, std::nullopt);
    ASSERT_TRUE(merged) << merged.error();
    // The two lists go together by index. One notice with a kind and one without must give 2 and
    // 2; if the gap were not filled there would be a single kind, and with the passes the other
    // way round it would sit beside the wrong notice.
    ASSERT_EQ(merged->notices.size(), 2u);
    EXPECT_EQ(merged->notice_kinds.size(), 2u);
    EXPECT_EQ(encode_sync_result(SyncResult{}).find("notice_kinds"), std::string::npos);
}

// qel exits 1 when a folder did not complete, after printing a result that names it: that result
// is the answer, with the folder and its cause, through both passes of a flag refresh. An exit 1
// without such a result stays the command's error.
TEST_F(Sync, FailedFoldersComeWithTheResult) {
    // The folder entry has just a name and one count; the remaining counts take their defaults, so
    // a partial result can still be read.
    const std::string failed =
        R"({"account":"work","mode":"window","folders":[{"folder":"INBOX","new_headers":2}],"total_new_headers":2,)"
        R"("errors":[{"folder":"INBOX","error":"disk full: message bodies could not be stored"}]})";
    // The standard error text is not used here, because the printed result already names the
    // failed folder and its cause.
    qel.add(answer({"--refresh-flags"}, R"({"folders":[],"errors":[{"folder":"INBOX","error":"Connection lost"}]})",
                   1, "Error: Failed to synchronize folder 'INBOX'"));
    qel.add(answer({"sync"}, failed + "\n", 1, "Error: Failed to synchronize folder 'INBOX' of account 'work'"));
    auto r = run_sync(app, SyncOptions{});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->total_new_headers, 2u);
    ASSERT_EQ(r->errors.size(), 1u);
    EXPECT_EQ(r->errors[0].folder, "INBOX");
    EXPECT_THAT(encode_sync_result(*r),
                testing::EndsWith(R"("errors":[{"folder":"INBOX","error":"disk full: message bodies could not be stored"}]})"));

    auto merged = run_sync_with_flag_refresh(nullptr, std::nullopt, std::nullopt, false, std::nullopt);
    ASSERT_TRUE(merged) << merged.error();
    // Errors from both passes are kept, first pass first, even when they name the same folder: the
    // disk error is at index 0 and the lost connection at index 1.
    ASSERT_EQ(merged->errors.size(), 2u);
    EXPECT_EQ(merged->errors[1].error, "Connection lost");

    test::FakeQel fake;
    // The output is a readable result, but without any errors it does not explain the exit status
    // of 1, so the text on standard error is returned.
    fake.add(answer({"sync"}, R"({"folders":[]})", 1, "Error: no such account"));
    fake.use();
    auto refused = run_sync(nullptr, SyncOptions{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Error: no such account");
}

TEST_F(Sync, OutputCutting) {
    // The object is cut from the first opening brace to the last closing one. In "} then {" the
    // last closing brace comes before the opening one, so there is nothing to cut. In "{}{}" the
    // cut takes all four characters, and the parser stops at the second object, column 3. A folder
    // entry must have its name, and totals must fit in 32 unsigned bits.
    struct Case {
        std::string output, error;
    } cases[] = {
        {"   \n", "Failed to find JSON object in qel sync output:    \n"},
        {"{", "Failed to find JSON end in qel sync output: {"},
        {"} then {", "Failed to find JSON end after its start in qel sync output: } then {"},
        {"{}{}", "Failed to parse sync JSON (error: trailing characters at line 1 column 3): {}{}"},
        {R"({"folders":[{"new_headers":1}]})", "Failed to parse sync JSON (error: missing field `folder`"},
        {R"({"total_new_headers":4294967296})", "Failed to parse sync JSON (error: invalid value: integer `4294967296`"},
    };
    for (const auto& c : cases) {
        // A new fake for each case keeps an earlier case's answer, which fits the same arguments,
        // from being used again.
        test::FakeQel fake;
        fake.add(answer({"sync"}, c.output));
        fake.use();
        auto r = run_sync(nullptr, SyncOptions{});
        ASSERT_FALSE(r) << c.output;
        EXPECT_THAT(r.error(), StartsWith(c.error));
    }
    test::FakeQel fake;
    fake.add(answer({"sync"}, "note {\n" + std::string(R"({"folders":[{"folder":"A"}]})") + "\n} trailer"));
    fake.use();
    // The cut runs from the first "{" to the last "}", so text inside them breaks the parse.
    EXPECT_FALSE(run_sync(nullptr, SyncOptions{}));
}

TEST_F(Sync, ProgressAroundTheObjectIsDropped) {
    // The progress lines hold no braces, so the cut yields exactly the object.
    qel.add(answer({"sync"}, std::string("Connecting...\n") + pass1_json + "\nDone.\n"));
    auto r = run_sync(nullptr, SyncOptions{});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->folders.size(), 1u);
    EXPECT_EQ(r->folders[0].targeted_uids, (std::vector<std::uint32_t>{5}));
}

}  // namespace
}  // namespace nuvra::qel_cli
