// The IMAP session against the loopback Dovecot and the scripted fault servers. Runs when the
// servers' environment is present (tests/net/test_net_integration.py starts them); otherwise
// the tests are skipped.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/clock.hpp"
#include "config/tokens.hpp"
#include "mail/imap/folders.hpp"
#include "test_support.hpp"
#include "mail/imap/session.hpp"
#include "mail/ops/message_ops.hpp"
#include "platform/debug_log.hpp"

namespace qel::imap {
namespace {

// An unset variable reads as the empty text, the same as one set to nothing, so callers need only
// empty(). The null check has to stay, because building a std::string from a null pointer is
// undefined.
std::string env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

// The second argument is the name of the environment variable that holds the port, not the port
// itself. std::stoi throws when that variable is unset or holds no number, which fails the test at
// once. The name "work" and the username are relied on further down: expected messages quote the
// first, and the token store is keyed by the second.
config::EmailConfig account_on(const std::string& host, const std::string& port_variable,
                               const std::optional<std::string>& password = "alice-pw") {
    config::EmailConfig account;
    account.name = "work";
    account.imap_host = host;
    account.imap_port = static_cast<uint16_t>(std::stoi(env(port_variable)));
    account.smtp_host = host;
    account.username = "alice@example.test";
    account.password = password;
    account.timeout = 10;
    return account;
}

// GTEST_SKIP in SetUp keeps the test body from running at all, so account_on is not reached while
// the port variables are unset.
class ImapIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (env("QEL_TEST_CA_FILE").empty()) GTEST_SKIP() << "test servers not running";
    }
};

// Takes one message through its whole life on a single connection: append, search, fetch, flag,
// copy, expunge. The folder listing at the end logs in anew, as the first session has logged out
// by then.
TEST_F(ImapIntegration, SessionCommandsAgainstDovecot) {
    auto session = connect_imap(account_on("localhost", "QEL_TEST_IMAPS_PORT"));
    ASSERT_TRUE(session.ok()) << session.error();
    // The reference points into the object that session owns, so session must outlive each use of
    // c.
    Client& c = **session;

    auto folders = c.list("", "*");
    ASSERT_TRUE(folders.ok());
    bool has_trash = false;
    // Name and attribute must both hold for the same entry; a folder called Trash without the
    // mark, or another folder with it, leaves the flag false.
    for (const auto& f : *folders) has_trash |= f.name == "Trash" && f.has_attribute("\\Trash");
    EXPECT_TRUE(has_trash);

    // The clock count makes the subject differ from run to run. Messages left in the mailbox by an
    // earlier run would otherwise match too, and the check for exactly one hit would fail.
    const std::string subject = "integration " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::string message = "From: bob@example.test\r\nTo: alice@example.test\r\nSubject: " + subject +
                                "\r\nMessage-ID: <" + subject.substr(12) + "@example.test>\r\n\r\nHello \xc3\xbc\r\n";
    ASSERT_TRUE(c.append("INBOX", "(\\Seen)", message).ok());

    auto inbox = c.select("INBOX");
    ASSERT_TRUE(inbox.ok());
    EXPECT_TRUE(inbox->uid_validity.has_value());
    // Kept in a variable because the same search is run again after the expunge, to show that the
    // message is gone.
    Command criteria("SUBJECT");
    criteria.sp().astring(subject);
    // With true the command goes out as UID SEARCH, so the hits are UIDs. These stay valid for the
    // fetch, store, copy and expunge below, where sequence numbers could shift.
    auto found = c.search(criteria, true);
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found->size(), 1u);
    const std::string uid = std::to_string(found->front());

    std::string body;
    bool seen = false;
    // BODY.PEEK[] is answered under the name BODY[], hence the different key in the callback.
    // Unlike BODY[], it does not set \Seen, so the flag seen here can only come from the append.
    ASSERT_TRUE(c.fetch(uid, "(UID FLAGS BODY.PEEK[])", true, [&](FetchItem& item) {
                     if (const std::string* b = item.body("BODY[]")) body = *b;
                     seen = item.has_flag("\\Seen");
                 }).ok());
    EXPECT_EQ(body, message);
    EXPECT_TRUE(seen);

    ASSERT_TRUE(c.store(uid, "+FLAGS.SILENT", "(\\Flagged)", true).ok());
    ASSERT_TRUE(c.copy(uid, "Archive", true).ok());
    // The copy comes before this mark, so a failed copy ends the test with the message still in
    // place. UID EXPUNGE removes the given UID only, but exists only where the server offers
    // UIDPLUS, which is why the capability is asserted first.
    ASSERT_TRUE(c.store(uid, "+FLAGS.SILENT", "(\\Deleted)", true).ok());
    ASSERT_TRUE(c.has_capability("UIDPLUS"));
    ASSERT_TRUE(c.uid_expunge(uid).ok());
    // A search covers the selected folder alone, so the copy in Archive does not count and INBOX
    // must give no hit.
    auto gone = c.search(criteria, true);
    ASSERT_TRUE(gone.ok());
    EXPECT_TRUE(gone->empty());
    EXPECT_TRUE(c.logout().ok());

    auto listing = list_server_folders(account_on("127.0.0.1", "QEL_TEST_IMAPS_PORT"));
    ASSERT_TRUE(listing.ok()) << listing.error();
    auto names = listing->names();
    EXPECT_NE(std::find(names.begin(), names.end(), "Sent"), names.end());
    ASSERT_TRUE(listing->personal.has_value());  // Dovecot offers NAMESPACE
    EXPECT_EQ(listing->personal->prefix, "");
    EXPECT_EQ(listing->personal->delimiter, "/");
}

