#pragma once
// A real account cache in a temporary cache root, filled row by row and file by file, for the
// statistics, pruning and purge tests.

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "cache_fixture.hpp"
#include "mail/cache/paths.hpp"

namespace qel::test {

class StorageCacheTest : public CacheTest {
protected:
    void SetUp() override {
        auto db = open();  // creates the directory, cache.db and its schema
        (void)db;
    }

    static std::string quoted(const std::string& text) {
        std::string out = "'";
        for (char c : text) {
            if (c == '\'') out += "''";
            else out += c;
        }
        return out + "'";
    }

    void add_email(const std::string& folder, uint32_t uid, int64_t date, bool read, bool has_body,
                   const char* key = kKey) {
        raw_exec(fmt::format("INSERT INTO emails (folder_name, uid, subject, sender, sender_email, date_timestamp, "
                             "read, has_body) VALUES ({}, {}, 's', 'a', 'a@x', {}, {}, {})",
                             quoted(folder), uid, date, read ? 1 : 0, has_body ? 1 : 0),
                 key);
    }

    void add_folder(const std::string& folder, uint32_t total, int64_t synced, const char* key = kKey) {
        raw_exec(fmt::format("INSERT INTO folders (folder_name, total_messages, last_synced_timestamp) "
                             "VALUES ({}, {}, {})",
                             quoted(folder), total, synced),
                 key);
    }

    // A body file of `size` bytes at the cache's own path for the folder and UID.
    std::filesystem::path write_body(const std::string& folder, uint32_t uid, size_t size, const char* key = kKey) {
        auto path = cache::cached_body_path(key, folder, uid);
        write_text(path, std::string(size, 'x'));
        return path;
    }

    // A file of `size` bytes at a path relative to the account's cache directory.
    std::filesystem::path write_file(const std::string& relative, size_t size, const char* key = kKey) {
        auto path = cache::account_cache_dir(key) / relative;
        write_text(path, std::string(size, 'x'));
        return path;
    }

    int64_t query_int(const std::string& sql, const char* key = kKey) {
        sqlite3* raw = nullptr;
        auto path = cache::account_cache_dir(key) / "cache.db";
        int64_t value = -1;
        if (sqlite3_open(path.c_str(), &raw) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
                value = sqlite3_column_int64(stmt, 0);
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close(raw);
        return value;
    }

    std::filesystem::path account_dir(const char* key = kKey) { return cache::account_cache_dir(key); }
    std::filesystem::path cache_root() { return temp_.path() / "cache"; }
};

}  // namespace qel::test
