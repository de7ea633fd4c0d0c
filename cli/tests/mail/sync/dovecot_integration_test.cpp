// Sync against a real Dovecot (suite SyncIntegration). Needs the loopback test servers: the
// QEL_TEST_IMAP_PORT and QEL_TEST_DOVEADM variables they export; without them every test skips.
// The session is plain IMAP on loopback (Dovecot allows LOGIN there), so the strategies are
// tested against the real server independently of the TLS layer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "mail/sync/folder.hpp"
#include "mail/sync/sync_fixture.hpp"

using namespace qel;
using qel::sync::SyncMode;

namespace {

constexpr const char* kUser = "alice@example.test";
constexpr const char* kPassword = "alice-pw";

// A variable that is set but empty counts as unset, so SetUp skips in both cases.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::optional<std::string>(v) : std::nullopt;
}

// A plain TCP stream to 127.0.0.1; `cut_after` closes it (reads end) after that many bytes.
class TcpTransport : public imap::Transport {
public:
    TcpTransport(uint16_t port, std::optional<size_t> cut_after) : cut_after_(cut_after) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Bounds each recv to 10 seconds. A server that goes silent makes recv return -1, which
        // read() turns into an Io error instead of letting the test hang.
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            // -1 is the mark that ok() tests, and it also keeps the destructor from closing the
            // same descriptor number a second time.
            fd_ = -1;
        }
    }
    ~TcpTransport() override {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Returns the number of bytes read, 0 at the end of the stream (the server closed, or the cut
    // was reached), and nullopt with `error` filled in on failure or timeout.
    std::optional<size_t> read(char* buffer, size_t size, imap::ImapError& error) override {
        if (cut_after_) {
            if (read_ >= *cut_after_) return 0;
            // Shortens the read so that the cut falls on the exact byte: with a cut at 9000 and
            // 8192 bytes already read, a request for 4096 gets at most 808, and the next call
            // returns 0.
            size = std::min(size, *cut_after_ - read_);
        }
        ssize_t n = ::recv(fd_, buffer, size, 0);
        if (n < 0) {
            error = imap::imap_error(imap::ImapErrorKind::Io, "recv failed");
            return std::nullopt;
        }
        read_ += static_cast<size_t>(n);
        return static_cast<size_t>(n);
    }
    bool write(std::string_view data, imap::ImapError& error) override {
        // After the cut, writing fails as well, so the client finds the connection dead in both
        // directions although the socket stays open until the destructor.
        if (cut_after_ && read_ >= *cut_after_) {
            error = imap::imap_error(imap::ImapErrorKind::Io, "connection closed");
            return false;
        }
        while (!data.empty()) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a connection
            // closed by the peer an error return; without it SIGPIPE could end the whole test
            // process.
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                error = imap::imap_error(imap::ImapErrorKind::Io, "send failed");
                return false;
            }
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

private:
    int fd_ = -1;
    std::optional<size_t> cut_after_;
    size_t read_ = 0;
};

class SyncIntegration : public test::SyncTest {
protected:
    std::optional<std::string> port_ = env("QEL_TEST_IMAP_PORT");
    std::optional<std::string> doveadm_ = env("QEL_TEST_DOVEADM");
    std::string folder_;
    std::optional<size_t> cut_after_;  // for the next connection only

    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is not run, but TearDown still is, which
        // is why it repeats the check before dereferencing doveadm_.
        if (!port_ || !doveadm_) GTEST_SKIP() << "loopback test servers not running (QEL_TEST_IMAP_PORT)";
        // The test name and process id keep tests, and runs going on at the same time, out of each
        // other's mailboxes; the UIDs expected below count on a fresh folder.
        folder_ = std::string("sync-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                  std::to_string(::getpid());
        doveadm("mailbox create -u " + std::string(kUser) + " '" + folder_ + "'");
    }
    void TearDown() override {
        if (port_ && doveadm_) doveadm("mailbox delete -u " + std::string(kUser) + " '" + folder_ + "'");
    }

    // Runs through the shell, so callers put folder names and flags in single quotes. `input`
    // becomes the command's standard input. pclose waits for the command to exit, so the change is
    // complete before the test goes on. A failed ASSERT leaves only this helper, not the calling
    // test.
    void doveadm(const std::string& args, const std::string& input = {}) {
        std::string command = *doveadm_ + " " + args;
        FILE* pipe = ::popen(command.c_str(), "w");
        ASSERT_NE(pipe, nullptr);
        if (!input.empty()) std::fwrite(input.data(), 1, input.size(), pipe);
        ASSERT_EQ(::pclose(pipe), 0) << command;
    }

    // Messages are saved one at a time, so UIDs follow the loop: in a fresh folder message i gets
    // UID i + 1, and "m 29" is UID 30. The tag is part of the Message-ID, so batches with
    // different tags do not share ids.
    void add_messages(int count, const std::string& tag) {
        for (int i = 0; i < count; ++i) {
            std::string message = "From: Bob <bob@example.test>\r\nTo: alice@example.test\r\nSubject: " + tag + " " +
                                  std::to_string(i) + "\r\nDate: Mon, 7 Dec 2026 10:" + (i < 10 ? "0" : "") +
                                  std::to_string(i % 60) + ":00 +0000\r\nMessage-ID: <" + tag + std::to_string(i) +
                                  "@example.test>\r\n\r\nBody of " + tag + " " + std::to_string(i) + "\r\n";
            doveadm("save -u " + std::string(kUser) + " -m '" + folder_ + "'", message);
        }
    }

    sync::ImapConnector connector() {
        return [this](const config::EmailConfig&) -> Result<std::unique_ptr<imap::ImapSession>> {
            auto transport = std::make_unique<TcpTransport>(static_cast<uint16_t>(std::stoi(*port_)), cut_after_);
            // Cleared as soon as one transport has taken it, so a later connection, in the same
            // sync or the next, runs uncut.
            cut_after_.reset();
            if (!transport->ok()) return make_error("connect failed");
            auto client = std::make_unique<imap::ImapSession>(std::move(transport));
            // The server speaks first: its greeting has to be read before LOGIN is sent.
            if (!client->read_greeting() || !client->login(kUser, kPassword)) return make_error("login failed");
            return client;
        };
    }

    // Throws because ASSERT macros cannot be used in a function that returns a value; gtest
    // reports the exception as a failure of the test. The size check is what lets callers index
    // folders[0].
    sync::AccountSyncStats sync_ok(const SyncMode& mode, bool headers_only = false) {
        auto stats = sync::sync_account(account, folder_, headers_only, mode, connector());
        if (!stats) throw std::runtime_error(stats.error());
        if (stats->folders.size() != 1) throw std::runtime_error("folder not synchronized");
        return std::move(stats).value();
    }
};

}  // namespace

