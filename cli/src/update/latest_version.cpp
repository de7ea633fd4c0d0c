/*
 * Asks the update site for its latest version, sorts failures into kinds the user can act on, and
 * compares version texts by their numbers. The request returns either trimmed text or an error
 * with a kind and a detail, and the failure text is built from that pair. The version text is not
 * checked for shape when fetched; the comparison copes with odd text by answering that it is not
 * newer.
 */
#include "update/latest_version.hpp"

#include <vector>

#include <fmt/format.h>

#include "build_info.hpp"
#include "constants.hpp"
#include "platform/https_client.hpp"
#include "unicode/text.hpp"

namespace qel::update {

namespace {

// "v0.6.2" -> {0, 6, 2}. Each piece contributes the number its leading digits spell; a piece
// without leading digits, or one too large for 64 bits, is left out and the next moves up, so
// "0.x.7" reads as {0, 7}.
std::vector<uint64_t> version_numbers(std::string_view text) {
    std::string trimmed = unicode::trim(text);
    // This view points into trimmed, which must stay alive and unchanged while the loop runs.
    std::string_view rest(trimmed);
    while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
    std::vector<uint64_t> numbers;
    for (;;) {
        size_t dot = rest.find('.');
        // For the last piece dot is npos, and substr then takes all that is left.
        std::string_view piece = rest.substr(0, dot);
        uint64_t value = 0;
        size_t digits = 0;
        bool overflow = false;
        while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') {
            uint64_t digit = static_cast<uint64_t>(piece[digits] - '0');
            // Tests before multiplying whether value * 10 + digit still fits. With value
            // 1844674407370955161, digit 5 gives exactly UINT64_MAX and passes, while digit 6 sets
            // the flag.
            if (value > (UINT64_MAX - digit) / 10) overflow = true;
            // After an overflow the value wraps, which is defined for unsigned types; the loop
            // goes on and the flag keeps the result out.
            value = value * 10 + digit;
            ++digits;
        }
        // A suffix is ignored: "3-beta" counts as 3. An empty piece, as after the dot in "1.",
        // adds nothing.
        if (digits > 0 && !overflow) numbers.push_back(value);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return numbers;
}

}  // namespace

std::string update_site_url() { return constants::endpoint_url(constants::update_endpoint); }

Result<std::string, LatestVersionError> request_latest_version(std::chrono::milliseconds timeout) {
    platform::HttpsRequest request;
    request.url = update_site_url() + std::string(constants::latest_version_path);
    request.timeout = timeout;
    auto response = platform::https_send(request);
    if (!response) {
        const NetCause cause = response.error().cause();
        // These two causes mean no connection to the site was possible, so the user is told to
        // check their own network; other causes point at the server.
        const bool offline = cause == NetCause::NameNotResolved || cause == NetCause::Unreachable;
        return make_failure(LatestVersionError{offline ? LatestVersionFailure::Offline : LatestVersionFailure::NoAnswer,
                                               response.error()});
    }
    if (response->status < 200 || response->status > 299) {
        std::string status = fmt::format("HTTP {}", response->status);
        if (!response->reason.empty()) status += " " + response->reason;
        return make_failure(LatestVersionError{LatestVersionFailure::BadAnswer, std::move(status)});
    }
    std::string version = unicode::trim(base::utf8_lossy(response->body));
    // The empty detail is a signal: latest_version_failure_text reads it as an answer without a
    // version number.
    if (version.empty()) return make_failure(LatestVersionError{LatestVersionFailure::BadAnswer, ""});
    return version;
}

std::optional<std::string> fetch_latest_version(std::chrono::milliseconds timeout) {
    auto version = request_latest_version(timeout);
    if (!version) return std::nullopt;
    return std::move(*version);
}

std::string latest_version_failure_text(const LatestVersionError& error, std::string_view site) {
    switch (error.kind) {
        case LatestVersionFailure::Offline:
            return fmt::format("Failed to reach update server ({}). Please check your internet connection.", site);
        case LatestVersionFailure::NoAnswer:
            return fmt::format("The update server ({}) did not answer. Please try again later.", site);
        case LatestVersionFailure::BadAnswer:
            // BadAnswer leaves the switch because its wording depends on the detail.
            break;
    }
    if (error.detail.empty()) {
        return fmt::format("The update server ({}) sent no version number. Please try again later.", site);
    }
    return fmt::format("The update server ({}) answered {}. Please try again later.", site, error.detail);
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
    auto theirs = version_numbers(candidate);
    auto ours = version_numbers(current);
    // Text without any number, such as an HTML page's "<html>", must not be offered as an update.
    if (theirs.empty() || ours.empty()) return false;
    size_t length = std::max(theirs.size(), ours.size());
    for (size_t i = 0; i < length; ++i) {
        // Missing pieces count as 0, so 1.2 equals 1.2.0 and 1.2.1 is newer than 1.2.
        uint64_t a = i < theirs.size() ? theirs[i] : 0;
        uint64_t b = i < ours.size() ? ours[i] : 0;
        // The first difference decides, compared as numbers: 0.10.0 beats 0.9.5 because 10 > 9,
        // though as text it would sort lower.
        if (a != b) return a > b;
    }
    return false;
}

bool is_newer_version(std::string_view candidate) { return is_newer_version(candidate, build::version); }

}  // namespace qel::update
