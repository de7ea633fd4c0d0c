#pragma once
// What the feedback command sends and keeps besides e-mail: the system information block, the
// hosted feedback form, and the draft file kept when nothing could be delivered.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qel::commands {

// "qel Version: <long version>\nOS: linux\nArch: <arch>\nTimestamp: <now>".
std::string system_info_text();

// RFC 3339 in UTC with "+00:00": no fraction at a whole second, else 3, 6 or 9 digits, the
// fewest that show it exactly. Times before the epoch are written as the epoch.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// The form's response address: QEL_FEEDBACK_URL or the built-in one.
std::string feedback_form_url();

// The form-encoded body of the form's POST (category, message, system information).
std::string feedback_form_body(std::string_view category, std::string_view message, std::string_view system_info);

// One POST to the feedback form (10 seconds); a final status from 200 to 399 is success.
Status submit_feedback_form(std::string_view category, std::string_view message, std::string_view system_info);

// The draft's text, dated `date` (an RFC 3339 text).
std::string feedback_draft_content(std::string_view category, std::string_view message, std::string_view system_info,
                                   std::string_view date);

// Writes feedback_draft.txt in the configuration directory (or the working directory when there
// is none) whole, replacing an earlier draft; returns its path.
Result<std::filesystem::path> save_feedback_draft(std::string_view category, std::string_view message,
                                                  std::string_view system_info);

}  // namespace qel::commands
