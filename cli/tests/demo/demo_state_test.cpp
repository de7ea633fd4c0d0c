/*
 * Exercises the demo mailbox from its stored file to its rendered text: loading and seeding the
 * TOML file, saving it, looking messages up, the seed messages themselves and the conversion of
 * plain text to HTML. Most file tests build a private configuration directory, put some content or
 * none into it, load, and then compare both the parsed state and the raw bytes on disk. The seed
 * is the common yardstick: a missing or unusable file must end up byte for byte equal to it, while
 * an accepted file must stay untouched. The seed's text depends on the environment, so a
 * comparison with it needs the same environment as the load.
 */
#include "demo/demo_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "constants.hpp"
#include "demo/demo_html.hpp"
#include "demo/demo_seed.hpp"
#include "mail/thread/thread_messages.hpp"
#include "test_support.hpp"
#include "unprivileged.hpp"

namespace d = qel::demo;
using qel::test::ScopedEnv;
using qel::test::TempDir;

namespace {

// Binary mode keeps CR and LF as they are on disk. A file that cannot be opened gives an empty
// string rather than a failure, so a comparison with expected content is what reveals a missing
// file.
std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces any earlier content. The stream is a temporary, so it is flushed and closed when the
// statement ends, before a test goes on to load the file. The parent directory must already exist,
// otherwise nothing is written and no error is raised.
void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A private configuration directory (and home) for one test.
struct DemoDir {
    TempDir dir;
    // Declared after the directory, so it is destroyed first.
    ScopedEnv env;
    DemoDir() {
        // The configuration directory lies directly under HOME, which is why the seed text names
        // it as ~/cfg/config.toml. QEL_CONFIG is cleared because a value from the developer's
        // shell would take over that path. The cfg directory is only named here, not created, so a
        // test that places a file in it has to create it first.
        env.set("HOME", dir.path().string()).set("QEL_CONFIG_DIR", (dir / "cfg").string()).set("QEL_CONFIG", std::nullopt);
        env.set("APPDATA", std::nullopt);
    }
    std::filesystem::path file() const { return dir / "cfg" / "demo_state.toml"; }
};

// Takes the path text from the current environment, so call it while the DemoDir under test is
// alive when the result is compared with a file.
std::string seed_toml() {
    auto text = d::demo_state_to_toml(d::default_demo_state(d::demo_config_path_text()));
    EXPECT_TRUE(text.ok());
    return *text;
}

}  // namespace

TEST(DemoState, MissingFileIsSeededAndWritten) {
    DemoDir demo;
    d::DemoState state = d::load_demo_state();
    ASSERT_EQ(state.emails.size(), 5u);
    EXPECT_EQ(state, d::default_demo_state("~/cfg/config.toml"));
    EXPECT_EQ(read_bytes(demo.file()), seed_toml());

    struct stat info;
    ASSERT_EQ(::stat(demo.file().c_str(), &info), 0);
    // The mask drops the file type bits that stat reports along with the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((demo.dir / "cfg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(demo.dir / "cfg"), {}), 1);
}

TEST(DemoState, RoundTripKeepsBytesAndValues) {
    DemoDir demo;
    d::DemoState state = d::load_demo_state();
    // Texts that need every kind of care in TOML.
    d::DemoEmail odd;
    // The largest 32-bit value, 2^32 - 1; the next number up, 4294967296, is among the refused
    // files below.
    odd.uid = 4294967295u;
    odd.folder = "Ordner \xC3\x9C";
    odd.subject = "quote \" back\\slash tab\t cr\r bell\x07 del\x7f \"\"\" end\"";
    odd.sender = "'single' <x@y>";
    odd.date = "";
    // TOML drops a line break directly after an opening triple quote and ends the string at the
    // next three quotes, so a body written out unescaped would lose its first line break and stop
    // early.
    odd.body = "\nstarts with a line break\r\nthen CRLF\n\"\"\"\nends with quotes\"\"";
    // An empty optional value must come back as present and empty; read back as absent, it would
    // make the loaded state differ.
    odd.bcc = "";
    odd.attachments = {{"a.bin", "application/octet-stream", "", "AAEC"}};
    state.emails.push_back(odd);
    ASSERT_TRUE(d::save_demo_state(state).ok());
    std::string first = read_bytes(demo.file());

    d::DemoState loaded = d::load_demo_state();
    EXPECT_EQ(loaded, state);
    // Saving what was just loaded has to give the same bytes, so repeated load and save cycles do
    // not make the file drift.
    ASSERT_TRUE(d::save_demo_state(loaded).ok());
    EXPECT_EQ(read_bytes(demo.file()), first);
}

