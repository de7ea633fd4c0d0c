/*
 * Carries one composed mail from the account's credentials to a final success line or error.
 * send_message gets the secret, parses the sender, turns the mail into a MessageSpec, builds the
 * bytes and sends them by SMTP; one kind of refusal leads on to the REST call. The outside steps
 * go through the SendServices functions, so they can be replaced. Every address has parsed and
 * every attachment has been read before SMTP is tried.
 */
#include "mail/send/send_message.hpp"

#include <unistd.h>

#include <cctype>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/oauth_access_token.hpp"
#include "config/password.hpp"
#include "config/timeout.hpp"
#include "mail/notices.hpp"
#include "unicode/text.hpp"
#include "mail/parse.hpp"
#include "mail/send/attachment_file.hpp"
#include "mail/send/sent_copy.hpp"
#include "platform/debug_log.hpp"

namespace qel::mail::send {

namespace {

void log_debug(std::string_view category, const std::function<std::string()>& message) {
    // The text comes as a function so that it is put together only when logging is on.
    if (platform::debug_log_enabled()) platform::debug_log(category, message());
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// References as single-blank-separated message ids.
std::optional<std::string> normalized_references(const std::optional<std::string>& references) {
    if (!references) return std::nullopt;
    std::string joined;
    size_t i = 0;
    const std::string& text = *references;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) {
            if (!joined.empty()) joined.push_back(' ');
            joined.append(text, start, i - start);
        }
    }
    // White space alone counts as no references, so no empty header is written.
    if (joined.empty()) return std::nullopt;
    return joined;
}

bool blank(const std::optional<std::string>& text) {
    if (!text) return true;
    for (char ch : *text) {
        if (!std::isspace(static_cast<unsigned char>(ch))) return false;
    }
    return true;
}

}  // namespace

std::string every_recipient(const OutgoingMail& mail) {
    std::vector<std::string_view> lists;
    // A null pointer stands for a missing list. The text is shown as the user typed it, and the
    // views point into mail, which outlives them here.
    for (const std::string* list : {&mail.to, mail.cc ? &*mail.cc : nullptr, mail.bcc ? &*mail.bcc : nullptr})
        if (list && !unicode::trim(*list).empty()) lists.push_back(*list);
    return fmt::format("{}", fmt::join(lists, ", "));
}

std::string recipient_summary(std::string_view to, const std::optional<std::string>& cc,
                              const std::optional<std::string>& bcc) {
    std::vector<std::string> parts;
    if (!to.empty()) parts.push_back(fmt::format("To: {}", to));
    if (cc) parts.push_back(fmt::format("Cc: {}", *cc));
    if (bcc) parts.push_back(fmt::format("Bcc: {}", *bcc));
    return fmt::format("{}", fmt::join(parts, ", "));
}

std::string make_message_id(std::string_view username, uint64_t unix_nanos, int64_t pid) {
    std::string domain(message_id_fallback_domain);
    size_t at = username.find('@');
    if (at != std::string_view::npos) {
        std::string_view rest = username.substr(at + 1);
        domain = std::string(rest.substr(0, rest.find('@')));
    }
    return fmt::format("<{}.{}@{}>", unix_nanos, pid, domain);
}

std::string make_message_id(std::string_view username) {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge
    // number.
    uint64_t value = nanos > 0 ? static_cast<uint64_t>(nanos) : 0;  // lasts until the year 2554
    return make_message_id(username, value, static_cast<int64_t>(::getpid()));
}

std::string microsoft_smtp_auth_hint() {
    return "\n\nTroubleshooting Hint:\n"
           "  - Authenticated SMTP (SMTP AUTH) is disabled by Microsoft for this account.\n"
           "  - Personal Outlook (@outlook.com, @hotmail.com) accounts do not support legacy SMTP AUTH.\n"
           "  - Reference: https://aka.ms/smtp_auth_disabled";
}

Result<MessageSpec> make_message_spec(const Mailbox& from, const OutgoingMail& mail, std::string message_id) {
    MessageSpec spec;
    spec.from = from;
    spec.subject = mail.subject;
    spec.message_id = std::move(message_id);
    struct Field {
        std::string_view label;
        const std::optional<std::string>* text;
        std::vector<Mailbox>* target;
    };
    // Made optional so that To can share the loop with Cc and Bcc; Field holds its address, so it
    // has to outlive the loop. The order of the fields decides which bad list is reported first.
    std::optional<std::string> to = mail.to;
    for (const Field& field : {Field{"recipient (To)", &to, &spec.to}, Field{"Cc", &mail.cc, &spec.cc},
                               Field{"Bcc", &mail.bcc, &spec.bcc}}) {
        if (!*field.text) continue;
        auto parsed = parse_mailbox_list(field.label, **field.text);
        if (!parsed) return make_error(parsed.error());
        *field.target = std::move(parsed.value());
    }
    // A blank value is dropped so that no empty header appears. References are also brought to
    // single blanks, while In-Reply-To is passed on as given.
    if (!blank(mail.in_reply_to)) spec.in_reply_to = mail.in_reply_to;
    if (!blank(mail.references)) spec.references = normalized_references(mail.references);
    spec.text_body = mail.body;
    spec.html_body = mail.html_body;
    // Files are read only after the addresses have parsed, so a bad address is reported before any
    // file is touched. The first unreadable file ends the work.
    for (const std::string& path : mail.attachments) {
        auto file = read_attachment_file(path);
        if (!file) return make_error(file.error());
        spec.attachments.push_back(
            AttachmentPart{std::move(file->file_name), attachment_content_type(path), std::move(file->bytes)});
    }
    return spec;
}

