// The demo account's send. PLACEHOLDER until the demo mailbox's demo_send_email lands: then
// this calls demo::demo_send_email with the same arguments.

#include "commands/compose.hpp"

namespace qel::commands {

Status demo_send(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
                 const std::string&, const std::string&, const std::optional<std::string>&,
                 const std::optional<std::string>&, const std::optional<std::string>&,
                 const std::vector<std::string>&) {
    return make_error("the demo mailbox cannot send yet");
}

}  // namespace qel::commands

#include "commands/compose_source.hpp"

namespace qel::commands {

// PLACEHOLDERS until the demo mailbox lands: demo_read_email and demo_render_raw_email.
Result<mail::MessageDetail> demo_source_email(const std::string&, uint32_t) {
    return make_error("the demo mailbox cannot read messages yet");
}
Result<std::string> demo_source_raw(const std::string&, uint32_t) {
    return make_error("the demo mailbox cannot read messages yet");
}

}  // namespace qel::commands
