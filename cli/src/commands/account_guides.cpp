/*
 * Builds the JSON objects that `account add` and `account autodiscover` hand to a graphical front
 * end; nothing here prints. The failure lines start from one shared base of status, error and
 * account name, and two of them add a nested guide with the next steps. The objects are
 * ordered_json, so keys come out in the order they are assigned, and moving an assignment changes
 * the output. Command lines inside the guides are plain text that repeats the real options, so a
 * renamed option has to be changed here too.
 */
#include "commands/account_guides.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "outcomes/failure_kinds.hpp"

namespace qel::commands {

namespace {

// Shared by both manual-entry guides, so that the step reads the same after a failed add and after
// a failed autodiscover.
constexpr std::string_view manual_fields_step =
    "Display manual connection configuration fields for IMAP and SMTP hosts/ports.";

// Callers append their own keys after these three, so every failure line built here opens with
// status, error and account_name in that order.
ordered_json failed_line(const std::string& error, const std::string& account_name) {
    ordered_json line;
    line["status"] = "failed";
    line["error"] = error;
    line["account_name"] = account_name;
    return line;
}

}  // namespace

ordered_json preflight_guide() {
    ordered_json guide;
    // These paths refer to the same line this guide is nested in: add_preflight_failure_line puts
    // the report under "verification" next to it.
    guide["step_1"] = "Inspect 'verification.imap' and 'verification.smtp' to display specific errors to the user.";
    guide["step_2"] =
        "Prompt user to check credentials or server hostnames, or pass '--no-verify' to bypass pre-flight checks.";
    return guide;
}

ordered_json manual_entry_guide(const std::string& account_name, const std::string& email) {
    ordered_json guide;
    guide["action"] = "manual_server_entry";
    guide["step_1"] = manual_fields_step;
    // The name and address are filled in because `account add` already knows them. <HOST> and
    // <PWD> are literal placeholders the front end has to replace.
    guide["step_2"] = fmt::format(
        "Re-run 'qel account add {} {} --imap-host <HOST> --smtp-host <HOST> --password <PWD> --json'.", account_name,
        email);
    return guide;
}

std::string with_manual_hosts_advice(const std::string& error) {
    // The option's name serves as the sign that the advice is already there, so rewording the
    // advice without "--imap-host" would make it appear twice.
    if (error.find("--imap-host") != std::string::npos) return error;
    // The full stop is added here, so the reason should come without one: "no settings found"
    // becomes "no settings found. Please provide --imap-host and --smtp-host."
    return error + ". Please provide --imap-host and --smtp-host.";
}

ordered_json discovery_failure_guide(const std::string& email) {
    ordered_json guide;
    guide["action"] = "manual_server_entry";
    guide["step_1"] = manual_fields_step;
    // Autodiscovery has an address but no account name yet, so unlike in manual_entry_guide <NAME>
    // stays a placeholder.
    guide["step_2"] = fmt::format(
        "Run 'qel account add <NAME> {} --imap-host <HOST> --smtp-host <HOST> --password <PWD> --json'.", email);
    // The braces make a JSON array even with a single string, so readers can treat the value as a
    // list.
    guide["supported_actions"] = {"manual_server_entry"};
    return guide;
}

// The two variants share the key auth_type and the numbered steps, so a front end can branch on
// auth_type and then show the steps in order. The credential kind affects the password variant
// alone, where it supplies the label of the input field.
ordered_json auth_setup_guide(bool oauth2, const std::string& email, autodiscover::CredentialKind kind) {
    ordered_json guide;
    if (oauth2) {
        guide["auth_type"] = "oauth2";
        guide["step_1"] = "Display a 'Sign in with Microsoft' button in your GUI instead of a password input.";
        guide["step_2"] =
            fmt::format("When clicked, spawn 'qel account add <NAME> {} --json' with a line-by-line stdout listener.",
                        email);
        // The steps count lines because the add command they describe reports twice: first the
        // pending authorization, then the created account. The front end therefore has to read
        // while the command is still running, not after it ends.
        guide["step_3"] =
            "Line 1 will emit 'status: pending_authorization'. Open 'verification_uri' in user's browser and show "
            "'user_code' in the UI.";
        guide["step_4"] =
            "Line 2 will emit 'status: created' once the user finishes signing in in their browser. Then navigate to "
            "inbox.";
        guide["branding_note"] =
            "To show your own application's name on the Microsoft consent screen instead of the built-in client's, "
            "pass '--client-id <YOUR_AZURE_CLIENT_ID>' with your own Azure app registration or set the "
            "QEL_OAUTH_CLIENT_ID environment variable.";
    } else {
        guide["auth_type"] = "password";
        guide["step_1"] = fmt::format("Display a password input field labeled '{}'.",
                                      autodiscover::credential_capitalised_text(kind));
        guide["step_2"] = "Display the guidance note/link to the user if present (e.g. for App Passwords).";
        guide["step_3"] =
            fmt::format("When submitted, run 'qel account add <NAME> {} --password <SECRET> --json'.", email);
        guide["step_4"] =
            "On success, 'status: created' will be returned as JSON. If pre-flight verification fails, details are "
            "returned in the verification report.";
    }
    // Added after the branch, so both variants carry the same lists: they say what is supported in
    // general, not what this address needs.
    guide["supported_auth_flows"] = {"oauth2_device_code", "app_password", "password"};
    // Two bare strings form an array here; the library would build an object only if every element
    // were itself a pair starting with a string.
    guide["supported_auth_types"] = {"oauth2", "password"};
    guide["supported_credential_kinds"] = {"password", "app_password", "app_specific_password"};
    return guide;
}

ordered_json add_validation_failure_line(const std::string& error, const std::string& account_name) {
    // No guide and no address are added: the line carries just the three base keys.
    return failed_line(error, account_name);
}

ordered_json add_discovery_failure_line(const std::string& error, const std::string& account_name,
                                        const std::string& email) {
    // The address appears twice on purpose: as a field to read, and inside the guide's command
    // ready to run again.
    ordered_json line = failed_line(error, account_name);
    line["email"] = email;
    line["downstream_gui_dev_guide"] = manual_entry_guide(account_name, email);
    return line;
}

ordered_json add_preflight_failure_line(const std::string& account_name, const std::string& email,
                                        const autodiscover::VerificationReport& report) {
    ordered_json line = failed_line("Pre-flight verification failed for one or more services.", account_name);
    // The failure's kind, as every failure under --json has one.
    line["kind"] = outcomes::failure_kind(autodiscover::verification_failure_kind(report));
    line["email"] = email;
    // The full report travels along, so the front end can tell an IMAP failure from an SMTP one,
    // which the general error text above does not.
    line["verification"] = autodiscover::verification_report_json(report);
    line["downstream_gui_dev_guide"] = preflight_guide();
    return line;
}

ordered_json add_created_line(const std::string& account_name, const std::string& email, bool is_default,
                              const std::string& imap_host, uint16_t imap_port, const std::string& smtp_host,
                              uint16_t smtp_port) {
    ordered_json line;
    line["status"] = "created";
    line["account_name"] = account_name;
    line["email"] = email;
    // A JSON boolean, and the ports below are JSON numbers, so readers should not expect strings.
    line["default"] = is_default;
    line["imap_host"] = imap_host;
    line["imap_port"] = imap_port;
    line["smtp_host"] = smtp_host;
    line["smtp_port"] = smtp_port;
    return line;
}

}  // namespace qel::commands
