#pragma once
// The latest release as the maker's update site publishes it, and how versions compare.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qel::update {

// The update check and the feedback form each allow 10 seconds for the whole request.
inline constexpr std::chrono::milliseconds web_request_timeout{10000};
// The notice before a command waits at most this long for the site: the command is what the user
// asked for.
inline constexpr std::chrono::milliseconds notifier_request_timeout{1000};

// The update site's address (QEL_UPDATE_URL or the built-in one), without a trailing '/'.
std::string update_site_url();

// GET /latest_version.txt: the trimmed body when the site answers 2xx with a non-blank body,
// else none. Prints and logs nothing.
std::optional<std::string> fetch_latest_version(std::chrono::milliseconds timeout = web_request_timeout);

// True when `candidate` is a newer version than `current` (the program's own by default),
// comparing the leading numbers of each dot-separated piece; see the notes in the source.
bool is_newer_version(std::string_view candidate, std::string_view current);
bool is_newer_version(std::string_view candidate);

}  // namespace qel::update
