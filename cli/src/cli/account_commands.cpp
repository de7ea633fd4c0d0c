// account (with its nested subcommands), welcome, update and feedback.

#include <string>

#include "cli/definitions.hpp"
#include "cli/value_sets.hpp"
#include "constants.hpp"

namespace qel::cli {
namespace {

// The column handed to example_line for examples whose length depends on a shared address.
// Neighbouring examples written as plain literals carry their own spaces, so changing this number
// means adjusting those by hand to keep the comments aligned.
constexpr std::size_t comment_column = 53;
// Stands after --password in the help examples of add and verify; it is help text and is not used
// as a default for an option.
const char* const placeholder_password = "secret123";

// account and its nine subcommands take their --json from here, so the name stays the same
// throughout. autodiscover and auth pass a help text of their own; the others use the default. The
// 0 means that there is no short letter.
ArgDef json_flag(const char* help = "Output in JSON format") { return flag("json", 0, help); }

// The required form of the name, used by add, edit, delete and set-default. show and auth declare
// an optional ACCOUNT_NAME themselves because they can fall back to another account.
ArgDef account_name(const char* help) { return positional("ACCOUNT_NAME", true, help); }

// U16 bounds the value to what a port can be: 65535 fits, 65536 does not. Help texts that name a
// default, such as 993, merely describe it. No default value is passed on here, so an omitted port
// has to be resolved by the code that reads the option.
ArgDef port_option(const char* name, const char* value_name, const char* help) {
    return single(name, 0, value_name, help, ValueType::U16);
}

// Lets a caller (the desktop program) hand the password over standard input instead of an
// argument vector, where other users of the machine could read it.
ArgDef password_stdin_flag() {
    // add, verify and edit share this definition, so the promise that the password is the first
    // input line reads the same in all three.
    return flag("password-stdin", 0, "Read the account password from the first line of standard input");
}

// Declares the listing of accounts. account_command repeats --default and --json because plain
// "qel account" lists too, so a change to either flag here belongs there as well.
CommandDef list_subcommand() {
    CommandDef cmd;
    cmd.name = "list";
    cmd.hidden_aliases = {"ls"};
    cmd.about = "List configured email accounts and their email addresses";
    cmd.args.push_back(flag("default", 'd', "Print only the default account name and email address"));
    cmd.args.push_back(json_flag());
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel account list               # List all configured accounts",
        "  qel account list --default     # Print default account name and email address",
        "  qel account list --json        # Output accounts list in JSON format",
    });
    return cmd;
}

// Declares the display of one account. The name is optional, as reading the wrong account changes
// nothing; edit and delete insist on one.
CommandDef show_subcommand() {
    CommandDef cmd;
    cmd.name = "show";
    cmd.about = "Display details and configuration of an account";
    cmd.args.push_back(positional("ACCOUNT_NAME", false, "Name of the account to inspect (default: the -a account, else the default account)"));
    // Revealing the password and skipping the question are separate flags. --show-password alone
    // still prompts, and a script that can't answer passes -y as well, as the third example does.
    cmd.args.push_back(flag("show-password", 0, "Reveal the resolved account password (requires confirmation)"));
    cmd.args.push_back(flag("yes", 'y', "Bypass confirmation prompt when revealing password"));
    cmd.args.push_back(json_flag());
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel account show personal                  # View account details (password masked)",
        "  qel account show personal --show-password  # Reveal password (prompts confirmation)",
        "  qel account show personal -y --show-password # Reveal password without prompt",
        "  qel account show personal --json           # View account in JSON",
    });
    return cmd;
}

