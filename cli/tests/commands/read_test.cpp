// The read command: sizes, attachment choice and saving, the text view, offline runs.

#include "commands/read.hpp"
#include "commands/attachment_save.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/capture_stdout.hpp"
#include "mail/cache/body_files.hpp"
#include "mail/parse.hpp"
#include "mail/cache/cache_fixture.hpp"

using namespace qel;

namespace {

// Tests the read command from its parts up to whole offline runs. The first tests call the helpers
// for size texts, attachment choice, file names, saving and the text view on messages built in
// memory or parsed from a string. The fixture tests instead write a raw message to the body cache,
// run the command with stdout captured, and compare its status, its output and the files it saved.
// The body has to be cached before the run, since an offline miss ends in an error.
mail::MessageAttachment attachment(std::string name, uint64_t size = 3) {
    mail::MessageAttachment a;
    a.filename = std::move(name);
    a.mime_type = "application/pdf";
    a.data = std::string(size, 'x');
    a.size = size;
    return a;
}

// Attachments keep the order of the names, so element 0 here is the one a user selects as "1".
// Each holds three bytes, hence the "(3 B)" in the expected lists.
mail::MessageDetail with_attachments(std::vector<std::string> names) {
    mail::MessageDetail m;
    for (auto& n : names) m.attachments.push_back(attachment(std::move(n)));
    return m;
}

// Reads in binary mode so that line endings are compared as stored. A file that can't be opened
// gives an empty string, not an error.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(ReadAttachments, SizeTexts) {
    // Units change at exact powers of 1024: 1023 is still shown in bytes and 1024 becomes "1.0
    // KB". From KB upwards there is one decimal, so 2621440 bytes, which is 2.5 times 1048576,
    // reads "2.5 MB".
    const std::vector<std::pair<uint64_t, std::string>> cases = {
        {0, "0 B"},         {1023, "1023 B"},          {1024, "1.0 KB"},          {1536, "1.5 KB"},
        {1048576, "1.0 MB"}, {5u * 1048576u / 2, "2.5 MB"}, {1073741824, "1.0 GB"}, {3221225472, "3.0 GB"},
    };
    for (const auto& [size, text] : cases) EXPECT_EQ(commands::format_attachment_size(size), text) << size;
}

TEST(ReadAttachments, SelectorsChooseInOrderOfFirstChoiceOnce) {
    // Two attachments share the name doc.pdf, to show that a name selects all attachments that
    // carry it.
    auto message = with_attachments({"report.pdf", "photo.jpg", "doc.pdf", "doc.pdf"});
    struct Case {
        std::vector<std::string> selectors;
        std::vector<size_t> chosen;
    };
    // Selectors count from 1 and results from 0, so "2" followed by "report.pdf" gives {1, 0}.
    // Names match without regard to case, and surrounding blanks and a leading plus are accepted
    // before a number. Blank selectors are dropped: if none remain, every attachment is chosen,
    // while "" with "3" chooses just the third.
    const std::vector<Case> cases = {
        {{"1", "1"}, {0}},         {{"2", "report.pdf"}, {1, 0}}, {{"DOC.PDF"}, {2, 3}},
        {{" +2 "}, {1}},           {{"", "  "}, {0, 1, 2, 3}},    {{}, {0, 1, 2, 3}},
        {{"", "3"}, {2}},
    };
    for (const auto& c : cases) {
        auto chosen = commands::choose_attachments(message, 42, c.selectors);
        ASSERT_TRUE(chosen.ok()) << chosen.error();
        EXPECT_EQ(*chosen, c.chosen);
    }

    const std::string list = "  [1] report.pdf (3 B)\n  [2] photo.jpg (3 B)\n  [3] doc.pdf (3 B)\n  [4] doc.pdf (3 B)";
    // One bad selector fails the whole call, even after the valid "1". The 23-digit number fits no
    // 64-bit integer, yet it must be reported as out of range with its digits as typed, not wrap
    // round to a valid index.
    for (std::string bad : {"0", "5", "99999999999999999999999"}) {
        auto chosen = commands::choose_attachments(message, 42, {"1", bad});
        ASSERT_FALSE(chosen.ok());
        EXPECT_EQ(chosen.error(), "Attachment index '" + bad + "' is out of range (1..4) for email UID 42.\n"
                                  "Available attachments:\n" + list);
    }
    // Without a digit, or with a minus sign, the text is not an index. It is looked up as a name,
    // so the error is the "not found" one.
    for (std::string name : {"-1", "+", "missing.txt"}) {
        auto chosen = commands::choose_attachments(message, 42, {name});
        ASSERT_FALSE(chosen.ok());
        EXPECT_EQ(chosen.error(), "Attachment '" + name + "' not found in email UID 42.\nAvailable attachments:\n" + list);
    }
}

