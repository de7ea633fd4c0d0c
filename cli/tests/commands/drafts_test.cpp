/*
 * Covers the path of a draft from its file name to the loaded fields. The writing tests work in a
 * temporary directory, check the raw TOML text and the permissions, and then load the same file
 * again, so that writer and loader are held to one format. Names come from the subject or the
 * recipients, and a name already taken gets a number, which also decides the name of the folder
 * for copied attachments. Failures are compared by their message, because that is what the user
 * sees, and a failed write must leave nothing behind.
 */
#include "commands/drafts.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace c = qel::commands;

namespace {

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so the comparison
// that follows fails. The extra parentheses keep the line from being read as a function
// declaration.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Drafts, NameKeys) {
    // The recipients are used only when the subject is blank: "---" is not blank, so it ends in
    // "draft" even though an address is there. Runs of other characters become one "_", and
    // letters outside ASCII are kept and lowered. For the cut at 30, 29 letters plus "_b" make 31;
    // cutting leaves a "_" at the end, which is dropped, giving 29. The literals are split after
    // \x9f and \x9c because a following "e" or "b" would be read as part of the hex escape.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"Re: Meeting at 10:00!", "x@y.z", "re_meeting_at_10_00"},
        {"  ", "Bob <bob@example.org>", "bob_bob_example_org"},
        {"---", "bob@example.org", "draft"},
        {"", " ", "draft"},
        {"Gr\xc3\xb6\xc3\x9f" "e \xc3\x9c" "bersicht", "", "gr\xc3\xb6\xc3\x9f" "e_\xc3\x9c" "bersicht"},
        {std::string(40, 'A'), "", std::string(30, 'a')},
        {std::string(29, 'a') + " b", "", std::string(29, 'a')},  // the cut leaves no trailing "_"
        {"under_score__x", "", "under_score_x"},
    };
    for (const auto& [subject, to, key] : cases) EXPECT_EQ(c::draft_name_key(subject, to), key) << subject;
}

TEST(Drafts, WrittenPrivateUnderFreeNamesAndLoadsBack) {
    qel::test::TempDir dir;
    std::filesystem::path drafts = dir / "data";
    // The backslash in the name has to be escaped in TOML and come back unchanged when the draft
    // is loaded.
    std::filesystem::path attachment = dir / "a\\b.pdf";
    std::ofstream(attachment) << "x";
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 3; ++i) {
        // The same draft is written three times and must never replace an earlier one. The comma
        // at the end of the recipients must not produce an empty entry.
        auto written = c::write_draft_file("work", "a@x.org, Bob <b@x.org>,", std::string("c@x.org"), std::nullopt,
                                           "Re: Meeting at 10:00! \"quoted\"", {attachment.string()},
                                           "line 1\nline \"\"\" 2\ttab", drafts);
        ASSERT_TRUE(written.ok()) << written.error();
        paths.push_back(written.value());
    }
    EXPECT_EQ(paths[0].filename(), "draft_re_meeting_at_10_00_quoted.toml");
    EXPECT_EQ(paths[1].filename(), "draft_re_meeting_at_10_00_quoted_2.toml");
    EXPECT_EQ(paths[2].filename(), "draft_re_meeting_at_10_00_quoted_3.toml");
    struct stat st {};
    ASSERT_EQ(::stat(paths[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(drafts.c_str(), &st), 0);
    // The directory did not exist before, so the writer created it and is responsible for its
    // mode.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(drafts), {}), 3);  // no temp files left

    std::string text = read_all(paths[0]);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(text.rfind("# " + std::string(78, '=') + "\n# qel Email Draft\n", 0), 0u);
    EXPECT_NE(text.find("#   qel send -a work -d <path-to-this-file>\n"), std::string::npos);
    // A field without a value is kept as a commented line, as for bcc here, so the user can fill
    // it in by hand.
    EXPECT_NE(text.find("\n\naccount = \"work\"\nto = [\"a@x.org\", \"Bob <b@x.org>\"]\ncc = [\"c@x.org\"]\n"
                        "# bcc = []\nsubject = \"Re: Meeting at 10:00! \\\"quoted\\\"\"\n"),
              std::string::npos)
        << text;
    // Three quotes in a row would end the TOML string early, so each one is escaped; the tab and
    // line feeds may stay as they are.
    EXPECT_NE(text.find("\n\nbody = \"\"\"\nline 1\nline \\\"\\\"\\\" 2\ttab\n\"\"\"\n"), std::string::npos) << text;

    auto loaded = c::load_draft_file(paths[0].string());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->account, "work");
    EXPECT_EQ(c::join_recipient_field(*loaded->to), "a@x.org, Bob <b@x.org>");
    EXPECT_EQ(c::join_recipient_field(*loaded->cc), "c@x.org");
    EXPECT_FALSE(loaded->bcc);
    EXPECT_EQ(loaded->subject, "Re: Meeting at 10:00! \"quoted\"");
    EXPECT_EQ(loaded->attachments, std::vector<std::string>{attachment.string()});
    // The closing quotes stand on a line of their own, so the loaded body ends in a line feed that
    // the original did not have.
    EXPECT_EQ(loaded->body, "line 1\nline \"\"\" 2\ttab\n");
}

