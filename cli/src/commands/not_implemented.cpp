// Handlers whose commands are not built yet. Each reports so with status 1, so a user (and the
// black-box suite) can see exactly what is still missing.

#include "commands/handlers.hpp"

namespace qel::commands {

namespace {
Status not_implemented(const char* command) { return make_error(std::string("not implemented yet: ") + command); }
}  // namespace

Status run_list_command(const std::string&, uint32_t, bool, const OptText&, bool, const EmailConfig&, const std::string&,
                        bool, bool, bool, bool, bool) {
    return not_implemented("list");
}
Status run_conversations_command(const OptText&, bool, const OptText&, uint64_t, uint64_t, bool, bool, bool, bool, bool,
                                 bool, const EmailConfig&, const std::string&, bool, bool, bool, bool) {
    return not_implemented("conversations");
}
Status run_read_command(uint32_t, const OptText&, bool, bool, bool, bool, const std::vector<std::string>&, const OptText&,
                        bool, bool, const EmailConfig&, bool, bool, bool) {
    return not_implemented("read");
}
Status run_search_command(const OptText&, bool, bool, const SearchCriteria&, uint32_t, bool, const EmailConfig&,
                          const std::string&, bool, bool, bool) {
    return not_implemented("search");
}
Status run_senders_command(const std::string&, uint32_t, uint32_t, cli::SenderSort, bool, bool, bool, const EmailConfig&,
                           const std::string&, bool, bool, bool, bool, bool) {
    return not_implemented("senders");
}
Status run_folders_command(bool, bool, const EmailConfig&, const std::string&, bool, bool, bool) {
    return not_implemented("folders");
}
Status run_flag_command(uint32_t, const OptText&, bool, bool, bool, bool, bool, bool, const EmailConfig&, bool, bool) {
    return not_implemented("flag");
}
Status run_delete_command(uint32_t, const OptText&, bool, bool, const EmailConfig&, bool, bool) {
    return not_implemented("delete");
}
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

}  // namespace qel::commands
