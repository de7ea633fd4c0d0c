#pragma once
// Values every part of qel must agree on: the product's addresses and web endpoints.
// Each web endpoint can be pointed elsewhere with its QEL_..._URL environment variable,
// which is how the tests reach their loopback servers.

#include <string>
#include <string_view>

namespace qel::constants {

inline constexpr std::string_view package_version = "0.6.2";

inline constexpr std::string_view product_domain = "qel.example";
inline constexpr std::string_view demo_address = "demo@qel.example";
inline constexpr std::string_view feedback_address = "feedback@qel.example";

inline constexpr std::string_view website_url = "https://qel.example";
inline constexpr std::string_view terms_url = "https://qel.example/terms";
inline constexpr std::string_view privacy_url = "https://qel.example/privacy";

inline constexpr std::string_view microsoft_identity_host = "login.microsoftonline.com";
inline constexpr std::string_view outlook_rest_host = "outlook.office.com";

// Signing in to Microsoft needs the user's own application registration: `client_id` in the
// account or QEL_OAUTH_CLIENT_ID. This placeholder only keeps the requests well-formed.
inline constexpr std::string_view default_oauth_client_id = "00000000-0000-0000-0000-000000000000";

// Web endpoints and the environment variables that override them.
struct Endpoint {
    std::string_view env_name;
    std::string_view default_url;
};

inline constexpr Endpoint identity_endpoint{"QEL_IDENTITY_URL", "https://login.microsoftonline.com"};
inline constexpr Endpoint outlook_rest_endpoint{"QEL_OUTLOOK_REST_URL", "https://outlook.office.com"};
inline constexpr Endpoint website_endpoint{"QEL_WEBSITE_URL", "https://qel.example"};
// Autodiscovery: the public ISP database (documents under /autoconfig/v1.1/<domain>) and a
// domain's own autoconfiguration host, where "{domain}" stands for the mail domain.
inline constexpr Endpoint ispdb_endpoint{"QEL_ISPDB_URL", "https://live.mozillamessaging.com"};
inline constexpr Endpoint domain_autoconfig_endpoint{"QEL_DOMAIN_AUTOCONFIG_URL", "https://autoconfig.{domain}"};

// The site `qel update` and the update notice ask: it serves /latest_version.txt, the installer
// /install.sh and its detached Ed25519 signature /install.sh.sig.
inline constexpr Endpoint update_endpoint{"QEL_UPDATE_URL", "https://qel.example"};
inline constexpr std::string_view latest_version_path = "/latest_version.txt";
inline constexpr std::string_view installer_path = "/install.sh";
inline constexpr std::string_view installer_signature_path = "/install.sh.sig";

// The public key that installers must be signed with (Ed25519, PEM or one line of Base64 of the
// key's DER or raw 32 bytes). QEL_UPDATE_PUBLIC_KEY replaces it, e.g. for a self-hosted site.
inline constexpr std::string_view update_public_key_env = "QEL_UPDATE_PUBLIC_KEY";
inline constexpr std::string_view default_update_public_key =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEA5r8miSp83VKa8jVgQYcOAp9kSknrEVQU3Oio2vwOoj0=\n"
    "-----END PUBLIC KEY-----\n";

// The response address of the hosted feedback form (the full address, path included).
inline constexpr Endpoint feedback_form_endpoint{
    "QEL_FEEDBACK_URL",
    "https://docs.google.com/forms/d/e/1FAIpQLSd7qelFeedbackFormPlaceholder00000000000000000000/formResponse"};

// The endpoint's base address: the override when it is set and not empty, else the default.
// A trailing '/' is removed so callers can append paths that begin with '/'.
std::string endpoint_url(const Endpoint& endpoint);

}  // namespace qel::constants