SendServices standard_send_services() {
    SendServices services;
    services.secret = [](const config::EmailConfig& account) -> Result<std::string> {
        // Whichever kind the account uses, the caller gets one string: an access token or a
        // password. An account with no password gives an empty string and not an error.
        if (account.oauth2) return config::get_oauth_access_token(account.name, account);
        auto password = config::resolve_password(account);
        if (!password) return make_error(password.error());
        return password->value_or(std::string());
    };
    services.smtp = [](const config::EmailConfig& account, const net::SmtpCredentials& credentials,
                       const net::OutgoingMessage& message) {
        return net::send_via_smtp(account, credentials, message, config::resolve_timeout(account));
    };
    services.rest = [](const std::string& token, const OutgoingMail& message) {
        return send_via_outlook_rest(token, message);
    };
    services.save_copy = [](const config::EmailConfig& account, std::string_view message_id, std::string_view bytes) {
        save_copy_to_sent(account, message_id, bytes);
    };
    services.build_context = default_build_context;
    services.message_id = [](std::string_view username) { return make_message_id(username); };
    return services;
}

Status send_message(const config::EmailConfig& account, const OutgoingMail& mail, const SendServices& services) {
    // 1. Credentials (the secret never reaches a log line or an error text of ours).
    auto secret = services.secret(account);
    if (!secret) return make_error(secret.error());
    net::SmtpCredentials credentials{account.username, secret.value()};

    // 2-8. The message.
    std::string message_id = services.message_id(account.username);
    auto sender = parse_mailbox(account.username);
    // The username doubles as the sender address, so an account whose login name is not a mailbox
    // address fails here, before any attachment is read.
    if (!sender) {
        return make_error(invalid_address_text("sender (From)", account.username, sender.error()) +
                          " in account configuration");
    }
    auto spec = make_message_spec(sender.value(), mail, message_id);
    if (!spec) return make_error(spec.error());
    auto built = build_message(spec.value(), services.build_context());
    if (!built) return make_error(built.error());

    // 9. Transmission.
    log_debug("smtp:net", [&] {
        return fmt::format("connecting to SMTP server {}:{} (STARTTLS={})", account.smtp_host, account.smtp_port,
                           account.smtp_port != 465 ? "true" : "false");
    });
    net::OutgoingMessage outgoing{built->envelope, built->bytes};
    // Only a placeholder; it stands outside the block so that the notice is destroyed before the
    // result is examined and more output follows.
    Result<net::SmtpReply> sent = make_error("");
    {
        auto notice = start_slow_step(fmt::format("Connecting and sending email via SMTP ({})", account.smtp_host));
        log_debug("smtp:send", [&] { return fmt::format("dispatching email to {}", mail.to); });
        sent = services.smtp(account, credentials, outgoing);
    }

    // 10. Failure triage.
    if (!sent) {
        const std::string& error = sent.error();
        log_debug("smtp:error", [&] { return "SMTP transmission failed: " + error; });
        const bool microsoft_refusal = sent.error().is(ErrorKind::SmtpAuthDisabled);
        bool microsoft_host = contains(account.smtp_host, "outlook") || contains(account.smtp_host, "office365");
        // All three are needed: the REST call takes an OAuth2 token, which a password account does
        // not have; it answers this one refusal only; and the host name must point to Microsoft.
        if (account.oauth2 && microsoft_refusal && microsoft_host) {
            log_debug("smtp:fallback", [] {
                return std::string("SMTP AUTH is disabled by Microsoft (5.7.139); falling back to Microsoft REST API...");
            });
            // The composed mail is handed over, not the bytes built above, so the REST side reads
            // the attachment files again. The secret is the same token that was used for SMTP.
            Status fallback = services.rest(secret.value(), mail);
            if (fallback) {
                log_debug("smtp:fallback",
                          [] { return std::string("email successfully dispatched via Microsoft REST API"); });
                say_out(fmt::format("Email sent successfully to {}.\n", every_recipient(mail)));
                return {};
            }
            // The second failure goes to the log only. The caller receives the SMTP error, since
            // that is the cause the hint explains.
            log_debug("smtp:fallback", [&] { return "Microsoft REST API fallback also failed: " + fallback.error(); });
        }
        if (microsoft_refusal) return make_error(error + microsoft_smtp_auth_hint());
        return make_error(error);
    }

    // 11. Success: the success line, then the copy in the Sent folder.
    std::string stored_id = extract_message_id(built->bytes).value_or(std::string());
    say_out(fmt::format("Email sent successfully to {}.\n", every_recipient(mail)));
    // The id was read back from the finished bytes, so it is the one in the header that went out.
    // No result is checked: the mail has already been sent, and the function reports success
    // whatever becomes of the copy.
    services.save_copy(account, stored_id, built->bytes);
    return {};
}

Status send_message(const config::EmailConfig& account, const OutgoingMail& mail) {
    return send_message(account, mail, standard_send_services());
}

Status send_message(const config::EmailConfig& account, const std::string& to, const std::optional<std::string>& cc,
                    const std::optional<std::string>& bcc, const std::string& subject, const std::string& body,
                    const std::optional<std::string>& html_body, const std::optional<std::string>& in_reply_to,
                    const std::optional<std::string>& references, const std::vector<std::string>& attachments) {
    // The members are filled by position, and several neighbours share a type, so a swapped pair
    // would still compile.
    return send_message(account, OutgoingMail{to, cc, bcc, subject, body, html_body, in_reply_to, references, attachments});
}

}  // namespace qel::mail::send