TEST(DemoState, FileLayout) {
    std::string text = seed_toml();
    // Message 1 carries two attachment tables, the second without content_id; the others none.
    EXPECT_EQ(text.find("[[emails]]\nuid = 1\nfolder = \"INBOX\"\nsubject = \"Welcome to qel!\"\n"), 0u);
    size_t first_attachment = text.find("[[emails.attachments]]\nfilename = \"welcome_logo.png\"\nmime_type = \"image/png\"\n"
                                        "content_id = \"welcome_logo.png\"\ncontent_base64 = ");
    size_t second_attachment = text.find("[[emails.attachments]]\nfilename = \"welcome_note.txt\"\nmime_type = \"text/plain\"\n"
                                         "content_base64 = ");
    EXPECT_NE(first_attachment, std::string::npos);
    EXPECT_NE(second_attachment, std::string::npos);
    size_t empty_lists = 0;
    // Four of the five seed messages have no attachments and write an explicit empty list; message
    // 1 writes tables instead.
    for (size_t at = text.find("attachments = []\n"); at != std::string::npos; at = text.find("attachments = []\n", at + 1)) ++empty_lists;
    EXPECT_EQ(empty_lists, 4u);
    EXPECT_EQ(text.find("bcc"), std::string::npos);
    // Keys of a message in their fixed order.
    const char* keys[] = {"uid = 4", "folder = ", "subject = ", "sender = ", "to = ", "date = ", "read = true", "starred = false",
                          "body = ", "message_id = ", "attachments = []"};
    size_t at = text.find("uid = 4");
    for (const char* key : keys) {
        // Starting one byte before the current key includes its own line break, so the first round
        // finds "uid = 4" itself. The leading line break ties the match to the start of a line.
        // Message 4 is not at the start of the text, so at - 1 stays in range.
        size_t next = text.find(std::string("\n") + key, at - 1);
        ASSERT_NE(next, std::string::npos) << key;
        EXPECT_GE(next + 1, at) << key;
        at = next + 1;
    }

    EXPECT_EQ(*d::demo_state_to_toml({}), "emails = []\n");
    d::DemoState bad;
    bad.emails.push_back({});
    // The byte 0xFF occurs in no valid UTF-8 text, so the state cannot be written as TOML, and the
    // error has to name the key at fault.
    bad.emails[0].body = "\xff";
    auto refused = d::demo_state_to_toml(bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("body"), std::string::npos);
}

