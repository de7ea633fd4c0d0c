/*
 * Runs the bridge's message reading and attachment saving against a fake qel, whose prepared
 * answers are chosen by words in the command line. Both operations first run qel with -O, which
 * uses only the local cache, and run it again without -O when that fails. A message read from the
 * cache also starts a background run that flags it as read, so those tests wait for calls, events
 * or log lines before comparing them. The last tests cover the choice of the download directory,
 * which depends on environment variables shared by the whole process and therefore restored after
 * each use.
 */
#include "qel_cli/emails.hpp"

#include <gmock/gmock.h>

#include <cstdlib>
#include <fstream>

#include "bridge_fixture.hpp"

namespace nuvra::qel_cli {
namespace {

using test::answer;
using test::Args;
using ::testing::HasSubstr;

const std::string detail_json =
    R"({"subject":"\u001b[1mS","sender":"A","sender_email":"a@x","to":null,"cc":null,"bcc":null,"timestamp":5,)"
    R"("body":"\u001b[1;31mHello\u001b[0m","message_id":null,"references":null,"reply_to":null,)"
    R"("is_newsletter":false,"attachments":[]})";

class GetEmail : public test::BridgeTest {};

TEST_F(GetEmail, CachedMessageIsOneOfflineRunThenBackgroundMarkRead) {
    // The line breaks around the object are accepted, so this output still counts as a readable
    // cached message.
    qel.add(answer({"read", "-O"}, "\n" + detail_json + "\n"));
    qel.add(answer({"flag"}, "done"));
    // Leaving the html choice out asks for HTML, as the expected --html shows; only an explicit
    // false drops it. The account is trimmed before use.
    auto d = run_get_email(app, 42, std::string("Archive"), std::nullopt, std::string(" work "));
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->body, "Hello");              // escape sequences leave the body
    EXPECT_EQ(d->subject, "\x1B[1mS");         // and only the body
    // The flag run is started in the background and may not be recorded yet when the read returns,
    // so the test has to wait for the second call.
    const auto calls = qel.wait_for_calls(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].argv, (Args{"--account=work", "read", "42", "-O", "--html", "--folder=Archive", "--json"}));
    EXPECT_EQ(calls[1].argv, (Args{"--account=work", "flag", "42", "-y", "--read", "--folder=Archive"}));
    // Each run sends two events. The read has finished before the flag run starts, so events 0 and
    // 1 belong to the read, 2 and 3 to the flag.
    const auto events = app->wait_for_events(4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].payload["command"], "qel --account=work read 42 -O --html --folder=Archive --json");
    EXPECT_EQ(events[0].payload["call_type"], "SYNC");
    EXPECT_EQ(events[2].payload["command"], "qel --account=work flag 42 -y --read --folder=Archive");
    EXPECT_EQ(events[2].payload["call_type"], "ASYNC");
}

TEST_F(GetEmail, CacheMissFallsBackOnline) {
    // The answer is tied to UID 42 and -O. The later offline read of 43 doesn't fit it, gets the
    // general read answer and so counts as a cache hit.
    qel.add(answer({"read", "42", "-O"}, "", 1,
                   "Email UID 42 in folder 'INBOX' is not available in local cache (offline mode)."));
    qel.add(answer({"read"}, detail_json));
    qel.add(answer({"flag"}, "done"));
    // A blank account and a missing folder add no option at all, and false leaves out --html.
    auto d = run_get_email(app, 42, std::nullopt, false, std::string("  "));
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(argvs(), (std::vector<Args>{{"read", "42", "-O", "--json"}, {"read", "42", "--json"}}));
    EXPECT_TRUE(logs.log().contains(
        LogLevel::Debug,
        "Email UID 42 not in local cache (Email UID 42 in folder 'INBOX' is not available in local cache (offline "
        "mode).) -> fetching online"));
    // No mark-read after an online read. A mark-read would be started before the read returns;
    // a later cached read's own mark-read, awaited here, comes after it.
    ASSERT_TRUE(run_get_email(app, 43, std::nullopt, false, std::nullopt));
    // Four calls are expected: the offline and online reads of 42, the cached read of 43 and its
    // flag run.
    const auto calls = qel.wait_for_calls(4);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].argv, (Args{"flag", "43", "-y", "--read"}));
}

