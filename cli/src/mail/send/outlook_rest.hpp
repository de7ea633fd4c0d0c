#pragma once
// Sending through the Outlook REST sendmail call, for Microsoft accounts whose SMTP AUTH is
// switched off. The same OAuth2 token authorises it; the service keeps the Sent Items copy.

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "mail/send/outgoing_mail.hpp"
#include "platform/https_client.hpp"

namespace qel::mail::send {

inline constexpr std::chrono::seconds kOutlookRestTimeout{15};

// The request document (members in ascending byte order); an attachment's read error fails it.
// The service threads replies itself: In-Reply-To and References are not sent.
Result<nlohmann::json> build_outlook_rest_request(const OutgoingMail& message);

// The sendmail address: the Outlook REST endpoint + "/api/v2.0/me/sendmail".
std::string outlook_sendmail_url();

// One POST of a JSON document with a bearer token (url, token, document, time-out).
using JsonPoster = std::function<Result<platform::HttpsResponse>(const std::string& url, const std::string& token,
                                                                 const nlohmann::json& body,
                                                                 std::chrono::seconds timeout)>;
JsonPoster standard_json_poster();

// Success for a 2xx answer; "Microsoft API email sending failed: {}" otherwise.
Status send_via_outlook_rest(const std::string& token, const OutgoingMail& message, const JsonPoster& post);
Status send_via_outlook_rest(const std::string& token, const OutgoingMail& message);

}  // namespace qel::mail::send
