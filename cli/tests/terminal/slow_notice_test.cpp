#include "terminal/slow_notice.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace term = qel::terminal;
using namespace std::chrono_literals;

namespace {

// Records what a notice did, with a short delay in place of the 2 seconds.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> events;
    bool allow_print = true;
    bool allow_erase = true;

    term::SlowNoticeOutput output(std::chrono::milliseconds delay) {
        term::SlowNoticeOutput out;
        out.delay = delay;
        out.may_print = [this] { return allow_print; };
        out.print = [this](std::string_view m) { add("print:" + std::string(m)); };
        out.may_erase = [this] { return allow_erase; };
        out.erase = [this] { add("erase"); };
        return out;
    }
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
};

// The notice's thread may start late on a loaded machine (the sanitizer builds run beside other
// suites): wait for its line rather than for a fixed time.
void wait_until_printed(const term::SlowNotice& notice) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!notice.printed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(notice.printed());
}

}  // namespace

TEST(SlowNotice, FastStepPrintsNothing) {
    Recorder r;
    // The guard's end wakes the thread at once: were it to wait out the delay, the test would
    // hang until the test runner's timeout ends it.
    { term::SlowNotice notice("Connecting", r.output(std::chrono::hours(24))); }
    EXPECT_TRUE(r.events.empty());
}

TEST(SlowNotice, SlowStepPrintsOnceAndErasesWhenItEnds) {
    Recorder r;
    {
        term::SlowNotice notice("Fetching", r.output(20ms));
        wait_until_printed(notice);
    }
    EXPECT_EQ(r.events, (std::vector<std::string>{"print:Fetching", "erase"}));
}

TEST(SlowNotice, NestedStepsEndInReverseOrder) {
    Recorder r;
    {
        term::SlowNotice outer("Syncing", r.output(20ms));
        {
            term::SlowNotice inner("Logging in", r.output(20ms));
            wait_until_printed(outer);
            wait_until_printed(inner);
        }
        r.add("inner done");
    }
    ASSERT_EQ(r.events.size(), 5u);
    EXPECT_EQ(r.events[2], "erase");
    EXPECT_EQ(r.events[3], "inner done");
    EXPECT_EQ(r.events[4], "erase");
}

TEST(SlowNotice, QuietWhenNotAllowed) {
    Recorder r;
    r.allow_print = false;
    {
        term::SlowNotice notice("Sending", r.output(10ms));
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(notice.printed());
    }
    EXPECT_TRUE(r.events.empty());

    // With the debug log on the notice stays: printed, not erased.
    Recorder debug;
    debug.allow_erase = false;
    {
        term::SlowNotice notice("Sending", debug.output(10ms));
        wait_until_printed(notice);
    }
    EXPECT_EQ(debug.events, (std::vector<std::string>{"print:Sending"}));
}

// A long step's progress: the line shows the latest message, redrawn in place; where the notice
// is not shown (pipes, --json) or not erased (debug log), updates add nothing.
TEST(SlowNotice, UpdatesRedrawTheLineInPlace) {
    Recorder r;
    {
        term::SlowNotice notice("Syncing", r.output(300ms));
        notice.update("Syncing INBOX 1 / 3");  // before the delay: only the text changes
        wait_until_printed(notice);
        notice.update("Syncing INBOX 2 / 3\x1b[2J");
    }
    EXPECT_EQ(r.events, (std::vector<std::string>{"print:Syncing INBOX 1 / 3", "erase",
                                                  "print:Syncing INBOX 2 / 3\xEF\xBF\xBD[2J", "erase"}));
    for (bool may_print : {false, true}) {
        Recorder quiet;
        quiet.allow_print = may_print;
        quiet.allow_erase = false;
        {
            term::SlowNotice notice("Syncing", quiet.output(10ms));
            if (may_print) {
                wait_until_printed(notice);
            } else {
                std::this_thread::sleep_for(100ms);
            }
            notice.update("Syncing INBOX 2 / 3");
        }
        EXPECT_EQ(quiet.events.size(), may_print ? 1u : 0u);
    }
}

TEST(SearchProgress, BarText) {
    const std::string full = "\u2588", empty = "\u2591";
    auto bar = [&](int filled) {
        std::string s;
        for (int i = 0; i < 16; ++i) s += i < filled ? full : empty;
        return s;
    };
    EXPECT_EQ(term::search_progress_text(1, 3, "INBOX"), "\rSearching [" + bar(5) + "] 1/3 \u00B7 INBOX\x1b[K");
    EXPECT_EQ(term::search_progress_text(2, 3, "Sent"), "\rSearching [" + bar(10) + "] 2/3 \u00B7 Sent\x1b[K");
    EXPECT_EQ(term::search_progress_text(3, 3, "Trash"), "\rSearching [" + bar(16) + "] 3/3 \u00B7 Trash\x1b[K");
    EXPECT_EQ(term::search_progress_text(9, 3, "x"), "\rSearching [" + bar(16) + "] 9/3 \u00B7 x\x1b[K");
    EXPECT_EQ(term::search_progress_text(1, 0, "x"), "\rSearching [" + bar(0) + "] 1/0 \u00B7 x\x1b[K");
    // A folder name from the server cannot move the cursor.
    EXPECT_EQ(term::search_progress_text(1, 2, "a\x1b[2Jb").find("\x1b[2J"), std::string::npos);
}

TEST(SearchProgress, DisabledOffATerminal) {
    // The unit tests run with standard error not on a terminal, or under CI.
    auto progress = term::new_search_progress(3);
    EXPECT_FALSE(progress.enabled());
    EXPECT_FALSE(term::new_search_progress(1).enabled());
}
