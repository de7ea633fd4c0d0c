#include "commands/folders.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "base/ascii.hpp"
#include "demo/demo_mailbox.hpp"
#include "commands/helpers/list_framing.hpp"
#include "mail/imap/folders.hpp"
#include "mail/record_json.hpp"
#include "commands/terminal_text.hpp"
#include "mail/cache/db.hpp"
#include "mail/cache/folder_state.hpp"
#include "utils/debug_log.hpp"
#include "utils/imap_utf7.hpp"
#include "utils/styles.hpp"
#include "utils/terminal.hpp"
#include "utils/text.hpp"

namespace qel::commands {

namespace {

Result<std::vector<std::string>> cached_folder_names(cache::CacheDb& db) {
    auto states = cache::list_folder_states(db);
    if (!states) return make_error(states.error());
    std::vector<std::string> names;
    names.reserve(states->size());
    for (auto& state : *states) names.push_back(std::move(state.folder_name));
    return names;
}

}  // namespace

Result<std::vector<std::string>> list_folders_with_cache(const config::EmailConfig& config, bool offline) {
    auto db = cache::open_account_cache(config::account_address(config));
    if (!db) return make_error(db.error());

    if (offline) {
        utils::debug_log("sync:folders", "offline mode: retrieving folder list from SQLite cache");
        auto names = cached_folder_names(*db);
        if (!names) return names;
        if (names->empty()) {
            return make_error("No folders cached locally yet. Run without --offline first to synchronize.");
        }
        return names;
    }

    auto listed = imap::list_server_folders(config);
    if (listed) {
        if (utils::debug_log_enabled()) {
            utils::debug_log("sync:folders",
                             fmt::format("retrieved {} folders from IMAP server, updating cache", listed->size()));
        }
        (void)cache::save_folder_name(*db, *listed);
        return listed;
    }
    auto names = cached_folder_names(*db);
    if (!names || names->empty()) return make_error(listed.error());
    if (utils::debug_log_enabled()) {
        utils::debug_log("sync:folders",
                         fmt::format("failed to fetch remote folders ({}); falling back to local cache", listed.error()));
    }
    std::fputs("[offline] Network unreachable. Displaying cached folders.\n", stderr);
    std::fflush(stderr);
    return names;
}

std::optional<std::string> folder_role_tag(std::string_view raw_name) {
    const std::string upper = base::ascii_uppercased(raw_name);
    if (upper == "INBOX") return "[default]";
    if (upper == "SENT" || upper == "SENT MESSAGES") return "[sent]";
    if (upper == "DRAFTS") return "[drafts]";
    if (upper == "TRASH" || upper == "DELETED MESSAGES") return "[trash]";
    if (upper == "SPAM" || upper == "JUNK") return "[spam]";
    return std::nullopt;
}

std::string render_folders_decorated(const std::vector<std::string>& names, const FoldersView& view, bool color) {
    std::string out =
        section_header_text(color, view.account_name, view.account_address, view.demo, "Mailboxes", std::nullopt) + '\n';
    for (const auto& name : names) {
        auto tag = folder_role_tag(name);
        out += fmt::format("  {}{}\n", one_line_safe(utils::decode_imap_utf7(name)),
                           tag ? " " + utils::style_grey(color, *tag) : std::string());
    }
    return out + footer_text(color, fmt::format("{} mailboxes", names.size())) + '\n';
}

std::string render_folders_plain(const std::vector<std::string>& names, const FoldersView& view) {
    std::string out =
        account_line_text(false, view.account_name, view.account_address, view.demo, view.account_is_default) + "\n\n";
    for (const auto& name : names) out += one_line_safe(utils::decode_imap_utf7(name)) + '\n';
    return out;
}

std::string render_folders_json(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ',';
        mail::append_json_string(out, names[i]);
    }
    return out + ']';
}

Status run_folders_command(bool json, bool demo, const config::EmailConfig& config, const std::string& account_name,
                           bool account_is_default, bool offline, bool /*refresh: the online list is always fresh*/) {
    std::vector<std::string> names;
    if (demo) {
        names = demo::demo_list_folders();
    } else {
        auto listed = list_folders_with_cache(config, offline);
        if (!listed) return make_error(listed.error());
        names = std::move(listed).value();
    }
    if (json) return write_stdout(render_folders_json(names) + '\n');
    FoldersView view{account_name, config.username, demo, account_is_default};
    const bool color = utils::color_enabled();
    return write_stdout(color ? render_folders_decorated(names, view, color) : render_folders_plain(names, view));
}

}  // namespace qel::commands
