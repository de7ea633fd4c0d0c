/*
 * Checks the prompt for attachment paths: parsing a comma-separated answer, expanding "~", and
 * completing the item under the cursor. The home folder is passed in as an argument, so no test
 * here has to change HOME. Files that must exist are created in a TempDir, since both parsing and
 * completion look at the real file system.
 */
#include "terminal/attachment_prompt.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace term = qel::terminal;
using qel::test::TempDir;

namespace {

void touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }

}  // namespace

TEST(AttachmentLine, EmptyAnswersGiveNoAttachments) {
    for (const char* line : {"", "   ", " , ,  ,", "\t"}) {
        auto r = term::parse_attachment_line(line, "/home/me");
        ASSERT_TRUE(r.ok()) << line;
        EXPECT_TRUE(r->empty()) << line;
    }
}

TEST(AttachmentLine, PathsInOrderWithHomeExpanded) {
    TempDir home;
    touch(home / "a.txt");
    touch(home / "b b.txt");
    std::filesystem::create_directory(home / "dir");
    const std::string h = home.path().string();

    // The blank item between the commas is skipped. Spaces are trimmed around an item but kept
    // inside it, as in "b b.txt", and folders are accepted as well as files.
    auto r = term::parse_attachment_line(" " + h + "/a.txt, ," + h + "/b b.txt , ~/dir, ~", h);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, (std::vector<std::string>{h + "/a.txt", h + "/b b.txt", h + "/dir", h}));

    // The first missing path fails the whole answer and is named as typed.
    auto missing = term::parse_attachment_line(h + "/a.txt, ~/nope.pdf", h);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Error: Attachment file '~/nope.pdf' not found");
}

// Only a leading "~" that stands alone or is followed by "/" is expanded. A home of "/" must not
// give "//x", and an empty home leaves the text unchanged, because "~/x" would otherwise turn into
// the absolute path "/x".
TEST(AttachmentLine, HomeExpansionRules) {
    EXPECT_EQ(term::expand_home("~", "/home/me"), "/home/me");
    EXPECT_EQ(term::expand_home("~/x/y", "/home/me"), "/home/me/x/y");
    EXPECT_EQ(term::expand_home("~/x", "/"), "/x");
    EXPECT_EQ(term::expand_home("~bob/x", "/home/me"), "~bob/x");
    EXPECT_EQ(term::expand_home("a/~/x", "/home/me"), "a/~/x");
    EXPECT_EQ(term::expand_home("~/x", ""), "~/x");
}

TEST(AttachmentCompletion, FileNameCandidates) {
    TempDir dir;
    touch(dir / "report.pdf");
    touch(dir / "readme.txt");
    touch(dir / ".hidden");
    std::filesystem::create_directory(dir / "records");
    const std::string d = dir.path().string();

    // Candidates come sorted, and a folder ends in "/" so that completion can go on inside it.
    EXPECT_EQ(term::complete_file_name(d + "/re", ""),
              (std::vector<std::string>{d + "/readme.txt", d + "/records/", d + "/report.pdf"}));
    EXPECT_EQ(term::complete_file_name(d + "/rep", ""), (std::vector<std::string>{d + "/report.pdf"}));
    EXPECT_EQ(term::complete_file_name(d + "/.h", ""), (std::vector<std::string>{d + "/.hidden"}));
    EXPECT_EQ(term::complete_file_name(d + "/zz", ""), std::vector<std::string>{});
    // A folder that does not exist gives no candidates, just like a name without a match.
    EXPECT_EQ(term::complete_file_name(d + "/nodir/x", ""), std::vector<std::string>{});
    // "~/" stays as typed in the replacement.
    EXPECT_EQ(term::complete_file_name("~/rec", d), (std::vector<std::string>{"~/records/"}));
}

TEST(AttachmentCompletion, NeverReplacesTextBeforeTheItem) {
    TempDir dir;
    touch(dir / "second.txt");
    const std::string d = dir.path().string();
    std::string line = d + "/first.txt,  " + d + "/sec";
    auto c = term::complete_attachment(line, line.size(), "");
    // The start is a byte offset into the line. It lies after the comma and both spaces, 13 bytes
    // past the length of d, so replacing from there keeps the first item and the spacing.
    EXPECT_EQ(c.start, d.size() + std::string("/first.txt,  ").size());
    EXPECT_EQ(c.candidates, (std::vector<std::string>{d + "/second.txt"}));

    // With the cursor inside the first item, only the text before the cursor counts.
    std::string two = "~/sec, other";
    // Offset 5 is right after "~/sec", so ", other" plays no part in the match.
    auto inside = term::complete_attachment(two, 5, d);
    EXPECT_EQ(inside.start, 0u);
    EXPECT_EQ(inside.candidates, (std::vector<std::string>{"~/second.txt"}));

    // Right after a comma the item is still empty and starts at the cursor itself.
    auto after_comma = term::complete_attachment("a,", 2, d);
    EXPECT_EQ(after_comma.start, 2u);
}

TEST(AttachmentCompletion, CommonPrefix) {
    // This is the text that can be filled in while several candidates remain; an empty list has to
    // give an empty prefix.
    EXPECT_EQ(term::common_prefix({"report.pdf", "readme.txt"}), "re");
    EXPECT_EQ(term::common_prefix({"one"}), "one");
    EXPECT_EQ(term::common_prefix({}), "");
    // "é" is C3 A9 and "è" C3 A8: never cut between the two bytes.
    EXPECT_EQ(term::common_prefix({"caf\xC3\xA9", "caf\xC3\xA8"}), "caf");
}