TEST(DemoState, BrokenFilesAreReplacedBySeed) {
    const std::string message =
        "[[emails]]\nuid = {UID}\nfolder = \"INBOX\"\nsubject = \"s\"\nsender = \"a@b\"\ndate = {DATE}\nread = false\nstarred = false\nbody = \"b\"\n";
    // Both values go in as raw TOML, quotes included, so a case can change the type as well as the
    // value: "1" in quotes makes uid a string, and a bare 2026-06-23T11:40:00Z makes date a
    // date-time. The lengths 5 and 6 are those of the placeholders.
    auto with = [&](std::string uid, std::string date) {
        std::string text = message;
        text.replace(text.find("{UID}"), 5, uid);
        text.replace(text.find("{DATE}"), 6, date);
        return text;
    };
    // Each content fails for one reason, from syntax to missing keys, wrong types and ranges. In
    // the invalid UTF-8 case, C3 announces a two-byte character but 28 is no continuation byte.
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty file", ""},
        {"no emails key", "other = 1\n"},
        {"not TOML", "[[emails]\nuid ="},
        {"emails not an array", "emails = \"x\"\n"},
        {"message without read", "[[emails]]\nuid = 1\nfolder = \"INBOX\"\nsubject = \"s\"\nsender = \"a@b\"\ndate = \"d\"\nstarred = false\nbody = \"b\"\n"},
        {"negative uid", with("-1", "\"d\"")},
        {"uid too large", with("4294967296", "\"d\"")},
        {"quoted uid", with("\"1\"", "\"d\"")},
        {"date-time date", with("1", "2026-06-23T11:40:00Z")},
        {"string read", "[[emails]]\nuid = 1\nfolder = \"INBOX\"\nsubject = \"s\"\nsender = \"a@b\"\ndate = \"d\"\nread = \"no\"\nstarred = false\nbody = \"b\"\n"},
        {"attachments not tables", with("1", "\"d\"") + "attachments = [\"x\"]\n"},
        {"attachment without content", with("1", "\"d\"") + "[[emails.attachments]]\nfilename = \"f\"\nmime_type = \"t\"\n"},
        {"positional record", "emails = [[1, \"INBOX\"]]\n"},
        {"invalid UTF-8", with("1", "\"d\"") + "to = \"\xC3\x28\"\n"},
        {"half-written file", seed_toml().substr(0, 300)},
    };
    for (const auto& c : cases) {
        DemoDir demo;
        std::filesystem::create_directories(demo.dir / "cfg");
        write_bytes(demo.file(), c.content);
        d::DemoState state = d::load_demo_state();
        EXPECT_EQ(state.emails.size(), 5u) << c.name;
        // Loading must repair the file on disk too, not just return the seed in memory.
        EXPECT_EQ(read_bytes(demo.file()), seed_toml()) << c.name;
    }
}

TEST(DemoState, AcceptedForms) {
    // The byte-order mark is a separate literal because the e of "emails" is a hex digit and would
    // otherwise be read as part of the last escape. The checks after the loop pick cases 2 and 3
    // by index, so keep the order when adding rows.
    struct Case {
        const char* name;
        std::string content;
        size_t messages;
    } cases[] = {
        {"empty mailbox", "emails = []\n", 0},
        {"byte-order mark", "\xEF\xBB\xBF" "emails = []\n", 0},
        {"inline tables and unknown keys",
         "emails = [ { uid = 7, folder = \"Work\", subject = \"s\", sender = \"a@b\", date = \"d\", read = true, starred = true, "
         "body = 'literal \\ body', extra = 1, attachments = [ { filename = \"f\", mime_type = \"t\", content_base64 = \"\", x = 2 } ] } ]\n"
         "top = \"ignored\"\n",
         1},
        {"minimal message",
         "[[emails]]\nuid = 0\nfolder = \"INBOX\"\nsubject = \"\"\nsender = \"\"\ndate = \"\"\nread = false\nstarred = false\nbody = \"\"\n", 1},
    };
    for (const auto& c : cases) {
        DemoDir demo;
        std::filesystem::create_directories(demo.dir / "cfg");
        write_bytes(demo.file(), c.content);
        d::DemoState state = d::load_demo_state();
        ASSERT_EQ(state.emails.size(), c.messages) << c.name;
        // Loading a valid file never rewrites it.
        EXPECT_EQ(read_bytes(demo.file()), c.content) << c.name;
    }

    // The inline form reads into the same values; unknown keys are gone after a save.
    auto state = d::demo_state_from_toml(cases[2].content);
    ASSERT_TRUE(state.ok());
    const d::DemoEmail& email = state->emails[0];
    EXPECT_EQ(email.uid, 7u);
    EXPECT_EQ(email.body, "literal \\ body");
    EXPECT_TRUE(email.read && email.starred);
    ASSERT_EQ(email.attachments.size(), 1u);
    EXPECT_FALSE(email.attachments[0].content_id.has_value());
    EXPECT_FALSE(email.to.has_value());
    std::string saved = *d::demo_state_to_toml(*state);
    EXPECT_EQ(saved.find("extra"), std::string::npos);
    EXPECT_EQ(saved.find("top"), std::string::npos);

    // A message without optional values is saved with none of them except the empty list.
    auto minimal = d::demo_state_from_toml(cases[3].content);
    ASSERT_TRUE(minimal.ok());
    // The minimal input already has the writer's key order and spacing, so the saved text differs
    // only by the added line.
    EXPECT_EQ(*d::demo_state_to_toml(*minimal), cases[3].content + "attachments = []\n");
}

