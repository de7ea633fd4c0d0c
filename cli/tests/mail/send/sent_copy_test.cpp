/*
 * Runs save_copy_to_sent against a scripted IMAP conversation and checks the progress line, the
 * warning, the bytes sent to the server and the bytes kept as a file. run_copy replaces the three
 * services the code under test calls (connect, sleep, keep) with recorders and returns what they
 * saw as a CopyRun. The server's replies are fixed in advance and tagged A0001, A0002 and so on,
 * so each script must list them in the exact order in which the commands go out. A command added,
 * dropped or moved in the code under test shifts the tags of the replies after it.
 */
#include "mail/send/sent_copy.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "../imap/scripted_transport.hpp"
#include "notice_capture.hpp"

namespace s = qel::mail::send;

namespace {

// What one run left behind. `written` holds the client's side of the session and stays empty when
// the connection fails.
struct CopyRun {
    std::string output;
    std::string warning;
    std::string written;
    // Recorded before the outcome of keeping is decided, so an attempt that fails is listed here
    // too.
    std::vector<std::string> kept;  // the bytes handed over to be kept as a file
    std::vector<std::chrono::milliseconds> sleeps;
};

// Exactly 20 bytes, line ends included (10 + 2 + 2 + 4 + 2). The APPEND literal is checked as
// {20}, so a change here has to change that count too.
const std::string kMessage = "Subject: x\r\n\r\nbody\r\n";

// `server` answers the session; none means the connection fails.
CopyRun run_copy(std::optional<std::string> server, std::string_view message_id, bool keep_fails = false) {
    CopyRun run;
    // Has to exist before save_copy_to_sent is called, as the notices are printed during that
    // call.
    qel::test::NoticeCapture notices;
    s::SentCopyServices services;
    services.connect = [&](const qel::config::EmailConfig&)
        -> qel::Result<std::unique_ptr<qel::imap::ImapSession>> {
        if (!server) return qel::make_error("Failed to connect: Connection refused", qel::ErrorKind::ConnectionLost);
        // The transport gets a pointer to run.written, so `run` must outlive the session.
        return std::make_unique<qel::imap::ImapSession>(
            std::make_unique<qel::test::ScriptedTransport>(*server, &run.written));
    };
    // Only notes the pause: the retry tests check how long the code would have waited without
    // waiting themselves.
    services.sleep = [&](std::chrono::milliseconds pause) { run.sleeps.push_back(pause); };
    services.keep = [&](std::string_view bytes) -> qel::Result<std::filesystem::path> {
        run.kept.emplace_back(bytes);
        if (keep_fails) return qel::make_error("No space left on device", qel::ErrorKind::DiskFull);
        // The same path is spelled out in kKeptWarning and in the test without a Sent folder; the
        // three change together.
        return std::filesystem::path("/data/qel/sent_2026-06-23_114000.eml");
    };
    // An empty configuration is enough, since the connect service above ignores it.
    s::save_copy_to_sent(qel::config::EmailConfig{}, message_id, kMessage, services);
    run.output = notices.out;
    run.warning = notices.err;
    return run;
}

const std::string kKeptWarning =
    "It is kept in /data/qel/sent_2026-06-23_114000.eml and filed in the Sent folder at the account's next sync or "
    "send.\n";

// The folder is recognised by its \Sent attribute and not by its name, which is why it is called
// 'Sent Items' here. This reply and kSelect use up tags A0001 and A0002, so what a test adds after
// them starts at A0003.
const std::string kListSent = "* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"\r\nA0001 OK done\r\n";
const std::string kSelect = "* 0 EXISTS\r\nA0002 OK [READ-WRITE] done\r\n";

TEST(SentCopy, AlreadyFiledByTheServer) {
    CopyRun run = run_copy(kListSent + kSelect + "* SEARCH 12\r\nA0003 OK\r\n* BYE\r\nA0004 OK\r\n", "<<id\"x@y>>");
    EXPECT_EQ(run.output, "Saving a copy in the Sent folder... Done: the mail server had already filed it in 'Sent Items'.\n");
    EXPECT_EQ(run.warning, "");
    EXPECT_TRUE(run.kept.empty());
    // The id goes out quoted and escaped, without its brackets.
    EXPECT_NE(run.written.find("A0003 UID SEARCH HEADER Message-ID \"id\\\"x@y\"\r\n"), std::string::npos)
        << run.written;
    // A copy the search has found must not be stored a second time.
    EXPECT_EQ(run.written.find("APPEND"), std::string::npos);
}

TEST(SentCopy, StoredWhenMissing) {
    CopyRun run = run_copy(kListSent + kSelect + "* SEARCH\r\nA0003 OK\r\n+ go\r\nA0004 OK appended\r\nA0005 OK\r\n",
                       "<a@b>");
    EXPECT_EQ(run.output, "Saving a copy in the Sent folder... Done: saved in 'Sent Items'.\n");
    EXPECT_TRUE(run.kept.empty());
    // The {20} is the byte length of kMessage, and \Seen keeps the user's own mail from showing up
    // as unread.
    EXPECT_NE(run.written.find("APPEND \"Sent Items\" (\\Seen) {20}\r\nSubject: x\r\n\r\nbody\r\n"), std::string::npos)
        << run.written;
}

TEST(SentCopy, EmptyIdSkipsSearch) {
    // Without the search the APPEND takes tag A0003 and the closing command A0004, one less each
    // than in StoredWhenMissing.
    CopyRun run = run_copy(kListSent + kSelect + "+ go\r\nA0003 OK\r\nA0004 OK\r\n", "");
    EXPECT_EQ(run.output, "Saving a copy in the Sent folder... Done: saved in 'Sent Items'.\n");
    EXPECT_EQ(run.written.find("SEARCH"), std::string::npos);
}

// An account without a Sent folder gets none made behind its back: the copy is kept as a file,
// and the warning says there is no Sent folder, where the copy is and which folder to create.
TEST(SentCopy, NoSentFolderKeepsTheCopyAndSaysWhatHelps) {
    // (The personal namespace below which the name is suggested is shown on the loopback server.)
    CopyRun run = run_copy("* LIST () \"/\" \"INBOX\"\r\n* LIST () \"/\" \"Sent to lawyer\"\r\nA0001 OK\r\nA0002 OK\r\n",
                           "<a@b>");
    EXPECT_EQ(run.output, "Saving a copy in the Sent folder... Not saved: the account has no Sent folder.\n");
    EXPECT_EQ(run.kept, std::vector<std::string>{kMessage});
    EXPECT_EQ(run.warning,
              "Warning: the message was sent, but the account has no Sent folder to keep a copy in. The copy is kept in "
              "/data/qel/sent_2026-06-23_114000.eml; create a folder named 'Sent' and the account's next sync "
              "or send files it there.\n");
    EXPECT_EQ(run.written.find("CREATE"), std::string::npos) << run.written;
    EXPECT_EQ(run.written.find("SELECT"), std::string::npos) << run.written;
}

TEST(SentCopy, MirroringRefusalVerifiedOnSecondSearch) {
    // The refusal says that the server saves sent mail itself, so the code searches again instead
    // of reporting a failure: A0005 finds nothing, and after one pause A0006 finds message 9.
    CopyRun run = run_copy(kListSent + kSelect + "* SEARCH\r\nA0003 OK\r\n+ go\r\n" +
                           "A0004 NO Append not permitted: sent mail is saved by SMTP\r\n" +
                           "* SEARCH\r\nA0005 OK\r\n* SEARCH 9\r\nA0006 OK\r\nA0007 OK\r\n",
                       "<a@b>");
    EXPECT_EQ(run.output, "Saving a copy in the Sent folder... Done: the mail server filed it in 'Sent Items' itself.\n");
    EXPECT_EQ(run.sleeps, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(350)});
}

