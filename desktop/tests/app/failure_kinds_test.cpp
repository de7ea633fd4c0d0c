// What crosses to the page of qel's outcomes: the kind of every failure qel reports, the fields
// that name what failed, and where a reading command's answer came from. The page decides on
// these alone, so the bridge hands them on as qel gave them.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>

#include "ipc_fixture.hpp"
#include "qel_cli/account.hpp"
#include "qel_cli/emails.hpp"

namespace nuvra::app {
namespace {

using test::answer;
using test::IpcTest;
using Json = nlohmann::ordered_json;

using FailureKinds = IpcTest;

// The kinds qel writes: the vocabulary both programs read.
std::vector<std::string> vocabulary() {
    // __FILE__ is as the compiler was given it: relative to the build directory, where the tests are.
    const auto here = std::filesystem::read_symlink("/proc/self/exe").parent_path() / std::filesystem::path(__FILE__);
    const auto file = here.parent_path() / "../../../cli/src/outcomes/outcome_texts.json";
    std::ifstream in(file);
    const auto table = Json::parse(in, nullptr, false);
    std::vector<std::string> kinds;
    if (table.is_object() && table.contains("kinds"))
        for (const auto& [kind, about] : table["kinds"].items()) kinds.push_back(kind);
    return kinds;
}

std::string failure_object(const std::string& kind, int uid) {
    Json j;
    j["status"] = "error";
    j["kind"] = kind;
    j["error"] = "the words of " + kind;
    j["folder"] = "INBOX";
    j["uid"] = uid;
    return j.dump() + "\n";
}

// Every kind, whichever command failed with it, reaches the page as {error, kind, folder, uid}:
// qel's own sentence, not the notes it wrote on standard error before it failed.
TEST_F(FailureKinds, EveryKindQelWritesReachesThePageWithItsFields) {
    const auto kinds = vocabulary();
    ASSERT_EQ(kinds.size(), 18u);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const int uid = static_cast<int>(i) + 1;
        qel.add(answer({"flag", std::to_string(uid)}, failure_object(kinds[i], uid), 1,
                       "[offline] Connection refused by imap.example:993. Displaying cached mail.\n"));
    }
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const int uid = static_cast<int>(i) + 1;
        auto reply = call("flag_email", Json{{"uid", uid}, {"flag", "star"}, {"folder", "INBOX"}}.dump());
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->ok);
        EXPECT_EQ(Json::parse(reply->json),
                  (Json{{"error", "the words of " + kinds[i]}, {"kind", kinds[i]}, {"folder", "INBOX"}, {"uid", uid}}))
            << kinds[i];
    }
}

// The same failure through the other ways a command ends: a reply, a sync, a search; a failure
// qel wrote without an object stays a text, and one without a kind is of kind "other".
TEST_F(FailureKinds, EveryWayACommandEndsCarriesIt) {
    qel.add(answer({"reply"}, R"({"status":"error","kind":"send_refused","error":"554 5.7.1 Relay access denied","account":"work"})",
                   1, "[offline] Connection refused by imap.example:993. Displaying cached mail.\n"));
    qel.add(answer({"sync"}, R"({"status":"error","kind":"login_refused","error":"Login refused by imap.example"})", 1));
    qel.add(answer({"search", "nokind"}, R"({"status":"error","error":"Something broke"})", 1));
    qel.add(answer({"search", "text"}, "", 1, "Error: plain words\n"));
    EXPECT_EQ(Json::parse(call("reply_email", R"({"uid":3,"body":"b"})")->json),
              (Json{{"error", "554 5.7.1 Relay access denied"}, {"kind", "send_refused"}, {"account", "work"}}));
    EXPECT_EQ(Json::parse(call("sync_mailbox", R"({"folder":"INBOX"})")->json),
              (Json{{"error", "Login refused by imap.example"}, {"kind", "login_refused"}}));
    EXPECT_EQ(Json::parse(call("search_mailbox", R"({"query":"nokind"})")->json),
              (Json{{"error", "Something broke"}, {"kind", "other"}}));
    EXPECT_EQ(err("search_mailbox", R"({"query":"text"})"), "Error: plain words");
}

