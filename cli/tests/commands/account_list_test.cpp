// The account list: table, default line, JSON and their errors.

#include "commands/account_list.hpp"

#include <gtest/gtest.h>

using namespace qel;

namespace {

// Checks the rendering of account lists as plain strings, without files or a command context. One
// helper builds a configuration in memory from name and address pairs, and the other renders it
// and folds a failure into the same string type. The expectations fix the column widths, row
// order, hints and JSON text exactly, so a change of spacing shows up as a failure.
config::AppConfig make_config(std::string default_account, std::vector<std::pair<std::string, std::string>> accounts) {
    config::AppConfig c;
    c.default_account = std::move(default_account);
    for (auto& [name, user] : accounts) {
        config::EmailConfig e;
        e.username = user;
        c.accounts[name] = e;
    }
    return c;
}

// Errors come back prefixed with "ERROR: ", so one string comparison covers both outcomes and a
// failure cannot pass for normal output.
std::string render(const config::AppConfig& c, bool default_only, bool json, bool color = false) {
    auto r = commands::render_account_list(c, default_only, json, color);
    return r ? *r : "ERROR: " + r.error();
}

}  // namespace

TEST(AccountList, TextTable) {
    auto first_run = make_config("demo", {{"demo", "demo@example.com"}});
    EXPECT_EQ(render(first_run, false, false),
              "  ACCOUNT  EMAIL             DEFAULT\n"
              "* demo     demo@example.com  yes [DEMO MODE]\n"
              "\nhint: Use 'qel account add' to add an account.\n");
    // Color wraps the hint alone; its newline stays outside the escape codes and the table is
    // unchanged.
    EXPECT_EQ(render(first_run, false, false, true),
              "  ACCOUNT  EMAIL             DEFAULT\n"
              "* demo     demo@example.com  yes [DEMO MODE]\n"
              "\n\x1b[33mhint: Use 'qel account add' to add an account.\x1b[0m\n");

    // The accounts are given out of order on purpose: the default row comes first and the others
    // follow by name.
    auto two = make_config("work", {{"personal", "me@home.example"}, {"work", "me@work.example"}, {"demo", ""}});
    // Columns are as wide as their longest cell plus two blanks, here "personal" at eight letters.
    // An empty last cell leaves the two blanks at the end of the row. The hint is gone because
    // accounts other than demo exist.
    EXPECT_EQ(render(two, false, false),
              "  ACCOUNT   EMAIL            DEFAULT\n"
              "* work      me@work.example  yes\n"
              "  demo                       [DEMO MODE]\n"
              "  personal  me@home.example  \n");

    EXPECT_EQ(render(make_config("demo", {}), false, false),
              "No configured accounts found.\n\nhint: Use 'qel account add' to add an account.\n");
}

TEST(AccountList, DefaultLineAndJson) {
    auto two = make_config("work", {{"personal", "me@home.example"}, {"work", "me@work.example"}});
    EXPECT_EQ(render(two, true, false), "work (me@work.example)\n");
    EXPECT_EQ(render(two, true, true), "{\"name\":\"work\",\"email\":\"me@work.example\",\"default\":true}\n");
    // JSON keeps the default-first order, so work precedes personal.
    EXPECT_EQ(render(two, false, true),
              "[{\"name\":\"work\",\"email\":\"me@work.example\",\"default\":true},"
              "{\"name\":\"personal\",\"email\":\"me@home.example\",\"default\":false}]\n");
    EXPECT_EQ(render(make_config("demo", {{"demo", "d@example.com"}}), true, false), "demo (d@example.com) [DEMO MODE]\n");
    // An empty list is a valid JSON answer, even with a default that names nothing.
    EXPECT_EQ(render(make_config("x", {}), false, true), "[]\n");

    EXPECT_EQ(render(make_config("gone", {{"work", "w"}}), true, false),
              "ERROR: Default account 'gone' is not found in configured accounts.");
    // Asking for the default alone has no empty form, so JSON mode fails too. The check for no
    // accounts comes before the check for a missing default.
    EXPECT_EQ(render(make_config("gone", {}), true, true), "ERROR: No configured accounts found.");
}