// Declares the creation of an account: where its servers are, how it signs in, and how the outcome
// is reported. The account name is the one required argument, because the bare "qel account add
// work" starts the wizard. The shared example values are copied into std::string so that the help
// text below can be built with +.
CommandDef add_subcommand() {
    const std::string address(examples::address);
    const std::string imap(examples::imap_host);
    const std::string smtp(examples::smtp_host);
    CommandDef cmd;
    cmd.name = "add";
    cmd.about = "Add a new email account with automatic discovery and pre-flight verification";
    cmd.args.push_back(account_name("Unique account identifier name (e.g. personal, work)"));
    // Optional, since the address can also come through --email or be asked for by the wizard.
    cmd.args.push_back(positional("EMAIL", false, "Email address for the account (e.g. " + address + ")"));
    // This command has a positional EMAIL as well, so the option gets an id and a value name of
    // its own to keep the two apart. Code that reads the address has to look at both. verify and
    // edit have no positional called EMAIL and declare --email without a special id.
    cmd.args.push_back(with_id(single("email", 0, "EMAIL_FLAG",
                                      "Email address for the account (alternative to positional argument)"),
                               "email_flag"));
    cmd.args.push_back(single("imap-host", 0, "IMAP_HOST", "IMAP server hostname (e.g. " + imap + ")"));
    cmd.args.push_back(port_option("imap-port", "IMAP_PORT", "IMAP server port (default: 993)"));
    cmd.args.push_back(single("smtp-host", 0, "SMTP_HOST", "SMTP server hostname (e.g. " + smtp + ")"));
    cmd.args.push_back(port_option("smtp-port", "SMTP_PORT", "SMTP server port (default: 587)"));
    cmd.args.push_back(flag("oauth2", 0, "Use Microsoft OAuth2 device-code authentication"));
    cmd.args.push_back(single("client-id", 0, "CLIENT_ID", "Custom Azure AD client ID for enterprise OAuth2"));
    cmd.args.push_back(single("tenant-id", 0, "TENANT_ID", "Custom Azure AD tenant ID for enterprise OAuth2"));
    // This option and the ones down to --password-stdin are alternative sources of the password.
    // By their help texts they differ in what the configuration holds: an encrypted password, a
    // plaintext one, a reference to an environment variable or a command to run. --password-stdin
    // is about how the password arrives. verify and edit repeat the set, so a new source has to be
    // declared in all three.
    cmd.args.push_back(single("password", 0, "PASSWORD",
                              "Account password (automatically encrypted at rest via machine-bound AES-256-GCM)"));
    cmd.args.push_back(single("password-plain", 0, "PASSWORD_PLAIN",
                              "Store password in plaintext in config.toml (not recommended)"));
    // A plain flag without a value, because the variable's name follows from the account's: "work"
    // reads QEL_PASS_WORK, as the example below shows.
    cmd.args.push_back(flag("password-env-var", 0,
                            "Configure account to read password from QEL_PASS_<ACCOUNT_NAME> environment variable"));
    cmd.args.push_back(
        single("password-cmd", 0, "PASSWORD_CMD", "Subprocess command to execute dynamically to retrieve password"));
    cmd.args.push_back(password_stdin_flag());
    // Here -d makes the new account the default. In list and in account itself the same letter
    // prints the current default instead.
    cmd.args.push_back(flag("default", 'd', "Set as the default account"));
    // Without this flag the connection checks come before the account is stored; the JSON notes
    // below say that a failed check leaves no changes written.
    cmd.args.push_back(flag("no-verify", 0, "Skip pre-flight IMAP and SMTP connection checks"));
    // The 15 appears in the help text alone and is not handed to the definition, so the text has
    // to follow the real default wherever that is set.
    cmd.args.push_back(single("timeout", 0, "TIMEOUT", "Network socket timeout in seconds for this account [default: 15]",
                              ValueType::U64));
    cmd.args.push_back(json_flag());
    // Contains the two-space indent of the help, so an example made by appending options to it is
    // already a complete line. Its length depends on the shared address, which is why the comments
    // are placed by example_line and not by typed spaces.
    const std::string base = "  qel account add work " + address;
    // One list element is one line of help. Adjacent literals and + continue an element and a
    // comma ends it, so the whole pre-flight failure example, though spread over many source
    // lines, is a single line; a stray comma would break the JSON in two. Keys appear both in the
    // schema and in the examples and must be changed in both. With OAuth2 the output is a stream
    // of two JSON lines, pending_authorization and then the result, so a reader has to parse it
    // line by line.
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel account add work                              # Interactive wizard",
        example_line(base, comment_column, "# Autodiscover settings"),
        example_line(base + " --password " + placeholder_password, comment_column, "# Add with encrypted password"),
        example_line(base + " --password-env-var", comment_column, "# Read from QEL_PASS_WORK"),
        example_line(base + " --oauth2", comment_column, "# Configure for Microsoft OAuth2"),
        "",
        "JSON SCHEMA (--json):",
        "  Success Output (Single event or OAuth2 streaming Line 2):",
        "    - status: String (\"created\")",
        "    - account_name: String",
        "    - imap_host: String",
        "    - imap_port: u16",
        "    - smtp_host: String",
        "    - smtp_port: u16",
        "  OAuth2 streaming Line 1:",
        "    - status: String (\"pending_authorization\")",
        "    - account_name: String",
        "    - verification_uri: String",
        "    - user_code: String",
        "    - expires_in: u64",
        "    - interval: u64",
        "    - downstream_gui_dev_guide: String",
        "  Failure Output (Pre-flight or validation failure):",
        "    - status: String (\"failed\")",
        "    - error: String",
        "    - account_name: String",
        "    - email: String",
        "    - verification: Option<VerificationReport>",
        "    - downstream_gui_dev_guide: Object containing guidance steps",
        "",
        "JSON STATUS ENUMS:",
        "  status:",
        "    \"pending_authorization\"  Device code issued; GUI prompts user to visit verification_uri",
        "    \"created\"                Account successfully verified and persisted to config",
        "    \"failed\"                 Pre-flight verification or validation failed (no changes written)",
        "",
        "JSON EXAMPLES (--json):",
        "  Success (Password-based):",
        R"(    {"status":"created","account_name":"work","imap_host":")" + imap +
            R"(","imap_port":993,"smtp_host":")" + smtp + R"(","smtp_port":587})",
        "  Pre-flight verification failed:",
        R"(    {"status":"failed","error":"Pre-flight verification failed for one or more services.",)"
        R"("account_name":"work","email":")" +
            address + R"(","verification":{"account_name":"work","email":")" + address +
            R"(","all_passed":false,"imap":{"ok":false,"host":")" + imap +
            R"(","port":993,"message":"Authentication failed: Invalid credentials","latency_ms":150},)"
            R"("smtp":{"ok":true,"host":")" +
            smtp +
            R"(","port":587,"message":"Connected","latency_ms":100}},"downstream_gui_dev_guide":)"
            R"({"step_1":"Inspect 'verification.imap' and 'verification.smtp'...",)"
            R"("step_2":"Prompt user to check credentials or use --no-verify."}})",
    });
    return cmd;
}