TEST(DemoState, ReadOnlyFileIsNotReplaced) {
    DemoDir demo;
    (void)d::load_demo_state();
    // Only the file is read-only; its directory stays writable, so a save that swaps in a new file
    // by renaming could succeed. The save must refuse all the same.
    ASSERT_EQ(::chmod(demo.file().c_str(), 0400), 0);
    // Root ignores permission bits, so the check means something only without those privileges.
    qel::test::run_unprivileged(demo.dir.path(), [&] {
        d::DemoState state = d::load_demo_state();
        state.emails[0].read = true;
        auto saved = d::save_demo_state(state);
        ASSERT_FALSE(saved.ok());
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test; the rest of the message is left open.
        EXPECT_EQ(saved.error().rfind("Failed to write demo state file: ", 0), 0u);
        EXPECT_EQ(read_bytes(demo.file()), seed_toml());
    });
}

TEST(DemoState, UnwritableDirectoryStillGivesSeed) {
    DemoDir demo;
    // A regular file in place of the directory blocks its creation even for root, so this test
    // needs no drop of privileges.
    write_bytes(demo.dir / "cfg", "a file where the folder should be");
    d::DemoState state = d::load_demo_state();
    EXPECT_EQ(state.emails.size(), 5u);
    auto saved = d::save_demo_state(state);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().rfind("Failed to write demo state file: ", 0), 0u);
}

TEST(DemoState, FindEmailIndex) {
    d::DemoState state = d::default_demo_state("~/x");
    // A second message with UID 1, at index 5 and in another folder, shows that folder and UID
    // have to match together.
    state.emails.push_back(state.emails[0]);
    state.emails.back().folder = "\xC3\x9C" "ber";
    // Folder names ignore case for ASCII letters only: "BER" finds "ber", but the bytes C3 BC (ü)
    // do not find C3 9C (Ü). Nothing is trimmed, so "INBOX " fails, and UID 4 is not found in
    // INBOX because that message sits in Sent.
    struct Case {
        const char* folder;
        uint32_t uid;
        long index;  // -1: not found
    } cases[] = {
        {"inbox", 1, 0}, {"INBOX", 3, 2}, {"sEnT", 4, 3}, {"INBOX", 4, -1}, {"INBOX ", 1, -1},
        {"\xC3\x9C" "BER", 1, 5}, {"\xC3\xBC" "ber", 1, -1}, {"Trash", 6, -1},
    };
    for (const auto& c : cases) {
        auto found = d::find_demo_email_index(state, c.folder, c.uid);
        if (c.index < 0) {
            ASSERT_FALSE(found.ok()) << c.folder;
            // The error repeats the folder as the caller spelled it.
            EXPECT_EQ(found.error(), "Email with UID " + std::to_string(c.uid) + " not found in folder " + c.folder);
        } else {
            ASSERT_TRUE(found.ok()) << c.folder;
            EXPECT_EQ(*found, static_cast<size_t>(c.index)) << c.folder;
        }
    }
}

