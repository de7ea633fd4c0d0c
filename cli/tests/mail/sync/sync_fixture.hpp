#pragma once
// A cache in a private directory and a fake IMAP server for the sync tests.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "config/email_config.hpp"
#include "mail/cache/body_files.hpp"
#include "mail/cache/change_mark.hpp"
#include "mail/cache/folder_state.hpp"
#include "mail/cache/paths.hpp"
#include "mail/cache/email_rows.hpp"
#include "mail/cache/cache_fixture.hpp"
#include "mail/sync/account.hpp"
#include "mail/sync/fake_imap_server.hpp"

namespace qel::test {

// Command lines joined with " | ", for comparing what a run sent.
inline std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : " | ") + line;
    return out;
}

class SyncTest : public CacheTest {
protected:
    FakeImapServer server;
    config::EmailConfig account = [] {
        config::EmailConfig a;
        a.name = "work";
        a.username = kAccountUser;
        a.imap_host = kAccountHost;
        return a;
    }();

    Result<sync::AccountSyncStats> run(const sync::SyncMode& mode, std::optional<std::string> folder = "INBOX",
                                       bool headers_only = false) {
        return sync::sync_account(account, folder, headers_only, mode, server.connector());
    }

    sync::AccountSyncStats run_ok(const sync::SyncMode& mode, std::optional<std::string> folder = "INBOX",
                                  bool headers_only = false) {
        auto stats = run(mode, std::move(folder), headers_only);
        if (!stats) throw std::runtime_error(stats.error());
        return std::move(stats).value();
    }

    // UIDs of the cached rows, ascending, with "b" for a cached body and "r" for read.
    std::vector<std::string> cache_view(const std::string& folder = "INBOX") {
        auto db = open();
        auto rows = cache::list_cached_headers(db, folder, 1000000, false, std::nullopt);
        EXPECT_TRUE(rows.ok());
        std::vector<std::string> out;
        if (!rows) return out;
        std::sort(rows->begin(), rows->end(), [](const auto& a, const auto& b) { return a.uid < b.uid; });
        for (const auto& r : *rows) {
            std::string v = std::to_string(r.uid);
            if (cache::cached_body_exists(db, kKey, folder, r.uid)) v += "b";
            if (r.read) v += "r";
            out.push_back(v);
        }
        return out;
    }

    std::optional<cache::FolderState> state(const std::string& folder = "INBOX") {
        auto db = open();
        auto s = cache::get_folder_state(db, folder);
        return s ? *s : std::nullopt;
    }

    // Every file in the folder's body directory must be a complete "<uid>.eml".
    void expect_only_complete_bodies(const std::string& folder = "INBOX") {
        auto dir = cache::folder_body_dir(kKey, folder);
        if (!std::filesystem::exists(dir)) return;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.size() > 4 && name.substr(name.size() - 4) == ".eml") << name;
            EXPECT_GT(entry.file_size(), 0u) << name;
        }
    }

    // A before_command hook for a window shared by two connections: the first connection's
    // second batch of whole messages waits (at most 60 s) until the second connection has asked
    // for one, so that both take part.
    std::function<void(int, const std::string&)> share() {
        return [this](int connection, const std::string& command) {
            if (command.find("BODY.PEEK[]") == std::string::npos) return;
            std::unique_lock lock(share_mutex_);
            if (connection == 2) {
                second_asked_ = true;
                share_changed_.notify_all();
            } else if (connection == 1 && ++first_batches_ == 2) {
                share_changed_.wait_for(lock, std::chrono::seconds(60), [&] { return second_asked_; });
            }
        };
    }
    void reset_share() {
        std::lock_guard lock(share_mutex_);
        second_asked_ = false;
        first_batches_ = 0;
    }

    // A fresh cache, and a server that has seen nothing yet and injects no fault.
    void start_over() {
        std::filesystem::remove_all(temp_.path() / "cache");
        server.commands.clear();
        server.command_connections.clear();
        server.connections = 0;
        server.refuse_connection.reset();
        server.throw_on_connection.reset();
        server.drop_connection.reset();
        server.reset_drop();
        server.on_command = nullptr;
        server.refuse = nullptr;
    }

    // The UID FETCH commands a connection (1: the first) sent.
    size_t fetches_on(int connection) const {
        size_t count = 0;
        for (size_t i = 0; i < server.commands.size(); ++i)
            if (server.command_connections[i] == connection && server.commands[i].rfind("UID FETCH", 0) == 0) ++count;
        return count;
    }

    static std::vector<std::string> uid_list(uint32_t from, uint32_t to) {
        std::vector<std::string> out;
        for (uint32_t u = from; u <= to; ++u) out.push_back(std::to_string(u));
        return out;
    }

private:
    std::mutex share_mutex_;
    std::condition_variable share_changed_;
    bool second_asked_ = false;
    int first_batches_ = 0;
};

}  // namespace qel::test