// Declares a connection test for either a stored account or settings given on the spot. It takes
// the server, sign-in and password options of add, but neither --default nor --no-verify, which
// have a meaning only when an account is being stored.
CommandDef verify_subcommand() {
    const std::string address(examples::address);
    const std::string imap(examples::imap_host);
    const std::string smtp(examples::smtp_host);
    CommandDef cmd;
    cmd.name = "verify";
    cmd.hidden_aliases = {"test", "check"};
    cmd.about = "Test IMAP and SMTP connection, TLS handshake, and credentials (configured profile or ad-hoc)";
    // One argument serves two purposes, so it is called TARGET and does not use account_name.
    // "work" means a stored account and an address means an ad-hoc test. Leaving it out tests the
    // default account, as in the first example.
    cmd.args.push_back(positional(
        "TARGET", false, "Configured account name (e.g. 'work') OR email address to test ad-hoc (e.g. '" + address + "')"));
    cmd.args.push_back(
        single("email", 0, "EMAIL", "Email address for ad-hoc verification (alternative to positional argument)"));
    // Giving the hosts replaces autodiscovery in an ad-hoc test. The last verify example does so
    // for both servers.
    cmd.args.push_back(
        single("imap-host", 0, "IMAP_HOST", "IMAP server hostname (overrides autodiscovery for ad-hoc testing)"));
    cmd.args.push_back(port_option("imap-port", "IMAP_PORT", "IMAP server port (default: 993)"));
    cmd.args.push_back(
        single("smtp-host", 0, "SMTP_HOST", "SMTP server hostname (overrides autodiscovery for ad-hoc testing)"));
    cmd.args.push_back(port_option("smtp-port", "SMTP_PORT", "SMTP server port (default: 587)"));
    cmd.args.push_back(flag("oauth2", 0, "Use Microsoft OAuth2 device-code token verification"));
    cmd.args.push_back(single("client-id", 0, "CLIENT_ID", "Custom Azure AD client ID for enterprise OAuth2"));
    cmd.args.push_back(single("tenant-id", 0, "TENANT_ID", "Custom Azure AD tenant ID for enterprise OAuth2"));
    cmd.args.push_back(single("password", 0, "PASSWORD", "Account password to test"));
    cmd.args.push_back(
        single("password-plain", 0, "PASSWORD_PLAIN", "Plaintext password (alternative to --password)"));
    cmd.args.push_back(
        flag("password-env-var", 0, "Read password from QEL_PASS_<ACCOUNT_NAME> environment variable"));
    cmd.args.push_back(
        single("password-cmd", 0, "PASSWORD_CMD", "Subprocess command to execute dynamically to retrieve password"));
    cmd.args.push_back(password_stdin_flag());
    // Applies to this test, whereas the --timeout of add and edit belongs to the account's
    // settings.
    cmd.args.push_back(
        single("timeout", 0, "TIMEOUT", "Network socket timeout in seconds [default: 15]", ValueType::U64));
    cmd.args.push_back(json_flag());
    // A separate address and host for the example with explicit servers. example.org is reserved
    // for documentation, and the same host is used for IMAP and SMTP to keep the line short.
    const std::string custom_address = "bob@example.org";
    const std::string custom_host = "mail.example.org";
    // The object described here is also what the failure output of add carries under
    // "verification", so a change of its keys has to be made in both help texts. all_passed goes
    // with the two ok values: here both are true and so is all_passed, while the example in add
    // has imap.ok false, smtp.ok true and all_passed false.
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel account verify                                # Verify default configured account",
        "  qel account verify work                           # Verify configured 'work' account",
        "  qel account test work --json                      # Verify via 'test' alias with JSON output",
        example_line("  qel account verify " + address + " --password " + placeholder_password, comment_column,
                     "# Test ad-hoc credentials"),
        "  qel account test " + custom_address + " --password " + placeholder_password + " --imap-host " +
            custom_host + " --smtp-host " + custom_host,
        "",
        "JSON SCHEMA (--json):",
        "  Object containing:",
        "    - account_name: String",
        "    - email: String",
        "    - all_passed: bool",
        "    - imap: Object containing (ok: bool, host: String, port: u16, message: String, latency_ms: u64)",
        "    - smtp: Object containing (ok: bool, host: String, port: u16, message: String, latency_ms: u64)",
        "",
        "JSON EXAMPLE (--json):",
        "  {",
        "    \"account_name\": \"work\",",
        "    \"email\": \"" + address + "\",",
        "    \"all_passed\": true,",
        "    \"imap\": {\"ok\": true, \"host\": \"" + imap +
            "\", \"port\": 993, \"message\": \"Connected\", \"latency_ms\": 120},",
        "    \"smtp\": {\"ok\": true, \"host\": \"" + smtp +
            "\", \"port\": 587, \"message\": \"Connected\", \"latency_ms\": 95}",
        "  }",
    });
    return cmd;
}