TEST(DemoSeed, Contents) {
    d::DemoState state = d::default_demo_state("~/AppData\\Roaming\\qel\\config.toml");
    ASSERT_EQ(state.emails.size(), 5u);
    const char* folders[] = {"INBOX", "INBOX", "INBOX", "Sent", "Trash"};
    const bool read[] = {false, false, false, true, false};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(state.emails[i].uid, i + 1);
        EXPECT_EQ(state.emails[i].folder, folders[i]);
        EXPECT_EQ(state.emails[i].read, read[i]);
        EXPECT_FALSE(state.emails[i].starred);
        EXPECT_FALSE(state.emails[i].bcc.has_value());
    }
    const std::string demo(qel::constants::demo_address);
    EXPECT_EQ(state.emails[0].to, demo);
    // The path appears exactly as passed in, backslashes included.
    EXPECT_NE(state.emails[1].body.find("\n   ~/AppData\\Roaming\\qel\\config.toml)\n"), std::string::npos);
    EXPECT_TRUE(state.emails[2].body.ends_with("\"Hello from the terminal!\"\n\n"));
    // Twenty bytes, not characters: 15 up to the space, 3 for the dash and 2 for " a".
    EXPECT_EQ(state.emails[0].body.substr(0, 20), "Welcome to qel \xE2\x80\x93 a");
    EXPECT_TRUE(state.emails[0].body.ends_with("  $ qel read 2\n\nEnjoy!"));
    EXPECT_TRUE(state.emails[4].list_unsubscribe->ends_with("/unsubscribe?id=5"));
    EXPECT_TRUE(state.emails[4].list_unsubscribe->starts_with("https://"));
    EXPECT_FALSE(state.emails[4].message_id.has_value());

    // The three tutorial messages form one conversation.
    std::vector<qel::mail::EmailSummary> summaries;
    for (const auto& e : state.emails) {
        qel::mail::EmailSummary s;
        s.uid = e.uid;
        s.folder = e.folder;
        s.message_id = e.message_id;
        s.in_reply_to = e.in_reply_to;
        s.references = e.references;
        summaries.push_back(s);
    }
    auto threads = qel::mail::thread_messages(summaries);
    // Five messages in three threads with a largest of three leaves the other two each on their
    // own.
    ASSERT_EQ(threads.size(), 3u);
    size_t largest = 0;
    for (const auto& t : threads) largest = std::max(largest, t.messages.size());
    EXPECT_EQ(largest, 3u);
}

TEST(DemoSeed, ConfigPathText) {
    DemoDir demo;
    EXPECT_EQ(d::demo_config_path_text(), "~/cfg/config.toml");
    // QEL_CONFIG wins over QEL_CONFIG_DIR, and a path outside the home directory is shown in full,
    // without the tilde.
    ScopedEnv elsewhere("QEL_CONFIG", "/etc/qel/config.toml");
    EXPECT_EQ(d::demo_config_path_text(), "/etc/qel/config.toml");
}

TEST(DemoHtml, PlainTextBecomesEscapedParagraphs) {
    // Two line breaks end a paragraph and a single one becomes a break, so of the three in
    // "x\n\n\ny" the third opens the next paragraph as <br/>. Existing entities are escaped again,
    // turning &amp; into &amp;amp;, and empty input still gives one empty paragraph.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\n\nb\nc", "<p>a</p><p>b<br/>c</p>"},
        {"", "<p></p>"},
        {"x\n\n\ny", "<p>x</p><p><br/>y</p>"},
        {"<script>alert(\"&amp;\")</script>\n<b>", "<p>&lt;script&gt;alert(&quot;&amp;amp;&quot;)&lt;/script&gt;<br/>&lt;b&gt;</p>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d::demo_plain_text_html(c.in), std::string("<div style=\"font-family: sans-serif; line-height: 1.5;\">") + c.out + "</div>")
            << c.in;
    }
}
