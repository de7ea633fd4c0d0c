/*
 * Runs one table of raw address texts through normalize_address and display_name_of, so each input
 * pins both the mailbox and the name read from it.
 */
#include "mail/address.hpp"

#include <gtest/gtest.h>

namespace m = qel::mail;

TEST(AddressCases, BareAddressAndDisplayName) {
    struct Case {
        std::string text;
        std::string address;
        std::string name;
    } cases[] = {
        {"  \"Ann Example\" <Ann@Example.COM> ", "ann@example.com", "Ann Example"},
        {"ann@example.com", "ann@example.com", ""},
        {"ANN@x.org <ann@X.org>", "ann@x.org", ""},
        {"\"\" <a@x>", "a@x", ""},
        {"<>", "", ""},
        {"", "", ""},
        {"Name only", "name only", "Name only"},
        {"> a@x <", "> a@x <", "> a@x"},
        {"\xc3\x9c" "ber <\xc3\x9c" "BER@x>", "\xc3\xbc" "ber@x", "\xc3\x9c" "ber"},
    };
    // With no '>' after the '<', the address is the whole text, but the name still ends at the
    // '<'.
    for (const auto& c : cases) {
        EXPECT_EQ(m::normalize_address(c.text), c.address) << c.text;
        EXPECT_EQ(m::display_name_of(c.text), c.name) << c.text;
    }
}