// Declares changes to a stored account. Everything but the name is optional, so one call can
// change a single setting, as "--email" does in the first example. There is no --default here;
// switching the default account is left to set-default.
CommandDef edit_subcommand() {
    const std::string address(examples::address);
    const std::string imap(examples::imap_host);
    CommandDef cmd;
    cmd.name = "edit";
    cmd.about = "Edit an existing email account configuration";
    cmd.args.push_back(account_name("Name of the account to edit"));
    // No positional EMAIL competes with it here, so the option needs no special id.
    cmd.args.push_back(single("email", 0, "EMAIL", "Updated email address / username"));
    cmd.args.push_back(single("imap-host", 0, "IMAP_HOST", "Updated IMAP server hostname"));
    cmd.args.push_back(port_option("imap-port", "IMAP_PORT", "Updated IMAP server port"));
    cmd.args.push_back(single("smtp-host", 0, "SMTP_HOST", "Updated SMTP server hostname"));
    cmd.args.push_back(port_option("smtp-port", "SMTP_PORT", "Updated SMTP server port"));
    // Takes a value, unlike the plain flag in add and verify. An edit has three cases to tell
    // apart: not mentioned, true and false. A flag could express just two of them.
    cmd.args.push_back(single("oauth2", 0, "OAUTH2", "Enable or update OAuth2 authentication", ValueType::Bool));
    cmd.args.push_back(single("client-id", 0, "CLIENT_ID", "Updated custom Azure AD client ID"));
    cmd.args.push_back(single("tenant-id", 0, "TENANT_ID", "Updated custom Azure AD tenant ID"));
    // The password options repeat those of add under the same names, so a stored account can be
    // moved from one source to another, for example with --password-env-var as in the second
    // example.
    cmd.args.push_back(single("password", 0, "PASSWORD",
                              "Updated account password (automatically encrypted at rest via AES-256-GCM)"));
    cmd.args.push_back(
        single("password-plain", 0, "PASSWORD_PLAIN", "Store updated password in plaintext in config.toml"));
    cmd.args.push_back(flag("password-env-var", 0,
                            "Configure account to read password from QEL_PASS_<ACCOUNT_NAME> environment variable"));
    cmd.args.push_back(
        single("password-cmd", 0, "PASSWORD_CMD", "Subprocess command to execute dynamically to retrieve password"));
    cmd.args.push_back(password_stdin_flag());
    // Independent of --yes below: this one skips the connection checks, --yes skips the question.
    // The example with -y therefore still verifies the new IMAP host.
    cmd.args.push_back(flag("no-verify", 0, "Skip pre-flight verification after editing"));
    cmd.args.push_back(single("timeout", 0, "TIMEOUT", "Updated network socket timeout in seconds", ValueType::U64));
    cmd.args.push_back(flag("yes", 'y', "Bypass confirmation prompt"));
    cmd.args.push_back(json_flag());
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel account edit work --email " + address,
        "  qel account edit work --password-env-var",
        "  qel account edit work --imap-host " + imap + " -y",
    });
    return cmd;
}

