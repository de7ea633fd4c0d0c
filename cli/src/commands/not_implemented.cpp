// Handlers whose commands are not built yet. Each reports so with status 1, so a user (and the
// black-box suite) can see exactly what is still missing.

#include "commands/handlers.hpp"

namespace qel::commands {

namespace {
Status not_implemented(const char* command) { return make_error(std::string("not implemented yet: ") + command); }
}  // namespace

Status run_send_command(const std::string&, const OptText&, const OptText&, const OptText&, const OptText&,
                        const OptText&, const OptText&, const OptText&, const OptText&, const OptText&,
                        const std::vector<std::string>&, bool, bool, const EmailConfig&) {
    return not_implemented("send");
}
Status run_reply_command(uint32_t, const OptText&, bool, const OptText&, const OptText&, const OptText&, const OptText&,
                         const OptText&, bool, const std::vector<std::string>&, bool, bool, const EmailConfig&, bool) {
    return not_implemented("reply");
}
Status run_forward_command(uint32_t, const OptText&, const OptText&, const OptText&, const OptText&, const OptText&,
                           const OptText&, bool, bool, bool, const std::vector<std::string>&, bool, bool,
                           const EmailConfig&, bool) {
    return not_implemented("forward");
}
Status run_account_command(AppConfig&, const std::optional<cli::AccountCommand>&, bool, bool, bool) {
    return not_implemented("account");
}

}  // namespace qel::commands
