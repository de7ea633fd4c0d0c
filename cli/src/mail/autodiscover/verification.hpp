#pragma once
// Checking an account's servers: an IMAP login and an authenticated SMTP session (NOOP), each
// timed, with a fallback probe of the Outlook REST service for Microsoft accounts whose SMTP
// AUTH is switched off. Every problem becomes a failed check with its reason; verification
// itself never fails.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "config/email_config.hpp"

namespace qel::autodiscover {

struct ServiceCheck {
    bool ok = false;
    std::string host;
    uint16_t port = 0;
    std::string message;
    uint64_t latency_ms = 0;
    bool login_refused = false;  // the server refused the user name or password

    bool operator==(const ServiceCheck&) const = default;
};

struct VerificationReport {
    std::string account_name;
    std::string email;
    bool all_passed = false;
    ServiceCheck imap;
    ServiceCheck smtp;

    bool operator==(const VerificationReport&) const = default;
};

VerificationReport verify_account_settings(const config::EmailConfig& account);

// The kind of a failed check: a refused IMAP login, a refused SMTP sign-in, or another failure.
ErrorKind verification_failure_kind(const VerificationReport& report);

// "{Kind} missing for account '{name}'. Provide {a} {kind} via 'qel account add {name}
// --password' or set env var QEL_PASS_{KEY}." with the provider's credential kind.
std::string missing_credential_message(const config::EmailConfig& account);

// Four lines: the heading, the IMAP and SMTP checks, the verdict; ends with a line break. A
// check's message of several lines has its time after its first line, the others indented.
std::string print_verification_report(const VerificationReport& report);

// The JSON objects (keys account_name, email, all_passed, imap, smtp; ok, host, port, message,
// latency_ms), and the report written compactly.
nlohmann::ordered_json service_check_json(const ServiceCheck& check);
nlohmann::ordered_json verification_report_json(const VerificationReport& report);
void write_verification_report_json(std::string& out, const VerificationReport& report);

// The SMTP check's message for a failed session: the error, then a note on the failed REST
// fallback, or by the error's kind on Microsoft's disabled SMTP AUTH or on checking the
// credentials.
std::string smtp_failure_message(const ErrorText& error, const std::string& fallback_hint);

}  // namespace qel::autodiscover