// Declares the removal of an account. The name is required and there is no fallback to the default
// account, so a bare "qel account delete" can't pick one by itself.
CommandDef delete_subcommand() {
    CommandDef cmd;
    cmd.name = "delete";
    cmd.hidden_aliases = {"remove", "rm"};
    cmd.about = "Delete an email account configuration";
    cmd.args.push_back(account_name("Name of the account to delete"));
    // Needed where nobody can answer the prompt, such as in a script; without it the command asks
    // first.
    cmd.args.push_back(flag("yes", 'y', "Bypass confirmation prompt"));
    cmd.args.push_back(json_flag());
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel account delete work            # Prompts confirmation",
        "  qel account delete work -y         # Deletes immediately without prompt",
    });
    return cmd;
}

// Declares the switch of the default account. The name is required because leaving it out could
// only mean the account that is the default already. There is no --yes, as the help mentions no
// question to skip. A new account can get the same status directly with "add --default".
CommandDef set_default_subcommand() {
    CommandDef cmd;
    cmd.name = "set-default";
    cmd.about = "Set the default active email account profile";
    cmd.args.push_back(account_name("Name of the account to set as default"));
    cmd.args.push_back(json_flag());
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel account set-default work       # Set 'work' as default account",
    });
    return cmd;
}

// Declares the lookup of server settings for an address. It takes an address and not an account
// name, since it is useful before an account exists: the JSON guide in its output leads on to "qel
// account add".
CommandDef autodiscover_subcommand() {
    const std::string address(examples::address);
    const std::string imap(examples::imap_host);
    const std::string smtp(examples::smtp_host);
    CommandDef cmd;
    cmd.name = "autodiscover";
    cmd.hidden_aliases = {"discover"};
    cmd.about = "Automatically discover IMAP and SMTP connection settings for an email address";
    // Required, because there is no account here from which an address could be taken.
    cmd.args.push_back(positional("EMAIL", true, "Email address to discover connection settings for"));
    cmd.args.push_back(json_flag("Output discovered connection settings in JSON format"));
    // Success and failure are objects of different shapes. "discovered" is listed for the failure
    // alone, so a reader can't expect it to be true on success. auth_flow and auth_type have
    // separate vocabularies: the Microsoft flow is "oauth2_device_code" in the first and "oauth2"
    // in the second. The supported_ arrays of the example repeat the values explained above them,
    // so a new value has to be added in both places. The example's domain is typed out while its
    // address comes from a constant; the two have to match.
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel account autodiscover user@fastmail.com",
        "  qel account autodiscover user@outlook.com --json",
        "",
        "JSON SCHEMA (--json):",
        "  Success Object:",
        "    - email: String",
        "    - domain: String",
        "    - imap_host: String",
        "    - imap_port: u16",
        "    - smtp_host: String",
        "    - smtp_port: u16",
        "    - oauth2: bool",
        "    - auth_flow: String (enum)",
        "    - source: String",
        "    - auth_note: Option<String>",
        "    - guidance: Option<String>",
        "    - credential_kind: String (enum)",
        "    - downstream_gui_dev_guide: Object containing:",
        "      - auth_type: String (enum)",
        "      - step_1: String",
        "      - step_2: String",
        "      - step_3: String",
        "      - step_4: Option<String>",
        "      - branding_note: Option<String>",
        "      - supported_auth_flows: Array of String",
        "      - supported_auth_types: Array of String",
        "      - supported_credential_kinds: Array of String",
        "  Failure Object:",
        "    - email: String",
        "    - discovered: bool (false)",
        "    - error: String",
        "    - downstream_gui_dev_guide: Object containing:",
        "      - action: String (enum)",
        "      - step_1: String",
        "      - step_2: String",
        "      - supported_actions: Array of String",
        "",
        "JSON ENUMS & VALUES:",
        "  auth_flow:",
        "    \"oauth2_device_code\"     Microsoft OAuth2 device code flow (Outlook, Office 365)",
        "    \"app_password\"           Provider mandates an app-specific password (Fastmail, iCloud, Gmail)",
        "    \"password\"               Standard account password",
        "",
        "  downstream_gui_dev_guide.auth_type:",
        "    \"oauth2\"                 Display 'Sign in with Microsoft' button",
        "    \"password\"               Display password input field",
        "",
        "  credential_kind:",
        "    \"password\"               Standard account password",
        "    \"app_password\"           App password (spaces trimmed or allowed)",
        "    \"app_specific_password\"  Apple 16-character format (xxxx-xxxx-xxxx-xxxx)",
        "",
        "  downstream_gui_dev_guide.action (failure):",
        "    \"manual_server_entry\"    Prompt user for IMAP/SMTP host and port settings",
        "",
        "JSON EXAMPLE (--json):",
        "  {",
        "    \"email\": \"" + address + "\",",
        "    \"domain\": \"example.com\",",
        "    \"imap_host\": \"" + imap + "\",",
        "    \"imap_port\": 993,",
        "    \"smtp_host\": \"" + smtp + "\",",
        "    \"smtp_port\": 587,",
        "    \"oauth2\": false,",
        "    \"auth_flow\": \"password\",",
        "    \"source\": \"Provider Preset\",",
        "    \"auth_note\": null,",
        "    \"guidance\": null,",
        "    \"credential_kind\": \"password\",",
        "    \"downstream_gui_dev_guide\": {",
        "      \"auth_type\": \"password\",",
        "      \"step_1\": \"Display a password input field labeled 'Password'.\",",
        "      \"step_2\": \"Display the guidance note/link to the user if present.\",",
        "      \"step_3\": \"When submitted, run 'qel account add <NAME> " + address +
            " --password <PASSWORD> --json'.\",",
        "      \"step_4\": \"On success, 'status: created' will be returned as JSON.\",",
        "      \"branding_note\": null,",
        "      \"supported_auth_flows\": [\"oauth2_device_code\", \"app_password\", \"password\"],",
        "      \"supported_auth_types\": [\"oauth2\", \"password\"],",
        "      \"supported_credential_kinds\": [\"password\", \"app_password\", \"app_specific_password\"]",
        "    }",
        "  }",
    });
    return cmd;
}

