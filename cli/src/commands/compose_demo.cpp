// The demo account's send. PLACEHOLDER until the demo mailbox's demo_send_email lands: then
// this calls demo::demo_send_email with the same arguments (reading the source of a demo reply
// or forward already goes through the demo mailbox's names, see compose_source.cpp).

#include "commands/compose.hpp"

namespace qel::commands {

Status demo_send(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
                 const std::string&, const std::string&, const std::optional<std::string>&,
                 const std::optional<std::string>&, const std::optional<std::string>&,
                 const std::vector<std::string>&) {
    return make_error("the demo mailbox cannot send yet");
}

}  // namespace qel::commands

