/*
 * Checks that a sync lock shuts out other processes, frees itself when dropped or when its holder
 * dies, and reports an unusable directory as an error. The second process is always a forked
 * child, which answers through its exit status or a pipe. In the results, ok() without a value
 * means that someone else holds the lock, while a failed result means that locking itself did not
 * work.
 */
#include "mail/cache/sync_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "cache_fixture.hpp"

using namespace qel::cache;
using qel::test::CacheTest;

namespace {

// The codes start at 10 to stay apart from the usual exit statuses 0 and 1, and from the -1 that
// try_lock_in_child returns for a child killed by a signal.
enum Outcome { kHeld = 10, kRefused = 11, kFailed = 12 };

// Tries the lock in a child process and reports what it got as the exit status.
int try_lock_in_child(const char* key) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // _exit skips destructors and exit handlers, so the child never runs the test program's
        // own cleanup and its lock ends with the process.
        auto lock = acquire_sync_lock(key);
        ::_exit(!lock.ok() ? kFailed : lock->has_value() ? kHeld : kRefused);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(CacheTest, SyncLockIsExclusiveAcrossProcesses) {
    // Nothing has created the directory yet, so finding sync.lock below shows that taking the lock
    // creates both.
    EXPECT_FALSE(std::filesystem::exists(account_cache_dir(kKey)));
    {
        auto lock = acquire_sync_lock(kKey);
        ASSERT_TRUE(lock.ok()) << lock.error();
        ASSERT_TRUE(lock->has_value());
        EXPECT_TRUE(std::filesystem::exists(account_cache_dir(kKey) / "sync.lock"));
        EXPECT_EQ(try_lock_in_child(kKey), kRefused);  // at once: a waiting child would never return
        EXPECT_EQ(try_lock_in_child("other@example.com"), kHeld);  // accounts are independent
    }
    EXPECT_EQ(try_lock_in_child(kKey), kHeld);  // released when dropped
}

TEST_F(CacheTest, SyncLockHeldByAnotherProcessIsFreedWhenItDies) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        auto lock = acquire_sync_lock(kKey);
        char c = lock.ok() && lock->has_value() ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::pause();  // holds the lock until killed
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    // Blocks until the child has tried the lock. The parent's write end is closed by now, so a
    // child that dies early gives 0 bytes here instead of a hang.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(c, 'y');
    auto refused = acquire_sync_lock(kKey);
    ASSERT_TRUE(refused.ok());
    EXPECT_FALSE(refused->has_value());
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // The waitpid has to come first: kill only sends the signal, and the lock is sure to be gone
    // once the child has ended.
    auto granted = acquire_sync_lock(kKey);
    ASSERT_TRUE(granted.ok());
    EXPECT_TRUE(granted->has_value());
}

TEST_F(CacheTest, SyncLockReportsUnusableDirectory) {
    // A plain file in the place of the cache root makes creating the directory below it fail
    // whatever rights the user has.
    write_text(temp_.path() / "cache", "file, not a directory");
    auto lock = acquire_sync_lock(kKey);
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error().rfind("Failed to create account cache dir ", 0), 0u) << lock.error();
}
