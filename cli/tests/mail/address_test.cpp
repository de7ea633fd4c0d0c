/*
 * Pins how address text is split, compared and judged. A single mailbox yields a lower-cased
 * address and a display name, while a list yields the texts of its mailboxes, which can be fed
 * back to the single-mailbox functions. The remaining checks cover the domain part, the guess
 * whether a text is an address or a domain, and the participant filter.
 */
#include "mail/address.hpp"

#include <gtest/gtest.h>

namespace u = qel::mail;

TEST(Address, NormalizeAddress) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  Jane Doe <Jane.Doe@Example.COM> ", "jane.doe@example.com"},
        {"JOHN@X.ORG", "john@x.org"},
        {"a > b <C@D>", "a > b <c@d>"},  // first '>' before the '<': whole value
        {"<>", ""},
        {"Name <", "name <"},
        {"\xc3\x9c" "ber <\xc3\x9c@X.de>", "\xc3\xbc@x.de"},  // full Unicode lower-casing
    };
    for (const auto& c : cases) EXPECT_EQ(u::normalize_address(c.in), c.out) << c.in;
}

// A name equal to the address, ignoring case, counts as no name, and repeated quotes around a name
// are all stripped.
TEST(Address, DisplayNameOf) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\"Doe, Jane\" <jane@x.org>", "Doe, Jane"},
        {"jane@x.org <JANE@X.ORG>", ""},
        {"jane@x.org", ""},
        {"\"\"Bob\"\"", "Bob"},
        {"<a@b>", ""},
        {"  Alice   <a@b>", "Alice"},
    };
    for (const auto& c : cases) EXPECT_EQ(u::display_name_of(c.in), c.out) << c.in;
}

TEST(Address, ListsAreReadWhole) {
    // Commas inside quotes do not split entries, the excluded address matches despite its case,
    // the group gives up its member and the empty group adds nothing.
    auto kept = u::exclude_address("\"Doe, John\" <john@example.org>, Me <ME@x.org>, Team: \"Roe, Jane\" <jane@x>;, Empty:;",
                                   "me@x.org");
    EXPECT_EQ(kept, (std::vector<std::string>{"\"Doe, John\" <john@example.org>", "\"Roe, Jane\" <jane@x>"}));
    // Each text reads back as its mailbox.
    EXPECT_EQ(u::normalize_address(kept[0]), "john@example.org");
    EXPECT_EQ(u::display_name_of(kept[0]), "Doe, John");
    EXPECT_EQ(u::display_name_of("c@x (Carl)"), "Carl");
    // A list that does not parse as a whole still gives the entries that do.
    EXPECT_EQ(u::mailbox_texts("\"Doe, John\" <j@x>, Broken <b@x"), (std::vector<std::string>{"\"Doe, John\" <j@x>", "Broken <b@x"}));
}

TEST(Address, DomainAndExclude) {
    // The domain starts after the last at sign; without one the whole text comes back.
    EXPECT_EQ(u::email_domain("a@b@c.org"), "c.org");
    EXPECT_EQ(u::email_domain("nobody"), "nobody");
    auto kept = u::exclude_address("Me <ME@x.org>, ,other@y.org,, ", "me@x.org");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], "other@y.org");
}

// An at sign is enough, even with a space before it. Without one, the rows with a space, a digit
// in the last label or a last label of under two letters are refused.
TEST(Address, LooksLikeAddressOrDomain) {
    struct Case {
        const char* in;
        bool out;
    } cases[] = {
        {"", false}, {"a@b", true}, {"x y@z", true}, {"x y.com", false}, {"example.org", true},
        {"v1.2", false}, {"file.mp3", false}, {"host.c", false}, {"host.", false}, {"b\xc3\xbc" "cher.d\xc3\xa9", true},
    };
    for (const auto& c : cases) EXPECT_EQ(u::looks_like_address_or_domain(c.in), c.out) << c.in;
}

TEST(Address, ParticipantMatches) {
    // A blank filter matches this participant, as if no filter were set.
    EXPECT_TRUE(u::participant_matches("Jane", "jane@x.org", "   "));
    EXPECT_TRUE(u::participant_matches("Jane Doe", "j@x.org", "DOE"));
    EXPECT_TRUE(u::participant_matches("", "J@Example.org", "example"));
    EXPECT_FALSE(u::participant_matches("Jane", "j@x.org", "bob"));
}