TEST_F(GetEmail, UnreadableOfflineOutputGoesOnlineSilently) {
    // No output, JSON of the wrong type and an object without its required fields. All three runs
    // exit successfully, so it's the failed parse that sends the read online.
    for (const std::string& offline_output : {std::string(""), std::string("[]"), std::string(R"({"subject":"x"})")}) {
        // A new fake for each output starts its call list at zero, so the count of two below holds
        // in every round.
        test::FakeQel fake;
        fake.add(answer({"read", "-O"}, offline_output));
        fake.add(answer({"read"}, detail_json));
        fake.use();
        // An empty folder is treated like a missing one: no --folder appears in the arguments.
        auto d = run_get_email(nullptr, 1, std::string(""), true, std::nullopt);
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(fake.calls().size(), 2u);
        EXPECT_EQ(fake.calls()[1].argv, (Args{"read", "1", "--html", "--json"}));
    }
    // Three rounds of two runs give six lines. A fallback after a failed exit logs a debug line of
    // its own; one after unreadable output must not.
    EXPECT_TRUE(logs.log().lines().size() == 6u);  // only the runs' own lines
}

TEST_F(GetEmail, UnreadableOnlineOutputIsAnError) {
    qel.add(answer({"read", "-O"}, "", 1));
    // Valid JSON that lacks the body. It comes from the online run, after which there is nothing
    // left to fall back to, so the parse error reaches the caller.
    qel.add(answer({"read"}, R"({"subject":"s","sender":"a","sender_email":"e","timestamp":1})"));
    auto d = run_get_email(app, 9, std::string(" Archive "), std::nullopt, std::nullopt);
    ASSERT_FALSE(d);
    // The column is left open, and the check below requires the complete output at the end of the
    // message.
    EXPECT_THAT(d.error(), ::testing::StartsWith("Failed to parse email JSON (error: missing field `body` at line 1 column "));
    EXPECT_THAT(d.error(), ::testing::EndsWith(R"(): {"subject":"s","sender":"a","sender_email":"e","timestamp":1})"));
    // Unlike the account, the folder isn't trimmed: both spaces reach qel, and the displayed
    // command puts the value in quotes.
    EXPECT_EQ(commands()[0], "qel read 9 -O --html --folder=\" Archive \" --json");
    EXPECT_EQ(qel.calls()[0].argv[4], "--folder= Archive ");
}

