// The bridge's readers fed by the real qel built beside these tests, in a private home, on its
// demo account and (run by tests/test_bridge_contract.py, which starts the servers) on the
// loopback Dovecot: a field renamed or retyped on either side fails here, which tests against
// hand-written JSON cannot show.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qel_cli/cli_locator.hpp"
#include "qel_cli/emails.hpp"
#include "qel_cli/mailbox.hpp"
#include "qel_cli/process.hpp"
#include "qel_cli/search.hpp"
#include "qel_cli/sync.hpp"
#include "qel_cli/text.hpp"
#include "test_support.hpp"

extern char** environ;

namespace nuvra::qel_cli {
namespace {

// Runs the real qel with its own configuration, data and cache under a temporary home; the
// caller's environment is put back afterwards.
class RealQelContract : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(NUVRA_TEST_QEL_BIN)) GTEST_SKIP() << "qel is not built";
        // Variables of the caller's environment that would change what qel does.
        static const char* const scrubbed[] = {"QEL_", "XDG_", "NO_COLOR", "CLICOLOR", "COLUMNS", "APPDATA",
                                               "LOCALAPPDATA", "PAGER", "EDITOR", "NO_UPDATE_NOTIFIER"};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            for (const char* prefix : scrubbed)
                if (name.rfind(prefix, 0) == 0) saved_[name] = text.substr(name.size() + 1);
        }
        saved_.emplace("HOME", std::getenv("HOME") ? std::getenv("HOME") : "");
        for (const auto& [name, value] : saved_) ::unsetenv(name.c_str());
        const auto home = home_.path();
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("QEL_CONFIG_DIR", (home / "config").c_str(), 1);
        ::setenv("QEL_DATA_DIR", (home / "data").c_str(), 1);
        ::setenv("QEL_CACHE_DIR", (home / "cache").c_str(), 1);
        ::setenv("QEL_NO_UPDATE_NOTIFIER", "1", 1);
        store_cli_path(NUVRA_TEST_QEL_BIN);
    }

    void TearDown() override {
        reset_cli_path_cache();
        for (const char* name : {"QEL_CONFIG_DIR", "QEL_DATA_DIR", "QEL_CACHE_DIR", "QEL_NO_UPDATE_NOTIFIER"})
            ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
        if (ca_file_set_) ::unsetenv("SSL_CERT_FILE");
        if (saved_ca_file_) ::setenv("SSL_CERT_FILE", saved_ca_file_->c_str(), 1);
    }

    // A variable of the caller's environment, as it was before SetUp.
    std::optional<std::string> caller_env(const std::string& name) const {
        const auto found = saved_.find(name);
        if (found == saved_.end()) return std::nullopt;
        return found->second;
    }

    void trust_ca_file(const std::string& path) {
        if (const char* old = std::getenv("SSL_CERT_FILE")) saved_ca_file_ = old;
        ::setenv("SSL_CERT_FILE", path.c_str(), 1);
        ca_file_set_ = true;
    }

    // Standard output of one run of the real qel, which must succeed.
    std::string qel_output(std::vector<std::string> args) {
        auto run = run_cli(nullptr, ChildCommand{NUVRA_TEST_QEL_BIN, std::move(args), std::nullopt}, "qel",
                           CallType::Sync);
        EXPECT_TRUE(run) << run.error();
        return run ? utf8_lossy(run->stdout_bytes) : std::string();
    }

    test::TempDir home_;
    std::map<std::string, std::string> saved_;
    std::optional<std::string> saved_ca_file_;
    bool ca_file_set_ = false;
};

