/*
 * Maps each credential kind to the wording used in prompts and errors, and cleans a typed secret
 * by the rule for its kind. The prompt and error builders take their noun from
 * credential_display_text, so a change of wording there reaches both. The switches have no
 * default; the return after each one covers a value outside the enumeration.
 */
#include "mail/autodiscover/credential_kind.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "unicode/text.hpp"

namespace qel::autodiscover {

std::string_view credential_display_text(CredentialKind kind) {
    switch (kind) {
        case CredentialKind::Password: return "password";
        case CredentialKind::AppPassword: return "App Password";
        case CredentialKind::AppSpecificPassword: return "App-Specific Password";
        case CredentialKind::ApiKey: return "API key";
        case CredentialKind::BridgePassword: return "Bridge password";
    }
    return "password";
}

std::string_view credential_capitalised_text(CredentialKind kind) {
    // Only the plain kind has a display text that starts with a small letter, so the others pass
    // through unchanged.
    return kind == CredentialKind::Password ? "Password" : credential_display_text(kind);
}

std::string_view credential_article(CredentialKind kind) {
    switch (kind) {
        case CredentialKind::AppPassword:
        case CredentialKind::AppSpecificPassword:
        case CredentialKind::ApiKey: return "an";
        case CredentialKind::Password:
        case CredentialKind::BridgePassword: return "a";
    }
    return "a";
}

std::string normalize_credential(CredentialKind kind, std::string_view secret) {
    switch (kind) {
        case CredentialKind::AppPassword:
        case CredentialKind::AppSpecificPassword: {
            std::string out;
            out.reserve(secret.size());
            size_t pos = 0;
            while (pos < secret.size()) {
                const size_t start = pos;
                // This call advances pos, so start keeps the first byte of the character and its
                // original bytes are copied whole: "abcd efgh" becomes "abcdefgh".
                const char32_t cp = base::next_code_point(secret, pos);
                if (!unicode::is_white_space(cp)) out.append(secret.substr(start, pos - start));
            }
            return out;
        }
        case CredentialKind::ApiKey: return unicode::trim(secret);
        case CredentialKind::Password:
        case CredentialKind::BridgePassword: break;
    }
    // White space may be part of these passwords, so nothing is removed.
    return std::string(secret);
}

std::string credential_prompt_text(CredentialKind kind, std::string_view email) {
    return fmt::format("Enter {} for {}: ", credential_display_text(kind), email);
}

std::string credential_read_error(CredentialKind kind, std::string_view error) {
    return fmt::format("Failed to read {}: {}", credential_display_text(kind), error);
}

}  // namespace qel::autodiscover