// A search tells where its hits came from, and the failure for which the cache stood in; a list
// without that stays the list it was.
TEST_F(FailureKinds, ASearchSaysWhereItsHitsCameFrom) {
    const std::string hit =
        R"({"uid":9,"subject":"Invoice","sender":"Alice","sender_email":"a@x.example","timestamp":5,"read":true,"starred":false})";
    qel.add(answer({"search", "cached"},
                   R"({"source":"cache","fallback":{"kind":"connection_lost","error":"Connection refused"},"emails":[)" + hit + "]}"));
    qel.add(answer({"search", "served"}, R"({"source":"server","emails":[)" + hit + "]}"));
    qel.add(answer({"search", "plain"}, "[" + hit + "]"));
    const auto cached = ok("search_mailbox", R"({"query":"cached"})");
    ASSERT_TRUE(cached.is_object());
    EXPECT_EQ(cached["source"], "cache");
    EXPECT_EQ(cached["fallback"], (Json{{"kind", "connection_lost"}, {"error", "Connection refused"}}));
    ASSERT_EQ(cached["emails"].size(), 1u);
    EXPECT_EQ(cached["emails"][0]["uid"], 9);
    const auto served = ok("search_mailbox", R"({"query":"served"})");
    EXPECT_EQ(served["source"], "server");
    EXPECT_FALSE(served.contains("fallback"));
    const auto plain = ok("search_mailbox", R"({"query":"plain"})");
    ASSERT_TRUE(plain.is_array());
    EXPECT_EQ(plain[0]["subject"], "Invoice");
    // A message read tells it too.
    qel.add(answer({"read"}, R"({"subject":"S","sender":"A","sender_email":"a@x.example","timestamp":1,"body":"b",)"
                             R"("source":"cache","fallback":{"kind":"login_refused","error":"Login refused"}})"));
    qel.add(answer({"flag"}, "ok\n"));
    const auto read = ok("get_email", R"({"uid":9})");
    EXPECT_EQ(read["source"], "cache");
    EXPECT_EQ(read["fallback"], (Json{{"kind", "login_refused"}, {"error", "Login refused"}}));
    // A broken object is the search's failure, never an empty list.
    qel.add(answer({"search", "broken"}, R"({"source":"cache"})"));
    EXPECT_THAT(err("search_mailbox", R"({"query":"broken"})"), ::testing::HasSubstr("missing field `emails`"));
}

// A refusal the page hears of later (the mark-read of an opened message) and a refused new
// password carry their kinds too; a folder that failed in a sync names its kind beside its words.
TEST_F(FailureKinds, EventsAnswersAndSyncFoldersCarryTheKind) {
    qel.add(answer({"flag", "5"}, R"({"status":"error","kind":"message_gone","error":"Email UID 5 is gone","uid":5})", 1));
    qel_cli::run_background_flag(app, 5, "read", std::string("INBOX"), std::nullopt);
    const auto events = app->wait_for_events(3);
    const auto failed = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.name == "flag-failed"; });
    ASSERT_NE(failed, events.end());
    EXPECT_EQ(failed->payload["kind"], "message_gone");
    EXPECT_EQ(failed->payload["error"], "Email UID 5 is gone");

    qel.add(answer({"edit"}, R"({"status":"error","kind":"login_refused","error":"Login refused by imap.example and smtp.example"})",
                   1, "Error: Pre-flight verification failed for updated settings.\n"));
    const auto refused = ok("set_account_password", R"({"accountName":"work","password":"wrong"})");
    EXPECT_EQ(refused["success"], false);
    EXPECT_EQ(refused["message"], "Login refused by imap.example and smtp.example");
    EXPECT_EQ(refused["kind"], "login_refused");

    qel.add(answer({"sync"},
                   R"({"account":"work","folders":[],"total_new_headers":0,"total_flags_updated":0,"total_bodies_downloaded":0,)"
                   R"("duration_ms":1,"errors":[{"folder":"INBOX","error":"No room","kind":"disk_full"},{"folder":"Sent","error":"x"}]})",
                   1));
    const auto synced = ok("sync_mailbox", R"({"folder":"INBOX"})");
    EXPECT_EQ(synced["errors"], Json::parse(R"([{"folder":"INBOX","error":"No room","kind":"disk_full"},{"folder":"Sent","error":"x"}])"));
}

}  // namespace
}  // namespace nuvra::app