TEST(ReadAttachments, SavedNameIsTheLastComponentWithoutControls) {
    // The number in each case is used only for the fallback name. Both slash and backslash
    // separate components, which covers Windows paths. When the last component is empty, "." or
    // "..", or holds nothing but controls, the result is "attachment_" plus the number. Dropping
    // the escape byte leaves the printable "[31m" behind. The bytes C2 9B are the control U+009B
    // in UTF-8 and are removed, while the two bytes of an accented letter stay.
    const std::vector<std::tuple<std::string, size_t, std::string>> cases = {
        {"report.pdf", 1, "report.pdf"},
        {"../../etc/passwd", 1, "passwd"},
        {"C:\\Users\\me\\evil.bat", 2, "evil.bat"},
        {"dir/", 2, "attachment_2"},
        {"..", 3, "attachment_3"},
        {".", 1, "attachment_1"},
        {"", 4, "attachment_4"},
        {"a\x1b[31mb\x07.txt", 1, "a[31mb.txt"},
        {"c\xc2\x9b" "d.txt", 1, "cd.txt"},
        {"\n\r", 5, "attachment_5"},
        {"caf\xc3\xa9.txt", 1, "caf\xc3\xa9.txt"},
    };
    for (const auto& [name, index, expected] : cases) {
        EXPECT_EQ(commands::attachment_file_name(name, index), expected) << name;
    }
}

TEST(ReadAttachments, NumberedNamesKeepTheExtension) {
    // The number goes before the last dot, so "archive.tar.gz" becomes "archive.tar (2).gz". A
    // leading dot does not start an extension, which is why ".profile" gets its number at the end.
    const std::vector<std::tuple<std::string, unsigned, std::string>> cases = {
        {"report.txt", 1, "report (1).txt"}, {"archive.tar.gz", 2, "archive.tar (2).gz"},
        {"README", 1, "README (1)"},         {".profile", 3, ".profile (3)"},
        {"notes.", 1, "notes (1)."},
    };
    for (const auto& [name, n, expected] : cases) EXPECT_EQ(commands::numbered_file_name(name, n), expected) << name;
}

TEST(ReadAttachments, ExistingFileAnswers) {
    using C = commands::ExistingFileChoice;
    // Answers are trimmed and compared without regard to case. Whatever is not recognised,
    // including an empty line and "y", means keep both, the choice that loses neither file.
    const std::vector<std::pair<std::string, C>> cases = {
        {"o", C::Overwrite}, {" Overwrite ", C::Overwrite}, {"s", C::Skip},     {"SKIP", C::Skip},
        {"k", C::KeepBoth},  {"", C::KeepBoth},            {"y", C::KeepBoth}, {"oops", C::KeepBoth},
    };
    for (const auto& [answer, choice] : cases) EXPECT_EQ(commands::decide_existing_file_answer(answer), choice) << answer;
}

