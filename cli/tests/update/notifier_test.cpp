// The once-a-day update notice and what it keeps in version_check.json.

#include <stdio.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "update/notifier.hpp"
#include "update/version_check_state.hpp"

namespace qel::update {
namespace {

// The interval between two checks, in seconds. The tests below pin the edge: at t0 + day - 1
// nothing is due, at t0 + day it is.
constexpr uint64_t day = 86400;
constexpr uint64_t t0 = 1'800'000'000;

class Notifier : public ::testing::Test {
protected:
    // One run at `now` with the site answering `published` (none: unreachable); what it wrote.
    std::string run(uint64_t now, std::optional<std::string> published) {
        char* buffer = nullptr;
        size_t size = 0;
        FILE* err = ::open_memstream(&buffer, &size);
        // The count goes up before the answer is returned, so fetches counts attempts, including
        // those answered with nothing.
        run_update_notifier(now, err, [&] {
            ++fetches;
            return published;
        });
        // open_memstream sets buffer and size only on a flush or close, so the text can be copied
        // only after this. The buffer then belongs to the caller and has to be freed.
        std::fclose(err);
        std::string text(buffer, size);
        std::free(buffer);
        return text;
    }
    bool state_file_exists() const { return std::filesystem::exists(home.path() / "config" / "version_check.json"); }

    // Declared before env, whose initializer calls home.path(). Destruction runs the other way
    // round, so env goes first.
    test::TempDir home;
    test::ScopedEnv env{"QEL_CONFIG_DIR", (home.path() / "config").string()};
    int fetches = 0;
};

TEST_F(Notifier, FirstNewerVersionIsAnnouncedThenQuietForADay) {
    EXPECT_EQ(run(t0, "0.7.0"),
              "\nNotice: A new version of qel (0.7.0) is available! (Current: v0.6.2)\nRun `qel update` to update.\n\n");
    EXPECT_EQ(load_version_check_state(), (VersionCheckState{t0, t0, "0.7.0", std::nullopt}));

    // 86399 seconds have passed. The stored 0.7.0 is still newer than v0.6.2, so this silence
    // covers the notice as well as the request.
    EXPECT_EQ(run(t0 + day - 1, "0.8.0"), "");
    EXPECT_EQ(fetches, 1);  // no request within the day

    EXPECT_NE(run(t0 + day, "0.8.0").find("(0.8.0)"), std::string::npos);
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(load_version_check_state(), (VersionCheckState{t0 + day, t0 + day, "0.8.0", std::nullopt}));
}

TEST_F(Notifier, UnreachableSiteIsRecordedAndTriedAgainADayLater) {
    EXPECT_EQ(run(t0, std::nullopt), "");
    // The failed check moves only the check time. The notice time stays 0, so nothing holds back
    // the announcement a day later.
    EXPECT_EQ(load_version_check_state(), (VersionCheckState{t0, 0, "", std::nullopt}));
    EXPECT_EQ(run(t0 + 1, std::nullopt), "");
    EXPECT_EQ(fetches, 1);  // the failed check counts for the day
    EXPECT_NE(run(t0 + day, "0.7.0").find("(0.7.0)"), std::string::npos);
    EXPECT_EQ(fetches, 2);
}

TEST_F(Notifier, SameOrOlderVersionIsStoredButNotAnnounced) {
    for (const char* version : {"0.6.2", "v0.6.2", "0.6", "release"}) {
        EXPECT_EQ(run(t0, version), "") << version;
        EXPECT_EQ(load_version_check_state().latest_version, version);
        // Without this the check time t0 stored for one version would keep the next one from being
        // fetched.
        std::filesystem::remove(home.path() / "config" / "version_check.json");
    }
}

TEST_F(Notifier, CachedVersionIsComparedWithoutTheNetwork) {
    // A check time in the future, or at the largest value, is not due; the cached version still
    // counts, and a dismissed version does not silence the notice.
    for (uint64_t last_check : {t0 + 5 * day, UINT64_MAX}) {
        // UINT64_MAX + 86400 wraps round to 86399, so adding the day to the stored time would make
        // this check look long overdue.
        save_version_check_state(VersionCheckState{last_check, 0, "0.9.0", "0.9.0"});
        EXPECT_NE(run(t0, "1.0.0").find("(0.9.0)"), std::string::npos);
        // Only the notice time moves to t0. The odd check time and the dismissed version are
        // written back as they were.
        EXPECT_EQ(load_version_check_state(), (VersionCheckState{last_check, t0, "0.9.0", "0.9.0"}));
    }
    EXPECT_EQ(fetches, 0);
}

TEST_F(Notifier, RecentNoticeHoldsTheNextOneBack) {
    save_version_check_state(VersionCheckState{t0, t0 - 10, "0.7.0", std::nullopt});
    // The check was made just now and the last notice is ten seconds old, so the newer 0.7.0 stays
    // unmentioned.
    EXPECT_EQ(run(t0, std::nullopt), "");
    EXPECT_EQ(load_version_check_state().last_prompt_timestamp, t0 - 10);
}

TEST_F(Notifier, MalformedStateCountsAsNoState) {
    std::filesystem::create_directories(home.path() / "config");
    std::ofstream(home.path() / "config" / "version_check.json")
        << R"({"last_check_timestamp": )" << t0 << R"(, "latest_version": "0.7.0"})";
    // The file lacks last_prompt_timestamp. Had its check time t0 been used all the same, a run
    // one second later would not have made a request.
    EXPECT_NE(run(t0 + 1, "0.7.1").find("(0.7.1)"), std::string::npos);
    EXPECT_EQ(fetches, 1);
}

TEST_F(Notifier, EscapeSequencesFromTheSiteNeverReachTheTerminal) {
    // ESC ] 0 ; up to BEL is the sequence that sets a terminal's window title. The version in
    // front of it must still be announced.
    std::string text = run(t0, "9.9.9\x1b]0;owned\x07");
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_NE(text.find("9.9.9"), std::string::npos);
}

}  // namespace
}  // namespace qel::update