TEST_F(GetEmail, FailedBackgroundFlagOnlyWarns) {
    qel.add(answer({"read", "-O"}, detail_json));
    qel.add(answer({"flag"}, "", 1, "offline"));
    auto d = run_get_email(nullptr, 5, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(d);
    qel.wait_for_calls(2);
    // The read has already returned successfully when the flag run fails, so the log is the only
    // place where the failure shows. The warning is written after the call is recorded, hence a
    // second wait.
    EXPECT_TRUE(logs.log().wait_for(LogLevel::Warn, "Failed to flag UID 5 as read: offline"));
}

TEST_F(GetEmail, RawSourceIsReturnedUnchanged) {
    qel.add(answer({"--raw"}, "Subject: x\r\n\r\n\x1B[1mbody\xFF\n\n"));
    auto raw = run_get_email_raw(app, 3, std::string("[Gmail]/All"), std::string("me"));
    ASSERT_TRUE(raw) << raw.error();
    // Escapes and trailing line breaks stay, unlike in a parsed body. Only the byte that isn't
    // valid UTF-8 changes: \xFF becomes U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(*raw, "Subject: x\r\n\r\n\x1B[1mbody\xEF\xBF\xBD\n\n");
    // The raw source is requested without -O from the first run on.
    EXPECT_EQ(argvs()[0], (Args{"--account=me", "read", "3", "--raw", "--folder=[Gmail]/All"}));
    EXPECT_EQ(commands()[0], "qel --account=me read 3 --raw --folder=\"[Gmail]/All\"");
}

class SaveAttachments : public test::BridgeTest {
protected:
    // A real directory is needed because the bridge itself creates the destination before it
    // starts qel.
    test::TempDir tmp;
};

TEST_F(SaveAttachments, CreatesDirectoryAndRunsOfflineFirst) {
    qel.add(answer({"-O"}, "", 1, "not cached"));
    qel.add(answer({"read"}, "\n\x1B[32mSaved attachment 'a.pdf' (1 KB) to 'x'\x1B[0m\nSaved attachment 'b' (2 B) to 'y'\n"));
    // Two levels are missing, so the bridge has to create the parent as well.
    const std::string dir = (tmp.path() / "new dir" / "sub").string();
    auto r = run_save_attachments(app, 7, std::string("2"), std::string("INBOX"), dir, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(argvs(), (std::vector<Args>{{"read", "7", "-O", "--attachment=2", "--dir=" + dir, "--folder=INBOX"},
                                          {"read", "7", "--attachment=2", "--dir=" + dir, "--folder=INBOX"}}));
    EXPECT_EQ(commands()[1], "qel read 7 --attachment=2 --dir=\"" + dir + "\" --folder=INBOX");
    EXPECT_TRUE(logs.log().contains(LogLevel::Debug, "Attachment download for UID 7 not in cache -> fetching online"));
    // The message is stripped of colours and outer line breaks. No file is listed as saved,
    // because 'x' and 'y' aren't paths inside the destination. Comparing the dumped text also
    // fixes the order of the keys.
    EXPECT_EQ(encode_save_attachment_reply(*r),
              nlohmann::ordered_json({{"success", true},
                                      {"destination_dir", dir},
                                      {"target", "2"},
                                      {"message", "Saved attachment 'a.pdf' (1 KB) to 'x'\nSaved attachment 'b' (2 B) to 'y'"},
                                      {"saved_files", nlohmann::json::array()}})
                  .dump());
}

// The toast names the file as saved: a second save of contract.pdf is "contract (1).pdf".
TEST_F(SaveAttachments, NamesTheFilesAsQelSavedThem) {
    const std::string dir = tmp.path().string();
    // The line holds three names. The one that counts is the path after "to", not the attachment's
    // own name or the kept file in the brackets.
    qel.add(answer({"read"}, "Saved attachment 'contract.pdf' (12 KB) to '" + dir + "/contract (1).pdf' ('" + dir +
                                 "/contract.pdf' is already there and was kept)\n"));
    auto r = run_save_attachments(app, 7, std::string("contract.pdf"), std::nullopt, dir, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->saved_files, (std::vector<std::string>{"contract (1).pdf"}));
    EXPECT_THAT(encode_save_attachment_reply(*r), HasSubstr(R"("saved_files":["contract (1).pdf"])"));

    const std::string d = "/home/me/Downloads";
    // The names include an apostrophe, so the first quote can't be taken as the end of a path.
    // Text after the path is ignored, skipped files aren't named, and neither is a file outside
    // the directory or in a folder below it.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"Saved attachment 'a.pdf' (1 KB) to '/home/me/Downloads/a.pdf'\n"
         "Saved attachment 'it's.txt' (312 B) to '/home/me/Downloads/it's (2).txt' ('/home/me/Downloads/it's.txt' is already "
         "there and was kept)\n"
         "Saved attachment 'b' (2 B) to '/home/me/Downloads/b', replacing the file that was there",
         {"a.pdf", "it's (2).txt", "b"}},
        {"Skipped attachment 'a': '/home/me/Downloads/a' already exists and was kept\nNo attachments found to save.", {}},
        {"Saved attachment 'x' (1 B) to '/elsewhere/x'\nSaved attachment 'y' (1 B) to '/home/me/Downloads/sub/y'", {}},
    };
    for (const auto& [output, names] : cases) {
        EXPECT_EQ(saved_file_names(output, d), names) << output;
        // A trailing slash on the directory must make no difference to the names found.
        EXPECT_EQ(saved_file_names(output, d + "/"), names) << output;
    }
}

TEST_F(SaveAttachments, AllAttachmentsWithoutTarget) {
    qel.add(answer({"read"}, "No attachments found to save.\n"));
    auto r = run_save_attachments(nullptr, 7, std::nullopt, std::nullopt, tmp.path().string(), std::string(" acc"));
    ASSERT_TRUE(r);
    // Without a target, --save-attachments takes the place of --attachment, and the reply carries
    // a null target.
    EXPECT_EQ(argvs()[0], (Args{"--account=acc", "read", "7", "-O", "--save-attachments", "--dir=" + tmp.path().string()}));
    EXPECT_EQ(r->message, "No attachments found to save.");
    EXPECT_FALSE(r->target);
    EXPECT_THAT(encode_save_attachment_reply(*r), HasSubstr(R"("target":null)"));
}

TEST_F(SaveAttachments, FileInPlaceOfDirectoryRunsNothing) {
    const auto file = tmp.path() / "file";
    std::ofstream(file) << "x";
    auto r = run_save_attachments(app, 1, std::nullopt, std::nullopt, file.string(), std::nullopt);
    ASSERT_FALSE(r);
    // Only the start is compared, since the rest of the message is the system's own wording.
    EXPECT_THAT(r.error(), ::testing::StartsWith("Failed to create download directory '" + file.string() + "': "));
    EXPECT_TRUE(qel.calls().empty());
    EXPECT_TRUE(app->events().empty());
}

