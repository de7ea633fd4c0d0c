#pragma once
// A private cache root for one test: QEL_CACHE_DIR points into a fresh temporary directory.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mail/cache/db.hpp"
#include "mail/cache/paths.hpp"
#include "platform/debug_log.hpp"
#include "test_support.hpp"

namespace qel::test {

class CacheTest : public ::testing::Test {
protected:
    // The cache key of the test account: its user name on its IMAP server.
    static constexpr const char* kAccountUser = "user@example.com";
    static constexpr const char* kAccountHost = "imap.example.org";
    static constexpr const char* kKey = "user@example.com@imap.example.org";

    TempDir temp_;
    ScopedEnv env_{"QEL_CACHE_DIR", (temp_.path() / "cache").string()};

    ~CacheTest() override { platform::reset_debug_log_for_tests(); }

    cache::CacheDb open(const char* key = kKey) {
        auto db = cache::open_account_cache(key);
        if (!db) throw std::runtime_error(db.error());
        return std::move(db).value();
    }

    // Runs SQL on a separate raw connection to the account's cache.db (setup of odd states).
    void raw_exec(const std::string& sql, const char* key = kKey) {
        sqlite3* raw = nullptr;
        auto path = cache::account_cache_dir(key) / "cache.db";
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        char* error = nullptr;
        int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error);
        std::string message = error != nullptr ? error : "";
        sqlite3_free(error);
        sqlite3_close(raw);
        ASSERT_EQ(rc, SQLITE_OK) << message;
    }

    // Turns the debug log on into a file; returns its path.
    std::filesystem::path capture_debug_log() {
        auto path = temp_.path() / "debug.log";
        platform::reset_debug_log_for_tests();
        ScopedEnv quiet("QEL_DEBUG", std::nullopt);
        quiet.set("QEL_LOG_FILE", std::nullopt);
        platform::init_debug_log(false, path.string());
        return path;
    }

    static std::string read_text(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    static void write_text(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
};

}  // namespace qel::test