// Three failures of different origin: a refusal that comes back from the server, an account
// without a password, and a password with a character that cannot be sent.
TEST_F(ImapIntegration, LoginFailures) {
    auto wrong = connect_imap(account_on("127.0.0.1", "QEL_TEST_IMAPS_PORT", "not-the-password"));
    ASSERT_FALSE(wrong.ok());
    // rfind with position 0 looks at the start only, so this is a prefix test. The server's
    // wording after the code is left open, while the hints are searched for anywhere in the text.
    EXPECT_EQ(wrong.error().rfind("NO Response: [AUTHENTICATIONFAILED]", 0), 0u) << wrong.error();
    EXPECT_NE(wrong.error().find("Possible Causes & Troubleshooting:"), std::string::npos);

    auto missing = connect_imap(account_on("127.0.0.1", "QEL_TEST_IMAPS_PORT", std::nullopt));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              "Password missing for account 'work'. Set QEL_PASS_WORK, password_enc, password_cmd, or password in "
              "configuration.");

    // IMAP ends a command at a line break, so a quoted string cannot carry one. The message shows
    // the character escaped, as a backslash and the letter n, and not as a real line break.
    auto bad_char = connect_imap(account_on("127.0.0.1", "QEL_TEST_IMAPS_PORT", "line\nbreak"));
    ASSERT_FALSE(bad_char.ok());
    EXPECT_EQ(bad_char.error(), "Invalid character in input: '\\n'");
}

// Logs in with a token read from the store on disk, then overwrites the stored token and expects
// the next login to be refused with the server's challenge printed to stderr.
TEST_F(ImapIntegration, Xoauth2LoginWithStoredToken) {
    test::TempDir dir;
    test::ScopedEnv env_scope("QEL_CONFIG_DIR", dir.path().string());
    config::TokenStore store;
    // The key has to equal the username set in account_on, and the expiry lies an hour ahead so
    // that the token has not run out during the test.
    store.accounts["alice@example.test"] = config::TokenCache{"alice-token", std::nullopt, base::unix_now() + 3600};
    ASSERT_TRUE(config::save_token_store(store).ok());

    auto account = account_on("127.0.0.1", "QEL_TEST_IMAPS_PORT", std::nullopt);
    account.oauth2 = true;
    auto session = connect_imap(account);
    ASSERT_TRUE(session.ok()) << session.error();
    EXPECT_TRUE((*session)->select("INBOX").ok());

    store.accounts["alice@example.test"].access_token = "wrong-token";
    ASSERT_TRUE(config::save_token_store(store).ok());
    testing::internal::CaptureStderr();
    auto refused = connect_imap(account);
    // The capture is ended before the first assertion. A failing ASSERT returns from the test, and
    // would otherwise leave stderr captured for the tests that follow.
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("NO Response: ", 0), 0u) << refused.error();
    EXPECT_EQ(err.rfind("\nOAuth2 Error Challenge from server: ", 0), 0u) << err;
}