// Declares the OAuth2 sign-in of a stored account. It covers two jobs: by default it runs the
// device code flow, and with --status it reports on the token already held.
CommandDef auth_subcommand() {
    CommandDef cmd;
    cmd.name = "auth";
    cmd.hidden_aliases = {"login"};
    cmd.about = "Authenticate an OAuth2 email account via Microsoft device authorization flow";
    // Optional with the same fallback as in show, so the account_name helper, which makes the name
    // required, does not fit.
    cmd.args.push_back(positional("ACCOUNT_NAME", false, "Name of the account to authenticate (default: the -a account, else the default account)"));
    // Changes the shape of the JSON output too: one object about the token in place of the
    // two-line event stream.
    cmd.args.push_back(flag("status", 0, "Check whether account has a valid authenticated OAuth2 token"));
    cmd.args.push_back(json_flag("Output authentication events and status in JSON format"));
    // The stream resembles the one add describes, with two differences to keep in mind when
    // editing either text: success ends in "authenticated" here and in "created" there, and the
    // pending line here also has supported_statuses, whose three values repeat the status list.
    // expires_in goes with the device code in the pending line (900 in the example) and with the
    // token in the other outputs (3600 when new, 3540 in the status check).
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel account auth work              # Interactive device code flow",
        "  qel account auth work --json       # Stream device code and token status as JSON",
        "  qel account auth work --status     # Check current OAuth2 token status",
        "  qel account auth work --status --json",
        "",
        "JSON SCHEMA:",
        "  Status Inspection (--status --json):",
        "    - account_name: String",
        "    - authenticated: bool",
        "    - expires_in: Option<u64>",
        "    - expired: bool",
        "    - has_refresh_token: bool",
        "  Streaming Events (--json):",
        "    Line 1 (Pending authorization):",
        "      - status: String (\"pending_authorization\")",
        "      - account_name: String",
        "      - verification_uri: String",
        "      - user_code: String",
        "      - expires_in: u64",
        "      - interval: u64",
        "      - downstream_gui_dev_guide: String",
        "      - supported_statuses: Array of String",
        "    Line 2 (Completion on success):",
        "      - status: String (\"authenticated\")",
        "      - account_name: String",
        "      - expires_in: u64",
        "    Line 2 (Completion on failure):",
        "      - status: String (\"failed\")",
        "      - account_name: String",
        "      - error: String",
        "",
        "JSON STATUS ENUMS:",
        "  status:",
        "    \"pending_authorization\"  Device code issued; GUI prompts user to visit verification_uri",
        "    \"authenticated\"          Token successfully acquired and stored",
        "    \"failed\"                 Authorization failed, expired, or cancelled",
        "",
        "JSON EXAMPLES (--json):",
        "  Status check:",
        R"(    {"account_name":"work","authenticated":true,"expires_in":3540,"expired":false,"has_refresh_token":true})",
        "  Streaming Line 1:",
        R"(    {"status":"pending_authorization","account_name":"work",)"
        R"("verification_uri":"https://microsoft.com/devicelogin","user_code":"ABCD-EFGH","expires_in":900,)"
        R"("interval":5,"downstream_gui_dev_guide":"...","supported_statuses":)"
        R"(["pending_authorization","authenticated","failed"]})",
        "  Streaming Line 2:",
        R"(    {"status":"authenticated","account_name":"work","expires_in":3600})",
    });
    return cmd;
}

}  // namespace

