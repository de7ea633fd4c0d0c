/*
 * Turns a composed message into the JSON document of the sendmail call and posts it.
 * build_outlook_rest_request reads the attachments and lays out recipients and body;
 * send_via_outlook_rest hands the document to a JsonPoster and judges the answer by its status
 * alone. Nothing is posted unless the whole document could be built.
 */
#include "mail/send/outlook_rest.hpp"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "constants.hpp"
#include "mail/net/https.hpp"
#include "mail/notices.hpp"
#include "mail/send/attachment_file.hpp"
#include "mail/send/mailbox.hpp"
#include "base/base64.hpp"

namespace qel::mail::send {

namespace {

nlohmann::json recipients(const std::optional<std::string>& text) {
    nlohmann::json list = nlohmann::json::array();
    // A missing list gives an empty array, so the recipient members are present in each request.
    if (!text) return list;
    // The service takes the bare address and the name apart; the compose core has checked the
    // list already, so an entry that does not parse is passed on as written.
    auto mailboxes = parse_mailbox_list("", *text);
    if (!mailboxes) {
        // One bad entry makes the whole list take this path, so good entries with a display name
        // also go out undivided.
        for (const std::string& entry : split_address_entries(*text)) list.push_back({{"EmailAddress", {{"Address", entry}}}});
        return list;
    }
    for (const Mailbox& mailbox : *mailboxes) {
        nlohmann::json address = {{"Address", mailbox.address}};
        if (mailbox.name) address["Name"] = *mailbox.name;
        list.push_back({{"EmailAddress", std::move(address)}});
    }
    return list;
}

// Host and port of an "https://host[:port][/...]" address.
bool split_https_url(std::string_view url, std::string& host, uint16_t& port) {
    constexpr std::string_view scheme = "https://";
    if (url.substr(0, scheme.size()) != scheme) return false;
    std::string_view rest = url.substr(scheme.size());
    rest = rest.substr(0, rest.find('/'));
    port = 443;
    // A bracketed IPv6 address holds colons of its own, so it is cut at the "]" before a port is
    // looked for. "[::1]:8443" gives the host ::1, without brackets, and leaves ":8443", the same
    // form the other branch leaves.
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        if (close == std::string_view::npos) return false;
        host = std::string(rest.substr(1, close - 1));
        rest = rest.substr(close + 1);
    } else {
        size_t colon = rest.rfind(':');
        host = std::string(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
    }
    if (!rest.empty()) {
        if (rest.front() != ':') return false;
        rest.remove_prefix(1);
        // The whole rest must be digits that fit 16 bits: "80a" ends early, "70000" is out of
        // range and a lone ":" has no digits, and each of these fails.
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
        if (ec != std::errc() || end != rest.data() + rest.size()) return false;
    }
    return !host.empty();
}

}  // namespace

Result<nlohmann::json> build_outlook_rest_request(const OutgoingMail& message) {
    nlohmann::json attachments = nlohmann::json::array();
    for (const std::string& path : message.attachments) {
        auto file = read_attachment_file(path);
        // The first unreadable file ends the build with its own error text.
        if (!file) return make_error(file.error());
        attachments.push_back({{"@odata.type", "#Microsoft.OutlookServices.FileAttachment"},
                               {"ContentBytes", base::base64_encode(file->bytes)},
                               {"Name", file->file_name}});
    }
    // HTML content, even when empty, takes the place of the plain text; the document carries one
    // body only.
    nlohmann::json body = message.html_body ? nlohmann::json{{"Content", *message.html_body}, {"ContentType", "HTML"}}
                                            : nlohmann::json{{"Content", message.body}, {"ContentType", "Text"}};
    nlohmann::json mail = {
        {"Attachments", attachments},
        {"BccRecipients", recipients(message.bcc)},
        {"Body", body},
        {"CcRecipients", recipients(message.cc)},
        {"Subject", message.subject},
        {"ToRecipients", recipients(message.to)},
    };
    // The service files the sent copy itself, which is why send_message stores none after this
    // route.
    return nlohmann::json{{"Message", mail}, {"SaveToSentItems", true}};
}

std::string outlook_sendmail_url() {
    return constants::endpoint_url(constants::outlook_rest_endpoint) + "/api/v2.0/me/sendmail";
}

JsonPoster standard_json_poster() {
    return [](const std::string& url, const std::string& token, const nlohmann::json& body,
              std::chrono::seconds timeout) -> Result<platform::HttpsResponse> {
        std::string host;
        uint16_t port = 443;
        // This error goes back like a failed request, so send_via_outlook_rest puts its own prefix
        // before it.
        if (!split_https_url(url, host, port)) return make_error(fmt::format("unsupported address {}", url));
        return net::http_post_json(host, port, timeout, url, token, body);
    };
}

Status send_via_outlook_rest(const std::string& token, const OutgoingMail& message, const JsonPoster& post) {
    auto notice = mail::start_slow_step("Sending email via Microsoft REST API (SMTP AUTH fallback)");
    auto document = build_outlook_rest_request(message);
    if (!document) return make_error(document.error());
    std::string url = outlook_sendmail_url();
    auto response = post(url, token, *document, kOutlookRestTimeout);
    if (!response) {
        return make_error(fmt::format("Microsoft API email sending failed: HTTP request to {} failed: {}", url,
                                      response.error()));
    }
    if (response->status >= 200 && response->status <= 299) return {};
    // Anything outside 2xx fails, redirects included. An empty phrase still gives readable text,
    // in the form "599 <unknown status code>".
    std::string reason = platform::http_reason_phrase(response->status);
    std::string status = reason.empty() ? fmt::format("{} <unknown status code>", response->status)
                                        : fmt::format("{} {}", response->status, reason);
    return make_error(fmt::format("Microsoft API email sending failed: Endpoint {} returned status {}: {}", url,
                                  status, response->body));
}

Status send_via_outlook_rest(const std::string& token, const OutgoingMail& message) {
    return send_via_outlook_rest(token, message, standard_json_poster());
}

}  // namespace qel::mail::send
