// The update notifier's state file and the version comparison.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "update/latest_version.hpp"
#include "update/version_check_state.hpp"
#include "update_stub.hpp"

namespace qel::update {
namespace {

TEST(VersionCheckState, WrittenOneKeyPerLineWithoutFinalNewline) {
    VersionCheckState state{1700000000, 1700000100, "0.7.0", std::nullopt};
    EXPECT_EQ(serialize_version_check_state(state),
              "{\n  \"last_check_timestamp\": 1700000000,\n  \"last_prompt_timestamp\": 1700000100,\n"
              "  \"latest_version\": \"0.7.0\",\n  \"dismissed_version\": null\n}");
    // The quote has to be escaped on writing, and the largest 64-bit value has to come back
    // exactly. Passing through a double would round it up to 2^64.
    state.dismissed_version = "0.7.0\"x";
    state.last_check_timestamp = UINT64_MAX;
    auto text = serialize_version_check_state(state);
    EXPECT_NE(text.find("\"dismissed_version\": \"0.7.0\\\"x\""), std::string::npos);
    EXPECT_EQ(parse_version_check_state(text), state);
}

// The three keys last_check_timestamp, last_prompt_timestamp and latest_version are required,
// while dismissed_version may be absent or null. Unknown keys are skipped, even with duplicates
// inside them, but a repeated known key spoils the file. Timestamps are whole numbers from 0 to
// 18446744073709551615, and one more is refused, not clamped. A trailing space is accepted, other
// trailing text is not.
TEST(VersionCheckState, ReadingAcceptsOnlyTheFileFormat) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {R"({"last_check_timestamp":1,"last_prompt_timestamp":2,"latest_version":"0.7.0"})", true},
        {R"({"last_check_timestamp":1,"last_prompt_timestamp":2,"latest_version":"","dismissed_version":null})", true},
        {R"({"last_check_timestamp":1,"last_prompt_timestamp":2,"latest_version":"","other":[1,{"a":1,"a":2}]})", true},
        {R"({"last_check_timestamp":18446744073709551615,"last_prompt_timestamp":0,"latest_version":""} )", true},
        {R"({"last_check_timestamp":1,"latest_version":"0.7.0"})", false},  // a timestamp missing
        {R"({"last_check_timestamp":1,"last_prompt_timestamp":2})", false},
        {R"({"last_check_timestamp":-1,"last_prompt_timestamp":2,"latest_version":""})", false},
        {R"({"last_check_timestamp":1.5,"last_prompt_timestamp":2,"latest_version":""})", false},
        {R"({"last_check_timestamp":18446744073709551616,"last_prompt_timestamp":2,"latest_version":""})", false},
        {R"({"last_check_timestamp":"1","last_prompt_timestamp":2,"latest_version":""})", false},
        {R"({"last_check_timestamp":1,"last_prompt_timestamp":2,"latest_version":7})", false},
        {R"({"last_check_timestamp":1,"last_prompt_timestamp":2,"latest_version":"","dismissed_version":1})", false},
        {R"({"last_check_timestamp":1,"last_check_timestamp":1,"last_prompt_timestamp":2,"latest_version":""})", false},
        {R"({"last_check_timestamp":1,"last_prompt_timestamp":2,"latest_version":""} x)", false},
        {R"([1,2,3])", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version_check_state(c.text).has_value(), c.valid) << c.text;
    // A dismissed version that is present must reach the struct, which the table above does not
    // look at.
    auto dismissed = parse_version_check_state(
        R"({"last_check_timestamp":1,"last_prompt_timestamp":2,"latest_version":"a","dismissed_version":"b"})");
    ASSERT_TRUE(dismissed);
    EXPECT_EQ(dismissed->dismissed_version, "b");
}

TEST(VersionCheckState, SavedPrivatelyAndLoadedBack) {
    test::TempDir home;
    // Neither deep nor deep/config exists yet, so saving has to create both levels.
    test::ScopedEnv env("QEL_CONFIG_DIR", (home.path() / "deep" / "config").string());
    EXPECT_EQ(load_version_check_state(), VersionCheckState{});  // no file yet

    VersionCheckState state{10, 20, "0.7.0", "0.6.9"};
    save_version_check_state(state);
    EXPECT_EQ(load_version_check_state(), state);
    struct stat info{};
    ASSERT_EQ(::stat((home.path() / "deep" / "config" / "version_check.json").c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: reading and writing
    // for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((home.path() / "deep" / "config").c_str(), &info), 0);
    // A directory also needs the execute bit, or its owner could not open files in it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The 5 must not survive either: a file that misses keys is dropped as a whole, not read in
    // part.
    std::ofstream(home.path() / "deep" / "config" / "version_check.json") << "{\"last_check_timestamp\": 5}";
    EXPECT_EQ(load_version_check_state(), VersionCheckState{});  // malformed: the defaults
}

TEST(VersionCheckState, SavingIntoAnUnwritablePlaceIsSilent) {
    test::TempDir home;
    // A regular file stands where a parent directory is needed, so creating the directory fails
    // whatever rights the user running the test has.
    std::ofstream(home.path() / "file") << "x";
    test::ScopedEnv env("QEL_CONFIG_DIR", (home.path() / "file" / "config").string());
    // An exception from here would fail the test, so a failed save has to end inside the function.
    save_version_check_state(VersionCheckState{1, 2, "3", std::nullopt});
    EXPECT_EQ(load_version_check_state(), VersionCheckState{});
}

TEST(VersionComparison, LeadingNumbersOfEachPiece) {
    struct Case {
        const char* candidate;
        bool newer;
    };
    const Case cases[] = {
        {"0.6.2", false}, {"v0.6.2", false}, {"vv0.6.2", false}, {" 0.6.2\n", false}, {"0.6.2.0", false},
        {"0.6", false},   {"0.6.1", false},  {"0.5.99", false},  {"release", false},  {"", false},
        {"V1.0.0", false},  // only a lower-case v is removed: reads as 0.0
        {"0.6.10", true}, {"0.6.2.1", true}, {"1", true},        {"0.7.0-beta", true}, {"0.x.7", true},
        {"v1.0.0", true}, {"0.6.3rc1", true},
        {"0.6.99999999999999999999999.1", false},  // the piece too large is dropped: 0.6.1
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.candidate, "0.6.2"), c.newer) << c.candidate;
    // A current version without any number makes nothing newer. Treating it as zeros would have
    // announced 0.7.0.
    EXPECT_FALSE(is_newer_version("0.7.0", "release"));
    EXPECT_TRUE(is_newer_version("0.7.0"));  // against the program's own version
}

TEST(LatestVersionFetch, TrimmedBodyOfASuccessfulAnswerOnly) {
    test::UpdateStub stub;
    // The surrounding blanks and the line end go, but the v stays: removing it is left to the
    // comparison.
    stub.publish("latest_version.txt", "  v0.7.0 \r\n");
    EXPECT_EQ(fetch_latest_version(), "v0.7.0");
    // A body of nothing but white space counts as no answer, not as an empty version.
    stub.publish("latest_version.txt", " \n\t");
    EXPECT_EQ(fetch_latest_version(), std::nullopt);
    // The body is a good version, so only the status can cause the refusal.
    stub.publish("latest_version.txt", "0.7.0", 500);
    EXPECT_EQ(fetch_latest_version(), std::nullopt);
    stub.withdraw("latest_version.txt");
    EXPECT_EQ(fetch_latest_version(), std::nullopt);
    auto requests = stub.requests();
    // Four fetches made four requests, so neither the error status nor the blank body leads to a
    // second try.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], "/latest_version.txt");

    // Declared after the stub, so it replaces the address the stub has set. Nothing is expected to
    // listen on port 1, which makes the connection itself fail.
    test::ScopedEnv unreachable("QEL_UPDATE_URL", "https://127.0.0.1:1");
    EXPECT_EQ(fetch_latest_version(), std::nullopt);
}

}  // namespace
}  // namespace qel::update
