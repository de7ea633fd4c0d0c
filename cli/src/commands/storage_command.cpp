// `qel storage`: the status report, body pruning and cache purge, for the selected account or
// every configured one. Works on local cache files only; nothing on disk changes before the
// JSON refusal check has passed and, without --yes, before the user said yes.

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "commands/handlers.hpp"
#include "commands/stats_json.hpp"
#include "commands/storage_report.hpp"
#include "confirm/confirm.hpp"
#include "mail/cache/prune.hpp"
#include "mail/cache/purge.hpp"
#include "mail/cache/stats.hpp"
#include "mail/cache/sync_lock.hpp"
#include "mail/store/open_store.hpp"
#include "terminal/pager.hpp"
#include "terminal/styles.hpp"
#include "terminal/terminal.hpp"

namespace qel::commands {

namespace {

using nlohmann::ordered_json;

// Returned by run_prune before any planning. A dry run is exempt, as it deletes nothing and asks
// nothing.
constexpr const char* kPruneJsonRefusal =
    "Cannot prompt for confirmation when '--json' output is requested. Pass '-y' / '--yes' to confirm message body "
    "eviction.";
constexpr const char* kPurgeJsonRefusal =
    "Cannot prompt for confirmation when '--json' output is requested. Pass '-y' / '--yes' to confirm storage purge.";
// The tail of both eviction questions. It ends with the prompt itself, so it has to stay the last
// part of the formatted text.
constexpr const char* kEvictionNote =
    "Note: Remote IMAP server emails are never touched. All headers and offline search will remain available.\n"
    "Proceed with eviction? (y/N): ";
constexpr const char* kEvictionCancelled = "Eviction cancelled. No files were deleted.";
constexpr const char* kPurgeCancelled = "Purge cancelled. No files or databases were modified.";

// The options after merging those given before the subcommand with those given after it.
// resolve_folder may later replace the folder with the name the cache knows.
struct Settings {
    OptText folder;
    bool all_accounts = false;
    bool json = false;
    bool yes = false;
};

// One account of an --all-accounts run, with its store.
struct Entry {
    std::string name;
    EmailConfig account;
    std::string cache_key;
    // Shared because the fallback entry of account_list uses the same store as the context.
    std::shared_ptr<store::MailStore> mailbox;
};

// Everything the handler needs of start-up, resolved once.
struct Context {
    // A copy, taken before the subcommand's options are known; run_storage_command assigns the
    // merged settings before it runs a subcommand.
    Settings settings;
    bool demo = false;  // the selected account is the demo: the demo entry of a list is shown as the demo too
    // This and the next two members refer to the arguments of run_storage_command, so a Context
    // must not outlive that call.
    const EmailConfig& account;
    const AccountTable& accounts;
    const std::string& name;
    std::string cache_key;
    std::shared_ptr<store::MailStore> mailbox;  // the selected account's
};

// Writes straight to stdout, past the pager, for JSON, previews and short notices. The flush
// matters before a question: without it a buffered preview could show up after the prompt it
// belongs to.
void print_direct(std::string_view text) {
    terminal::note_answer_written();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void print_json(const ordered_json& json) { print_direct(dump_pretty_json(json) + "\n"); }

void print_notice(std::string_view text) { print_direct(terminal::style_grey(terminal::color_enabled(), text) + "\n"); }

// Opens a store for each configured account. Callers build their status lists by walking this
// vector, so position i in such a list and entry i here are the same account.
std::vector<Entry> account_list(const Context& ctx) {
    std::vector<Entry> entries;
    for (const auto& [entry_name, config] : ctx.accounts) {  // std::map: ascending byte order
        std::shared_ptr<store::MailStore> mailbox =
            store::open_store(ctx.demo && store::is_demo_account(entry_name), config);
        entries.push_back({entry_name, config, config::account_cache_key(config), std::move(mailbox)});
    }
    // Only the built-in demo account runs without a configuration entry; it is listed all the same.
    if (entries.empty()) entries.push_back({ctx.name, ctx.account, ctx.cache_key, ctx.mailbox});
    return entries;
}

// The list entry of a record's account: its username and store (the account itself when the
// list has no such entry).
const Entry* find_entry(const std::vector<Entry>& entries, const std::string& account) {
    // Matches by account name, not by cache key. The pointer leads into the caller's vector and
    // goes stale if that vector grows or is destroyed.
    for (const auto& entry : entries) {
        if (entry.name == account) return &entry;
    }
    return nullptr;
}

// The caches that belong to listed accounts; storage_overview gets them so that it can report the
// remaining ones as orphans.
std::vector<std::string> keys_of(const std::vector<Entry>& entries) {
    std::vector<std::string> keys;
    for (const auto& entry : entries) keys.push_back(entry.cache_key);
    return keys;
}

// Prints nothing on failure; the error carries the given prefix followed by the reason.
Status json_or_error(const Result<ordered_json>& json, std::string_view failure) {
    if (!json) return make_error(fmt::format("{}{}", failure, json.error()));
    print_json(*json);
    return {};
}

// --- status ---

Status run_status(const Context& ctx) {
    const auto& s = ctx.settings;
    // One account prints a single JSON object, while the --all-accounts branch below prints an
    // array even for one entry.
    if (!s.all_accounts) {
        auto stats = ctx.mailbox->storage_status(ctx.name, s.folder);
        if (s.json) return json_or_error(to_json(stats), "Failed to serialize storage stats to JSON: ");
        std::string out;
        render_storage_status(out, stats, ctx.mailbox->badge(), s.folder);
        terminal::page_output(out);
        return {};
    }
    auto entries = account_list(ctx);
    std::vector<cache::AccountStorageStats> all;
    for (const auto& entry : entries) all.push_back(entry.mailbox->storage_status(entry.name, s.folder));
    auto orphans = cache::storage_overview(keys_of(entries));
    if (s.json) {
        auto array = ordered_json::array();
        // Accounts come first and orphaned caches after them, in one flat array. Nothing is
        // printed until both lists are converted, so a bad path in the last record yields an error
        // and no partial JSON.
        for (const auto* list : {&all, &orphans}) {
            for (const auto& stats : *list) {
                auto json = to_json(stats);
                if (!json) return make_error("Failed to serialize storage stats to JSON: " + json.error());
                array.push_back(std::move(*json));
            }
        }
        print_json(array);
        return {};
    }
    std::string out;
    for (size_t i = 0; i < all.size(); ++i) {
        if (i > 0) out += "\n";
        // The badge is taken by index, which holds because the loop above added one record per
        // entry in the same order.
        render_storage_status(out, all[i], entries[i].mailbox->badge(), s.folder);
    }
    if (!orphans.empty()) {
        out += "\n";
        render_orphaned_caches(out, orphans);
    }
    terminal::page_output(out);
    return {};
}

// --- prune-bodies ---

cache::PruneResult empty_prune_result(const std::string& account, const std::string& key) {
    // Leaves the counts at their defaults and the folder list empty, so a script gets the same
    // keys as after a real eviction.
    cache::PruneResult result;
    result.account = account;
    result.cache_key = key;
    return result;
}

Status run_prune_one(const Context& ctx, const cache::PruneOptions& options, int64_t now) {
    const auto& s = ctx.settings;
    // Checked before anything is planned or asked; the deletion checks again under the lock.
    if (!options.dry_run && cache::sync_lock_held_elsewhere(ctx.cache_key)) return make_error(cache::kPruneBusyText);
    // The plan is made once and serves the dry run, the preview and the deletion alike, so what
    // gets applied is the plan the user was shown.
    auto plan = cache::plan_body_prune(ctx.name, ctx.cache_key, options, now);
    if (!plan) return make_error(plan.error());
    const std::string& username = ctx.account.username;
    if (options.dry_run) {
        if (s.json) {
            print_json(to_json(*plan));
            return {};
        }
        std::string out;
        render_prune_plan(out, *plan, username, ctx.mailbox->badge(), s.folder);
        terminal::page_output(out);
        return {};
    }
    // Stops before the question, as there is nothing to agree to.
    if (plan->total_candidates == 0) {
        if (s.json) print_json(to_json(empty_prune_result(ctx.name, ctx.cache_key)));
        else print_notice("No cached message bodies matched the prune criteria.");
        return {};
    }
    // JSON output cannot reach this block without --yes: run_prune refused that pairing, and dry
    // runs returned above. The preview therefore cannot end up in front of a JSON answer.
    if (!s.yes) {
        std::string preview;
        render_prune_plan(preview, *plan, username, ctx.mailbox->badge(), s.folder);
        print_direct(preview);
        std::string question = fmt::format("About to evict {} cached message bodies ({}).\n{}", plan->total_candidates,
                                           format_byte_size(plan->total_size_bytes), kEvictionNote);
        auto answer = confirm::confirm_if_asked(question, false);
        // Having no answer and answering no are different outcomes: the first returns the status
        // of unanswered_question, the second prints a notice and counts as success.
        if (!answer) return confirm::unanswered_question(stdout);
        if (!*answer) {
            print_direct(std::string(kEvictionCancelled) + "\n");
            return {};
        }
    }
    auto result = cache::apply_body_prune(ctx.name, ctx.cache_key, *plan);
    if (!result) return make_error(result.error());
    if (s.json) {
        print_json(to_json(*result));
        return {};
    }
    std::string out;
    render_prune_result(out, *result, username, ctx.mailbox->badge(), s.folder);
    terminal::page_output(out);
    return {};
}

// Works in whole passes over the accounts: locks, plans, one question for all, then deletion. Any
// failure in the first two passes thus ends the run with nothing deleted.
Status run_prune_all(const Context& ctx, const cache::PruneOptions& options, int64_t now) {
    const auto& s = ctx.settings;
    auto entries = account_list(ctx);
    // All locks are looked at before the first plan, so one busy account stops the run instead of
    // leaving some accounts pruned and others not. A dry run skips this, as it takes nothing away.
    if (!options.dry_run) {
        for (const auto& entry : entries) {
            if (cache::sync_lock_held_elsewhere(entry.cache_key)) return make_error(cache::kPruneBusyText);
        }
    }
    std::vector<cache::PrunePlan> plans;
    for (const auto& entry : entries) {
        auto plan = cache::plan_body_prune(entry.name, entry.cache_key, options, now);
        if (!plan) return make_error(plan.error());
        plans.push_back(std::move(*plan));
    }
    // Plans and results carry just the account name, so the username and badge for the reports are
    // looked up again. Without a matching entry the account name stands in for the username, and
    // the badge is empty.
    auto username_of = [&](const std::string& account) {
        const Entry* entry = find_entry(entries, account);
        return entry != nullptr ? entry->account.username : account;
    };
    auto badge_of = [&](const std::string& account) {
        const Entry* entry = find_entry(entries, account);
        return entry != nullptr ? entry->mailbox->badge() : std::string_view();
    };
    auto plan_report = [&](std::string& out, const cache::PrunePlan& plan) {
        render_prune_plan(out, plan, username_of(plan.account), badge_of(plan.account), s.folder);
    };

    if (options.dry_run) {
        if (s.json) {
            auto array = ordered_json::array();
            for (const auto& plan : plans) array.push_back(to_json(plan));
            print_json(array);
            return {};
        }
        std::string out;
        for (size_t i = 0; i < plans.size(); ++i) {
            if (i > 0) out += "\n";
            plan_report(out, plans[i]);
        }
        terminal::page_output(out);
        return {};
    }

    // Plans with 3, 0 and 5 candidates give 8 candidates across 2 accounts; the account with none
    // still has a plan but is not counted in the question.
    uint64_t candidates = 0;
    uint64_t bytes = 0;
    uint64_t accounts_with_candidates = 0;
    for (const auto& plan : plans) {
        candidates += plan.total_candidates;
        bytes += plan.total_size_bytes;
        if (plan.total_candidates > 0) accounts_with_candidates += 1;
    }
    if (candidates == 0) {
        // An empty array, not an empty object, because this mode answers with an array of results.
        if (s.json) print_direct("[]\n");
        else print_notice("No cached message bodies matched the prune criteria across any account.");
        return {};
    }
    if (!s.yes) {
        std::string preview;
        // Accounts without candidates are left out here and again in the deletion loop, so the
        // preview shows the accounts that will be touched.
        for (const auto& plan : plans) {
            if (plan.total_candidates == 0) continue;
            plan_report(preview, plan);
            preview += "\n";
        }
        print_direct(preview);
        std::string question =
            fmt::format("About to evict {} cached message bodies ({}) across {} account(s).\n{}", candidates,
                        format_byte_size(bytes), accounts_with_candidates, kEvictionNote);
        auto answer = confirm::confirm_if_asked(question, false);
        if (!answer) return confirm::unanswered_question(stdout);
        if (!*answer) {
            print_direct(std::string(kEvictionCancelled) + "\n");
            return {};
        }
    }
    // Can be shorter than plans, since accounts without candidates add no result. The reports
    // below therefore look up accounts by name and not by index.
    std::vector<cache::PruneResult> results;
    for (const auto& plan : plans) {
        if (plan.total_candidates == 0) continue;
        const Entry* entry = find_entry(entries, plan.account);
        const std::string key = entry != nullptr ? entry->cache_key : plan.cache_key;
        auto result = cache::apply_body_prune(plan.account, key, plan);
        // The first failure ends the run. Accounts handled before it stay pruned, and the later
        // ones are left as they were.
        if (!result) return make_error(result.error());
        results.push_back(std::move(*result));
    }
    if (s.json) {
        auto array = ordered_json::array();
        for (const auto& result : results) array.push_back(to_json(result));
        print_json(array);
        return {};
    }
    std::string out;
    for (size_t i = 0; i < results.size(); ++i) {
        if (i > 0) out += "\n";
        render_prune_result(out, results[i], username_of(results[i].account), badge_of(results[i].account), s.folder);
    }
    terminal::page_output(out);
    return {};
}

Status run_prune(const Context& ctx, const StorageCommand::PruneBodies& prune) {
    const auto& s = ctx.settings;
    // The refusal has its own error kind, so a caller can tell a missing --yes from a failed
    // prune.
    if (s.json && !s.yes && !prune.dry_run) return make_error(kPruneJsonRefusal, ErrorKind::ConfirmationRequired);
    cache::PruneOptions options;
    options.folder = s.folder;
    options.older_than = prune.older_than;
    options.keep_latest = prune.keep_latest;
    options.include_unread = prune.include_unread;
    options.orphans_only = prune.orphans_only;
    options.all = prune.all;
    options.dry_run = prune.dry_run;
    // Read once and passed down, so that all accounts of a run are measured against the same
    // moment however long the planning takes.
    const int64_t now = base::unix_now();
    return s.all_accounts ? run_prune_all(ctx, options, now) : run_prune_one(ctx, options, now);
}

// --- purge-all ---

std::string cleaned_line(bool color, uint64_t removed) {
    return fmt::format("\n  {}\n",
                       terminal::style_dim(color, fmt::format("Cleaned {} orphaned account cache directory(ies).", removed)));
}

// An empty list gives 0, so callers can add the orphans' size without first checking whether there
// are any.
uint64_t total_size(const std::vector<cache::AccountStorageStats>& records) {
    uint64_t total = 0;
    for (const auto& record : records) total += record.total_size_bytes;
    return total;
}

// Gathers the account's status and, if asked, the orphaned caches, then confirms, purges the
// account and lastly removes the orphans. With a folder given, the status and the account purge
// are limited to that folder.
Status run_purge_one(const Context& ctx, bool include_orphans, bool color) {
    const auto& s = ctx.settings;
    auto stats = ctx.mailbox->storage_status(ctx.name, s.folder);
    std::vector<cache::AccountStorageStats> orphans;
    if (include_orphans) {
        std::vector<std::string> keys;
        for (const auto& [entry_name, config] : ctx.accounts) keys.push_back(config::account_cache_key(config));
        // The selected account may be the built-in demo, which need not be in the table. Without
        // its key here its own cache could be taken for an orphan. For a configured account the
        // key is simply in the list twice.
        keys.push_back(ctx.cache_key);
        orphans = cache::storage_overview(keys);
    }
    // Found orphans keep the run going even when the account itself has nothing on disk; otherwise
    // both the question and the purge are skipped.
    if (orphans.empty() && !stats.exists_on_disk) {
        if (s.json) {
            cache::PurgeResult result;
            result.account = ctx.name;
            result.cache_key = ctx.cache_key;
            result.folder = s.folder;
            print_json(to_json(result));
        } else {
            print_direct(terminal::style_grey(color, "No local cache files found on disk for this account.") + "\n");
        }
        return {};
    }
    // run_purge has already turned away --json without --yes, so the preview and question below
    // appear in text mode only.
    if (!s.yes) {
        std::string preview;
        render_storage_status(preview, stats, ctx.mailbox->badge(), s.folder);
        if (!orphans.empty()) {
            preview += "\n";
            render_orphaned_caches(preview, orphans);
        }
        print_direct(preview);
        std::string warning, question;
        // The folder wording gives no size. The whole-account wording adds the orphans to its
        // figure: 4000 bytes of account cache and 1000 of orphans are announced as 5000.
        if (s.folder) {
            warning = fmt::format("WARNING: This will permanently delete local cache metadata and stored bodies for "
                                  "folder '{}'.",
                                  *s.folder);
            question = fmt::format("Are you sure you want to purge folder '{}' from local cache? (y/N): ", *s.folder);
        } else {
            warning = fmt::format("WARNING: This will permanently delete the local cache database and all stored "
                                  "message bodies ({}) for account '{}'.",
                                  format_byte_size(stats.total_size_bytes + total_size(orphans)), ctx.name);
            question = fmt::format("Are you sure you want to purge all local offline storage for '{}'? (y/N): ",
                                   ctx.name);
        }
        // Warning, note and question travel as one text, with the question last so that the answer
        // is typed right after it.
        std::string full = fmt::format(
            "{}\nNote: Remote IMAP server emails are never touched. Offline mail will be unavailable until next "
            "sync.\n{}",
            warning, question);
        auto answer = confirm::confirm_if_asked(full, false);
        if (!answer) return confirm::unanswered_question(stdout);
        if (!*answer) {
            print_direct(std::string(kPurgeCancelled) + "\n");
            return {};
        }
    }
    // An unset folder means the whole account. This comes before the orphan removal, so a failed
    // purge returns with the orphaned directories still in place.
    auto result = cache::purge_account_cache(ctx.name, ctx.cache_key, s.folder);
    if (!result) return make_error(result.error());
    uint64_t removed = orphans.empty() ? 0 : cache::remove_orphaned_cache_dirs(orphans);
    // The purge of one account knows nothing of orphans, so the count is filled in here, ahead of
    // both the JSON and the text report.
    result->orphaned_accounts_cleaned = removed;
    if (s.json) {
        print_json(to_json(*result));
        return {};
    }
    std::string out;
    render_purge_result(out, *result, ctx.account.username, ctx.mailbox->badge());
    if (removed > 0) out += cleaned_line(color, removed);
    terminal::page_output(out);
    return {};
}

Status run_purge_all_accounts(const Context& ctx, bool include_orphans, bool color) {
    const auto& s = ctx.settings;
    auto entries = account_list(ctx);
    std::vector<cache::AccountStorageStats> all;
    for (const auto& entry : entries) all.push_back(entry.mailbox->storage_status(entry.name, s.folder));
    std::vector<cache::AccountStorageStats> orphans;
    if (include_orphans) orphans = cache::storage_overview(keys_of(entries));
    // One account with files, or one orphan, is enough to go on. The run ends here when there is
    // neither.
    bool any_on_disk = false;
    for (const auto& stats : all) any_on_disk = any_on_disk || stats.exists_on_disk;
    if (!any_on_disk && orphans.empty()) {
        if (s.json) print_direct("[]\n");
        else print_direct(terminal::style_grey(color, "No local cache files found on disk across any account.") + "\n");
        return {};
    }
    if (!s.yes) {
        std::string preview;
        for (size_t i = 0; i < all.size(); ++i) {
            // Skips accounts with nothing on disk in the preview alone; the index still runs over
            // all of them, so each record keeps its own entry's badge.
            if (!all[i].exists_on_disk) continue;
            render_storage_status(preview, all[i], entries[i].mailbox->badge(), s.folder);
            preview += "\n";
        }
        if (!orphans.empty()) {
            render_orphaned_caches(preview, orphans);
            preview += "\n";
        }
        print_direct(preview);
        // The count covers all listed accounts, including those the preview skipped, and so agrees
        // with the purge loop below.
        std::string scope = s.folder ? fmt::format("folder '{}' across all accounts", *s.folder)
                                     : fmt::format("all local offline storage across {} account(s)", entries.size());
        std::string question = fmt::format(
            "WARNING: This will permanently delete local cache files ({}) for {}.\nNote: Remote IMAP server emails "
            "are never touched.\nAre you sure you want to proceed with purge? (y/N): ",
            format_byte_size(total_size(all) + total_size(orphans)), scope);
        auto answer = confirm::confirm_if_asked(question, false);
        if (!answer) return confirm::unanswered_question(stdout);
        if (!*answer) {
            print_direct(std::string(kPurgeCancelled) + "\n");
            return {};
        }
    }
    std::vector<cache::PurgeResult> results;
    // Visits each entry, with files or without, so a complete run gives one result per account. On
    // an error the loop stops: earlier accounts are already purged, later ones and the orphans are
    // untouched.
    for (const auto& entry : entries) {
        auto result = cache::purge_account_cache(entry.name, entry.cache_key, s.folder);
        if (!result) return make_error(result.error());
        results.push_back(std::move(*result));
    }
    uint64_t removed = orphans.empty() ? 0 : cache::remove_orphaned_cache_dirs(orphans);
    // Orphans belong to no listed account, so their number goes on the first result alone. With
    // two accounts and 3 orphans removed, the first result says 3, and adding up the array does
    // not count them twice.
    if (!results.empty()) results.front().orphaned_accounts_cleaned = removed;
    if (s.json) {
        auto array = ordered_json::array();
        for (const auto& result : results) array.push_back(to_json(result));
        print_json(array);
        return {};
    }
    std::string out;
    for (size_t i = 0; i < results.size(); ++i) {
        if (i > 0) out += "\n";
        const Entry* entry = find_entry(entries, results[i].account);
        render_purge_result(out, results[i], entry != nullptr ? entry->account.username : results[i].account,
                            entry != nullptr ? entry->mailbox->badge() : std::string_view());
    }
    if (removed > 0) out += cleaned_line(color, removed);
    terminal::page_output(out);
    return {};
}

Status run_purge(const Context& ctx, const StorageCommand::PurgeAll& purge) {
    // Unlike pruning, purging has no dry run to exempt, so --json without --yes is refused in all
    // cases, before sizes are read or orphans are looked for.
    if (ctx.settings.json && !ctx.settings.yes) return make_error(kPurgeJsonRefusal, ErrorKind::ConfirmationRequired);
    const bool color = terminal::color_enabled();
    return ctx.settings.all_accounts ? run_purge_all_accounts(ctx, purge.include_orphans, color)
                                     : run_purge_one(ctx, purge.include_orphans, color);
}

// The folder of one account's run placed as every offline command places a typed name, against
// the folders the cache's last listing gave: "sent" is the Sent folder, and a name that listing
// lacks or gives only as a parent fails as it does elsewhere, before anything is read or
// removed. An --all-accounts run takes each account's cache as it finds it.
Status resolve_folder(Context& ctx) {
    // No folder means the whole account, so there is nothing to look up.
    if (!ctx.settings.folder || ctx.settings.all_accounts) return {};
    auto found = ctx.mailbox->cached_folder(*ctx.settings.folder);
    if (!found) return make_error(found.error());
    // Later steps work with the name the cache returned, not the typed one, and the purge question
    // shows it as well.
    ctx.settings.folder = std::move(*found);
    return {};
}

}  // namespace

// Merges the options, builds the context, places the folder name and hands over to one of the
// three runs. The order matters: the folder can be resolved only after the merge, because the
// subcommand may name another one.
Status run_storage_command(const std::optional<StorageCommand>& command, const OptText& folder,
                           bool all_accounts, bool json, bool yes, bool demo, const EmailConfig& account,
                           const AccountTable& accounts, const std::string& name, bool /*account_absent*/) {
    Settings settings{folder, all_accounts, json, yes};
    // Options may stand on either side of the subcommand. A folder given after it wins over one
    // given before, while flags add up: --json before and --all-accounts after are both in force,
    // and neither side can switch a flag off.
    auto merge = [&](const OptText& sub_folder, bool sub_all, bool sub_json) {
        if (sub_folder) settings.folder = sub_folder;
        settings.all_accounts = settings.all_accounts || sub_all;
        settings.json = settings.json || sub_json;
    };
    Context ctx{settings, demo,        account, accounts, name, config::account_cache_key(account),
                store::open_store(demo, account)};

    // Without a subcommand the status report runs. The context already holds the right settings
    // then, as there was nothing to merge.
    if (!command) {
        if (auto resolved = resolve_folder(ctx); !resolved) return resolved;
        return run_status(ctx);
    }
    return std::visit(
        [&](const auto& sub) -> Status {
            using T = std::decay_t<decltype(sub)>;
            merge(sub.folder, sub.all_accounts, sub.json);
            if constexpr (std::is_same_v<T, StorageCommand::Status>) {
                // The context was built with its own copy of the settings, so without this
                // assignment the options given after the subcommand would be lost.
                ctx.settings = settings;
                if (auto resolved = resolve_folder(ctx); !resolved) return resolved;
                return run_status(ctx);
            } else {
                // Read in this branch alone, since the status report asks for no confirmation.
                settings.yes = settings.yes || sub.yes;
                ctx.settings = settings;
                if (auto resolved = resolve_folder(ctx); !resolved) return resolved;
                // Has to be decided at compile time: the visitor is instantiated for each
                // alternative, and run_prune would not accept a PurgeAll.
                if constexpr (std::is_same_v<T, StorageCommand::PruneBodies>) return run_prune(ctx, sub);
                else return run_purge(ctx, sub);
            }
        },
        command->value);
}

}  // namespace qel::commands