// The same store is saved twice, with a login after each save: the first login must report the
// challenge, the second must succeed without a word.
TEST_F(ImapIntegration, Xoauth2TokenRefusedOnALaterConnectionIsRetriedQuietly) {
    test::TempDir dir;
    test::ScopedEnv env_scope("QEL_CONFIG_DIR", dir.path().string());
    config::TokenStore store;
    store.accounts["alice@example.test"] = config::TokenCache{"wrong-token", std::nullopt, base::unix_now() + 3600};
    ASSERT_TRUE(config::save_token_store(store).ok());
    auto account = account_on("127.0.0.1", "QEL_TEST_IMAPS_PORT", std::nullopt);
    account.oauth2 = true;

    // It needs a name: an unnamed temporary would be destroyed at the end of this statement, and
    // the two logins below would no longer share its scope.
    const CredentialReuse one_credential;  // as a sync with two connections has
    testing::internal::CaptureStderr();
    auto first = connect_imap(account);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(first.ok());
    EXPECT_NE(err.find("OAuth2 Error Challenge from server: "), std::string::npos) << err;

    // A fresh token is stored meanwhile: the second connection is refused the token of the first,
    // logs in with the fresh one, and says nothing of the refusal.
    store.accounts["alice@example.test"].access_token = "alice-token";
    ASSERT_TRUE(config::save_token_store(store).ok());
    testing::internal::CaptureStderr();
    auto second = connect_imap(account);
    err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(err, "");
}

// Each port variable leads to a server that plays one fixed fault, and the messages are compared
// whole, so a change of wording shows up here.
TEST_F(ImapIntegration, ScriptedServerFaults) {
    auto dropped = connect_imap(account_on("127.0.0.1", "QEL_TEST_SCRIPTED_IMAP_DROP_ON_LOGIN_PORT"));
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error(), "Connection lost: The IMAP server unexpectedly terminated the session.");

    auto garbage = connect_imap(account_on("127.0.0.1", "QEL_TEST_SCRIPTED_IMAP_GARBAGE_STATUS_PORT"));
    ASSERT_FALSE(garbage.ok());
    // The raw response is quoted with its own line ending, so the expected text ends in \r\n.
    EXPECT_EQ(garbage.error(), "Protocol Parsing Error: Unable to parse status response.\n  Raw Response: this is not IMAP\r\n");

    auto refused = connect_imap(account_on("127.0.0.1", "QEL_TEST_SCRIPTED_IMAP_LOGIN_REFUSED_PORT"));
    ASSERT_FALSE(refused.ok());
    // The refusal ends with the command that stores a new password.
    EXPECT_EQ(refused.error(), "NO Response: [ALERT] Account locked by administrator\n\nTo store a new password for "
                               "this account: qel account edit work --password-stdin");

    auto listing = list_server_folders(account_on("127.0.0.1", "QEL_TEST_SCRIPTED_IMAP_NON_UTF8_PORT"));
    ASSERT_TRUE(listing.ok()) << listing.error();
    // The byte E9 followed by nothing is not valid UTF-8. The name must come through unchanged,
    // neither refused nor replaced, because the server knows the folder by these bytes.
    EXPECT_EQ(listing->names(), (std::vector<std::string>{"Caf\xe9", "INBOX"}));
    EXPECT_FALSE(listing->personal.has_value());  // no NAMESPACE offered
}

