#include "cli/library_needs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "platform/https_client.hpp"
#include "platform/openssl_init.hpp"
#include "platform/shared_library.hpp"
#include "terminal/attachment_prompt.hpp"
#include "unicode/icu.hpp"

namespace qel::cli {
namespace {

// Loads each library the program opens on demand and looks up every function it calls there:
// a function that a library version lacks fails here, naming it, not in a user's command.
TEST(LibraryNeeds, EveryLazilyOpenedLibraryHasEveryFunctionTheProgramCalls) {
    for (auto [name, loaded] : {std::pair{"OpenSSL", platform::load_openssl()},
                                std::pair{"libcurl", platform::load_https_client()},
                                std::pair{"ICU", unicode::icu::load()},
                                std::pair{"libedit", terminal::load_line_editor()}}) {
        EXPECT_TRUE(loaded.ok()) << name << ": " << loaded.error();
    }
}

TEST(LibraryNeeds, LoadFailureNamesTheLibraryOnce) {
    std::string reason;
    ASSERT_EQ(platform::open_library("libqel-missing.so.0", reason), nullptr);
    EXPECT_EQ(platform::load_failure_text("libqel-missing.so.0", reason),
              "cannot load libqel-missing.so.0: cannot open shared object file: No such file or directory");
    EXPECT_EQ(platform::load_failure_text("libssl.so.3", "undefined symbol: SSL_new"),
              "cannot load libssl.so.3: undefined symbol: SSL_new");
}

// Each command loads, before it runs, what it needs: a connection needs OpenSSL, an OAuth2 token
// or an HTTPS site needs libcurl, mail text read or compared needs ICU, and so does any text
// beyond ASCII on the command line; offline listings (messages, folders, senders) and the demo
// account load nothing, to start fast.
TEST(LibraryNeeds, EachCommandLoadsWhatItNeedsAndNoMore) {
    config::EmailConfig password_account;
    config::EmailConfig oauth2_account;
    oauth2_account.oauth2 = true;
    struct Case {
        std::vector<std::string> args;
        bool demo;
        bool oauth2;
        LibraryNeeds expected;
    } cases[] = {
        {{"list", "-O"}, false, true, {}},
        {{"folders", "-O"}, false, false, {}},
        {{"list", "-O", "-f", "B\u00fcro"}, false, false, {false, false, true}},
        {{"search", "-O", "x"}, false, false, {false, false, true}},
        {{"read", "-O", "1"}, false, false, {false, false, true}},
        {{"senders", "-O"}, false, false, {}},
        {{"senders", "-O", "-f", "B\u00fcro"}, false, false, {false, false, true}},
        {{"conversations", "-O"}, false, true, {false, false, true}},
        {{"list"}, true, false, {}},
        {{"search", "stra\u00dfe"}, true, false, {false, false, true}},
        {{"sync"}, true, false, {}},
        {{"storage"}, false, false, {}},
        {{"welcome"}, false, false, {}},
        {{"account", "list"}, false, false, {}},
        {{"account", "remove", "b\u00fcro"}, false, false, {false, false, true}},
        {{"list"}, false, false, {true, false, true}},
        {{"list"}, false, true, {true, true, true}},
        {{"sync"}, false, false, {true, false, true}},
        {{"send", "--to", "a@b.example", "--subject", "s", "--body", "b", "-y"}, false, false, {true, false, true}},
        {{"delete", "3", "-y"}, false, true, {true, true, true}},
        {{"update"}, false, false, {true, true, false}},
        {{"feedback", "--message", "hi", "-y"}, true, false, {true, true, false}},
        {{"account", "add", "work", "--email", "me@x.example"}, false, false, {true, true, false}},
    };
    for (const auto& c : cases) {
        ParseOutcome outcome = parse_command_line(c.args);
        ASSERT_EQ(outcome.kind, ParseOutcome::Kind::Command) << c.args.front() << ": " << outcome.text;
        ASSERT_TRUE(outcome.parsed.command) << c.args.front();
        const auto needs = library_needs(*outcome.parsed.command, c.oauth2 ? oauth2_account : password_account, c.demo,
                                         any_beyond_ascii(c.args));
        EXPECT_EQ(needs.openssl, c.expected.openssl) << c.args.front() << (c.demo ? " (demo)" : "");
        EXPECT_EQ(needs.https, c.expected.https) << c.args.front() << (c.oauth2 ? " (OAuth2)" : "");
        EXPECT_EQ(needs.icu, c.expected.icu) << c.args.front();
    }
}

// The cache directory names are made for every account at start: an account whose name, user
// name or server is beyond ASCII needs ICU before any command runs.
TEST(LibraryNeeds, AccountTextBeyondAsciiNeedsIcuAtStart) {
    config::EmailConfig plain;
    plain.username = "me@example.org";
    plain.imap_host = "imap.example.org";
    auto with = [&](auto change) {
        config::EmailConfig account = plain;
        change(account);
        return account;
    };
    EXPECT_FALSE(accounts_need_icu({{"work", plain}}));
    EXPECT_FALSE(accounts_need_icu({}));
    EXPECT_TRUE(accounts_need_icu({{"work", plain}, {"b\u00fcro", plain}}));
    EXPECT_TRUE(accounts_need_icu({{"work", with([](auto& a) { a.username = "j\u00fcrgen@example.org"; })}}));
    EXPECT_TRUE(accounts_need_icu({{"work", with([](auto& a) { a.imap_host = "imap.b\u00fccher.example"; })}}));
}

}  // namespace
}  // namespace qel::cli