// Appends the nine subcommands to the command it is given, after those it may already have, and
// hands it back. The order is the same as in the summary text of account_command and in
// is_account_subcommand_name. A new subcommand has to be added in all three places, or it would
// work without being recognised by name.
CommandDef add_account_subcommands(CommandDef account) {
    account.subcommands.push_back(list_subcommand());
    account.subcommands.push_back(show_subcommand());
    account.subcommands.push_back(add_subcommand());
    account.subcommands.push_back(verify_subcommand());
    account.subcommands.push_back(edit_subcommand());
    account.subcommands.push_back(delete_subcommand());
    account.subcommands.push_back(set_default_subcommand());
    account.subcommands.push_back(autodiscover_subcommand());
    account.subcommands.push_back(auth_subcommand());
    return account;
}

// Tells whether a word is the primary name of an account subcommand. The match is exact and
// case-sensitive: "delete" gives true, while its alias "rm", "Delete" and an empty name give
// false.
bool is_account_subcommand_name(std::string_view name) {
    // The names are a separate list, so the check needs no command definitions to be built.
    // Comparing a string_view with a C string compares the characters, not the pointers.
    for (const char* known : {"list", "show", "add", "verify", "edit", "delete", "set-default", "autodiscover", "auth"}) {
        if (name == known) return true;
    }
    return false;
}

