/*
 * Checks which qel the program picks, the copy shipped beside it or one on the system, and what
 * the installation check reports about it. The tests put fake copies at paths under a temporary
 * folder, ask for the chosen path or the status, and compare the result with the log, the number
 * of runs and the events. The search environment and the cached choice belong to the process, so
 * the fixture replaces both before a test and puts them back after it.
 */
#include "qel_cli/cli_locator.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace nuvra::qel_cli {
namespace {

namespace fs = std::filesystem;
using test::answer;
using test::FakeQel;
using test::LogCapture;
using test::RecordingApp;
using test::TempDir;

// A desktop program at <tmp>/app/bin/nuvra, its shipped copy beside it, and a system copy at
// <tmp>/system/qel (the only fixed system path), with HOME and PATH lookups pointed into <tmp>.
class Locator : public ::testing::Test {
protected:
    // Replaces the places searched, so that a qel installed on the machine running the tests
    // cannot change the result. The cache is dropped last, or a path found under the former
    // environment would still be returned.
    void SetUp() override {
        LocatorEnvironment env;
        env.executable_path = (tmp.path() / "app" / "bin" / "nuvra").string();
        env.working_dir = (tmp.path() / "cwd").string();
        fs::create_directories(env.working_dir);
        env.fixed_system_paths = {system_path().string()};
        env.env = [this](const char* name) -> std::optional<std::string> {
            if (std::string(name) == "HOME") return (tmp.path() / "home").string();
            return std::nullopt;
        };
        // Finds nothing on PATH, which leaves the fixed path and the home folder as the system
        // candidates.
        env.path_lookup = [](const std::string&) { return std::optional<std::string>{}; };
        set_locator_environment(env);
        reset_cli_path_cache();
    }
    void TearDown() override {
        // The env function set above holds a pointer to this fixture, so it must be replaced
        // before the fixture is destroyed.
        set_locator_environment(LocatorEnvironment::current());
        reset_cli_path_cache();
    }
    fs::path shipped_path() const { return tmp.path() / "app" / "bin" / "qel"; }
    fs::path system_path() const { return tmp.path() / "system" / "qel"; }

    // Puts a fake at the path that answers --version with the given output and exit code. The
    // caller holds the returned fake to count its runs through calls().
    std::unique_ptr<FakeQel> copy(const fs::path& where, const std::string& version_output, int exit_code = 0) {
        auto fake = std::make_unique<FakeQel>(where);
        fake->add(answer({"--version"}, version_output, exit_code));
        return fake;
    }

