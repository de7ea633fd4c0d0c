/*
 * Turns the folder list of one account into text for the terminal, for a pipe or for a script. The
 * command asks the store for the folders once and hands the same list to one of three renderers,
 * which are pure functions returning the whole text, so nothing is printed until the list has been
 * fetched. JSON is chosen by its option, and otherwise the terminal's look decides between the
 * decorated and the plain form. Names stay in the server's encoding until a renderer decodes them
 * for display.
 */
#include "commands/folders.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "base/ascii.hpp"
#include "commands/helpers/list_framing.hpp"
#include "commands/terminal_text.hpp"
#include "mail/record_json.hpp"
#include "mail/store/open_store.hpp"
#include "terminal/column_fit.hpp"
#include "terminal/output_look.hpp"
#include "terminal/styles.hpp"
#include "terminal/terminal.hpp"
#include "unicode/imap_utf7.hpp"
#include "unicode/text.hpp"

namespace qel::commands {

// Compares the whole raw name, ignoring ASCII case: "Sent Messages" becomes "SENT MESSAGES" and
// gives "[sent]", while "INBOX.Sent" matches nothing and gets no tag.
std::optional<std::string> folder_role_tag(std::string_view raw_name) {
    const std::string upper = base::ascii_uppercased(raw_name);
    if (upper == "INBOX") return "[default]";
    if (upper == "SENT" || upper == "SENT MESSAGES") return "[sent]";
    if (upper == "DRAFTS") return "[drafts]";
    if (upper == "TRASH" || upper == "DELETED MESSAGES") return "[trash]";
    if (upper == "SPAM" || upper == "JUNK") return "[spam]";
    return std::nullopt;
}

std::string render_folders_decorated(const std::vector<store::ListedFolder>& folders, const FoldersView& view,
                                     bool color, unsigned width) {
    std::string out = fit_framing_line(section_header_text(color, view.account_name, view.account_address, view.badge,
                                                           "Mailboxes", std::nullopt),
                                       width) +
                      '\n';
    for (const auto& folder : folders) {
        // The parent-only mark takes the place of a role tag, so a parent-only "Trash" is not
        // shown as "[trash]". The tag is measured before it is coloured, so colour codes take no
        // columns. With "[sent]", 2 + 1 + 6 = 9 columns are set aside.
        auto tag = folder.parent_only ? std::optional<std::string>(std::string(kParentOnlyTag)) : folder_role_tag(folder.name);
        // A name too long for the terminal is cut; its tag stays.
        const unsigned room = terminal::room_after(width, 2 + (tag ? 1 + terminal::display_width(*tag) : 0));
        out += fmt::format("  {}{}\n",
                           terminal::truncate_to_width(one_line_safe(imap::decode_imap_utf7(folder.name)), room),
                           tag ? " " + terminal::style_grey(color, *tag) : std::string());
    }
    return out + footer_text(color, fmt::format("{} mailboxes", folders.size())) + '\n';
}

// The header is written without colour, and role tags are left out. The parent-only mark follows a
// tab, which separates it from a name that may itself contain spaces.
std::string render_folders_plain(const std::vector<store::ListedFolder>& folders, const FoldersView& view) {
    std::string out =
        account_line_text(false, view.account_name, view.account_address, view.badge, view.account_is_default) + "\n\n";
    for (const auto& folder : folders) {
        out += one_line_safe(imap::decode_imap_utf7(folder.name));
        if (folder.parent_only) out += "\t" + std::string(kParentOnlyTag);
        out += '\n';
    }
    return out;
}

// The array can mix both element kinds, as in ["INBOX",{"name":"Lists","selectable":false}], so a
// reader has to accept strings and objects. No folders gives "[]".
std::string render_folders_json(const std::vector<store::ListedFolder>& folders) {
    std::string out = "[";
    for (size_t i = 0; i < folders.size(); ++i) {
        if (i) out += ',';
        // A folder that can be opened is its name, as -f takes it; one that only holds others
        // is an object that says so.
        if (folders[i].parent_only) out += "{\"name\":";
        mail::append_json_string(out, imap::decode_imap_utf7(folders[i].name));
        if (folders[i].parent_only) out += ",\"selectable\":false}";
    }
    return out + ']';
}

Status run_folders_command(bool json, bool demo, const config::EmailConfig& config, const std::string& account_name,
                           bool account_is_default, bool offline, bool /*refresh: the online list is always fresh*/) {
    auto mailbox = store::open_store(demo, config);
    auto listed = mailbox->folders(offline);
    if (!listed) return make_error(listed.error());
    const std::vector<store::ListedFolder>& names = *listed;
    // JSON leaves before the view is built, so the output carries no account line, badge or count.
    if (json) return write_stdout(render_folders_json(names) + '\n');
    FoldersView view{account_name, config.username, std::string(mailbox->badge()), account_is_default};
    const terminal::OutputLook look = terminal::output_look();
    return write_stdout(look.decorated() ? render_folders_decorated(names, view, look.color, look.width)
                                         : render_folders_plain(names, view));
}

}  // namespace qel::commands
