#pragma once
// TEMPORARY: the demo mailbox is being built separately. Until it lands, every demo branch of
// the commands gets "not implemented yet" from these stand-ins (same names and arguments as
// the demo mailbox's operations). Delete this file and its .cpp when the demo mailbox lands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records.hpp"
#include "utils/result.hpp"

namespace qel::demo {

Result<std::vector<mail::EmailSummary>> demo_list_emails(std::string_view folder, uint32_t number, bool unread_only,
                                                         const std::optional<std::string>& sender_filter);
std::vector<std::string> demo_list_folders();
Result<mail::EmailSummary> demo_get_email_summary(std::string_view folder, uint32_t uid);
Result<mail::MessageDetail> demo_read_email(std::string_view folder, uint32_t uid, bool keep_tracking);
Result<std::string> demo_render_raw_email(std::string_view folder, uint32_t uid);
Status demo_set_flags(std::string_view folder, uint32_t uid, std::optional<bool> read, std::optional<bool> starred);
Status demo_delete_email(std::string_view folder, uint32_t uid);

}  // namespace qel::demo