    TempDir tmp;
    LogCapture logs;
};

TEST_F(Locator, NoCopyAnywhere) {
    // With no file found, the bare name is returned in place of a path.
    EXPECT_EQ(cached_cli_path(), "qel");
    auto status = check_cli_installation(nullptr);
    EXPECT_EQ(encode_cli_status(status),
              R"({"installed":false,"path":"qel","version":"Not Installed","outdated":false,"min_version":"0.6.2"})");
}

TEST_F(Locator, SelectionBetweenShippedAndSystemCopies) {
    struct Case {
        std::string shipped, system;
        int shipped_exit;
        bool expect_system;
        std::string log;
    } cases[] = {
        {"qel 0.6.2\n", "qel 0.6.2\n", 0, false, "Selected Bundled Sidecar (qel 0.6.2) at {S} (System was qel 0.6.2)"},
        {"qel 0.9.9\n", "qel 0.10.0 (abc)\nmore\n", 0, true,
         "Selected System CLI (qel 0.10.0 (abc)) over Bundled Sidecar (qel 0.9.9) at {Y}"},
        {"qel dev\n", "qel 0.1.0\n", 0, true, "Selected System CLI (qel 0.1.0) over Bundled Sidecar (qel dev) at {Y}"},
        {"qel 0.1.0\n", "qel dev\n", 0, false, "Selected Bundled Sidecar (qel 0.1.0) at {S} (System was qel dev)"},
        {"qel 9.9.9\n", "qel 0.6.2\r\n", 1, true, "Selected System CLI (qel 0.6.2) at {Y} (Bundled Sidecar not found)"},
        {"\nqel 9.9.9\n", "qel 0.6.2\n", 0, true, "Selected System CLI (qel 0.6.2) at {Y} (Bundled Sidecar not found)"},
    };
    for (const auto& c : cases) {
        auto shipped = copy(shipped_path(), c.shipped, c.shipped_exit);
        auto system = copy(system_path(), c.system);
        // Without this the second round would get the first round's choice back.
        reset_cli_path_cache();
        const std::string chosen = cached_cli_path();
        EXPECT_EQ(chosen, c.expect_system ? system_path().string() : shipped_path().string()) << c.shipped;
        std::string log = c.log;
        // The temporary paths are known only at run time, so the table writes {S} for the shipped
        // path and {Y} for the system one, three characters each.
        if (auto p = log.find("{S}"); p != std::string::npos) log.replace(p, 3, shipped_path().string());
        if (auto p = log.find("{Y}"); p != std::string::npos) log.replace(p, 3, system_path().string());
        EXPECT_TRUE(logs.log().contains(LogLevel::Info, log)) << log;
        // The choice is cached: asking again runs nothing.
        const auto before = shipped->calls().size() + system->calls().size();
        EXPECT_EQ(cached_cli_path(), chosen);
        EXPECT_EQ(shipped->calls().size() + system->calls().size(), before);
    }
}

TEST_F(Locator, OnlyShippedAnswers) {
    auto shipped = copy(shipped_path(), "qel 0.6.2\n");
    EXPECT_EQ(cached_cli_path(), shipped_path().string());
    EXPECT_TRUE(logs.log().contains(
        LogLevel::Info, "Selected Bundled Sidecar (qel 0.6.2) at " + shipped_path().string() + " (System CLI not found)"));
}

// Two ways of giving no answer: success with empty output, and a good version line with exit code
// 2. With nothing to compare, the shipped path is returned and no selection is logged.
TEST_F(Locator, NeitherAnswersPrefersShippedPath) {
    auto shipped = copy(shipped_path(), "", 0);
    auto system = copy(system_path(), "qel 1.0.0\n", 2);
    EXPECT_EQ(cached_cli_path(), shipped_path().string());
    EXPECT_TRUE(logs.log().lines().empty());
}

TEST_F(Locator, DevelopmentTreeAndHomeCandidates) {
    FakeQel dev(tmp.path() / "cwd" / "binaries" / "qel");
    // With no executable path, the search falls back to binaries/qel under the working directory.
    EXPECT_EQ(locate_shipped_cli(LocatorEnvironment{std::nullopt, (tmp.path() / "cwd").string(), {}, nullptr, nullptr}),
              (tmp.path() / "cwd" / "binaries" / "qel").string());
    FakeQel home(tmp.path() / "home" / ".local" / "bin" / "qel");
    LocatorEnvironment sys;
    // Returns the home folder for whatever name is asked. No fixed path is set and no PATH lookup,
    // so .local/bin under home is the one place left.
    sys.env = [this](const char*) -> std::optional<std::string> { return (tmp.path() / "home").string(); };
    EXPECT_EQ(locate_system_cli(sys), (tmp.path() / "home" / ".local" / "bin" / "qel").string());
    // A directory in the place of the program does not count.
    fs::create_directories(tmp.path() / "app" / "bin" / "qel");
    // The working directory is one that does not exist, because the fake under cwd/binaries would
    // otherwise be found and hide the result for the directory.
    EXPECT_EQ(locate_shipped_cli(LocatorEnvironment{(tmp.path() / "app" / "bin" / "nuvra").string(),
                                                    (tmp.path() / "nowhere").string(), {}, nullptr, nullptr}),
              std::nullopt);
}

// The minimum is 0.6.2 and counts as new enough: 0.6.1 is outdated, 0.6.2 itself is not. The
// version is reported as the whole first line, with the "(x)" kept.
TEST_F(Locator, CheckReportsVersionAndAge) {
    struct Case {
        std::string output;
        bool outdated;
        std::string version;
    } cases[] = {
        {"qel 0.6.1 (x)\n", true, "qel 0.6.1 (x)"},
        {"qel 0.6.2\n", false, "qel 0.6.2"},
        {"qel 1.0.0\n", false, "qel 1.0.0"},
    };
    for (const auto& c : cases) {
        auto system = copy(system_path(), c.output);
        // Counted from here, so the figure below covers this round's check alone; it is the same
        // in later rounds, though the cache is not dropped between them.
        const auto before = system->calls().size();
        auto app = std::make_shared<RecordingApp>();
        auto status = check_cli_installation(app);
        EXPECT_TRUE(status.installed);
        EXPECT_EQ(status.path, system_path().string());
        EXPECT_EQ(status.version, c.version);
        EXPECT_EQ(status.outdated, c.outdated) << c.output;
        // Two probes (the shipped copy is missing: one) and the reported run.
        EXPECT_EQ(system->calls().size() - before, 2u);
        const auto events = app->events();
        // Both events belong to the reported run: the probe ran qel too, but told the app nothing.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].payload["command"], "qel --version");
        EXPECT_EQ(events[0].payload["call_type"], "SYNC");
    }
}

TEST_F(Locator, CheckWithFailingVersionRun) {
    // Found on disk but not answering: it is still the path used, and the check says not installed.
    auto system = copy(system_path(), "", 1);
    auto status = check_cli_installation(nullptr);
    // The exit code decides this: here a failed run means not installed, while in the next test a
    // successful run with no output means installed.
    EXPECT_FALSE(status.installed);
    EXPECT_EQ(status.path, system_path().string());
    EXPECT_EQ(status.version, "Not Installed");
}

TEST_F(Locator, EmptyVersionOutputIsInstalledWithEmptyVersion) {
    // The probe gives no answer, but the file exists and its run succeeds.
    auto shipped = copy(shipped_path(), "");
    auto status = check_cli_installation(nullptr);
    EXPECT_TRUE(status.installed);
    EXPECT_EQ(status.version, "");
    // An empty version holds no number to set against the minimum, and it is not reported as
    // outdated.
    EXPECT_FALSE(status.outdated);
}

}  // namespace
}  // namespace nuvra::qel_cli
