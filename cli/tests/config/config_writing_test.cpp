/*
 * Checks how a configuration is turned into TOML text and how that text reaches the disk. The
 * serializer's output is compared byte for byte and parsed back, while the writer is run on real
 * paths in temporary directories and judged by file contents, permission bits, symbolic links and
 * error texts. Each test builds its own configuration, whose config_path tells write_config where
 * to write. The helpers prepare and read files directly, so the expected state does not depend on
 * the code being tested.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config/config_file.hpp"
#include "test_support.hpp"

namespace c = qel::config;
namespace fs = std::filesystem;

namespace {

// Sets only hosts, ports and username. The expected texts below show that these five keys are
// written even when the username is empty, while optional fields left untouched produce no line.
c::EmailConfig minimal(const std::string& user) {
    c::EmailConfig account;
    account.imap_host = "imap.example.com";
    account.imap_port = 993;
    account.smtp_host = "smtp.example.com";
    account.smtp_port = 587;
    account.username = user;
    return account;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so the caller's comparison fails.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The mask drops the file type but keeps the set-id and sticky bits, so an unexpected one of those
// also breaks a comparison with 0600.
mode_t mode_of(const fs::path& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

}  // namespace

TEST(ConfigWriting, ExactBytesWithKeyOrderAndNameOrder) {
    c::AppConfig config;
    config.default_account = "zeta";
    c::EmailConfig full = minimal("z@example.com");
    // An empty password is still a set one: it gives a password line, which the other two accounts
    // lack.
    full.password = "";
    full.password_enc = "enc:v1:x";
    full.password_cmd = "pass \"show\" a\\b";
    full.oauth2 = true;
    full.client_id = "cid";
    full.tenant_id = "tid";
    // Zero must be written too, because being set is what counts, not the value.
    full.timeout = 0;
    config.accounts["zeta"] = full;
    c::EmailConfig off = minimal("");
    // An explicit false leaves no oauth2 line in the Alpha table, whereas true is written for
    // zeta.
    off.oauth2 = false;
    off.name = "never written";
    config.accounts["Alpha"] = off;
    // The dot and the space force quotes round this table name. Accounts come out as Alpha, a.b c,
    // zeta, with uppercase first, whatever the order of insertion here.
    config.accounts["a.b c"] = minimal("tab\there");

    auto text = c::serialize_config(config);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text,
              "default_account = \"zeta\"\n"
              "\n[accounts.Alpha]\n"
              "imap_host = \"imap.example.com\"\nimap_port = 993\nsmtp_host = \"smtp.example.com\"\nsmtp_port = 587\n"
              "username = \"\"\n"
              "\n[accounts.\"a.b c\"]\n"
              "imap_host = \"imap.example.com\"\nimap_port = 993\nsmtp_host = \"smtp.example.com\"\nsmtp_port = 587\n"
              "username = \"tab\\there\"\n"
              "\n[accounts.zeta]\n"
              "imap_host = \"imap.example.com\"\nimap_port = 993\nsmtp_host = \"smtp.example.com\"\nsmtp_port = 587\n"
              "username = \"z@example.com\"\npassword = \"\"\npassword_enc = \"enc:v1:x\"\n"
              "password_cmd = \"pass \\\"show\\\" a\\\\b\"\noauth2 = true\nclient_id = \"cid\"\ntenant_id = \"tid\"\n"
              "timeout = 0\n");

    // What was written reads back to the same configuration.
    auto again = c::parse_config_text(*text);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->default_account, "zeta");
    ASSERT_EQ(again->accounts.size(), 3u);
    // The parser takes the name from the table heading, so the expected copy needs it filled in
    // before the whole account is compared.
    c::EmailConfig named = full;
    named.name = "zeta";
    EXPECT_EQ(again->accounts.at("zeta"), named);
    EXPECT_EQ(again->accounts.at("a.b c").username, "tab\there");
}

TEST(ConfigWriting, NoAccountsGivesEmptyAccountsTable) {
    c::AppConfig config;
    config.default_account = "demo";
    EXPECT_EQ(*c::serialize_config(config), "default_account = \"demo\"\n\n[accounts]\n");
}

TEST(ConfigWriting, TextTomlCannotHoldIsRefused) {
    c::AppConfig config;
    config.default_account = "d";
    // The byte 0xff cannot occur in UTF-8, which TOML text has to be.
    config.accounts["w"] = minimal("bad\xff");
    EXPECT_FALSE(c::serialize_config(config).ok());
    qel::test::TempDir dir;
    config.config_path = dir / "config.toml";
    auto written = c::write_config(config);
    ASSERT_FALSE(written.ok());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(written.error().rfind("Failed to serialize configuration to TOML: ", 0), 0u) << written.error();
    EXPECT_FALSE(fs::exists(config.config_path));
}

TEST(ConfigWriting, WritesPrivateFileIntoPrivateNewDirectory) {
    qel::test::TempDir dir;
    c::AppConfig config;
    config.default_account = "demo";
    // Two directory levels are missing, and both must be created with mode 0700, not just the
    // inner one.
    config.config_path = dir / "new" / "nested" / "config.toml";
    ASSERT_TRUE(c::write_config(config).ok());
    EXPECT_EQ(read_file(config.config_path), "default_account = \"demo\"\n\n[accounts]\n");
    EXPECT_EQ(mode_of(config.config_path), 0600u);
    EXPECT_EQ(mode_of(dir / "new"), 0700u);
    EXPECT_EQ(mode_of(dir / "new" / "nested"), 0700u);
    // Nothing but the file is left behind (no temporary files).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "new" / "nested"), fs::directory_iterator()), 1);
}

// The new mode is what the old one and 0600 have in common: 0644 becomes 0600, while 0400 stays
// 0400 and does not stop the replacement.
TEST(ConfigWriting, ReplacingKeepsStricterModeAndNarrowsLooserOne) {
    qel::test::TempDir dir;
    c::AppConfig config;
    config.default_account = "demo";
    config.config_path = dir / "config.toml";
    write_file(config.config_path, "old");
    ::chmod(config.config_path.c_str(), 0644);
    ASSERT_TRUE(c::write_config(config).ok());
    EXPECT_EQ(mode_of(config.config_path), 0600u);
    ::chmod(config.config_path.c_str(), 0400);
    ASSERT_TRUE(c::write_config(config).ok());
    EXPECT_EQ(mode_of(config.config_path), 0400u);
}

TEST(ConfigWriting, SymbolicLinkIsFollowed) {
    qel::test::TempDir dir;
    fs::create_directory(dir / "real");
    write_file(dir / "real" / "target.toml", "old");
    // The relative target is resolved from the directory of the link, not from the working
    // directory.
    fs::create_symlink("real/target.toml", dir / "config.toml");
    c::AppConfig config;
    config.default_account = "x";
    config.config_path = dir / "config.toml";
    ASSERT_TRUE(c::write_config(config).ok());
    // Renaming a new file over the link would lose it, so both the link and its target are
    // checked.
    EXPECT_TRUE(fs::is_symlink(dir / "config.toml"));
    EXPECT_EQ(read_file(dir / "real" / "target.toml"), "default_account = \"x\"\n\n[accounts]\n");
}

TEST(ConfigWriting, PathErrors) {
    c::AppConfig config;
    config.default_account = "x";
    config.config_path = "/";
    EXPECT_EQ(c::write_config(config).error(), "Invalid config path: /");
    config.config_path = "";
    EXPECT_EQ(c::write_config(config).error(), "Invalid config path: ");

    qel::test::TempDir dir;
    write_file(dir / "file", "x");
    // A regular file stands where a parent directory is needed, so creating the directory fails
    // before any writing.
    config.config_path = dir / "file" / "sub" / "config.toml";
    EXPECT_EQ(c::write_config(config).error(),
              "Failed to create directory " + (dir / "file" / "sub").string() + ": Not a directory");

    // Here the parent is fine and the target itself is a directory, so the error comes from the
    // writing step.
    fs::create_directory(dir / "config.toml");
    config.config_path = dir / "config.toml";
    EXPECT_EQ(c::write_config(config).error(),
              "Failed to write configuration to " + (dir / "config.toml").string() + ": Is a directory");
}

TEST(ConfigWriting, RelativePathIsWrittenInWorkingDirectory) {
    qel::test::TempDir dir;
    fs::path old = fs::current_path();
    fs::current_path(dir.path());
    c::AppConfig config;
    config.default_account = "x";
    config.config_path = "config.toml";
    auto written = c::write_config(config);
    // The working directory belongs to the whole process, so it is restored before the first
    // assertion that could leave the test early.
    fs::current_path(old);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(read_file(dir / "config.toml"), "default_account = \"x\"\n\n[accounts]\n");
}
