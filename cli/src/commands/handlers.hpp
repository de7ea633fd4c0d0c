/*
 * Gives start-up one header through which it can call the commands without including each one's
 * own. The handlers share no state here: options, the selected account and the facts about how it
 * was chosen all arrive as arguments. Some are declared again in their command's header, and both
 * declarations must keep the same parameter types, or a call can bind to an overload that nobody
 * defines. Long runs of bool and OptText parameters convert silently, so the order at the call has
 * to be checked by eye.
 */
#pragma once
// The command handlers start-up dispatches to. Each takes its options and start-up's values,
// prints its own output and returns success or an error text; none exits the process. `demo`
// says the selected account is the demo: a mail handler opens its store with it once
// (store::open_store) and never looks at it again.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "commands/feedback_category.hpp"
#include "commands/subcommands.hpp"
#include "config/config.hpp"
#include "config/email_config.hpp"
#include "mail/search_criteria.hpp"
#include "mail/sender_sort.hpp"

namespace qel::commands {

using config::AppConfig;
using config::EmailConfig;
using AccountTable = std::map<std::string, EmailConfig>;
using OptText = std::optional<std::string>;
using mail::SearchCriteria;

// The folder is a plain string, from which a typed name and a default look the same; folder_absent
// carries that difference separately.
Status run_list_command(const std::string& folder, uint32_t number, bool unread_only, const OptText& sender_filter,
                        bool demo, const EmailConfig& account, const std::string& name, bool account_absent,
                        bool folder_absent, bool json, bool offline, bool refresh);

// Here `number` comes before `scan`, both 64 bits wide, and four filter flags follow in a row;
// swapping neighbours still compiles.
Status run_conversations_command(const OptText& folder, bool all_folders, const OptText& participant, uint64_t number,
                                 uint64_t scan, bool unread_only, bool starred_only, bool exclude_newsletters,
                                 bool newsletters_only, bool show_all, bool demo, const EmailConfig& account,
                                 const std::string& name, bool account_absent, bool json, bool offline, bool refresh);

// raw, html and json are independent flags, so the signature itself rules out no combination of
// them.
Status run_read_command(uint32_t uid, const OptText& folder, bool raw, bool html, bool keep_tracking,
                        bool save_attachments, const std::vector<std::string>& attachments, const OptText& attachment_dir,
                        bool json, bool demo, const EmailConfig& account, bool several_accounts, bool offline,
                        bool refresh, bool yes);

// The filters travel in one SearchCriteria, so a new criterion needs no change here. There is no
// refresh parameter, unlike in the list command.
Status run_search_command(const OptText& folder, bool all_folders, bool include_spam, const SearchCriteria& criteria,
                          uint32_t number, bool demo, const EmailConfig& account, const std::string& name,
                          bool account_absent, bool json, bool offline);

// `scan` comes before `number`, the reverse of the conversations command, and both are uint32_t,
// so a mix-up goes unnoticed by the compiler.
Status run_senders_command(const std::string& folder, uint32_t scan, uint32_t number, mail::SenderSort sort,
                           bool show_unread, bool show_all, bool demo, const EmailConfig& account,
                           const std::string& name, bool account_absent, bool folder_absent, bool json, bool offline,
                           bool refresh);

// The definition calls account_absent account_is_default and uses it to mark the account line of
// the plain list. It ignores refresh.
Status run_folders_command(bool json, bool demo, const EmailConfig& account, const std::string& name,
                           bool account_absent, bool offline, bool refresh);

// Asking for no change at all is an error, reported before the store is opened. Without a folder
// INBOX is used, and folder_absent adds "(default)" to the name shown.
Status run_flag_command(uint32_t uid, const OptText& folder, bool read, bool unread, bool star, bool unstar, bool yes,
                        bool demo, const EmailConfig& account, bool several_accounts, bool folder_absent);

// `yes` skips the question and also agrees to a deletion for good. A message that is already gone
// from the server is reported as success.
Status run_delete_command(uint32_t uid, const OptText& folder, bool yes, bool demo, const EmailConfig& account,
                          bool several_accounts, bool folder_absent);

// The options and the command are in commands/sync.hpp.
struct SyncCommandOptions;
// The declaration above is enough for a reference; a caller that builds the options needs the full
// type from commands/sync.hpp.
Status run_sync_command(const SyncCommandOptions& options, const EmailConfig& account, const AccountTable& accounts,
                        const std::string& name, bool selected_by_default);

// The command is optional, so a call without a subcommand reaches the handler as an empty value.
Status run_storage_command(const std::optional<StorageCommand>& command, const OptText& folder,
                           bool all_accounts, bool json, bool yes, bool demo, const EmailConfig& account,
                           const AccountTable& accounts, const std::string& name, bool account_absent);

// `sent`, when given, is set once the message was sent.
Status run_send_command(const std::string& name, const OptText& to, const OptText& cc, const OptText& bcc,
                        const OptText& subject, const OptText& body, const OptText& in_reply_to,
                        const OptText& references, const OptText& html_body, const OptText& draft_file,
                        const std::vector<std::string>& attachments, bool yes, bool demo, const EmailConfig& account,
                        const std::vector<std::string>& transient_attachments = {}, bool* sent = nullptr);

// Five OptText values follow `all` in the order to, cc, bcc, subject, body; the forward command
// keeps the same order.
Status run_reply_command(uint32_t uid, const OptText& folder, bool all, const OptText& to, const OptText& cc,
                         const OptText& bcc, const OptText& subject, const OptText& body, bool no_quote,
                         const std::vector<std::string>& attachments, bool yes, bool demo, const EmailConfig& account,
                         bool several_accounts);

// An absent subject is built from the source's with "Fwd:", while one given empty is used as it
// is.
Status run_forward_command(uint32_t uid, const OptText& folder, const OptText& to, const OptText& cc,
                           const OptText& bcc, const OptText& subject, const OptText& body, bool no_quote,
                           bool no_attachments, bool as_attachment, const std::vector<std::string>& attachments,
                           bool yes, bool demo, const EmailConfig& account, bool several_accounts);

// The configuration is taken by non-const reference, unlike in the other handlers, so changes made
// to it are seen by the caller.
Status run_account_command(AppConfig& config, const std::optional<AccountCommand>& command, bool default_flag,
                           bool json, bool yes);

// Takes no account, so it can be called without one being selected.
Status run_update_command(bool yes);

// Gets the whole configuration beside the selected account, but read-only. The category and the
// message may each be absent.
Status run_feedback_command(const std::optional<FeedbackCategory>& category, const OptText& message,
                            bool no_sysinfo, bool yes, bool demo, const EmailConfig& account, const AppConfig& config);

// Prints the daily update notice on standard error when one is due; never fails.
void notify_update();

}  // namespace qel::commands