TEST_F(SaveAttachments, EmptyDirectoryIsPassedAsIs) {
    qel.add(answer({"read"}, "ok"));
    auto r = run_save_attachments(nullptr, 1, std::nullopt, std::nullopt, std::string(""), std::nullopt);
    ASSERT_TRUE(r);
    // An empty string is a given destination, unlike a missing one, so it isn't replaced by the
    // download directory.
    EXPECT_EQ(argvs()[0], (Args{"read", "1", "-O", "--save-attachments", "--dir="}));
    EXPECT_EQ(r->destination_dir, "");
}

TEST_F(SaveAttachments, BothRunsFailing) {
    // One answer fits the runs with and without -O, so both fail. The caller gets qel's text with
    // nothing added.
    qel.add(answer({"read"}, "", 1, "Attachment index '5' is out of range (1..2) for email UID 1."));
    auto r = run_save_attachments(nullptr, 1, std::string("5"), std::nullopt, tmp.path().string(), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Attachment index '5' is out of range (1..2) for email UID 1.");
}

// Sets environment variables for the life of the object (nullptr: unset) and restores them.
class ScopedEnv {
public:
    // The old value is copied before the variable changes, because setenv may invalidate the
    // pointer from getenv. An empty optional records that the variable was unset, which differs
    // from being empty.
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value) ::setenv(name, value, 1);
            else ::unsetenv(name);
        }
    }
    // Values go back in the order they were saved, so a name may appear only once in a list.
    // Nested objects work because the inner one is destroyed first.
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(DownloadDir, TheUsersDownloadDirectoryAsXdgUserDirNamesIt) {
    test::TempDir home;
    const std::string h = home.path().string();
    const auto config = home.path() / "config";
    std::filesystem::create_directories(config);
    // With the configuration directory redirected and the download variable unset, only the file
    // written below can influence the result.
    ScopedEnv env{{"HOME", h.c_str()}, {"XDG_CONFIG_HOME", config.c_str()}, {"XDG_DOWNLOAD_DIR", nullptr}};
    // The temporary stream replaces the old content and closes at the end of the statement, so the
    // text is on disk before the next lookup reads it.
    auto write_dirs = [&](const std::string& text) { std::ofstream(config / "user-dirs.dirs") << text; };

    // not set anywhere: ~/Downloads, whether it exists or not (never the working directory)
    EXPECT_EQ(resolve_download_dir(), h + "/Downloads");
    struct Case {
        const char* file;
        std::string expected;
    };
    // A value counts only if it's quoted and either absolute or starts with $HOME followed by a
    // slash. So $HOMEX isn't taken as $HOME plus an X, and the lookup falls back to Downloads in
    // the home directory. Escaped quotes are unescaped, and spaces around the line are ignored.
    const Case cases[] = {
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\n",
         h + "/T\u00e9l\u00e9chargements"},
        {"XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", "/srv/incoming"},
        {"  XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"  \n", h + "/My \"Files\""},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", h},                   // the home directory itself
        {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", h + "/Downloads"},  // not a value: ignored
        {"XDG_DOWNLOAD_DIR=\"$HOMEX/y\"\n", h + "/Downloads"},
        {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", h + "/Downloads"},
    };
    for (const auto& c : cases) {
        write_dirs(c.file);
        // The file is read again on each call, so a result from an earlier case can't carry over.
        EXPECT_EQ(resolve_download_dir(), c.expected) << c.file;
    }
    // the environment's value counts where the file sets none, and the file's wins over it
    ScopedEnv from_env{{"XDG_DOWNLOAD_DIR", "/from/env"}};
    write_dirs("XDG_MUSIC_DIR=\"$HOME/Music\"\n");
    EXPECT_EQ(resolve_download_dir(), "/from/env");
    write_dirs("XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n");
    EXPECT_EQ(resolve_download_dir(), h + "/dl");
}

TEST_F(SaveAttachments, WithoutADestinationTheDownloadDirectoryIsCreatedAndNamed) {
    const std::string h = tmp.path().string();
    // With XDG_CONFIG_HOME unset the lookup depends on HOME alone, and this new home has no
    // user-dirs file, so Downloads below it is chosen.
    ScopedEnv env{{"HOME", h.c_str()}, {"XDG_CONFIG_HOME", nullptr}, {"XDG_DOWNLOAD_DIR", nullptr}};
    qel.add(answer({"read"}, "Saved attachment 'a.pdf' (1 KB) to '" + h + "/Downloads/a.pdf'\n"));
    auto r = run_save_attachments(nullptr, 7, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(std::filesystem::is_directory(h + "/Downloads"));
    EXPECT_EQ(r->destination_dir, h + "/Downloads");
    EXPECT_EQ(argvs()[0].back(), "--dir=" + h + "/Downloads");
}

}  // namespace
}  // namespace nuvra::qel_cli
