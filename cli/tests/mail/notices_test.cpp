#include "mail/notices.hpp"

#include <gtest/gtest.h>

#include "notice_capture.hpp"

namespace mail = qel::mail;

// Each scope takes the reports while it lives; when it ends the one around it has them again.
TEST(Notices, InnerScopeTakesTheReportsUntilItEnds) {
    qel::test::NoticeCapture outer;
    mail::say_err("before\n");
    {
        qel::test::NoticeCapture inner;
        mail::say_out("inner out\n");
        mail::say_err("inner err\n");
        auto step = mail::start_slow_step("Fetching folder list from IMAP server");
        step.update("Fetching folder list again");
        EXPECT_EQ(inner.out, "inner out\n");
        EXPECT_EQ(inner.err, "inner err\n");
        EXPECT_EQ(inner.steps, (std::vector<std::string>{"Fetching folder list from IMAP server",
                                                          "Fetching folder list again"}));
    }
    mail::say_err("after\n");
    EXPECT_EQ(outer.out, "");
    EXPECT_EQ(outer.err, "before\nafter\n");
    EXPECT_TRUE(outer.steps.empty());
}
