#include "app/local_storage.hpp"

#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace nuvra::app {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void run(sqlite3* db, const char* sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

// The web view's connection stays open, as it does while the window lives; a removed draft's text
// is in its log until the log is written back.
TEST(LocalStorage, CheckpointEmptiesTheLogOfARemovedDraft) {
    test::TempDir web;
    fs::create_directories(web.path() / "localstorage");
    const fs::path db_path = web.path() / "localstorage" / "nuvra_localhost_0.localstorage";
    sqlite3* view = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &view), SQLITE_OK);
    run(view, "PRAGMA journal_mode=WAL");
    run(view, "PRAGMA secure_delete=ON");
    run(view, "PRAGMA wal_autocheckpoint=0");
    run(view, "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL)");
    run(view, "INSERT INTO ItemTable VALUES ('nuvra_draft:w:INBOX:1', 'SECRET-DRAFT-TEXT')");
    run(view, "DELETE FROM ItemTable");
    const fs::path wal = db_path.string() + "-wal";
    ASSERT_NE(file_text(wal).find("SECRET-DRAFT-TEXT"), std::string::npos);

    checkpoint_local_storage(web.path());
    EXPECT_EQ(fs::file_size(wal), 0u);
    EXPECT_EQ(file_text(db_path).find("SECRET-DRAFT-TEXT"), std::string::npos);
    // the web view's connection goes on working
    run(view, "INSERT INTO ItemTable VALUES ('k', 'v')");
    sqlite3_close(view);

    // nothing to do, or no directory at all: no failure
    checkpoint_local_storage(web.path() / "missing");
}

}  // namespace
}  // namespace nuvra::app
