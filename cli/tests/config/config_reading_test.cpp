/*
 * Checks how parse_config_text turns TOML text into an AppConfig, and the exact wording and
 * position of its errors. The first tests cover accepted shapes: tables, inline tables and
 * positional arrays. The later ones cover rejected values, the layout of a located error, and
 * input that must be refused before it can overwhelm or confuse the TOML library. A located error
 * is a position line, an excerpt and a final message line, so many checks look only at that last
 * line.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/config_file.hpp"

namespace c = qel::config;
using namespace std::string_literals;

namespace {

std::string account_text(const std::string& body) {
    return "default_account = \"work\"\n\n[accounts.work]\n" + body;
}

// Ends with a newline so that tests can append further keys directly.
constexpr const char* required_keys =
    "imap_host = \"imap.example.com\"\nimap_port = 993\nsmtp_host = \"smtp.example.com\"\nsmtp_port = 587\n"
    "username = \"me@example.com\"\n";

// The last line of an error text: the message under the located excerpt.
std::string message_line(const std::string& text) {
    // An error without a place has no line break and is returned whole. This relies on the message
    // itself staying on one line.
    auto nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

}  // namespace

TEST(ConfigReading, RequiredKeysOnlyGiveAnAccountWithoutPasswordSource) {
    auto config = c::parse_config_text(account_text(required_keys));
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->default_account, "work");
    ASSERT_EQ(config->accounts.size(), 1u);
    const c::EmailConfig& work = config->accounts.at("work");
    EXPECT_EQ(work.name, "work");
    EXPECT_EQ(work.imap_host, "imap.example.com");
    EXPECT_EQ(work.imap_port, 993);
    EXPECT_EQ(work.smtp_port, 587);
    EXPECT_EQ(work.username, "me@example.com");
    // An account with no password source at all still parses; finding a usable one is not the
    // parser's concern.
    EXPECT_FALSE(work.password || work.password_enc || work.password_cmd || work.client_id || work.tenant_id ||
                 work.timeout);
    EXPECT_FALSE(work.oauth2);
}

TEST(ConfigReading, EveryFieldAndIgnoredKeys) {
    // Unknown keys are ignored at both levels, and default_account may name an account that does
    // not exist.
    auto config = c::parse_config_text(
        "default_account = \"x\"\nextra = [1, {a = 2}]\n"
        "[accounts.work]\nname = \"other\"\nspelling_mistake = 3\n" + std::string(required_keys) +
        "password = \"\"\npassword_enc = \"enc:v1:abc\"\npassword_cmd = \"pass show x\"\noauth2 = true\n"
        "client_id = \"cid\"\ntenant_id = \"tid\"\ntimeout = 0\n");
    ASSERT_TRUE(config.ok()) << config.error();
    const c::EmailConfig& work = config->accounts.at("work");
    // The table's key wins over a name key inside the table.
    EXPECT_EQ(work.name, "work");
    // Present but empty stays distinct from absent, as does the timeout of 0 below.
    EXPECT_EQ(work.password, std::optional<std::string>(""));
    EXPECT_EQ(work.password_enc, std::optional<std::string>("enc:v1:abc"));
    EXPECT_EQ(work.password_cmd, std::optional<std::string>("pass show x"));
    EXPECT_TRUE(work.oauth2);
    EXPECT_EQ(work.client_id, std::optional<std::string>("cid"));
    EXPECT_EQ(work.tenant_id, std::optional<std::string>("tid"));
    EXPECT_EQ(work.timeout, std::optional<uint64_t>(0));
}

TEST(ConfigReading, InlineTablesQuotedNamesAndEmptyAccounts) {
    // The quoted key is one name, dot and space included, and is not split into nested tables.
    auto config = c::parse_config_text(
        "default_account = \"a.b c\"\naccounts = { \"a.b c\" = { imap_host = \"i\", imap_port = 1, smtp_host = \"s\", "
        "smtp_port = 2, username = \"u\" } }\n");
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->accounts.at("a.b c").name, "a.b c");

    // The bare header is enough; leaving it out is an error, as the missing-key test shows.
    auto empty = c::parse_config_text("default_account = \"demo\"\n[accounts]\n");
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE(empty->accounts.empty());
}

TEST(ConfigReading, AccountGivenAsArrayIsReadByPosition) {
    // Elements follow a fixed order: the five required values, then the optional ones, with
    // password sixth, oauth2 ninth, tenant_id eleventh and timeout twelfth. The array may stop
    // after the required ones, and a thirteenth element is ignored. Reordering the fields would
    // change the meaning of such arrays.
    auto config = c::parse_config_text(
        "default_account = \"a\"\n[accounts]\na = [\"i\", 993, \"s\", 587, \"u\", \"pw\"]\n"
        "b = [\"i\", 1, \"s\", 2, \"u\", \"p\", \"e\", \"c\", true, \"id\", \"t\", 30, \"ignored\"]\n");
    ASSERT_TRUE(config.ok()) << config.error();
    const c::EmailConfig& a = config->accounts.at("a");
    EXPECT_EQ(a.imap_port, 993);
    EXPECT_EQ(a.username, "u");
    EXPECT_EQ(a.password, std::optional<std::string>("pw"));
    EXPECT_FALSE(a.password_enc || a.oauth2 || a.timeout);
    const c::EmailConfig& b = config->accounts.at("b");
    EXPECT_TRUE(b.oauth2);
    EXPECT_EQ(b.timeout, std::optional<uint64_t>(30));
    EXPECT_EQ(b.tenant_id, std::optional<std::string>("t"));
}

TEST(ConfigReading, ErrorMessages) {
    struct Case {
        std::string text;
        std::string message;
    };
    // A std::string, because + can't join two character pointers.
    const std::string req = required_keys;
    // A wrong value is reported ahead of missing keys: the row with port 70000, above the u16
    // limit of 65535, also lacks the SMTP keys and the username. Among missing keys the first in
    // field order is named, so the second row reports imap_host and not username. A number out of
    // range is an "invalid value", another kind of value an "invalid type".
    const Case cases[] = {
        {account_text("imap_host = \"i\"\nimap_port = 993\nsmtp_host = \"s\"\nusername = \"u\"\n"),
         "missing field `smtp_port`"},
        {account_text("imap_port = 993\nsmtp_host = \"s\"\nsmtp_port = 587\n"), "missing field `imap_host`"},
        {account_text("imap_host = \"i\"\nimap_port = 70000\n"), "invalid value: integer `70000`, expected u16"},
        {account_text("imap_host = \"i\"\nimap_port = -1\n"), "invalid value: integer `-1`, expected u16"},
        {account_text("imap_host = \"i\"\nimap_port = \"993\"\n"), "invalid type: string \"993\", expected u16"},
        {account_text(req + "timeout = -5\n"), "invalid value: integer `-5`, expected u64"},
        {account_text(req + "timeout = 1.5\n"), "invalid type: floating point `1.5`, expected u64"},
        {account_text(req + "oauth2 = \"yes\"\n"), "invalid type: string \"yes\", expected a boolean"},
        {account_text(req + "password = 12\n"), "invalid type: integer `12`, expected a string"},
        {account_text("imap_host = [\"a\"]\n"), "invalid type: sequence, expected a string"},
        {account_text("username = { x = 1 }\n"), "invalid type: map, expected a string"},
        {account_text("username = true\n"), "invalid type: boolean `true`, expected a string"},
        {"default_account = \"w\"\n[accounts]\nw = 5\n", "invalid type: integer `5`, expected struct EmailConfig"},
        {"default_account = \"w\"\n[accounts]\nw = [\"i\", 1, \"s\"]\n",
         "invalid length 3, expected struct EmailConfig with 12 elements"},
        {"default_account = \"w\"\n[accounts]\nw = [\"i\", \"1\", \"s\", 2, \"u\"]\n",
         "invalid type: string \"1\", expected u16"},
        {"default_account = \"w\"\naccounts = 3\n", "invalid type: integer `3`, expected a map"},
        {"default_account = 7\n[accounts]\n", "invalid type: integer `7`, expected a string"},
    };
    for (const auto& c : cases) {
        auto config = c::parse_config_text(c.text);
        ASSERT_FALSE(config.ok()) << c.text;
        EXPECT_EQ(message_line(config.error()), c.message) << c.text;
    }
}

TEST(ConfigReading, MissingTopLevelKeysAreReportedWithoutPlace) {
    // An absent top-level key has no line to point at, so the bare message is the whole error.
    // default_account is checked first, which is why an empty text names it and not accounts.
    EXPECT_EQ(c::parse_config_text("[accounts]\n").error(), "missing field `default_account`");
    EXPECT_EQ(c::parse_config_text("").error(), "missing field `default_account`");
    EXPECT_EQ(c::parse_config_text("other = 1\n").error(), "missing field `default_account`");
    EXPECT_EQ(c::parse_config_text("default_account = \"x\"\n").error(), "missing field `accounts`");
}

TEST(ConfigReading, FirstErrorInFileOrderWins) {
    // toml++ keeps keys sorted; the report must still follow the text.
    auto config = c::parse_config_text(
        "default_account = \"x\"\n[accounts.zeta]\nimap_port = \"bad\"\n[accounts.alpha]\nsmtp_port = \"worse\"\n");
    // Walking the sorted keys would meet alpha first and report "worse".
    EXPECT_EQ(message_line(config.error()), "invalid type: string \"bad\", expected u16");
}

TEST(ConfigReading, LocatedErrorLayout) {
    auto wrong_type = c::parse_config_text(account_text("imap_host = \"i\"\nimap_port = \"993\"\n"));
    EXPECT_EQ(wrong_type.error(),
              "TOML parse error at line 5, column 13\n"
              "  |\n"
              "5 | imap_port = \"993\"\n"
              "  |             ^^^^^\n"
              "invalid type: string \"993\", expected u16");

    // A missing key has no place of its own, so the error marks the header of its table, all 15
    // characters of it.
    auto missing = c::parse_config_text("default_account = \"w\"\n\n[accounts.work]\nimap_host = \"i\"\n");
    EXPECT_EQ(missing.error(),
              "TOML parse error at line 3, column 1\n"
              "  |\n"
              "3 | [accounts.work]\n"
              "  | ^^^^^^^^^^^^^^^\n"
              "missing field `imap_port`");

    auto syntax = c::parse_config_text("default_account = \"x\"\nbroken = \n");
    ASSERT_FALSE(syntax.ok());
    // Only the line is fixed here; the column is left to the TOML library.
    EXPECT_EQ(syntax.error().rfind("TOML parse error at line 2, column ", 0), 0u) << syntax.error();
    EXPECT_NE(syntax.error().find("\n2 | broken = \n"), std::string::npos) << syntax.error();

    // The second definition is the one reported, not the first.
    auto duplicate = c::parse_config_text("default_account = \"x\"\ndefault_account = \"y\"\n[accounts]\n");
    ASSERT_FALSE(duplicate.ok());
    EXPECT_EQ(duplicate.error().rfind("TOML parse error at line 2, column ", 0), 0u) << duplicate.error();
}

TEST(ConfigReading, HostileInputIsAnErrorNotACrash) {
    std::string deep_key;
    for (int i = 0; i < 100000; ++i) deep_key += "a.";
    deep_key += "b = 1\n";
    // Cuts the last 7 characters, the six of "b = 1\n" and the dot before them, so that the header
    // ends in a complete key.
    std::string deep_header = "[" + deep_key.substr(0, deep_key.size() - 7) + "]\n";
    std::string deep_arrays(5000, '[');
    // Nesting this deep could exhaust the stack of a recursive parser, so it must end in an error.
    // The port has 23 digits, beyond the 64-bit range. The last text needs the s suffix: built
    // from a plain literal, the string would stop at the NUL.
    const std::string cases[] = {
        "default_account = \"x\"\n" + deep_key,
        deep_header,
        "x = " + deep_arrays,
        "default_account = \"x\"\n[accounts.w]\nimap_port = 99999999999999999999999\n",
        "default_account = \"x\0y\"\n[accounts]\n"s,
    };
    for (const auto& text : cases) {
        auto config = c::parse_config_text(text);
        EXPECT_FALSE(config.ok());
    }
    // Dots inside strings, comments and floats are not key components.
    std::string many_dots(200, '.');
    // A depth check that counted raw dots would see 404 here, 200 in the string, 200 in the
    // comment and 4 in the floats.
    auto fine = c::parse_config_text("default_account = \"" + many_dots + "\" # " + many_dots +
                                     "\nf = [1.5, 2.5, 3.5, 4.5]\n[accounts]\n");
    EXPECT_TRUE(fine.ok()) << fine.error();
}

// Text the TOML library would meet with undefined behaviour (a character outside ASCII where it
// tests for white space, a table header opening with a character no key opens with) is a located
// parse error; such characters in strings and comments, and arrays over several lines, still read.
TEST(ConfigReading, UnquotedNonAsciiAndBadHeadersAreParseErrors) {
    const std::string outside = "text outside ASCII must be inside a quoted string";
    // For the first row, "default_account = " is 18 characters, so the é stands at column 19. The
    // row with \x05 splits its literal because a hex escape takes every hex digit that follows,
    // and the "a" would join it.
    struct Case {
        std::string text;
        std::string where;    // the located layout's first line
        std::string message;  // a part of the message
    } cases[] = {
        {"default_account = é\n", "line 1, column 19", "unexpected character 'é'; " + outside},
        {"default_account = \"x\"\nñandú = 1\n", "line 2, column 1", "unexpected character 'ñ'"},
        {"[accounts.Ωmega]\n", "line 1, column 11", "unexpected character 'Ω'"},
        {"default_account = \"x\" é\n", "line 1, column 23", outside},
        {"a = [1,\n  é]\n", "line 2, column 3", outside},
        {"a = 1979-05-27é\n", "line 1, column 15", outside},
        {"a = \"\"\"x\\\n   é\"\"\"\n", "line 2, column 4", "unsupported character 'é' after a backslash"},
        {"a = \"\"\"\\é\"\"\"\n", "line 1, column 9", "unsupported character 'é' after a backslash"},
        {"[$]\n", "line 1, column 2", "expected bare key starting character or string delimiter, saw '$'"},
        {"[[ #]]\n", "line 1, column 4", "saw '#'"},
        {"[[[a]]]\n", "line 1, column 3", "saw '['"},
        {"x = 1\n  [\n]\n", "line 2, column 4", "saw '\\n'"},
        // A quote inside a token starts no string: the parser reads on through it.
        {"a=0\"\x05" "a\xEF\xBB\xBD\x05", "line 1, column 7", outside},
        {"a = 1.\"é\"\n", "line 1, column 8", outside},
        {"a = 1..as(d=\"\xEF\xBB\xB8\"\n", "line 1, column 14", outside},
    };
    for (const auto& c : cases) {
        auto config = c::parse_config_text(c.text);
        ASSERT_FALSE(config.ok()) << c.text;
        // The added line break makes the column match in full; without it "column 1" would also
        // accept "column 11".
        EXPECT_EQ(config.error().rfind("TOML parse error at " + c.where + "\n", 0), 0u) << config.error();
        // The line break in the "[" row is reported as a written-out \n, which keeps the message
        // on the one line that message_line returns.
        EXPECT_NE(message_line(config.error()).find(c.message), std::string::npos) << config.error();
    }
    // The first text opens with a UTF-8 byte order mark, which must be accepted. In the third, a
    // backslash at a line end after é is a valid continuation, and inside ''' a backslash is plain
    // text, unlike the rejected backslash rows above. The others put non-ASCII text in quoted
    // keys, nested values and comments between array elements.
    const std::string readable[] = {
        "\xEF\xBB\xBF" "default_account = \"é\" # ñandú Ωmega\n[accounts]\n",
        "default_account = \"x\"\nlist = [\n  [1, 2],\n  [\"é\"],\n]\n[accounts.\"Ωmega\"]\n" + std::string(required_keys),
        "default_account = \"x\"\ntext = \"\"\"é\\\n  x\"\"\"\nraw = '''\\ é'''\n[[tables]]\n[accounts]\n",
        "default_account = \"x\"\nlist = [ # é\n  \"é\", # ñ\n  { \"é\" = 'ñ', b.\"é\" = [\"ñ\"] },\n]\n"
        "a.\"é\" = 1\n[other.\"é\".\"ñ\"]\n[accounts]\n",
    };
    for (const auto& text : readable) {
        auto config = c::parse_config_text(text);
        EXPECT_TRUE(config.ok()) << text << "\n" << config.error();
    }
}
