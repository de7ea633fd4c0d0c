// The feedback form, the draft file and the system information block.

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "commands/feedback_delivery.hpp"
#include "test_support.hpp"
#include "update/update_stub.hpp"

namespace qel::commands {
namespace {

using namespace std::chrono;

// The fraction grows in groups of three digits until it is exact: 250 ms needs three, 12500 µs
// needs six (.012500) and 1 ns needs all nine. A time before 1970 is shown as the epoch itself.
TEST(FeedbackTimestamp, FractionOnlyWhenNotZeroWithTheFewestExactDigits) {
    const auto base = system_clock::time_point(seconds(1'700'000'000));
    EXPECT_EQ(rfc3339_utc(base), "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(rfc3339_utc(base + milliseconds(250)), "2023-11-14T22:13:20.250+00:00");
    EXPECT_EQ(rfc3339_utc(base + microseconds(12500)), "2023-11-14T22:13:20.012500+00:00");
    EXPECT_EQ(rfc3339_utc(base + nanoseconds(1)), "2023-11-14T22:13:20.000000001+00:00");
    EXPECT_EQ(rfc3339_utc(system_clock::time_point(seconds(-5))), "1970-01-01T00:00:00+00:00");
}

// The version is spelled out, so raising it means changing this test too. The block ends without a
// line feed because the draft adds its own after it.
TEST(FeedbackSystemInfo, FourLinesWithTheLongVersion) {
    std::string info = system_info_text();
    std::istringstream lines(info);
    std::string line;
    std::getline(lines, line);
    EXPECT_TRUE(line.starts_with("qel Version: 0.6.2 (git: ")) << line;
    std::getline(lines, line);
    EXPECT_EQ(line, "OS: linux");
    std::getline(lines, line);
    EXPECT_TRUE(line.starts_with("Arch: "));
    std::getline(lines, line);
    EXPECT_TRUE(line.starts_with("Timestamp: ") && line.ends_with("+00:00")) << line;
    EXPECT_FALSE(info.ends_with("\n"));
}

// A blank becomes "+", and "&" and "=" must be escaped or the message would be split into further
// fields. The é is encoded byte by byte, so its two UTF-8 bytes give %C3%A9.
TEST(FeedbackForm, FieldsInOrderFormEncoded) {
    EXPECT_EQ(feedback_form_body("Bug Report", "a b\nc&d=é", "x"),
              "entry.1789659823=Bug+Report&entry.855583482=a+b%0Ac%26d%3D%C3%A9&entry.692754764=x");
}

TEST(FeedbackForm, PostsToTheFormAndJudgesTheStatus) {
    test::UpdateStub stub;
    EXPECT_TRUE(submit_feedback_form("Praise", "two\nlines", "info").ok());
    auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["path"], "/forms/d/e/test-form/formResponse");
    EXPECT_EQ(requests[0]["content_type"], "application/x-www-form-urlencoded");
    // The stub returns the decoded form as a list of pairs, so this comparison checks the order of
    // the fields as well as their values, and the line feed must survive the round trip.
    EXPECT_EQ(requests[0]["form"], nlohmann::json::parse(R"([["entry.1789659823","Praise"],
        ["entry.855583482","two\nlines"],["entry.692754764","info"]])"));

    stub.form_status(302);  // a redirect without a target counts as delivered
    EXPECT_TRUE(submit_feedback_form("a", "b", "c").ok());
    stub.form_status(404);
    EXPECT_EQ(submit_feedback_form("a", "b", "c").error(),
              "Server returned HTTP status 404 Not Found for URL: " + stub.form_url());
    // 599 has no registered name, so the message falls back to a placeholder where 404 shows "Not
    // Found".
    stub.form_status(599);
    EXPECT_EQ(submit_feedback_form("a", "b", "c").error(),
              "Server returned HTTP status 599 <unknown status code> for URL: " + stub.form_url());

    // Overrides the stub's address for the rest of the test. Normally nothing listens on port 1,
    // so the request ends without any HTTP status and has to be reported with a different message.
    test::ScopedEnv unreachable("QEL_FEEDBACK_URL", "https://127.0.0.1:1/form");
    auto failed = submit_feedback_form("a", "b", "c");
    EXPECT_TRUE(failed.error().starts_with("HTTP request failed: ")) << failed.error();
}

TEST(FeedbackDraft, ContentLayout) {
    EXPECT_EQ(feedback_draft_content("Bug Report", "line 1\nline 2", "sys 1\nsys 2", "2026-01-02T03:04:05+00:00"),
              "Recipient: feedback@qel.example\nCategory: Bug Report\nDate: 2026-01-02T03:04:05+00:00\n\n"
              "--- Message ---\nline 1\nline 2\n\n--- System Info ---\nsys 1\nsys 2\n");
}

TEST(FeedbackDraft, WrittenPrivatelyInTheConfigDirectoryAndReplacedWhole) {
    test::TempDir home;
    // The directory does not exist yet, so the first save has to create it.
    test::ScopedEnv env("QEL_CONFIG_DIR", (home.path() / "config").string());
    auto first = save_feedback_draft("Praise", "first message that is long", "info");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, home.path() / "config" / "feedback_draft.txt");
    // The draft has one fixed name. The second message is shorter than the first, so leftovers of
    // the old text would show at the end, where the content is compared.
    auto second = save_feedback_draft("Complaint", "second", "info");
    ASSERT_TRUE(second.ok());
    std::ifstream in(*second);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(content.starts_with("Recipient: feedback@qel.example\nCategory: Complaint\nDate: "));
    EXPECT_TRUE(content.ends_with("\n\n--- Message ---\nsecond\n\n--- System Info ---\ninfo\n"));
    struct stat info{};
    ASSERT_EQ(::stat(second->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::ofstream(home.path() / "blocker") << "x";
    // With a regular file as the configuration directory nothing can be created below it, and the
    // error must name the full path that was tried.
    env.set("QEL_CONFIG_DIR", (home.path() / "blocker").string());
    auto failed = save_feedback_draft("a", "b", "c");
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().starts_with("Failed to save draft to " + (home.path() / "blocker").string() +
                                           "/feedback_draft.txt: "))
        << failed.error();
}

}  // namespace
}  // namespace qel::commands
