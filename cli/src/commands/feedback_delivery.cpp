/*
 * Supplies the parts of feedback delivery that need no mail account: the system info text, the
 * HTTP form submission and the draft file. Both routes take the same category, message and system
 * info; one encodes them as form fields, the other lays them out as plain text with the recipient
 * and a date. Failures come back as error results for the caller to print, while the debug log
 * gets the address, status or path but not the message itself.
 */
#include "commands/feedback_delivery.hpp"

#include <ctime>

#include <fmt/format.h>

#include "build_info.hpp"
#include "config/private_file.hpp"
#include "constants.hpp"
#include "platform/debug_log.hpp"
#include "platform/dirs.hpp"
#include "platform/https_client.hpp"
#include "update/latest_version.hpp"

namespace qel::commands {

namespace {

constexpr const char* build_os = "linux";

#if defined(__x86_64__)
// Chosen when compiling, so it names the target of the build and not the machine: a 32-bit x86
// build on a 64-bit system still reports "x86".
constexpr const char* build_arch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* build_arch = "aarch64";
#elif defined(__i386__)
constexpr const char* build_arch = "x86";
#elif defined(__arm__)
constexpr const char* build_arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr const char* build_arch = "riscv64";
#else
constexpr const char* build_arch = "unknown";
#endif

// Gives "404 Not Found", or the number with a placeholder when the code has no known reason
// phrase.
std::string status_text(long status) {
    std::string reason = platform::http_reason_phrase(status);
    return fmt::format("{} {}", status, reason.empty() ? "<unknown status code>" : reason);
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // Times before 1970 become the epoch; otherwise the remainder below could be negative and put
    // a minus sign in the fraction.
    if (nanos < 0) nanos = 0;
    std::time_t seconds = static_cast<std::time_t>(nanos / 1000000000);
    long fraction = static_cast<long>(nanos % 1000000000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // tm counts years from 1900 and months from 0, hence the two additions.
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1,
                                   utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing, and is left out when
    // zero: 500000000 ns gives ".500", 1500000 ns gives ".001500", and 1 ns gives ".000000001".
    if (fraction != 0) {
        if (fraction % 1000000 == 0) text += fmt::format(".{:03}", fraction / 1000000);
        else if (fraction % 1000 == 0) text += fmt::format(".{:06}", fraction / 1000);
        else text += fmt::format(".{:09}", fraction);
    }
    return text + "+00:00";
}

std::string system_info_text() {
    return fmt::format("qel Version: {}\nOS: {}\nArch: {}\nTimestamp: {}", build::version_text(), build_os, build_arch,
                       rfc3339_utc(std::chrono::system_clock::now()));
}

std::string feedback_form_url() { return constants::endpoint_url(constants::feedback_form_endpoint); }

// The keys are the form's own field names, so they can change only together with the form.
std::string feedback_form_body(std::string_view category, std::string_view message, std::string_view system_info) {
    return platform::form_urlencode({
        {"entry.1789659823", std::string(category)},
        {"entry.855583482", std::string(message)},
        {"entry.692754764", std::string(system_info)},
    });
}

Status submit_feedback_form(std::string_view category, std::string_view message, std::string_view system_info) {
    const std::string url = feedback_form_url();
    if (platform::debug_log_enabled()) platform::debug_log("feedback", "submitting feedback via HTTP POST to " + url);

    platform::HttpsRequest request;
    request.method = "POST";
    request.url = url;
    // This limit is shared with the update code, so changing it there changes it here.
    request.timeout = update::web_request_timeout;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = feedback_form_body(category, message, system_info);
    auto response = platform::https_send(request);
    // No response at all is reported apart from a response with a bad status, which is handled
    // below.
    if (!response) return make_error("HTTP request failed: " + response.error());

    // Redirects count as success along with the 2xx codes, so 302 is accepted and 404 is not.
    if (response->status >= 200 && response->status <= 399) {
        if (platform::debug_log_enabled()) {
            platform::debug_log("feedback", fmt::format("feedback submitted successfully (status={})", status_text(response->status)));
        }
        return {};
    }
    if (platform::debug_log_enabled()) {
        platform::debug_log("feedback", fmt::format("feedback submission failed with status {}", status_text(response->status)));
    }
    return make_error(fmt::format("Server returned HTTP status {} for URL: {}", status_text(response->status), url));
}

std::string feedback_draft_content(std::string_view category, std::string_view message, std::string_view system_info,
                                   std::string_view date) {
    return fmt::format("Recipient: {}\nCategory: {}\nDate: {}\n\n--- Message ---\n{}\n\n--- System Info ---\n{}\n",
                       constants::feedback_address, category, date, message, system_info);
}

Result<std::filesystem::path> save_feedback_draft(std::string_view category, std::string_view message,
                                                  std::string_view system_info) {
    // Without a data path the draft goes to the current directory. That bare name has no parent,
    // so the next line then creates nothing.
    std::filesystem::path path = platform::feedback_draft_path().value_or(std::filesystem::path("feedback_draft.txt"));
    // The result is dropped on purpose: if the directory is still absent, the write below fails
    // and its error reaches the caller.
    if (path.has_parent_path()) (void)config::create_private_directories(path.parent_path());
    // The date is taken at saving, so it can be later than the timestamp inside `system_info`.
    std::string content =
        feedback_draft_content(category, message, system_info, rfc3339_utc(std::chrono::system_clock::now()));
    if (auto written = config::replace_file_contents(path, content); !written) {
        return make_error(fmt::format("Failed to save draft to {}: {}", path.string(), written.error()));
    }
    if (platform::debug_log_enabled()) platform::debug_log("feedback", "saved feedback draft to " + path.string());
    return path;
}

}  // namespace qel::commands
