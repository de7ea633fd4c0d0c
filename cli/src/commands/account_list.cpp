/*
 * Turns the loaded accounts into text for the list command, in one of four forms: the default
 * account or the whole list, each as plain text or JSON. Rendering returns the complete output or
 * an error and writes nothing itself; run_account_list_command adds the colour setting and does
 * the writing. An error therefore never follows half a table.
 */
#include "commands/account_list.hpp"

#include <fmt/format.h>

#include "commands/aligned_table.hpp"
#include "commands/terminal_text.hpp"
#include "config/accounts.hpp"
#include "mail/store/open_store.hpp"
#include "terminal/styles.hpp"
#include "terminal/terminal.hpp"

namespace qel::commands {

namespace {

std::string add_account_hint(bool color) {
    // The leading newline leaves a blank line between the hint and the text it is appended to.
    return "\n" + terminal::style_yellow(color, "hint: Use 'qel account add' to add an account.") + "\n";
}

// "yes" for the default account, "[DEMO MODE]" for the demo account, both for a default demo.
std::string default_column(const config::AccountListEntry& entry) {
    std::string column = entry.is_default ? "yes" : "";
    if (store::is_demo_account(entry.name)) column += column.empty() ? "[DEMO MODE]" : " [DEMO MODE]";
    return column;
}

}  // namespace

Result<std::string> render_account_list(const config::AppConfig& config, bool default_only, bool json, bool color) {
    const auto entries = config::list_account_entries(config);

    // Decided before the JSON form, so --default with --json yields a single object, not an array
    // of one.
    if (default_only) {
        // Having no accounts is an error when the default is asked for, whereas the full list
        // below treats it as a normal, successful answer.
        if (entries.empty()) return make_error("No configured accounts found.");
        const config::AccountListEntry* chosen = nullptr;
        for (const auto& entry : entries) {
            if (entry.is_default) {
                chosen = &entry;
                break;
            }
        }
        // Reached when there are accounts but none is flagged as the default, so the message names
        // the configured value that did not match.
        if (chosen == nullptr) {
            return make_error(fmt::format("Default account '{}' is not found in configured accounts.",
                                          config.default_account));
        }
        if (json) return config::serialize_account_list_entry(*chosen) + "\n";
        return fmt::format("{} ({}){}\n", one_line_safe(chosen->name), one_line_safe(chosen->email),
                           store::is_demo_account(chosen->name) ? " [DEMO MODE]" : "");
    }

    if (json) {
        std::string out = "[";
        for (size_t i = 0; i < entries.size(); ++i) {
            // The comma goes before every element but the first: no accounts give "[]", two give
            // "[a,b]".
            if (i) out += ',';
            out += config::serialize_account_list_entry(entries[i]);
        }
        return out + "]\n";
    }

    if (entries.empty()) return "No configured accounts found.\n" + add_account_hint(color);
    // Tabs mark the columns for align_columns. The two leading spaces match the mark and space
    // before each name, so the heading stands over the names.
    std::string table = "  ACCOUNT\tEMAIL\tDEFAULT\n";
    for (const auto& entry : entries) {
        table += fmt::format("{} {}\t{}\t{}\n", entry.is_default ? '*' : ' ', one_line_safe(entry.name),
                             one_line_safe(entry.email), default_column(entry));
    }
    std::string out = align_columns(table);
    // With the demo account as the sole entry, the user has no account of their own yet, so the
    // hint is shown here too.
    if (config.accounts.size() == 1 && store::is_demo_account(config.accounts.begin()->first)) out += add_account_hint(color);
    return out;
}

Status run_account_list_command(const config::AppConfig& config, bool default_only, bool json) {
    auto text = render_account_list(config, default_only, json, terminal::color_enabled());
    if (!text) return make_error(text.error());
    return write_stdout(*text);
}

}  // namespace qel::commands
