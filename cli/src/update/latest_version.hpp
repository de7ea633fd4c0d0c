#pragma once
// The latest release as the maker's update site publishes it, and how versions compare.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qel::update {

// The update check and the feedback form each allow 10 seconds for the whole request.
inline constexpr std::chrono::milliseconds web_request_timeout{10000};
// The notice before a command waits at most this long for the site: the command is what the user
// asked for.
inline constexpr std::chrono::milliseconds notifier_request_timeout{1000};

// The update site's address (QEL_UPDATE_URL or the built-in one), without a trailing '/'.
std::string update_site_url();

// Why the site gave no version: it could not be looked up or routed to (the machine is likely
// offline), it did not answer (refused, timed out, broke off), or its answer held no version.
enum class LatestVersionFailure { Offline, NoAnswer, BadAnswer };

struct LatestVersionError {
    LatestVersionFailure kind;
    std::string detail;  // for BadAnswer: "HTTP 503 Service Unavailable", or empty for a blank body
};

// GET /latest_version.txt: the trimmed body when the site answers 2xx with a non-blank body,
// else why not. Prints and logs nothing.
Result<std::string, LatestVersionError> request_latest_version(std::chrono::milliseconds timeout = web_request_timeout);

// The same, without the reason.
std::optional<std::string> fetch_latest_version(std::chrono::milliseconds timeout = web_request_timeout);

// The update command's error for a failed request: what happened, with the site's address.
std::string latest_version_failure_text(const LatestVersionError& error, std::string_view site);

// True when `candidate` is a newer version than `current` (the program's own by default),
// comparing the leading numbers of each dot-separated piece; see the notes in the source.
bool is_newer_version(std::string_view candidate, std::string_view current);
bool is_newer_version(std::string_view candidate);

}  // namespace qel::update
