// Every text qel prints for an outcome another program acts on, made by the code that prints it,
// is one of the table's (outcomes/outcome_texts.json), and every text of the table is printed
// somewhere. With QEL_OUTCOME_SAMPLES set, the texts are written there as JSON ([{kind, text}])
// for the window's own check of what it recognises (tests/test_outcome_texts.py).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/helpers/list_framing.hpp"
#include "commands/stats_json.hpp"
#include "config/accounts.hpp"
#include "config/password.hpp"
#include "mail/ops/message_ops.hpp"
#include "mail/send/kept_copies.hpp"
#include "mail/send/unfiled_copy.hpp"
#include "outcomes/failure_kinds.hpp"
#include "outcomes/outcome_text.hpp"

namespace {

using namespace qel;
namespace fs = std::filesystem;

// One printed text paired with the table kind it must match; several samples may share a kind.
struct Sample {
    std::string kind;
    std::string text;
};

// Builds the samples by calling the production functions with fixed inputs, so a change of wording
// there reaches the checks below without an edit here. A new kind in the table needs a sample
// added here, since the first test fails for each kind that has none.
std::vector<Sample> printed_texts() {
    std::vector<Sample> samples;
    // Trailing newlines are cut, however many there are, so a text meant for a terminal line and
    // one meant for a field compare alike; newlines inside a text stay.
    auto add = [&](std::string kind, std::string text) {
        while (!text.empty() && text.back() == '\n') text.pop_back();
        samples.push_back({std::move(kind), std::move(text)});
    };
    // The two results stand for a local copy that was saved and one that could not be. They are
    // made by hand, so the kept and the lost wording both come out without a full disk.
    const Result<fs::path> kept = fs::path("/home/ann/.local/share/qel/sent_2026-06-23_114000.eml");
    const Result<fs::path> not_kept = make_error("/home/ann/.local/share/qel: No space left on device");
    add("sent_copy_kept", mail::send::unfiled_copy_warning("could not connect to IMAP (Connection refused)", kept));
    add("sent_copy_lost", mail::send::unfiled_copy_warning("could not select 'Sent' (NO [TRYCREATE])", not_kept));
    add("no_sent_folder_kept", mail::send::no_sent_folder_warning("INBOX.Sent", kept));
    add("no_sent_folder_lost", mail::send::no_sent_folder_warning("Sent", not_kept));

    mail::send::KeptCopiesFiled filed;
    filed.folder = "Sent Items";
    filed.filed = 2;
    for (auto& n : mail::send::kept_copies_notices(filed)) add(n.kind, n.text);
    // Raising this count while two copies stay filed selects the wording that mentions copies
    // already there. The kind is written out here instead of taken from the notice, so the sample
    // is held against that entry of the table.
    filed.already = 1;
    for (auto& n : mail::send::kept_copies_notices(filed)) add("sent_copies_already", n.text);
    mail::send::KeptCopiesFiled waiting;
    waiting.waiting = 3;
    waiting.dir = "/home/ann/.local/share/qel";
    waiting.suggested = "Sent";
    // A copy that stays is said by the filing itself, over a session; its words are the table's.
    waiting.failures.push_back(outcomes::outcome_text(outcomes::texts::sent_copy_unfiled,
                                                      fmt::arg("path", "/home/ann/.local/share/qel/sent_1.eml"),
                                                      fmt::arg("reason", "NO [OVERQUOTA] Quota exceeded")));
    const auto notices = mail::send::kept_copies_notices(waiting);
    // The order matters: the notice at index 0 is labelled as the summary of waiting copies and
    // the one after it as the single failure. EXPECT is used because the ASSERT macros return
    // without a value, which a function returning a vector does not allow.
    EXPECT_EQ(notices.size(), 2u);
    for (size_t i = 0; i < notices.size(); ++i) add(i == 0 ? "sent_copies_waiting" : "sent_copy_unfiled", notices[i].text);

    add("message_gone", ops::message_gone_text("INBOX", 4711));
    add("message_not_found", commands::explain_not_found("Failed to read", "Email not found", 4711, "work",
                                                         "INBOX", false, false));

    // No account is added, so the name "bob" cannot be found. The first call asks for it outright,
    // the second passes nothing and falls back to the default, which gives the two different
    // texts.
    config::AppConfig config;
    config.default_account = "bob";
    add("account_not_configured_flag", config::select_account(config, std::string("bob")).error());
    add("account_not_configured_default", config::select_account(config, std::nullopt).error());

    config::EmailConfig account;
    account.name = "work";
    // The password sample has to be taken before oauth2 is set, because the same account object is
    // reused and the hint is chosen from its current state.
    add("login_refused_password", "NO [AUTHENTICATIONFAILED] Authentication failed." + config::credential_fix_hint(account));
    account.oauth2 = true;
    add("login_refused_oauth", "NO [AUTHENTICATIONFAILED] Invalid token." + config::credential_fix_hint(account));
    return samples;
}

TEST(OutcomeTexts, EveryTextOfTheTableIsPrintedAndTheSamplesGoToTheWindowsCheck) {
    const auto samples = printed_texts();
    std::set<std::string> printed;
    // Kinds go into a set, so repeated samples of one kind count once.
    for (const auto& s : samples) printed.insert(s.kind);
    for (const auto& [kind, text] : outcomes::texts::all) {
        EXPECT_TRUE(printed.contains(std::string(kind))) << "no sample of " << kind;
        EXPECT_FALSE(text.empty()) << kind;
    }
    // Each sample holds its text's fixed words (the words before its first field, at least).
    for (const auto& s : samples) {
        for (const auto& [kind, text] : outcomes::texts::all) {
            if (kind != s.kind) continue;
            // The head is the text up to its first field: "Moved {n} mails" would give "Moved ".
            // With no brace, find returns npos and substr yields the whole text, which must then
            // appear in full.
            const std::string head(text.substr(0, text.find('{')));
            EXPECT_NE(s.text.find(head), std::string::npos) << kind << ": " << s.text;
        }
    }
    // The null test comes first because getenv returns null for an unset variable; an empty value
    // also writes nothing.
    if (const char* out = std::getenv("QEL_OUTCOME_SAMPLES"); out && *out) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& s : samples) list.push_back({{"kind", s.kind}, {"text", s.text}});
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement.
        std::ofstream(out) << list.dump(2) << "\n";
    }
}

