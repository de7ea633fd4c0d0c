#pragma once
// The JSON lines of `account add --json` and the `downstream_gui_dev_guide` objects that tell a
// graphical front end what to show and which command to run next.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "mail/autodiscover/credential_kind.hpp"
#include "mail/autodiscover/verification.hpp"

namespace qel::commands {

using nlohmann::ordered_json;

// {"step_1","step_2"}: after a failed pre-flight check.
ordered_json preflight_guide();
// {"action","step_1","step_2"}: after a failed discovery in `account add`.
ordered_json manual_entry_guide(const std::string& account_name, const std::string& email);
// {"action","step_1","step_2","supported_actions"}: after a failed `account autodiscover`.
ordered_json discovery_failure_guide(const std::string& email);
// The OAuth2 or password variant of the setup guide of a successful `account autodiscover`.
ordered_json auth_setup_guide(bool oauth2, const std::string& email, autodiscover::CredentialKind kind);

// A failed discovery's error followed by the advice to give the hosts by hand, once: a reason
// that already gives that advice ends the text as it is.
std::string with_manual_hosts_advice(const std::string& error);

// The lines of `account add --json`.
ordered_json add_validation_failure_line(const std::string& error, const std::string& account_name);
ordered_json add_discovery_failure_line(const std::string& error, const std::string& account_name,
                                        const std::string& email);
ordered_json add_preflight_failure_line(const std::string& account_name, const std::string& email,
                                        const autodiscover::VerificationReport& report);
ordered_json add_created_line(const std::string& account_name, const std::string& email, bool is_default,
                              const std::string& imap_host, uint16_t imap_port, const std::string& smtp_host,
                              uint16_t smtp_port);

}  // namespace qel::commands