// What a scripted server received, one command per line (see tests/servers/scripted.py).
std::string transcript(const std::string& scenario) {
    // A file that cannot be opened gives the empty text and no error. The log can hold more than
    // one connection, so callers have to pick out the part that belongs to them.
    std::ifstream in(std::filesystem::path(env("QEL_TEST_TRANSCRIPT_DIR")) / (scenario + ".log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(ImapIntegration, NonAsciiSearchesDeclareUtf8AndFallBackOnBadCharset) {
    test::TempDir dir;
    test::ScopedEnv log_env("QEL_DEBUG", std::nullopt);
    platform::reset_debug_log_for_tests();
    platform::init_debug_log(false, (dir.path() / "debug.log").string());
    // The number in braces counts bytes, not letters: J, two bytes for the second letter, r and g
    // make {5}. A criterion in plain ASCII is sent as a quoted string instead.
    struct Case {
        const char* scenario;
        std::string criterion;
        std::vector<uint32_t> found;
        std::vector<std::string> sent;  // the search lines, in order
    } cases[] = {
        {"imap_search_utf8", "J\xc3\xb6rg", {4, 9}, {"UID SEARCH CHARSET UTF-8 FROM {5}J\xc3\xb6rg"}},
        {"imap_search_utf8", "Joerg", {}, {"UID SEARCH FROM \"Joerg\""}},  // ASCII: no CHARSET
        {"imap_search_badcharset", "J\xc3\xb6rg", {2},
         {"UID SEARCH CHARSET UTF-8 FROM {5}J\xc3\xb6rg", "UID SEARCH FROM {5}J\xc3\xb6rg"}},
    };
    for (const auto& c : cases) {
        std::string port = "QEL_TEST_SCRIPTED_" + std::string(c.scenario) + "_PORT";
        // The cast to unsigned char is needed because toupper is undefined for negative values.
        // "imap_search_utf8" becomes QEL_TEST_SCRIPTED_IMAP_SEARCH_UTF8_PORT.
        for (char& ch : port) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        auto session = connect_imap(account_on("127.0.0.1", port));
        ASSERT_TRUE(session.ok()) << session.error();
        Command criteria("FROM");
        criteria.sp().astring(c.criterion);
        // The retry without CHARSET happens inside this one call, so the caller sees a plain
        // success even where the server refused the first attempt.
        auto found = (*session)->search(criteria, true);
        ASSERT_TRUE(found.ok()) << c.scenario << " " << describe_imap_error(found.error());
        EXPECT_EQ(*found, c.found) << c.scenario << " " << c.criterion;
        (void)(*session)->logout();

        // The last searches this scenario received are the ones of this case.
        std::vector<std::string> searches;
        std::istringstream lines(transcript(c.scenario));
        for (std::string line; std::getline(lines, line);) {
            // The position is that of the leading space, so adding 1 makes the kept text start at
            // "UID" and leaves out the tag, which differs between commands.
            const size_t at = line.find(" UID SEARCH ");
            if (at != std::string::npos) searches.push_back(line.substr(at + 1));
        }
        // Guards the next check: with fewer lines than expected, the iterator would be moved to
        // before the beginning. The log of imap_search_utf8 holds two searches after the second
        // case, and only the last one is compared.
        ASSERT_GE(searches.size(), c.sent.size());
        EXPECT_EQ(std::vector<std::string>(searches.end() - static_cast<std::ptrdiff_t>(c.sent.size()), searches.end()),
                  c.sent)
            << c.scenario;
    }
    std::ifstream in(dir.path() / "debug.log");
    std::stringstream log;
    log << in.rdbuf();
    platform::reset_debug_log_for_tests();
    EXPECT_NE(log.str().find("server refused CHARSET UTF-8 ([BADCHARSET (US-ASCII)] Unknown charset); retrying the "
                             "search without CHARSET"),
              std::string::npos)
        << log.str();
}

// Asks for the same deletion of UID 7 on servers with different capabilities and compares the
// commands each one received. A plain EXPUNGE names no UID and removes whatever is marked \Deleted
// in the folder, so without UIDPLUS the marks of other messages are looked up first, taken off,
// and put back afterwards.
TEST_F(ImapIntegration, DeleteMovesWhereTheServerOffersMoveAndCopiesElsewhere) {
    test::TempDir dir;
    test::ScopedEnv data("QEL_DATA_DIR", dir.path().string());
    struct Case {
        const char* scenario;
        std::vector<std::string> sent;  // the commands after LIST (UID 7 was asked for before it), in order
        const char* error = nullptr;    // a text the failure contains; none: the delete succeeds
    } cases[] = {
        {"imap_move", {"UID MOVE 7 \"INBOX.Deleted Items\"", "LOGOUT"}},
        {"imap_no_move",
         {"UID COPY 7 \"INBOX.Deleted Items\"", "UID STORE 7 +FLAGS (\\Deleted)", "UID EXPUNGE 7", "LOGOUT"}},
        // Without UIDPLUS, another client's \Deleted mark on UID 5 is off during the EXPUNGE.
        {"imap_no_uidplus",
         {"UID SEARCH DELETED", "UID COPY 7 \"INBOX.Deleted Items\"", "UID STORE 7 +FLAGS (\\Deleted)",
          "UID STORE 5 -FLAGS.SILENT (\\Deleted)", "EXPUNGE", "UID STORE 5 +FLAGS.SILENT (\\Deleted)", "LOGOUT"}},
        {"imap_no_uidplus_none_marked",
         {"UID SEARCH DELETED", "UID COPY 7 \"INBOX.Deleted Items\"", "UID STORE 7 +FLAGS (\\Deleted)", "EXPUNGE",
          "LOGOUT"}},
        {"imap_move_no_uidplus", {"UID MOVE 7 \"INBOX.Deleted Items\"", "LOGOUT"}},
        // The mark cannot be taken off: nothing is expunged, and the error says where the message is.
        {"imap_no_uidplus_unmark_refused",
         {"UID SEARCH DELETED", "UID COPY 7 \"INBOX.Deleted Items\"", "UID STORE 7 +FLAGS (\\Deleted)",
          "UID STORE 5 -FLAGS.SILENT (\\Deleted)"},
         "Email UID 7 was copied to 'INBOX.Deleted Items' and marked deleted, but not expunged"},
    };
    for (const auto& c : cases) {
        std::string port = "QEL_TEST_SCRIPTED_" + std::string(c.scenario) + "_PORT";
        for (char& ch : port) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        auto deleted = ops::delete_message_on_server(account_on("127.0.0.1", port), "INBOX", 7, true);
        // An expected failure does not end the case: the commands are still compared below, which
        // proves that no EXPUNGE followed the refused STORE.
        if (c.error) {
            ASSERT_FALSE(deleted.ok()) << c.scenario;
            EXPECT_NE(deleted.error().find(c.error), std::string::npos) << deleted.error();
        } else {
            ASSERT_TRUE(deleted.ok()) << c.scenario << " " << deleted.error();
        }

        // This connection's commands after its LIST, without tags.
        std::vector<std::string> sent;
        std::istringstream lines(transcript(c.scenario));
        for (std::string line; std::getline(lines, line);) {
            // Lines without " C: " are not commands from the client. From "C: A3 LOGOUT" the first
            // cut leaves "A3 LOGOUT" and the second, after the first space, "LOGOUT". A command
            // without a space stays whole, because npos + 1 is 0.
            const size_t c_at = line.find(" C: ");
            if (c_at == std::string::npos) continue;
            std::string command = line.substr(c_at + 4);
            command = command.substr(command.find(' ') + 1);
            // Each LIST starts the collection afresh, which drops earlier connections and what
            // this one sent before its LIST. CAPABILITY is left out, so the expected rows do not
            // depend on when the client asks for it.
            if (command.starts_with("LIST ")) sent.clear();
            else if (!command.starts_with("CAPABILITY")) sent.push_back(command);
        }
        // Compares the full sequence, so an additional, missing or reordered command fails the
        // case.
        EXPECT_EQ(sent, c.sent) << c.scenario;
    }
}

}  // namespace
}  // namespace qel::imap
