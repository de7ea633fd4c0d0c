/*
 * Checks writing a mail body in an external editor: the initial file content, the removal of the
 * instruction lines, the choice of the editor and the whole run. The full runs use small shell
 * scripts from write_editor as the editor, named through QEL_EDITOR. A script leaves its records
 * in a separate folder, because the edited file and its folder are gone by the time
 * edit_in_external_editor returns, and the test reads them with read_text.
 */
#include "terminal/external_editor.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace term = qel::terminal;
using qel::test::ScopedEnv;
using qel::test::TempDir;

namespace {

// A fake editor: a shell script that records its arguments and the file's mode and folder, and
// then runs `action` on the file ($1 is the file when there are no extra words).
std::string write_editor(const TempDir& dir, const std::string& name, const std::string& action) {
    std::string path = (dir / name).string();
    // The empty loop leaves the last argument in $last, which is the file even when the setting
    // adds words such as "--wait". The modes are recorded before the action runs, since an action
    // may replace the file with one of another mode. The stream is a temporary, so the script is
    // closed before it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "for last; do :; done\n"
                        << "echo \"$@\" > '" << (dir / "args").string() << "'\n"
                        << "stat -c '%a' \"$last\" > '" << (dir / "file_mode").string() << "'\n"
                        << "stat -c '%a' \"$(dirname \"$last\")\" > '" << (dir / "dir_mode").string() << "'\n"
                        << "echo \"$last\" > '" << (dir / "file_path").string() << "'\n"
                        << action << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
}

// Trailing newlines are dropped because echo and stat end their output with one, and the tests
// compare with bare paths and modes.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

}  // namespace

TEST(ExternalEditor, InitialContent) {
    EXPECT_EQ(term::editor_initial_content(std::nullopt),
              "\n\n#!#! Enter your email body above.\n#!#! Save and close the editor to send.\n");
    EXPECT_EQ(term::editor_initial_content(std::string("> quoted\n")),
              "\n\n#!#! Enter your email body above.\n#!#! Save and close the editor to send.\n\n> quoted\n");
}

TEST(ExternalEditor, InstructionLinesAreDropped) {
    struct Case {
        std::string content, result;
    } cases[] = {
        {term::editor_initial_content(std::nullopt), ""},
        {term::editor_initial_content(std::string("  > quoted  \n")), "> quoted"},
        {"Hi\n" + term::editor_initial_content(std::string("> q")), "Hi\n\n\n\n> q"},
        {"Body\r\n\r\n  #!#! Enter your email body above.  \r\n#!#! Save and close the editor to send.\r\n", "Body"},
        {"#!#! Enter your email body above!\n#!#! Save and close the editor\n", "#!#! Enter your email body above!\n#!#! Save and close the editor"},
        {"no final line end", "no final line end"},
    };
    // A line is dropped only if it equals an instruction once the blanks and CR around it are
    // ignored; the near matches in the fifth case stay. The result is then trimmed at both ends.
    // In the third case "Hi" is followed by the two leading empty lines and the one before the
    // quote, hence four newlines.
    for (const auto& c : cases) EXPECT_EQ(term::strip_editor_instructions(c.content), c.result) << c.content;
}

TEST(ExternalEditor, ChoosesTheEditor) {
    ScopedEnv env;
    // QEL_EDITOR comes before EDITOR, and "vi" is the last resort. Values are trimmed, and one of
    // blanks alone counts as unset, so the next choice applies.
    env.set("QEL_EDITOR", std::nullopt).set("EDITOR", std::nullopt);
    EXPECT_EQ(term::chosen_editor(), "vi");
    env.set("EDITOR", "  nano  ");
    EXPECT_EQ(term::chosen_editor(), "nano");
    env.set("QEL_EDITOR", "   ");
    EXPECT_EQ(term::chosen_editor(), "nano");
    env.set("QEL_EDITOR", "code --wait");
    EXPECT_EQ(term::chosen_editor(), "code --wait");
}

TEST(ExternalEditor, RunsTheEditorOnAPrivateFileAndRemovesIt) {
    TempDir dir;
    TempDir tmp;
    // This editor puts its text in front of the old content and renames a new file over the
    // original. The result must therefore be read by path after the editor ends; a descriptor
    // opened earlier would still show the old content.
    std::string editor = write_editor(dir, "ed.sh", "printf 'Typed text\\n' | cat - \"$last\" > \"$last.new\" && mv \"$last.new\" \"$last\"");
    ScopedEnv env("QEL_EDITOR", editor + " --wait");
    // A fresh TMPDIR makes it possible to check at the end that nothing remains in it.
    env.set("TMPDIR", tmp.path().string());

    auto result = term::edit_in_external_editor(std::string("\n> original\n"));
    ASSERT_TRUE(result.ok()) << result.error();
    // Four empty lines remain: two from the head of the file, one before the quote and one that
    // begins the quoted text itself.
    EXPECT_EQ(*result, "Typed text\n\n\n\n\n> original");

    std::filesystem::path file = read_text(dir / "file_path");
    EXPECT_EQ(file.filename(), "qe_mail_compose.txt");
    EXPECT_EQ(file.parent_path().parent_path(), tmp.path());  // its own folder, not the shared one
    EXPECT_EQ(read_text(dir / "file_mode"), "600");
    EXPECT_EQ(read_text(dir / "dir_mode"), "700");
    EXPECT_EQ(read_text(dir / "args"), "--wait " + file.string());  // the words of the setting, no shell
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(ExternalEditor, UnchangedFileGivesTheEmptyText) {
    TempDir dir;
    // The command "true" leaves the file as it was, so only instructions and empty lines are there
    // to strip.
    ScopedEnv env("QEL_EDITOR", write_editor(dir, "ed.sh", "true"));
    auto result = term::edit_in_external_editor(std::nullopt);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, "");
}

TEST(ExternalEditor, Failures) {
    TempDir dir;
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path().string());

    env.set("QEL_EDITOR", write_editor(dir, "fail.sh", "exit 1"));
    auto failed = term::edit_in_external_editor(std::nullopt);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Editor exited with error status");

    // The shell's printf turns \377 into the byte FF, which is never valid UTF-8.
    env.set("QEL_EDITOR", write_editor(dir, "bad.sh", "printf '\\377\\n' > \"$last\""));
    auto bad = term::edit_in_external_editor(std::nullopt);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Failed to read temporary file: stream did not contain valid UTF-8");

    env.set("QEL_EDITOR", (dir / "no-such-editor").string() + " -x");
    auto missing = term::edit_in_external_editor(std::nullopt);
    ASSERT_FALSE(missing.ok());
    // The message quotes the whole setting with its arguments, not just the program that was not
    // found.
    EXPECT_EQ(missing.error(), "Failed to run editor '" + (dir / "no-such-editor").string() +
                                   " -x': No such file or directory (os error 2). Make sure it is installed or set "
                                   "$QEL_EDITOR / $EDITOR.");

    // A shell would run the second command; the editor is started without one.
    env.set("QEL_EDITOR", "true;touch " + (dir / "pwned").string());
    // Split at the blank, the setting names a program called "true;touch", which cannot be found,
    // so the run fails.
    EXPECT_FALSE(term::edit_in_external_editor(std::nullopt).ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));

    // Nothing is left behind in the temporary directory on any of these paths.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}