// The user's file of the same name is never replaced unasked: without a question (no terminal,
// --yes) and when the answer is "keep both", the attachment takes the first free numbered name.
TEST(ReadAttachments, AnExistingFileIsKeptUnlessTheUserChoosesOtherwise) {
    using C = commands::ExistingFileChoice;
    using O = commands::SavedAttachmentFile::Outcome;
    struct Case {
        const char* what;
        std::optional<C> answer;  // none: no question is asked
        O outcome;
        const char* saved_as;
        const char* original_after;
    };
    // Both report.txt and report (1).txt exist in each case, so the first free name is report
    // (2).txt. The last column is what report.txt holds afterwards: only an explicit overwrite may
    // change it.
    const std::vector<Case> cases = {
        {"no question", std::nullopt, O::Renamed, "report (2).txt", "mine"},
        {"keep both", C::KeepBoth, O::Renamed, "report (2).txt", "mine"},
        {"skip", C::Skip, O::Skipped, "report.txt", "mine"},
        {"overwrite", C::Overwrite, O::Replaced, "report.txt", "attached"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // The unnamed stream closes at the end of the statement, so the text is on disk before
        // anything is saved.
        std::ofstream(dir / "report.txt") << "mine";
        std::ofstream(dir / "report (1).txt") << "an earlier copy";
        int asked = 0;
        // Left empty when the case has no answer, which tells the save that nobody can be asked.
        commands::ExistingFileQuestion ask;
        if (c.answer) {
            ask = [&](const std::filesystem::path& existing) {
                ++asked;
                EXPECT_EQ(existing, dir / "report.txt");
                return *c.answer;
            };
        }
        auto saved = commands::save_without_replacing(dir.path(), "report.txt", "attached", ask);
        ASSERT_TRUE(saved.ok()) << c.what << ": " << saved.error();
        // One question at most: the taken name "report (1).txt" is passed over without asking
        // again.
        EXPECT_EQ(asked, c.answer ? 1 : 0) << c.what;
        EXPECT_EQ(saved->outcome, c.outcome) << c.what;
        // For a skipped attachment the path names the existing file, although nothing was written
        // to it.
        EXPECT_EQ(saved->path, dir / c.saved_as) << c.what;
        EXPECT_EQ(slurp(dir / "report.txt"), c.original_after) << c.what;
        // The numbered copy from an earlier save has to survive every outcome, overwriting
        // included.
        EXPECT_EQ(slurp(dir / "report (1).txt"), "an earlier copy") << c.what;
        if (c.outcome == O::Renamed) {
            EXPECT_EQ(slurp(saved->path), "attached") << c.what;
        }
    }

    // A free name saves without a question; a symbolic link in the way counts as a taken name,
    // dangling or not, and is never written through.
    test::TempDir dir;
    // The target is never created, so the link dangles. A check that follows links would call the
    // name free, and writing through it would create outside.txt.
    std::filesystem::create_symlink(dir / "outside.txt", dir / "doc.pdf");
    // The callback fails the test if it runs at all, since a free name leaves nothing to ask.
    auto fresh = commands::save_without_replacing(dir.path(), "new.pdf", "n", [](const auto&) {
        ADD_FAILURE() << "asked about a free name";
        return C::Overwrite;
    });
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh->outcome, O::Saved);
    auto linked = commands::save_without_replacing(dir.path(), "doc.pdf", "data", {});
    ASSERT_TRUE(linked.ok());
    EXPECT_EQ(linked->path, dir / "doc (1).pdf");
    EXPECT_FALSE(std::filesystem::exists(dir / "outside.txt"));
    // Overwriting replaces the link itself: doc.pdf becomes a regular file and the link's target
    // still does not exist.
    auto replaced = commands::save_without_replacing(dir.path(), "doc.pdf", "over", [](const auto&) { return C::Overwrite; });
    ASSERT_TRUE(replaced.ok());
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "doc.pdf"));
    EXPECT_EQ(slurp(dir / "doc.pdf"), "over");
    EXPECT_FALSE(std::filesystem::exists(dir / "outside.txt"));

    // The target directory is not created here, so it must exist beforehand. The error carries the
    // full path of the file and the system's reason.
    auto failed = commands::save_without_replacing(dir / "no-such-dir", "x", "data", {});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Failed to write attachment '" + (dir / "no-such-dir" / "x").string() +
                                  "': No such file or directory (os error 2)");
}

TEST(ReadAttachments, SavedLinesNameTheFileThatWasThere) {
    using O = commands::SavedAttachmentFile::Outcome;
    // The name and the size text are fixed, so the lines differ by outcome and paths alone. The
    // path is where the attachment went, and the last argument is the file that was in the way,
    // empty when there was none.
    auto line = [](O outcome, const char* path, const char* existing) {
        return commands::saved_attachment_line("report.txt", "4 B", {outcome, path, existing});
    };
    EXPECT_EQ(line(O::Saved, "./report.txt", ""), "Saved attachment 'report.txt' (4 B) to './report.txt'\n");
    EXPECT_EQ(line(O::Renamed, "./report (1).txt", "./report.txt"),
              "Saved attachment 'report.txt' (4 B) to './report (1).txt' ('./report.txt' is already there and was "
              "kept)\n");
    EXPECT_EQ(line(O::Replaced, "./report.txt", "./report.txt"),
              "Saved attachment 'report.txt' (4 B) to './report.txt', replacing the file that was there\n");
    EXPECT_EQ(line(O::Skipped, "./report.txt", "./report.txt"),
              "Skipped attachment 'report.txt': './report.txt' already exists and was kept\n");
}