// A reply's draft keeps its threading headers, and a forward's draft keeps copies of the files
// that go away with the command, in a private folder beside it; the user's own files stay where
// they are. Drafts without these keys load as before.
TEST(Drafts, ThreadingHeadersAndTransientFilesAreKept) {
    qel::test::TempDir dir;
    const auto drafts = dir / "data";
    const auto own = dir / "mine.txt";
    const auto temp = dir / "qel-fwd-7-1";
    std::filesystem::create_directory(temp);
    std::ofstream(own) << "my file";
    std::ofstream(temp / "plan.pdf") << "PDF-data";
    std::ofstream(dir / "other.pdf") << "other";
    std::filesystem::create_directory(dir / "more");
    std::ofstream(dir / "more" / "plan.pdf") << "second plan";
    // The last two attachments share the file name plan.pdf but come from different folders and
    // have different contents, so copying them into one folder would clash.
    const std::vector<std::string> attachments = {own.string(), (temp / "plan.pdf").string(),
                                                  (dir / "more" / "plan.pdf").string()};
    // The list in the extras names the attachments that have to be copied. The user's own file is
    // not in it and must keep its original path.
    c::DraftExtras extras{"<a@x.org>", "<r@x.org> <a@x.org>", {attachments[1], attachments[2]}};

    std::vector<std::filesystem::path> paths;
    // Two drafts with the same subject need separate folders, or the second would overwrite the
    // copies of the first.
    for (int i = 0; i < 2; ++i) {
        auto written = c::write_draft_file("work", "b@x.org", std::nullopt, std::nullopt, "Fwd: plan", attachments,
                                           "see", drafts, extras);
        ASSERT_TRUE(written.ok()) << written.error();
        paths.push_back(*written);
    }
    EXPECT_EQ(c::draft_files_folder(paths[0]), drafts / "draft_fwd_plan_files");
    EXPECT_EQ(c::draft_files_folder(paths[1]), drafts / "draft_fwd_plan_2_files");
    for (const auto& path : paths) {
        const auto files = c::draft_files_folder(path);
        auto loaded = c::load_draft_file(path.string());
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        EXPECT_EQ(loaded->in_reply_to, "<a@x.org>");
        EXPECT_EQ(loaded->references, "<r@x.org> <a@x.org>");
        ASSERT_TRUE(loaded->attachments);
        // The order of the attachments is kept. The first plan.pdf keeps its name, and the second
        // gets its place in the list in front, here 3.
        EXPECT_EQ(*loaded->attachments, (std::vector<std::string>{own.string(), (files / "plan.pdf").string(),
                                                                  (files / "3_plan.pdf").string()}));
        EXPECT_EQ(read_all(files / "plan.pdf"), "PDF-data");
        EXPECT_EQ(read_all(files / "3_plan.pdf"), "second plan");
        struct stat st {};
        ASSERT_EQ(::stat(files.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat((files / "plan.pdf").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    const std::string text = read_all(paths[0]);
    // The threading lines come after the other keys and before the body, so the long text stays
    // last.
    EXPECT_NE(text.find("\nin_reply_to = \"<a@x.org>\"\nreferences = \"<r@x.org> <a@x.org>\"\n\nbody = "),
              std::string::npos)
        << text;

    // A file that cannot be copied leaves neither a draft nor a folder behind.
    c::DraftExtras missing{std::nullopt, std::nullopt, {(temp / "gone.pdf").string()}};
    // The file was never created, so the copy fails. The message names the draft and not the
    // attachment, as for other failures to save.
    auto failed = c::write_draft_file("work", "b@x.org", std::nullopt, std::nullopt, "Lost", {(temp / "gone.pdf").string()},
                                      "x", drafts, missing);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().rfind("Failed to save draft to " + (drafts / "draft_lost.toml").string() + ": ", 0), 0u)
        << failed.error();
    EXPECT_FALSE(std::filesystem::exists(drafts / "draft_lost.toml"));
    EXPECT_FALSE(std::filesystem::exists(drafts / "draft_lost_files"));

    // Without extras nothing changes: no threading lines, no folder.
    auto plain = c::write_draft_file("work", "b@x.org", std::nullopt, std::nullopt, "Plain", {own.string()}, "x", drafts);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(read_all(*plain).find("in_reply_to"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(c::draft_files_folder(*plain)));
    auto loaded = c::load_draft_file(plain->string());
    ASSERT_TRUE(loaded.ok());
    EXPECT_FALSE(loaded->in_reply_to);
    EXPECT_FALSE(loaded->references);
}

TEST(Drafts, EmptyListsAreCommentedAndBodyEndsInOneLineFeed) {
    // `to` stays active even when empty, while cc, bcc and attachments are commented out. An empty
    // body still gets its line feed, which shows as a blank line before the closing quotes.
    std::string text = c::render_draft_file("a", "", "", "", "", {}, "");
    EXPECT_NE(text.find("to = []\n# cc = []\n# bcc = []\nsubject = \"\"\n# attachments = []\n\nbody = \"\"\"\n\n\"\"\"\n"),
              std::string::npos);
    // A subject with a line break stays one TOML line.
    std::string broken = c::render_draft_file("a", "", "", "", "x\ny\x01", {}, "b\n");
    EXPECT_NE(broken.find("subject = \"x\\ny\\u0001\"\n"), std::string::npos);
    // The body already ends in a line feed and gets no second one.
    EXPECT_NE(broken.find("body = \"\"\"\nb\n\"\"\"\n"), std::string::npos);
}

TEST(Drafts, LoadErrors) {
    qel::test::TempDir dir;
    // Writes in binary mode so that the invalid byte used further down reaches the file as it is,
    // and returns the path for the loader.
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream((dir / name).string(), std::ios::binary) << text;
        return (dir / name).string();
    };
    // Entries are trimmed and empty ones dropped, and the unknown key `priority` is ignored
    // instead of being refused.
    std::string list_form = write("list.toml", "to = [\" a@x.org \", \"\", \"b@x.org\"]\npriority = 1\n");
    auto loaded = c::load_draft_file(list_form);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(c::join_recipient_field(*loaded->to), "a@x.org, b@x.org");
    EXPECT_FALSE(loaded->account);

    auto number = c::load_draft_file(write("number.toml", "to = 5\n"));
    ASSERT_FALSE(number.ok());
    EXPECT_EQ(number.error().rfind("Failed to parse draft TOML in '" + (dir / "number.toml").string() + "': ", 0), 0u);
    EXPECT_NE(number.error().find("data did not match any variant of untagged enum RecipientField"), std::string::npos);

    auto duplicate = c::load_draft_file(write("dup.toml", "subject = \"a\"\nsubject = \"b\"\n"));
    EXPECT_FALSE(duplicate.ok());
    // The byte 0xff cannot occur in UTF-8. This is reported as a failure to read, not to parse,
    // because the text is rejected before TOML comes into it.
    auto not_utf8 = c::load_draft_file(write("bad.toml", "subject = \"\xff\"\n"));
    ASSERT_FALSE(not_utf8.ok());
    EXPECT_EQ(not_utf8.error().rfind("Failed to read draft file '", 0), 0u);
    auto missing = c::load_draft_file((dir / "missing.toml").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Failed to read draft file '" + (dir / "missing.toml").string() +
                                   "': No such file or directory");
    // No key is required, so an empty file is a valid draft with nothing set.
    EXPECT_TRUE(c::load_draft_file(write("empty.toml", "")).ok());
}

TEST(Drafts, UnwritableDirectoryIsAnError) {
    qel::test::TempDir dir;
    std::ofstream((dir / "file").string()) << "x";
    // A regular file stands where the directory should be, which fails for root too, whereas a
    // directory without write permission would not stop root.
    auto written = c::write_draft_file("a", "b@x.org", std::nullopt, std::nullopt, "s", {}, "body", dir / "file");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().rfind("Failed to save draft to " + (dir / "file" / "draft_s.toml").string() + ": ", 0),
              0u)
        << written.error();
}

}  // namespace
