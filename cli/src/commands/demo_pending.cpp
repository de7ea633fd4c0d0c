// TEMPORARY: see demo_pending.hpp.

#include "commands/demo_pending.hpp"

namespace qel::demo {

namespace {
// Shared by the operations that can fail, so each of them refuses with the same text.
Error not_yet() { return make_error("The demo mailbox is not implemented yet"); }
}  // namespace

// The parameters are unnamed because they are ignored: the outcome is the same for every folder
// and filter.
Result<std::vector<mail::EmailSummary>> demo_list_emails(std::string_view, uint32_t, bool,
                                                         const std::optional<std::string>&) {
    return not_yet();
}
// Returns a plain vector and so has no way to report an error; it answers with fixed names, though
// reading any of these folders still fails.
std::vector<std::string> demo_list_folders() { return {"INBOX", "Sent", "Trash"}; }
Result<mail::EmailSummary> demo_get_email_summary(std::string_view, uint32_t) { return not_yet(); }
Result<mail::MessageDetail> demo_read_email(std::string_view, uint32_t, bool) { return not_yet(); }
Result<std::string> demo_render_raw_email(std::string_view, uint32_t) { return not_yet(); }
Status demo_set_flags(std::string_view, uint32_t, std::optional<bool>, std::optional<bool>) { return not_yet(); }
Status demo_delete_email(std::string_view, uint32_t) { return not_yet(); }

}  // namespace qel::demo