TEST(ReadView, TextViewHeadersBodyAndControlCharacters) {
    mail::MessageDetail m;
    m.sender = "Ann <ann@example.com>";
    m.to = "me@example.com";
    // Escape and bell characters in the subject and body each come out as U+FFFD, the bytes EF BF
    // BD, which leaves the rest of a sequence as harmless text. Newlines and tabs in the body are
    // kept.
    m.subject = "Hi\x1b[2J there";
    m.body = "Line one\n\tindented\x1b]0;x\x07\n";
    m.body_html = "<p>html</p>";
    m.list_unsubscribe = "<mailto:u@example.com>";
    m.attachments = {attachment("a.pdf", 1536), attachment("b.txt", 10)};
    auto text = commands::render_message_text(m, false, true);
    // Colour is on, yet nothing here is styled, because this body has no rendered links. The date
    // is "-" as no timestamp was set. The view adds its own newline after the body, so a body that
    // already ends in one is followed by an empty line.
    EXPECT_EQ(text,
              "From:    Ann <ann@example.com>\n"
              "To:      me@example.com\n"
              "Date:    -\n"
              "Subject: Hi\xEF\xBF\xBD[2J there\n"
              "Unsubscribe: <mailto:u@example.com>\n"
              "Attachments: [1] a.pdf (1.5 KB), [2] b.txt (10 B)\n" +
                  std::string(80, '-') + "\nLine one\n\tindented\xEF\xBF\xBD]0;x\xEF\xBF\xBD\n\n");
    // The second argument switches to the HTML body, printed as source below the same rule.
    auto html = commands::render_message_text(m, true, true);
    EXPECT_NE(html.find(std::string(80, '-') + "\n<p>html</p>\n"), std::string::npos);
}

TEST(ReadView, UnsubscribeUrlShowsItsBidiControlsEscaped) {
    // U+202E would print the rest of the line backwards: "exe.gnp" shows as "png.exe".
    mail::MessageDetail m;
    m.sender = "news@example.com";
    m.list_unsubscribe = "<https://example.com/u/\u202Egnp.exe>, <mailto:u@example.com?subject=\u2067x>";
    auto text = commands::render_message_text(m, false, false);
    // Each control is replaced by its UTF-8 bytes in percent form: U+202E is E2 80 AE and so
    // becomes %E2%80%AE. The URL stays usable, and the text around it is unchanged.
    EXPECT_NE(text.find("Unsubscribe: <https://example.com/u/%E2%80%AEgnp.exe>, "
                        "<mailto:u@example.com?subject=%E2%81%A7x>\n"),
              std::string::npos)
        << text;
}

TEST(ReadView, LinksOfAnHtmlBodyAreStyledOnlyWithColour) {
    // An HTML-only message: its links come out as text and URL; with colour the text is
    // underlined and the URL grey, without colour (a pipe) there is no escape sequence at all,
    // and mail's own control characters are replaced either way.
    auto parsed = mail::parse_message(
        "From: shop@example.com\r\nSubject: News\r\nContent-Type: text/html\r\n\r\n"
        "<div>Hi\x1b[2J</div><div><a href=\"https://shop.example/w\">Widgets are back</a>\r\n",
        false);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // Parsing writes a link as its text followed by the URL in brackets, but leaves the escape
    // character in the body. Replacing it is the job of the rendering step, which the next checks
    // cover.
    EXPECT_EQ(parsed->body, "Hi\x1b[2J\nWidgets are back (https://shop.example/w)");
    const std::string rule = std::string(80, '-') + "\n";
    auto plain = commands::render_message_text(*parsed, false, false);
    // Cutting after the rule compares the body alone, without the headers.
    EXPECT_EQ(plain.substr(plain.find(rule) + rule.size()),
              "Hi\xEF\xBF\xBD[2J\nWidgets are back (https://shop.example/w)\n");
    auto coloured = commands::render_message_text(*parsed, false, true);
    // The only escape sequences left are the renderer's own: 4 underlines the text, 90 turns the
    // URL grey, and 0 resets after each so that no style runs on.
    EXPECT_EQ(coloured.substr(coloured.find(rule) + rule.size()),
              "Hi\xEF\xBF\xBD[2J\n\x1b[4mWidgets are back\x1b[0m \x1b[90m(https://shop.example/w)\x1b[0m\n");
}

