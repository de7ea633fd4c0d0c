/*
 * Checks how calls are routed by name and how the commands for logging and for opening addresses
 * and folders behave. A call goes through the fixture's `call`, and its effects are read from the
 * captured log and from the argument lists kept by the recording launcher, so no browser or file
 * manager starts. Refused input must leave the launcher untouched, which is why several tests end
 * by counting its calls. The last test covers a body of bytes, which carries no keys at all.
 */
#include <fstream>

#include <gmock/gmock.h>

#include "ipc_fixture.hpp"

namespace nuvra::app {
namespace {

using test::IpcTest;
using ::testing::ElementsAre;

using DispatchTest = IpcTest;

TEST_F(DispatchTest, UnknownNamesAreNotHandled) {
    // The names are near misses: other case, one letter more, a trailing underscore, nothing at
    // all. Matching is on the whole name, and `call` returns nothing when dispatch does not
    // recognise it.
    for (const char* name : {"Log_ui", "log_uix", "get_email_", "", "x", "check_cli_installation", "run_app_updates"})
        EXPECT_FALSE(call(name)) << name;
    EXPECT_EQ(command_not_found("nope"), "Command nope not found");
}

TEST_F(DispatchTest, LogUiWritesUnderTheUiTarget) {
    EXPECT_EQ(ok("log_ui", R"({"message":"hello"})"), nullptr);
    // The category is written exactly as given, surrounding spaces included; only a missing or
    // null one falls back to "ui". An empty message still makes a line.
    EXPECT_EQ(ok("log_ui", R"({"category":" State ","message":"m"})"), nullptr);
    EXPECT_EQ(ok("log_ui", R"({"category":null,"message":""})"), nullptr);
    std::vector<std::string> lines;
    for (const auto& l : logs.log().lines()) {
        EXPECT_EQ(l.target, "ui");
        EXPECT_EQ(l.level, LogLevel::Info);
        lines.push_back(l.message);
    }
    EXPECT_THAT(lines, ElementsAre("[ui] hello", "[ State ] m", "[ui] "));
    // the category is read first
    EXPECT_EQ(err("log_ui", R"({"category":1,"message":2})"),
              "invalid args `category` for command `log_ui`: invalid type: integer `1`, expected a string");
    EXPECT_EQ(err("log_ui", "{}"), "invalid args `message` for command `log_ui`: command log_ui missing required key message");
    // Refused calls write nothing, so the three lines from above are still all there is.
    EXPECT_EQ(logs.log().lines().size(), 3u);
}

TEST_F(DispatchTest, OpenExternalUrlAllowsOnlyWebAndMailAddresses) {
    EXPECT_EQ(ok("open_external_url", R"({"url":"  https://example.org/a b  "})"), nullptr);
    EXPECT_EQ(ok("open_external_url", R"({"url":"mailto:"})"), nullptr);
    EXPECT_EQ(ok("open_external_url", R"({"url":"http://"})"), nullptr);
    // schemes are case-insensitive; the opener gets them in lower case, the rest unchanged
    EXPECT_EQ(ok("open_external_url", R"({"url":"HTTPS://Example.org/A"})"), nullptr);
    EXPECT_EQ(ok("open_external_url", R"({"url":"MailTo:Bob@x.org"})"), nullptr);
    EXPECT_THAT(launcher->calls, ElementsAre(ElementsAre("xdg-open", "https://example.org/a b"),
                                             ElementsAre("xdg-open", "mailto:"), ElementsAre("xdg-open", "http://"),
                                             ElementsAre("xdg-open", "https://Example.org/A"),
                                             ElementsAre("xdg-open", "mailto:Bob@x.org")));
    EXPECT_TRUE(logs.log().contains(LogLevel::Info, "IPC open_external_url:   https://example.org/a b  "));
    EXPECT_TRUE(logs.log().contains(LogLevel::Info, "Spawning xdg-open for: https://example.org/a b"));
    EXPECT_TRUE(logs.log().contains(LogLevel::Info, "Browser launch dispatched for:   https://example.org/a b  "));

    // Each of these just misses an allowed start: "http:/x" has one slash, "HTTPS:example.org" has
    // none, and " mailto" lacks the colon. The refusal is logged twice, as a warning for the check
    // and as an error for the failed launch.
    for (const char* url : {"http:/x", "HTTPS:example.org", "ftp://x", "file:///etc/passwd", "javascript:alert(1)",
                            "example.org", " mailto"}) {
        // Dumping through the JSON library adds the quotes and any escapes the address needs
        // inside the body.
        const std::string quoted = nlohmann::json(url).dump();
        EXPECT_EQ(err("open_external_url", "{\"url\":" + quoted + "}"), std::string("Blocked untrusted URL scheme: ") + url);
        EXPECT_TRUE(logs.log().contains(LogLevel::Warn, std::string("Blocked untrusted URL scheme: ") + url));
        EXPECT_TRUE(logs.log().contains(LogLevel::Error, std::string("Failed to launch browser for ") + url +
                                                             ": Blocked untrusted URL scheme: " + url));
    }
    // Still the five accepted addresses: the blocked ones never got as far as the launcher.
    EXPECT_EQ(launcher->calls.size(), 5u);

    launcher->fail = true;
    EXPECT_EQ(err("open_external_url", R"({"url":"https://x.org"})"), "Failed to open URL: No such file or directory");
    EXPECT_EQ(err("open_external_url", "{}"),
              "invalid args `url` for command `open_external_url`: command open_external_url missing required key url");
}

// The path is trimmed before it is checked, so the message for "/none " names it without the
// space. A file and a missing path get different texts, and both are refused before anything is
// launched.
TEST_F(DispatchTest, OpenFolderChecksThePath) {
    test::TempDir dir;
    const std::string d = dir.path().string();
    { std::ofstream(dir.path() / "file.txt") << "x"; }
    EXPECT_EQ(ok("open_folder", nlohmann::json{{"path", " " + d + " "}}.dump()), nullptr);
    EXPECT_THAT(launcher->calls, ElementsAre(ElementsAre("xdg-open", d)));
    EXPECT_EQ(err("open_folder", nlohmann::json{{"path", d + "/file.txt"}}.dump()),
              "Path is not a directory: " + d + "/file.txt");
    EXPECT_EQ(err("open_folder", nlohmann::json{{"path", d + "/none "}}.dump()), "Directory does not exist: " + d + "/none");
    launcher->fail = true;
    EXPECT_EQ(err("open_folder", nlohmann::json{{"path", d}}.dump()),
              "Failed to open directory with xdg-open: No such file or directory");
    // The launcher records a call before it fails, so the count is one success plus one failed
    // launch; the two refused paths add none.
    EXPECT_EQ(launcher->calls.size(), 2u);
}

TEST_F(DispatchTest, RelativeFolderNamedLikeAnOptionIsPassedAsAPath) {
    test::TempDir dir;
    // Passed on unchanged, this name would be read by xdg-open as its own option. The leading "./"
    // keeps it pointing at the same folder but makes it a path.
    std::filesystem::create_directory(dir.path() / "--help");
    const auto previous = std::filesystem::current_path();
    // The working directory belongs to the whole process. It must point here while the command
    // checks the relative path, and is put back before other tests run and before the temporary
    // folder is removed.
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(ok("open_folder", R"({"path":"--help"})"), nullptr);
    std::filesystem::current_path(previous);
    EXPECT_THAT(launcher->calls, ElementsAre(ElementsAre("xdg-open", "./--help")));
}

TEST_F(DispatchTest, BytesBodyIsRefusedForAnyKey) {
    // Fifty characters reach just past the colon, to the first three letters of the cause. That
    // checks the key and command named; the full wording for a bytes body is compared in the next
    // call.
    EXPECT_EQ(err("open_folder", std::nullopt).substr(0, 50), "invalid args `path` for command `open_folder`: com");
    EXPECT_EQ(err("get_email", std::nullopt),
              "invalid args `uid` for command `get_email`: command get_email expected a value for key uid but the IPC "
              "call used a bytes payload");
    // The refusal comes before qel is started.
    EXPECT_TRUE(qel.calls().empty());
}

}  // namespace
}  // namespace nuvra::app