TEST_F(RealQelContract, DemoMailboxReadsThroughEveryReader) {
    // The first run writes the demo configuration: the account list names it as the default.
    const auto accounts = read_account_list(qel_output({"account", "list", "--json"}));
    ASSERT_TRUE(accounts) << accounts.error();
    ASSERT_EQ(accounts->size(), 1u);
    EXPECT_TRUE(accounts->front().is_default);
    EXPECT_FALSE(accounts->front().name.empty());
    // And the bridge's own run of it (the command line it builds) reads the same.
    const auto listed = run_list_accounts(nullptr);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().name, accounts->front().name);

    const auto folders = run_list_folders(nullptr, false, std::nullopt);
    ASSERT_TRUE(folders) << folders.error();
    EXPECT_NE(std::find(folders->begin(), folders->end(), "INBOX"), folders->end());

    const auto senders = run_list_senders(nullptr, SendersRequest{});
    ASSERT_TRUE(senders) << senders.error();
    ASSERT_FALSE(senders->empty());
    const SenderItem& first = senders->front();
    EXPECT_FALSE(first.sender_email.empty());
    EXPECT_GE(first.email_count, 1u);
    EXPECT_GT(first.latest_timestamp, 0);
    ASSERT_FALSE(first.emails.empty() && first.unread_emails.empty());
    const std::uint32_t uid = first.emails.empty() ? first.unread_emails.front().uid : first.emails.front().uid;
    EXPECT_GT(uid, 0u);

    // Read without the bridge's background mark-read, which would outlive the test's home.
    const auto detail = read_email_detail_text(qel_output({"read", std::to_string(uid), "--html", "--json"}));
    ASSERT_TRUE(detail) << detail.error();
    EXPECT_FALSE(detail->subject.empty());
    EXPECT_FALSE(detail->body.empty());
    EXPECT_EQ(detail->sender_email, first.sender_email);

    SearchRequest search;
    search.sender = first.sender_email;
    const auto hits = run_search(nullptr, search);
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_FALSE(hits->empty());
    EXPECT_TRUE(std::any_of(hits->begin(), hits->end(), [&](const auto& hit) { return hit.uid == uid; }));
    for (const auto& hit : *hits) EXPECT_EQ(hit.sender_email, first.sender_email);

    const auto synced = run_sync(nullptr, SyncOptions{});
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_FALSE(synced->folders.empty());
    EXPECT_TRUE(synced->errors.empty());
}

// alice's account on the loopback Dovecot; the folder holds messages from ann@example.test, one
// with the subject "contract-read". Skipped unless tests/test_bridge_contract.py runs it.
TEST_F(RealQelContract, LoopbackDovecotReadsThroughEveryReader) {
    const auto port = caller_env("QEL_TEST_IMAPS_PORT");
    const auto ca_file = caller_env("QEL_TEST_CA_FILE");
    const auto folder = caller_env("QEL_TEST_CONTRACT_FOLDER");
    if (!port || !ca_file || !folder) GTEST_SKIP() << "needs the loopback servers (tests/test_bridge_contract.py)";
    trust_ca_file(*ca_file);
    std::filesystem::create_directories(home_.path() / "config");
    std::ofstream(home_.path() / "config" / "config.toml")
        << ("default_account = \"work\"\n\n[accounts.work]\nimap_host = \"127.0.0.1\"\nimap_port = " + *port +
            "\nsmtp_host = \"127.0.0.1\"\nsmtp_port = 1\nusername = \"alice@example.test\"\npassword = \"alice-pw\"\n");

    const auto accounts = run_list_accounts(nullptr);
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts.front().name, "work");
    EXPECT_EQ(accounts.front().email, "alice@example.test");
    EXPECT_TRUE(accounts.front().is_default);

    SyncOptions sync;
    sync.folder = *folder;
    const auto synced = run_sync(nullptr, sync);
    ASSERT_TRUE(synced) << synced.error();
    ASSERT_EQ(synced->folders.size(), 1u);
    EXPECT_TRUE(synced->errors.empty());
    EXPECT_GE(synced->total_new_headers, 2u);

    const auto folders = run_list_folders(nullptr, false, std::nullopt);
    ASSERT_TRUE(folders) << folders.error();
    EXPECT_NE(std::find(folders->begin(), folders->end(), *folder), folders->end());

    SendersRequest senders_request;
    senders_request.folder = *folder;
    const auto senders = run_list_senders(nullptr, senders_request);
    ASSERT_TRUE(senders) << senders.error();
    ASSERT_EQ(senders->size(), 1u);
    EXPECT_EQ(senders->front().sender_email, "ann@example.test");
    EXPECT_EQ(senders->front().email_count, 2u);

    SearchRequest search;
    search.folder = *folder;
    search.query = "contract-read";
    const auto hits = run_search(nullptr, search);
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().subject, "contract-read");
    EXPECT_EQ(hits->front().sender_email, "ann@example.test");

    const auto detail = read_email_detail_text(
        qel_output({"read", std::to_string(hits->front().uid), "--folder=" + *folder, "--json"}));
    ASSERT_TRUE(detail) << detail.error();
    EXPECT_EQ(detail->subject, "contract-read");
    EXPECT_EQ(detail->sender_email, "ann@example.test");
    EXPECT_NE(detail->body.find("Hello from contract-read"), std::string::npos) << detail->body;
}

}  // namespace
}  // namespace nuvra::qel_cli