class ReadCommandTest : public test::CacheTest {
protected:
    // The tests store bodies under kKey and read them back through this account, so its user and
    // host must remain the pair that leads to that key.
    config::EmailConfig account() const {
        config::EmailConfig c;
        c.name = "work";
        c.username = kAccountUser;
        c.imap_host = kAccountHost;
        return c;
    }
};

TEST_F(ReadCommandTest, OfflineMissEndsInTheExplainedError) {
    auto [st, out] = test::run_captured([&] {
        // No folder is named, so the error speaks of INBOX and the hint suggests trying another
        // folder.
        return commands::run_read_command(5, std::nullopt, false, false, false, false, {}, std::nullopt, false, false,
                                          account(), false, true, false, false);
    });
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(),
              "Error reading email: Email UID 5 in folder 'INBOX' is not available in local cache (offline mode).\n"
              "Hint: If the email is in another folder, specify it with the -f/--folder option (e.g., -f Sent).");
    // The explanation travels in the returned status. Nothing goes to stdout, so a script reading
    // the output gets no stray text.
    EXPECT_EQ(out, "");

    auto [raw, raw_out] = test::run_captured([&] {
        // Now the raw form is wanted and the folder is given. The error says "raw email", names
        // that folder, and hints at another account instead.
        return commands::run_read_command(5, std::string("Archive"), true, false, false, false, {}, std::nullopt, false,
                                          false, account(), true, true, false, false);
    });
    ASSERT_FALSE(raw.ok());
    EXPECT_EQ(raw.error(),
              "Error reading raw email: Email UID 5 in folder 'Archive' is not available in local cache (offline "
              "mode).\nHint: If the email is in another account, specify it with the -a/--account option.");
}

TEST_F(ReadCommandTest, JsonFromTheCachedBodyNeverCarriesBodyHtml) {
    const std::string message =
        "From: ann@example.com\r\nSubject: Hi\r\nContent-Type: text/plain\r\n\r\nHello from the cache\r\n";
    ASSERT_TRUE(cache::write_cached_body(kKey, "INBOX", 5, message).ok());
    // The HTML flag must make no difference to JSON: body_html is left out with it and without it.
    for (bool html : {false, true}) {
        // --raw is ignored when --json is given.
        auto [st, out] = test::run_captured([&] {
            return commands::run_read_command(5, std::nullopt, true, html, false, false, {}, std::nullopt, true, false,
                                              account(), false, true, false, false);
        });
        ASSERT_TRUE(st.ok()) << st.error();
        // Parsing throws on malformed input, so this also proves that stdout holds a single JSON
        // document and no other text.
        auto json = nlohmann::json::parse(out);
        EXPECT_NE(json["body"].get<std::string>().find("Hello from the cache"), std::string::npos);
        EXPECT_FALSE(json.contains("body_html"));
        EXPECT_EQ(out.back(), '\n');
    }
}

TEST_F(ReadCommandTest, RawBytesGoToAPipeUnchanged) {
    // The escape character and the CRLF line ends are what the text view would alter. Raw output
    // to something other than a terminal has to keep them byte for byte.
    const std::string message = "From: a@b.c\r\nSubject: \x1b[31mred\r\n\r\nbody\r\n";
    ASSERT_TRUE(cache::write_cached_body(kKey, "INBOX", 6, message).ok());
    auto [st, out] = test::run_captured([&] {
        return commands::run_read_command(6, std::nullopt, true, false, false, false, {}, std::nullopt, false, false,
                                          account(), false, true, false, false);
    });
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(out, message);
}

