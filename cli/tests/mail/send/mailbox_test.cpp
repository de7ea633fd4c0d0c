/*
 * Checks how the mail sender reads addresses: parse_mailbox takes one entry apart into an optional
 * name and an address, and the two list functions do so for comma-separated text. A refusal comes
 * back as a plain reason from parse_mailbox; the list functions wrap that reason with the field
 * label, the offending entry and a hint on the expected format. The tests look at ok() before they
 * touch the value or the error.
 */
#include "mail/send/mailbox.hpp"

#include <gtest/gtest.h>

namespace s = qel::mail::send;

TEST(Mailbox, ParsesAndRefusesEntries) {
    struct Case {
        const char* entry;
        const char* name;  // nullptr: none; "!" marks an error case, reason in `address`
        const char* address;
    };
    const Case cases[] = {
        {"bob@example.org", nullptr, "bob@example.org"},
        {"  Bob Smith <bob@example.org> ", "Bob Smith", "bob@example.org"},
        {"\"Smith, Bob\" <bob@example.org>", "Smith, Bob", "bob@example.org"},
        {"<bob@example.org>", nullptr, "bob@example.org"},
        {"first.last+tag@sub.example.org", nullptr, "first.last+tag@sub.example.org"},
        {"bob@[192.0.2.1]", nullptr, "bob@[192.0.2.1]"},
        {"bob", "!", "Missing domain or user"},
        {"@example.org", "!", "Missing domain or user"},
        {"bob@", "!", "Missing domain or user"},
        {"Bob <bob@example.org", "!", "Unbalanced angle bracket"},
        {"Bob bob@example.org>", "!", "Unbalanced angle bracket"},
        {"b..ob@example.org", "!", "Invalid email user"},
        {"b ob@example.org", "!", "Invalid email user"},
        {"bob@exa mple.org", "!", "Invalid email domain"},
        {"bob@-example.org", "!", "Invalid email domain"},
        {"Bob <bob@example.org> trailing", "!", "Invalid input"},
        {"bob@example.org\r\nBcc: x@y.z", "!", "Invalid input"},
    };
    // An atom of the local part must fit one header line; dots give as many as needed.
    EXPECT_TRUE(s::parse_mailbox(std::string(990, 'a') + "." + std::string(990, 'b') + "@example.org").ok());
    // One more letter in a single atom tips it over, while the 1,981-character local part above
    // passes because its dot splits it into two atoms of 990.
    EXPECT_EQ(s::parse_mailbox(std::string(991, 'a') + "@example.org").error(), "Invalid email user");
    for (const Case& c : cases) {
        auto parsed = s::parse_mailbox(c.entry);
        // The null test has to come first, since a std::string must not be built from a null
        // pointer.
        if (c.name && std::string(c.name) == "!") {
            ASSERT_FALSE(parsed.ok()) << c.entry;
            EXPECT_EQ(parsed.error(), c.address) << c.entry;
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << c.entry << ": " << parsed.error();
        EXPECT_EQ(parsed->address, c.address);
        if (c.name) EXPECT_EQ(parsed->name.value_or("-"), c.name);
        else EXPECT_FALSE(parsed->name) << c.entry;
    }
}

// Lists as RFC 5322 writes them: a quoted name with a comma is one mailbox, a group gives its
// members, an empty group none; an invalid entry is named whole.
TEST(Mailbox, ListsAreReadAsTheStandardSays) {
    struct Case {
        const char* text;
        std::vector<std::pair<const char*, const char*>> mailboxes;  // name ("" for none), address
    } cases[] = {
        {"\"Doe, John\" <john@example.org>", {{"Doe, John", "john@example.org"}}},
        {"\"Doe, John\" <john@example.org>, bob@example.test", {{"Doe, John", "john@example.org"}, {"", "bob@example.test"}}},
        {"bob@example.test (Bob, the builder)", {{"Bob, the builder", "bob@example.test"}}},
        {"Team: a@example.org, \"Roe, Jane\" <jane@example.org>;, undisclosed-recipients:;",
         {{"", "a@example.org"}, {"Roe, Jane", "jane@example.org"}}},
        {"=?utf-8?q?M=C3=BCller=2C_J=C3=B6rg?= <j@example.org>", {{"M\xc3\xbcller, J\xc3\xb6rg", "j@example.org"}}},
    };
    for (const Case& c : cases) {
        auto list = s::parse_mailbox_list("recipient (To)", c.text);
        ASSERT_TRUE(list.ok()) << c.text << ": " << list.error();
        // Has to stop the test on a mismatch, because the loop below indexes the parsed list by
        // the expected count.
        ASSERT_EQ(list->size(), c.mailboxes.size()) << c.text;
        for (size_t i = 0; i < c.mailboxes.size(); ++i) {
            EXPECT_EQ((*list)[i].name.value_or(""), c.mailboxes[i].first) << c.text;
            EXPECT_EQ((*list)[i].address, c.mailboxes[i].second) << c.text;
        }
    }
    // The comma inside the quotes must not cut the entry short in the message either: the error
    // quotes the name, the comma and the address together.
    auto bad = s::parse_mailbox_list("recipient (To)", "a@example.org, \"Doe, John\" <john@exa mple.org>");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Invalid recipient (To) address '\"Doe, John\" <john@exa mple.org>': Invalid email domain" +
                               s::expected_format_hint());
    // A group counts as one entry, so a bad member is reported with the text of the whole group,
    // including its valid member.
    auto group = s::parse_mailbox_list("Cc", "Team: a@example.org, nope;");
    ASSERT_FALSE(group.ok());
    EXPECT_EQ(group.error(), "Invalid Cc address 'Team: a@example.org, nope;': Missing domain or user" + s::expected_format_hint());
}

TEST(Mailbox, ListErrorsNameLabelEntryAndHint) {
    EXPECT_TRUE(s::parse_address_list("Cc", std::nullopt).ok());
    // Blanks and commas alone are no error at this stage; the missing recipient is refused later,
    // when the message is built.
    EXPECT_TRUE(s::parse_address_list("Cc", std::string(" , ,")).ok());
    auto list = s::parse_mailbox_list("recipient (To)", "a@example.org,, b@example.org ,");
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list->size(), 2u);
    auto bad = s::parse_address_list("Bcc", std::string("a@example.org, nope "));
    ASSERT_FALSE(bad.ok());
    // The hint is spelled out here, unlike in the list test above, so a change to its wording
    // shows up in this test.
    EXPECT_EQ(bad.error(),
              "Invalid Bcc address 'nope': Missing domain or user (expected format: 'user@example.com' or "
              "'Display Name <user@example.com>')");
}
