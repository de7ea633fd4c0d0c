// The programs the desktop starts (the opener for links and folders, the update script) must not
// inherit its ignored SIGPIPE or a blocked signal: a child that ignores SIGPIPE keeps writing into
// a closed pipe instead of ending. Nor do they get the variables it set for its own web view.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "app/system.hpp"
#include "app/updater.hpp"
#include "test_support.hpp"

namespace nuvra::app {
namespace {

// The shell command that writes the child's blocked and ignored signal masks to `file`.
std::string dump_signals_to(const std::filesystem::path& file) {
    return "grep -E '^Sig(Blk|Ign):' /proc/self/status > '" + file.string() + ".part' && mv '" + file.string() +
           ".part' '" + file.string() + "'";
}

// The blocked and ignored signal masks the child wrote, without signals 32 and 33: glibc keeps
// its own two ignored in every child it spawns, and no program may use them.
std::pair<unsigned long long, unsigned long long> masks(const std::string& text) {
    unsigned long long blocked = ~0ULL, ignored = ~0ULL;
    std::sscanf(text.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored);
    const unsigned long long glibc_own = 3ULL << 31;
    return {blocked & ~glibc_own, ignored & ~glibc_own};
}

std::string read_when_present(const std::filesystem::path& file) {
    for (int i = 0; i < 3000 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The desktop program ignores SIGPIPE; here SIGINT is blocked as well, as around a dialog.
class ChildSignals : public ::testing::Test {
protected:
    ChildSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &saved_pipe_);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        ::pthread_sigmask(SIG_BLOCK, &block, &saved_mask_);
    }
    ~ChildSignals() override {
        ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
        ::sigaction(SIGPIPE, &saved_pipe_, nullptr);
    }

    test::TempDir dir;

private:
    struct sigaction saved_pipe_ {};
    sigset_t saved_mask_{};
};

TEST_F(ChildSignals, TheOpenerStartsWithDefaultSignals) {
    std::vector<pid_t> handed_over;
    SpawnLauncher launcher([&](pid_t pid) { handed_over.push_back(pid); });
    const auto file = dir.path() / "opener";
    ASSERT_TRUE(launcher.spawn_detached("/bin/sh", {"-c", dump_signals_to(file)}).ok());
    EXPECT_EQ(masks(read_when_present(file)), std::make_pair(0ULL, 0ULL));
    // The child is handed over to be reaped, and only there.
    ASSERT_EQ(handed_over.size(), 1u);
    int status = -1;
    EXPECT_EQ(::waitpid(handed_over[0], &status, 0), handed_over[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ChildSignals, TheUpdateScriptStartsWithDefaultSignals) {
    const auto file = dir.path() / "installer";
    const auto script = dir.path() / "install.sh";
    std::ofstream(script) << dump_signals_to(file) << "\n[ \"$NUVRA_SILENT_UPDATE\" = 1 ]\n";
    auto code = UpdateEnvironment::current().run_script(script.string());
    ASSERT_TRUE(code.ok()) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(masks(read_when_present(file)), std::make_pair(0ULL, 0ULL));
}

// The variables set for the web view alone are left out of what the opener and the update script
// get, by their whole name; the rest of the environment reaches them.
TEST(LaunchedEnvironment, LeavesOutOnlyTheWebViewsOwnVariables) {
    test::TempDir dir;
    ::setenv("NUVRA_TEST_WEB_VIEW_ONLY", "1", 1);
    ::setenv("NUVRA_TEST_WEB_VIEW_ONLY_NOT", "2", 1);
    ::setenv("NUVRA_TEST_PASSED_ON", "3", 1);
    keep_from_launched_programs("NUVRA_TEST_WEB_VIEW_ONLY");

    SpawnLauncher launcher([](pid_t pid) { ::waitpid(pid, nullptr, 0); });
    const auto opener = dir.path() / "opener";
    ASSERT_TRUE(launcher.spawn_detached("/bin/sh", {"-c", "env > '" + opener.string() + ".part' && mv '" + opener.string() +
                                                          ".part' '" + opener.string() + "'"}).ok());
    const auto installer = dir.path() / "installer";
    const auto script = dir.path() / "install.sh";
    std::ofstream(script) << "env > '" << installer.string() << ".part' && mv '" << installer.string() << ".part' '"
                          << installer.string() << "'\n";
    auto code = UpdateEnvironment::current().run_script(script.string());
    ASSERT_TRUE(code.ok()) << code.error();

    for (const auto& file : {opener, installer}) {
        const std::string env = "\n" + read_when_present(file);
        EXPECT_THAT(env, ::testing::Not(::testing::HasSubstr("\nNUVRA_TEST_WEB_VIEW_ONLY=1\n"))) << file;
        EXPECT_THAT(env, ::testing::HasSubstr("\nNUVRA_TEST_WEB_VIEW_ONLY_NOT=2\n")) << file;
        EXPECT_THAT(env, ::testing::HasSubstr("\nNUVRA_TEST_PASSED_ON=3\n")) << file;
    }
    EXPECT_THAT("\n" + read_when_present(installer), ::testing::HasSubstr("\nNUVRA_SILENT_UPDATE=1\n"));
    ::unsetenv("NUVRA_TEST_WEB_VIEW_ONLY");
    ::unsetenv("NUVRA_TEST_WEB_VIEW_ONLY_NOT");
    ::unsetenv("NUVRA_TEST_PASSED_ON");
}

}  // namespace
}  // namespace nuvra::app