// Fills the sync statistics by hand and checks their JSON form. One waiting copy without failures
// yields a single notice, so the list of notices and the list of kinds each hold one entry.
TEST(OutcomeTexts, SyncJsonGivesEachNoticeItsKindAndTheMessagesGone) {
    sync::AccountSyncStats stats;
    stats.account = "work";
    stats.mode = "targeted";
    sync::FolderSyncStats folder;
    folder.folder = "INBOX";
    folder.removed_uids = {7, 9};
    stats.folders.push_back(folder);
    mail::send::KeptCopiesFiled waiting;
    waiting.waiting = 1;
    waiting.dir = "/data";
    waiting.suggested = "Sent";
    stats.notices = mail::send::kept_copies_lines(waiting);
    stats.notice_kinds = mail::send::kept_copies_kinds(waiting);
    const auto j = commands::to_json(stats);
    EXPECT_EQ(j["notices"].size(), 1u);
    EXPECT_EQ(j["notice_kinds"], nlohmann::ordered_json::array({"sent_copies_waiting"}));
    EXPECT_EQ(j["folders"][0]["removed_uids"], nlohmann::ordered_json::array({7, 9}));
    // Nothing removed, no notice: neither field.
    const auto plain = commands::to_json(sync::AccountSyncStats{});
    EXPECT_FALSE(plain.contains("notice_kinds"));
}

}  // namespace

namespace {

// Every kind a failure can have, to the last one declared.
std::vector<qel::ErrorKind> every_error_kind() {
    // Walks the enum by number from 0 to MessageNotFound, which holds as long as the values are
    // consecutive and that one stays last. A kind declared after it would not be visited until
    // this bound is moved.
    std::vector<qel::ErrorKind> kinds;
    for (int k = 0; k <= static_cast<int>(qel::ErrorKind::MessageNotFound); ++k) kinds.push_back(static_cast<qel::ErrorKind>(k));
    return kinds;
}

}  // namespace

// Checks a one-to-one match: each key must be in the table, a failed insert reveals two kinds
// sharing a key, and the final comparison finds table entries that no kind produces.
TEST(FailureKinds, EveryKindWrittenIsOneOfTheTablesAndEachHasItsOwn) {
    std::set<std::string_view> table(qel::outcomes::kinds::all.begin(), qel::outcomes::kinds::all.end());
    std::set<std::string_view> written;
    for (auto kind : every_error_kind()) {
        const std::string_view key = qel::outcomes::failure_kind(kind);
        EXPECT_TRUE(table.contains(key)) << key;
        EXPECT_TRUE(written.insert(key).second) << "two kinds written as " << key;
    }
    EXPECT_EQ(written, table);  // and the table names no kind qel never writes
}

TEST(FailureKinds, TheObjectAndTheSourceFieldsAreJson) {
    const auto line = qel::outcomes::failure_json_line(
        qel::ErrorText("Login refused.\n\nTo store a new password: qel account edit work", qel::ErrorKind::LoginRefused));
    ASSERT_EQ(line.back(), '\n');
    const auto object = nlohmann::json::parse(line);
    // the cause is the first line alone, without the advice after it
    EXPECT_EQ(object, (nlohmann::json{{"cause", "Login refused."},
                                      {"error", object["error"]},
                                      {"kind", "login_refused"},
                                      {"status", "error"}}));
    // The comparison above takes the error value from the object itself, so it fixes the set of
    // keys and the other values. This line adds that the error text was brought onto one line,
    // though the input has line breaks.
    EXPECT_EQ(object["error"].get<std::string>().find('\n'), std::string::npos);

    // The cases below keep a pointer to this object, so it must outlive the loop; a null pointer
    // means no fallback happened.
    const qel::ErrorText full("disk full", qel::ErrorKind::DiskFull);
    for (const auto& [record, from_cache, fallback, expected] :
         std::vector<std::tuple<std::string, bool, const qel::ErrorText*, nlohmann::json>>{
             {R"({"uid":1})", false, nullptr, {{"uid", 1}, {"source", "server"}}},
             {R"({"uid":1})", true, nullptr, {{"uid", 1}, {"source", "cache"}}},
             {"{}", true, &full,
              {{"source", "cache"}, {"fallback", {{"kind", "disk_full"}, {"error", "disk full"}}}}},
         }) {
        // The fields are added in place, so each case works on its own copy. The "{}" record
        // covers an object with no member before the new ones, where a leading comma would make
        // the parse throw.
        std::string out = record;
        qel::outcomes::add_source_fields(out, qel::outcomes::source_json_fields(from_cache, fallback));
        EXPECT_EQ(nlohmann::json::parse(out), expected) << out;
    }
}