namespace {
// Builds expected cache_view entries: "21" with suffix "b" gives "21b", the form the tests expect
// once a body is cached.
std::vector<std::string> with_suffix(std::vector<std::string> uids, const std::string& suffix) {
    for (auto& u : uids) u += suffix;
    return uids;
}
}  // namespace

TEST_F(SyncIntegration, EachStrategyAndServerChanges) {
    add_messages(30, "m");

    // Window: the newest 10 with bodies, exactly as the server stores them.
    auto window = sync_ok(SyncMode::window(10)).folders[0];
    EXPECT_EQ(window.new_headers, 10u);
    EXPECT_EQ(window.bodies_downloaded, 10u);
    EXPECT_EQ(window.total_messages, 30u);
    // None of the 30 messages has been read, so 10 shows that the count covers the cached messages
    // and not the whole folder.
    EXPECT_EQ(window.unread_messages, 10u);
    EXPECT_EQ(cache_view(folder_), with_suffix(uid_list(21, 30), "b"));
    {
        auto db = open();
        auto rows = cache::list_cached_headers(db, folder_, 1, false, std::nullopt);
        ASSERT_TRUE(rows.ok() && rows->size() == 1u);
        EXPECT_EQ((*rows)[0].subject, "m 29");
        auto body = cache::read_cached_body(kKey, folder_, 30);
        ASSERT_TRUE(body);
        EXPECT_NE(body->find("Body of m 29\r\n"), std::string::npos);
    }

    // Fill-missing: the next 8 below the cached ones, flags of the cached ones verified.
    auto fill = sync_ok(SyncMode::fill_missing(8)).folders[0];
    EXPECT_EQ(fill.bodies_downloaded, 8u);
    // UIDs 21 to 30 were cached, so the next 8 are 20 down to 13. The span starts at 30 because
    // the cached ones are passed over for their flags; 12 to 1 remain, so the lowest is not
    // reached.
    EXPECT_EQ(fill.traversed_span, "30..13");
    EXPECT_EQ(fill.reached_lowest, false);
    EXPECT_EQ(fill.flags_verified, 10u);
    EXPECT_EQ(cache_view(folder_).size(), 18u);

    // Flags changed on the server: refresh-flags brings them in.
    doveadm("flags add -u " + std::string(kUser) + " '\\Seen \\Flagged' mailbox '" + folder_ + "' uid 25:26");
    auto flags = sync_ok(SyncMode::refresh_flags(10000)).folders[0];
    EXPECT_EQ(flags.cached_count, 18u);
    EXPECT_EQ(flags.flags_updated, 2u);
    EXPECT_EQ(flags.unread_messages, 16u);

    // Targeted: a missing UID in full, a cached one for its flags, one that does not exist.
    auto before = state(folder_);
    auto targeted = sync_ok(SyncMode::targeted({3, 30, 999})).folders[0];
    EXPECT_EQ(targeted.new_headers, 1u);
    EXPECT_EQ(targeted.bodies_downloaded, 1u);
    // Matches the number of UIDs asked for, 999 included, although that one yields no header or
    // body.
    EXPECT_EQ(targeted.flags_verified, 3u);
    EXPECT_EQ(state(folder_), before);

    // Messages added between runs: the window picks them up; headers only leaves bodies alone.
    add_messages(3, "late");
    auto late = sync_ok(SyncMode::window(5), true).folders[0];
    // The newest 5 are now UIDs 29 to 33; 29 and 30 were cached already, which leaves 31 to 33 as
    // new.
    EXPECT_EQ(late.new_headers, 3u);
    EXPECT_EQ(late.bodies_downloaded, 0u);
    EXPECT_EQ(state(folder_)->uidnext, 34u);
}

