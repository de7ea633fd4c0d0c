#pragma once
// The kind of secret a mail provider expects (a plain password, an App Password, an API key...),
// with the words prompts and messages use for it, and the clean-up a typed secret gets before
// it is stored or tested.

#include <cstdint>
#include <string>
#include <string_view>

namespace qel::autodiscover {

enum class CredentialKind : uint8_t {
    Password = 0,
    AppPassword = 1,
    AppSpecificPassword = 2,
    ApiKey = 3,
    BridgePassword = 4,
};

// "password", "App Password", "App-Specific Password", "API key", "Bridge password".
std::string_view credential_display_text(CredentialKind kind);
// The display text, with "Password" for the plain kind.
std::string_view credential_capitalised_text(CredentialKind kind);
// "a" or "an".
std::string_view credential_article(CredentialKind kind);

// App Passwords lose every Unicode white-space character (they are shown in groups), API keys
// lose the white space at both ends, other secrets are kept exactly as typed.
std::string normalize_credential(CredentialKind kind, std::string_view secret);

// "Enter {kind} for {email}: ".
std::string credential_prompt_text(CredentialKind kind, std::string_view email);

// "Failed to read {kind}: {error}".
std::string credential_read_error(CredentialKind kind, std::string_view error);

}  // namespace qel::autodiscover
