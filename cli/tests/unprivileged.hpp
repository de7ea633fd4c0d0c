#pragma once
// Runs part of a test as an unprivileged user. CI runs as root, and root may write any file and
// enter any directory, so a test of what happens when a file cannot be written would prove
// nothing there. As root, the tree is handed to the user "nobody" and the body runs in a child
// process with that user's identity; its failures end the child with a non-zero status, which
// fails the test. As any other user the body simply runs here.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

namespace qel::test {

inline constexpr uid_t kNobody = 65534;

inline void run_unprivileged(const std::filesystem::path& tree, const std::function<void()>& body) {
    if (::geteuid() != 0) {
        body();
        return;
    }
    std::error_code ec;
    ASSERT_EQ(::lchown(tree.c_str(), kNobody, kNobody), 0);
    for (auto it = std::filesystem::recursive_directory_iterator(tree, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        ASSERT_EQ(::lchown(it->path().c_str(), kNobody, kNobody), 0) << it->path();
    }
    ASSERT_FALSE(ec) << ec.message();
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
        body();
        std::fflush(stdout);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the part run as an unprivileged user failed (see its output above); wait status " << status;
    // Hand the tree back, so that the test's own clean-up may remove it.
    ::lchown(tree.c_str(), 0, 0);
}

}  // namespace qel::test