TEST_F(SyncIntegration, UidValidityChangeAndListingRefresh) {
    add_messages(12, "m");
    ASSERT_TRUE(sync::sync_folder_for_listing(account, folder_, 5, false, false, connector()).ok());
    EXPECT_EQ(cache_view(folder_), uid_list(8, 12));

    add_messages(2, "new");
    ASSERT_TRUE(sync::sync_folder_for_listing(account, folder_, 5, false, false, connector()).ok());
    EXPECT_EQ(cache_view(folder_).size(), 7u);  // the delta fetch added 13 and 14

    doveadm("flags add -u " + std::string(kUser) + " '\\Seen' mailbox '" + folder_ + "' uid 14");
    {
        auto db = open();
        auto st = *state(folder_);
        // Moves only the last sync time, 120 seconds back, so the next listing call does not find
        // a sync that has just finished. The flag set on UID 14 is then expected to arrive as
        // "14r".
        ASSERT_TRUE(cache::save_folder_state(db, folder_, st.uidvalidity, st.uidnext, st.total_messages,
                                             st.unread_messages, st.last_synced_timestamp - 120)
                        .ok());
    }
    ASSERT_TRUE(sync::sync_folder_for_listing(account, folder_, 5, false, false, connector()).ok());
    EXPECT_EQ(cache_view(folder_).back(), "14r");

    const uint32_t old_validity = state(folder_)->uidvalidity;
    // A new UIDVALIDITY means that UIDs cached under the old one no longer identify messages. IMAP
    // wants the new value to be greater, hence the addition.
    doveadm("mailbox update -u " + std::string(kUser) + " --uid-validity " + std::to_string(old_validity + 7) + " '" +
            folder_ + "'");
    auto stats = sync_ok(SyncMode::window(3));
    EXPECT_EQ(stats.folders[0].new_headers, 3u);  // everything is new after the invalidation
    // The messages on the server are unchanged, so the newest 3 are still 12 to 14, and 14 is
    // still read. The headers cached earlier for 8 to 11 must be gone.
    EXPECT_EQ(cache_view(folder_), (std::vector<std::string>{"12b", "13b", "14br"}));
    EXPECT_EQ(state(folder_)->uidvalidity, old_validity + 7);
}

TEST_F(SyncIntegration, ConnectionCutMidFetchThenRerun) {
    add_messages(40, "m");
    // Cut the stream in the middle of the body download (inside a literal), then run again.
    cut_after_ = 9000;
    auto first = sync::sync_account(account, folder_, false, SyncMode::fill_missing(40), connector());
    ASSERT_TRUE(first.ok()) << first.error();
    // A cut connection still gives an ok result, with the count of what arrived before it.
    EXPECT_LT(first->folders[0].bodies_downloaded, 40u);
    expect_only_complete_bodies(folder_);
    auto second = sync_ok(SyncMode::fill_missing(40)).folders[0];
    // The sum proves that the rerun fetches just what is missing: if the first run stored 15
    // bodies, the second must download 25, none of them twice.
    EXPECT_EQ(first->folders[0].bodies_downloaded + second.bodies_downloaded, 40u);
    EXPECT_EQ(cache_view(folder_), with_suffix(uid_list(1, 40), "b"));
}
