// Handlers whose commands are not built yet. Each reports so with status 1, so a user (and the
// black-box suite) can see exactly what is still missing.

#include "commands/handlers.hpp"

namespace qel::commands {

namespace {
Status not_implemented(const char* command) { return make_error(std::string("not implemented yet: ") + command); }
}  // namespace

Status run_account_command(AppConfig&, const std::optional<cli::AccountCommand>&, bool, bool, bool) {
    return not_implemented("account");
}

}  // namespace qel::commands