// Builds the account command with its own flags and help first and attaches the subcommands last.
// Used without a subcommand it lists the accounts, as the first example says, which is why it has
// the two flags of list.
CommandDef account_command() {
    CommandDef cmd;
    cmd.name = "account";
    cmd.hidden_aliases = {"accounts", "acc"};
    cmd.about = "Manage configured email accounts (list, show, add, verify, edit, delete, set-default, autodiscover, auth)";
    cmd.args.push_back(flag("default", 'd', "Print only the default account name and email address (when listing)"));
    // Wraps the common --json flag in a longer help text that describes the output. The shape
    // depends on the other flag: an array for all accounts, a single object with --default, so a
    // reader must know which was asked for. The demo address comes from the shared constant to
    // keep the example in step with it.
    cmd.args.push_back(with_long_help(
        json_flag(),
        join_lines({"Output in JSON format", "", "Schema (all accounts): Array of objects containing:",
                    "  - name: String", "  - email: String", "  - default: bool", "",
                    "Schema (with --default): Single object containing:", "  - name: String", "  - email: String",
                    "  - default: bool", "", "Example:",
                    R"(  [{"name":"demo","email":")" + std::string(constants::demo_address) + R"(","default":true}])"})));
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel account                    # List all configured accounts",
        "  qel account list               # List all configured accounts",
        "  qel account show personal      # Inspect account configuration",
        "  qel account add work           # Add account with autodiscovery wizard",
        "  qel account verify work        # Test IMAP/SMTP connectivity and credentials",
        "  qel account set-default work   # Set default active account",
        "  qel account autodiscover user@gmail.com # Discover connection settings",
        "  qel account auth work          # Authenticate via OAuth2 device flow",
    });
    // cmd is complete at this point and not used again, so it is moved into the by-value parameter
    // and not copied with all its strings.
    return add_account_subcommands(std::move(cmd));
}

// Declares a command without arguments; the name, the summary and one example are all it has.
CommandDef welcome_command() {
    CommandDef cmd;
    cmd.name = "welcome";
    cmd.about = "Show the welcome and tutorial guide";
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel welcome                    # Show interactive onboarding tutorial",
    });
    return cmd;
}

// Declares the self-update, which takes no arguments. Its help calls it interactive, so there is
// no flag here to answer a question in advance and none for JSON output.
CommandDef update_command() {
    CommandDef cmd;
    cmd.name = "update";
    cmd.hidden_aliases = {"self-update"};
    cmd.about = "Check for available updates and interactively update qel";
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel update                     # Check for updates and interactively upgrade qel",
    });
    return cmd;
}

// Declares the sending of feedback. Category and message can both be left out: the bare command
// asks for what it needs, while the "bug -m" example supplies both at once.
CommandDef feedback_command() {
    CommandDef cmd;
    cmd.name = "feedback";
    cmd.hidden_aliases = {"fb"};
    cmd.about = "Submit feedback, bug reports, feature requests, or praise directly to qel maintainers";
    // Held in a variable because the permitted values have to be filled in after positional() has
    // returned; a Choice argument needs that list.
    ArgDef category = positional("CATEGORY", false, "Category of feedback (bug, feature, complaint, praise, general)",
                                 ValueType::Choice);
    // The values come from the shared set, while the help text above names them by hand, so the
    // two have to be kept alike.
    category.choices = feedback_category_choices();
    cmd.args.push_back(std::move(category));
    cmd.args.push_back(single("message", 'm', "MESSAGE", "Feedback message text (opens $EDITOR if omitted)"));
    // An opt-out: diagnostic information is attached unless this flag is given.
    cmd.args.push_back(flag("no-sysinfo", 0, "Skip attaching system diagnostic information"));
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel feedback                   # Interactively submit feedback",
        "  qel feedback bug -m \"Details\"  # Submit a bug report directly",
    });
    return cmd;
}

}  // namespace qel::cli