namespace {

// A text part followed by two attachments. The first is base64 and has a name that climbs out of
// its directory. The line break before a boundary belongs to the boundary, so notes.txt holds just
// the ten characters of "some notes", which the listing shows as "(10 B)".
const std::string kWithAttachments =
    "From: Ann <ann@example.com>\r\nSubject: Files\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
    "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"../report.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nUERGREFUQQ==\r\n"
    "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"notes.txt\"\r\n\r\n"
    "some notes\r\n--b--\r\n";

}  // namespace

TEST_F(ReadCommandTest, AttachmentsAreListedAndSavedUnderTheirLastNameComponent) {
    ASSERT_TRUE(cache::write_cached_body(kKey, "INBOX", 7, kWithAttachments).ok());
    // Only the selectors, the save-all flag and the target directory vary between the runs. All of
    // them read the same cached message, UID 7.
    auto run = [&](std::vector<std::string> selectors, bool save_all, std::optional<std::string> dir) {
        return test::run_captured([&] {
            return commands::run_read_command(7, std::nullopt, false, false, false, save_all, selectors, dir, false,
                                              false, account(), false, true, false, false);
        });
    };

    // A lone blank selector without save-all asks for the list and saves nothing. Names appear as
    // the message gives them, "../" included, because they double as selectors.
    auto [listed, listing] = run({""}, false, std::nullopt);
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ(listing,
              "Attachments for email UID 7:\n"
              "  [1] ../report.pdf (7 B) [application/pdf]\n"
              "  [2] notes.txt (10 B) [text/plain]\n\n"
              "To download an attachment:\n"
              "  qel read 7 --attachment 1\n"
              "  qel read 7 --attachment ../report.pdf\n"
              "  qel read 7 --save-attachments  # saves all\n");

    // Neither level exists yet, so the command has to create both.
    const auto out_dir = temp_.path() / "out" / "deeper";
    // The selectors decide the order even though save-all is on: attachment 2 is saved and
    // reported before attachment 1.
    auto [saved, saved_text] = run({"2", "1"}, true, out_dir.string());
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved_text, "Saved attachment 'notes.txt' (10 B) to '" + (out_dir / "notes.txt").string() + "'\n" +
                              "Saved attachment '../report.pdf' (7 B) to '" + (out_dir / "report.pdf").string() + "'\n");
    // The file holds the decoded content, not its base64 form.
    EXPECT_EQ(slurp(out_dir / "report.pdf"), "PDFDATA");
    // This is where the file would land if "../report.pdf" were joined to the target directory as
    // it stands.
    EXPECT_FALSE(std::filesystem::exists(temp_.path() / "out" / "report.pdf"));

    auto [bad, bad_text] = run({"3"}, false, out_dir.string());
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Attachment index '3' is out of range (1..2) for email UID 7.\nAvailable attachments:\n"
                           "  [1] ../report.pdf (7 B)\n  [2] notes.txt (10 B)");
}

TEST_F(ReadCommandTest, NestedMessageIsSavedAsAnEmlFile) {
    // Its four lines take 21, 16, 2 and 17 bytes with their CRLFs, which makes the 56 B expected
    // below.
    const std::string inner = "From: c@example.org\r\nSubject: inner\r\n\r\nThe inner text.\r\n";
    // The outer message has no multipart wrapper: its whole body is the nested message, which must
    // still count as an attachment.
    ASSERT_TRUE(cache::write_cached_body(kKey, "INBOX", 8,
                                         "From: a@example.org\r\nSubject: Fwd: inner\r\nContent-Type: message/rfc822\r\n\r\n" + inner)
                    .ok());
    const auto out_dir = temp_.path() / "saved";
    auto [saved, text] = test::run_captured([&] {
        return commands::run_read_command(8, std::nullopt, false, false, false, true, {}, out_dir.string(), false, false,
                                          account(), false, true, false, false);
    });
    ASSERT_TRUE(saved.ok()) << saved.error();
    // The file is named after the nested message's subject, "inner", and not after the outer "Fwd:
    // inner".
    EXPECT_EQ(text, "Saved attachment 'inner.eml' (56 B) to '" + (out_dir / "inner.eml").string() + "'\n");
    // The nested message is saved unchanged, headers and last line end included, so it can be
    // opened as a message again.
    EXPECT_EQ(slurp(out_dir / "inner.eml"), inner);
}
