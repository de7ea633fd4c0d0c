// Provider presets: the credential kinds' texts and clean-up, and the two lookups.

#include <gtest/gtest.h>

#include "mail/autodiscover/provider_presets.hpp"

namespace qel::autodiscover {
namespace {

TEST(CredentialKind, TextsAndNormalization) {
    struct Case {
        CredentialKind kind;
        const char* display;
        const char* capitalised;
        const char* article;
        const char* normalized;  // of " ab\tcd\u00a0ef\u3000 "
    };
    // Holds plain spaces, a tab, a no-break space and an ideographic space, so the rows show how
    // far each kind is cleaned: Password and BridgePassword stay unchanged, an API key is trimmed
    // at both ends, and the two app password kinds lose the inner blanks too.
    const std::string secret = " ab\tcd\u00a0ef\u3000 ";
    const Case cases[] = {
        {CredentialKind::Password, "password", "Password", "a", " ab\tcd\u00a0ef\u3000 "},
        {CredentialKind::AppPassword, "App Password", "App Password", "an", "abcdef"},
        {CredentialKind::AppSpecificPassword, "App-Specific Password", "App-Specific Password", "an", "abcdef"},
        {CredentialKind::ApiKey, "API key", "API key", "an", "ab\tcd\u00a0ef"},
        {CredentialKind::BridgePassword, "Bridge password", "Bridge password", "a", " ab\tcd\u00a0ef\u3000 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(credential_display_text(c.kind), c.display);
        EXPECT_EQ(credential_capitalised_text(c.kind), c.capitalised);
        EXPECT_EQ(credential_article(c.kind), c.article);
        EXPECT_EQ(normalize_credential(c.kind, secret), c.normalized);
    }
    // App passwords are often shown in groups of four; the blanks between the groups are dropped.
    EXPECT_EQ(normalize_credential(CredentialKind::AppPassword, "abcd efgh ijkl mnop"), "abcdefghijklmnop");
    // Blanks alone leave an empty credential, not an error.
    EXPECT_EQ(normalize_credential(CredentialKind::AppPassword, "   "), "");
    EXPECT_EQ(credential_prompt_text(CredentialKind::AppPassword, "Me@Gmail.com"), "Enter App Password for Me@Gmail.com: ");
    EXPECT_EQ(credential_read_error(CredentialKind::ApiKey, "boom"), "Failed to read API key: boom");
}

TEST(ProviderPresets, TableShape) {
    auto rows = provider_presets();
    // Stops the test if the count is off, since the rows below are read by index.
    ASSERT_EQ(rows.size(), 12u);
    // Row positions matter beyond this test: where two rows list the same host, the earlier one
    // wins, as MatchForAnAccount shows.
    EXPECT_EQ(rows[0].name, "AgentMail");
    EXPECT_EQ(rows[7].imap_host, "127.0.0.1");
    EXPECT_EQ(rows[7].imap_port, 1143);
    EXPECT_EQ(rows[7].smtp_port, 1025);
    EXPECT_TRUE(rows[7].host_patterns.empty());
    EXPECT_FALSE(rows[8].note.has_value());
    int oauth = 0;
    // The flag counts as 0 or 1, so the sum is the number of rows that use OAuth2.
    for (const auto& row : rows) oauth += row.oauth2;
    EXPECT_EQ(oauth, 2);
}

TEST(ProviderPresets, FindByDomain) {
    struct Case {
        const char* domain;
        const char* provider;  // nullptr: no row
    };
    const Case cases[] = {
        {"gmail.com", "Gmail / Google Workspace"},
        {"  GoogleMail.COM ", "Gmail / Google Workspace"},
        {"YAHOO.CO.UK", "Yahoo Mail"},      // prefix, after lower-casing
        {"yahoo.anything", "Yahoo Mail"},
        {"hotmail.com", "Outlook / Hotmail (Consumer)"},
        {"contoso.onmicrosoft.com", nullptr},  // domains match whole, not as suffix
        {"proton.me", "Proton Mail (Bridge)"},
        {"mail.com", "Mail.com"},
        {"example.org", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain);
        const ProviderPreset* row = find_provider_preset(c.domain);
        if (c.provider == nullptr) {
            EXPECT_EQ(row, nullptr);
        } else {
            // Must stop on null, because the next line reads through the pointer.
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->name, c.provider);
        }
    }
}

TEST(ProviderPresets, MatchForAnAccount) {
    using O = std::optional<std::string>;
    struct Case {
        const char* email;
        O imap;
        O smtp;
        CredentialKind kind;
        const char* note_start;  // nullptr: no note
    };
    // The lookup takes the email's domain first, then the host names, which are trimmed and
    // compared without case. A pattern may sit inside a longer host name, as in the iCloud row,
    // and blank hosts match nothing. With no match the kind is Password and there is no note.
    const Case cases[] = {
        {"me@YAHOO.CO.UK", {}, {}, CredentialKind::AppPassword, "Yahoo requires"},
        {"me@custom.org", O("IMAP.GMAIL.COM "), {}, CredentialKind::AppPassword, "Gmail requires"},
        {"me@custom.org", {}, {}, CredentialKind::Password, nullptr},
        {"me@custom.org", O(""), O("  "), CredentialKind::Password, nullptr},
        {"me@custom.org", O("eu.imap.mail.me.com.example"), {}, CredentialKind::AppSpecificPassword, "iCloud requires"},
        // The shared Microsoft IMAP host is listed by the consumer row, which comes first.
        {"me@corp.example", O("outlook.office365.com"), O("smtp.office365.com"), CredentialKind::Password,
         "Personal Outlook accounts"},
        {"me@corp.example", {}, O("smtp.office365.com"), CredentialKind::Password, "Microsoft 365 enterprise"},
        // The domain decides before the hosts are looked at.
        {"me@aol.com", O("imap.gmail.com"), {}, CredentialKind::AppPassword, "AOL requires"},
        {"me@mail.com", {}, {}, CredentialKind::Password, nullptr},
        {"agentmail.to", {}, {}, CredentialKind::ApiKey, "AgentMail requires"},  // no at sign: all of it
        {"Name <Me@Zoho.com>", {}, {}, CredentialKind::AppSpecificPassword, "Zoho Mail requires"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.email);
        PresetMatch m = match_provider_preset(c.email, c.imap, c.smtp);
        EXPECT_EQ(m.kind, c.kind);
        if (c.note_start == nullptr) {
            // No note can mean that no row matched or that the row has none, as for mail.com.
            EXPECT_FALSE(m.note.has_value());
        } else {
            ASSERT_TRUE(m.note.has_value());
            // Calling rfind with position 0 tests for a prefix, so the rest of the note can change
            // freely.
            EXPECT_EQ(m.note->rfind(c.note_start, 0), 0u) << *m.note;
        }
    }
}

}  // namespace
}  // namespace qel::autodiscover
