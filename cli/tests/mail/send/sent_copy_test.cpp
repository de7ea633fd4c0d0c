#include "mail/send/sent_copy.hpp"

#include <cstdio>

#include <gtest/gtest.h>

#include "../imap/scripted_transport.hpp"

namespace s = qel::mail::send;

namespace {

struct CopyRun {
    std::string output;
    std::string written;
    std::vector<std::chrono::milliseconds> sleeps;
};

CopyRun run_copy(std::string server, std::string_view message_id) {
    CopyRun run;
    FILE* out = std::tmpfile();
    s::SentCopyServices services;
    services.connect = [&](const qel::config::EmailConfig&)
        -> qel::Result<std::unique_ptr<qel::imap::ImapSession>> {
        return std::make_unique<qel::imap::ImapSession>(
            std::make_unique<qel::test::ScriptedTransport>(server, &run.written));
    };
    services.sleep = [&](std::chrono::milliseconds pause) { run.sleeps.push_back(pause); };
    services.out = out;
    s::save_copy_to_sent(qel::config::EmailConfig{}, message_id, "Subject: x\r\n\r\nbody\r\n", services);
    std::rewind(out);
    char buffer[1024];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) run.output.append(buffer, n);
    std::fclose(out);
    return run;
}

const std::string kListSent = "* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"\r\nA0001 OK done\r\n";
const std::string kSelect = "* 0 EXISTS\r\nA0002 OK [READ-WRITE] done\r\n";

TEST(SentCopy, AlreadyFiledByTheServer) {
    CopyRun run = run_copy(kListSent + kSelect + "* SEARCH 12\r\nA0003 OK\r\n* BYE\r\nA0004 OK\r\n", "<<id\"x@y>>");
    EXPECT_EQ(run.output, "Checking Sent folder... Copy already saved by mail server in 'Sent Items'.\n");
    // The id goes out quoted and escaped, without its brackets.
    EXPECT_NE(run.written.find("A0003 UID SEARCH HEADER Message-ID \"id\\\"x@y\"\r\n"), std::string::npos)
        << run.written;
    EXPECT_EQ(run.written.find("APPEND"), std::string::npos);
}

TEST(SentCopy, StoredWhenMissing) {
    CopyRun run = run_copy(kListSent + kSelect + "* SEARCH\r\nA0003 OK\r\n+ go\r\nA0004 OK appended\r\nA0005 OK\r\n",
                       "<a@b>");
    EXPECT_EQ(run.output, "Checking Sent folder... Not found in 'Sent Items'.\nSaving copy to 'Sent Items'... Done.\n");
    EXPECT_NE(run.written.find("APPEND \"Sent Items\" (\\Seen) {20}\r\nSubject: x\r\n\r\nbody\r\n"), std::string::npos)
        << run.written;
}

TEST(SentCopy, NoSentFolderCreatesOneAndEmptyIdSkipsSearch) {
    CopyRun run = run_copy("* LIST () \"/\" \"INBOX\"\r\nA0001 OK\r\nA0002 NO [ALREADYEXISTS] exists\r\n"
                       "* 0 EXISTS\r\nA0003 OK\r\n+ go\r\nA0004 OK\r\nA0005 OK\r\n",
                       "");
    EXPECT_EQ(run.output, "Checking Sent folder... Not found in 'Sent'.\nSaving copy to 'Sent'... Done.\n");
    EXPECT_NE(run.written.find("A0002 CREATE \"Sent\""), std::string::npos);
    EXPECT_EQ(run.written.find("SEARCH"), std::string::npos);
}

TEST(SentCopy, MirroringRefusalVerifiedOnSecondSearch) {
    CopyRun run = run_copy(kListSent + kSelect + "* SEARCH\r\nA0003 OK\r\n+ go\r\n" +
                           "A0004 NO Append not permitted: sent mail is saved by SMTP\r\n" +
                           "* SEARCH\r\nA0005 OK\r\n* SEARCH 9\r\nA0006 OK\r\nA0007 OK\r\n",
                       "<a@b>");
    EXPECT_EQ(run.output, "Checking Sent folder... Not found in 'Sent Items'.\n"
                          "Saving copy to 'Sent Items'... Verified (server automatically mirrored copy to 'Sent Items').\n");
    EXPECT_EQ(run.sleeps, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(350)});
}

TEST(SentCopy, OtherRefusalsAndSelectFailure) {
    CopyRun refused = run_copy(kListSent + kSelect + "* SEARCH\r\nA0003 OK\r\n+ go\r\nA0004 NO append not permitted\r\n" +
                               "A0005 OK\r\n",
                           "<a@b>");
    EXPECT_EQ(refused.output, "Checking Sent folder... Not found in 'Sent Items'.\n"
                              "Saving copy to 'Sent Items'... Failed (NO Response: append not permitted)\n");
    CopyRun unselectable = run_copy(kListSent + "A0002 NO no such mailbox\r\nA0003 OK\r\n", "<a@b>");
    EXPECT_EQ(unselectable.output,
              "Checking Sent folder... Could not select 'Sent Items' (NO Response: no such mailbox)\n");
    EXPECT_NE(unselectable.written.find("A0003 LOGOUT"), std::string::npos);
}

}  // namespace