TEST(SentCopy, MirroringRefusalNeverFoundIsNotNeeded) {
    CopyRun run = run_copy(kListSent + kSelect + "* SEARCH\r\nA0003 OK\r\n+ go\r\n" +
                               "A0004 NO cannot append: messages are mirrored from SMTP\r\n" +
                               "* SEARCH\r\nA0005 OK\r\n* SEARCH\r\nA0006 OK\r\n* SEARCH\r\nA0007 OK\r\nA0008 OK\r\n",
                           "<a@b>");
    EXPECT_EQ(run.output, "Saving a copy in the Sent folder... Not needed: the mail server files sent mail itself.\n");
    // Three searches (A0005 to A0007) with two pauses, one pause fewer than searches.
    EXPECT_EQ(run.sleeps.size(), 2u);
    // The server has said it files the mail, so the missing search hit is no reason to keep a
    // file.
    EXPECT_TRUE(run.kept.empty());
}

// Whatever keeps the copy out of the Sent folder, the message is kept as a file and one line on
// standard error says where; the progress line ends with what happened.
TEST(SentCopy, NotFiledKeepsTheMessageAndSaysWhere) {
    struct Case {
        const char* what;
        std::optional<std::string> server;
        std::string reason;
    };
    // The refused folder is listed in IMAP's modified UTF-7 while the reason must quote it in
    // UTF-8, so &AMk- turns into the bytes C3 89. In the last case the refusal says 'append not
    // permitted' without a word about the server saving the mail; that counts as a real failure,
    // and no further search follows.
    const std::vector<Case> cases = {
        {"no connection", std::nullopt, "could not connect to IMAP (Failed to connect: Connection refused)"},
        {"Sent folder refused", "* LIST (\\Sent) \"/\" \"&AMk-l&AOk-ments envoy&AOk-s\"\r\nA0001 OK\r\n"
                                "A0002 NO no such mailbox\r\nA0003 OK\r\n",
         "could not select '\xC3\x89l\xC3\xA9ments envoy\xC3\xA9s' (NO Response: no such mailbox)"},
        {"store refused", kListSent + kSelect + "* SEARCH\r\nA0003 OK\r\n+ go\r\nA0004 NO append not permitted\r\nA0005 OK\r\n",
         "could not store it in 'Sent Items' (NO Response: append not permitted)"},
    };
    for (const auto& c : cases) {
        CopyRun run = run_copy(c.server, "<a@b>");
        EXPECT_EQ(run.output, "Saving a copy in the Sent folder... Failed.\n") << c.what;  // the warning says why
        EXPECT_EQ(run.kept, std::vector<std::string>{kMessage}) << c.what;
        EXPECT_EQ(run.warning, "Warning: the message was sent, but no copy is in the Sent folder (" + c.reason + "). " +
                                   kKeptWarning)
            << c.what;
        // A session that was opened must be closed even after a failure; without a connection
        // there is nothing to log out of.
        if (c.server) {
            EXPECT_NE(run.written.find("LOGOUT"), std::string::npos) << c.what;
        }
    }

    // When keeping the file fails as well, the warning gives both reasons and names no path.
    CopyRun unkept = run_copy(std::nullopt, "<a@b>", true);
    EXPECT_EQ(unkept.warning,
              "Warning: the message was sent, but no copy is in the Sent folder (could not connect to IMAP (Failed to "
              "connect: Connection refused)), and it could not be kept as a file either (No space left on device).\n");
}

}  // namespace
