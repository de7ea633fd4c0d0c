#pragma once
// Synchronising one account: take the account's sync lock, open its cache, log in, list the
// server's folders, then per chosen folder SELECT, check UIDVALIDITY, run the strategy, count
// the unread cached messages and store the folder state; LOGOUT last.
//
// A run fails only before its first folder (lock, cache, connection, LIST); after that it always
// returns statistics, and one folder's failure never stops the others. A folder the server
// refuses to SELECT is left out. These are listed in `failed_folders` with their cause: a folder
// whose SELECT failed because the connection was lost, a folder whose strategy was cut short or
// whose cache writes failed (it also has its partial statistics, and keeps its stored UIDNEXT so
// the next run fetches what is missing), and a folder whose UIDVALIDITY changed but whose cache
// could not be emptied (not synchronised; it keeps its stored state).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "mail/cache/body_files.hpp"
#include "mail/cache/sqlite_db.hpp"
#include "mail/imap/folders.hpp"
#include "mail/imap/session.hpp"
#include "mail/sync/stats.hpp"
#include "mail/sync/sync_mode.hpp"
#include "mail/sync/sync_session.hpp"

namespace qel::sync {

// Opens a logged-in session for an account (connect_imap; tests give a scripted peer).
using ImapConnector = std::function<Result<std::unique_ptr<imap::ImapSession>>(const config::EmailConfig&)>;

// Lists and cleans the body directories of an account's folders (cache::AccountBodyFiles::scan;
// tests may hold it back).
using BodyFilesScan = std::function<cache::AccountBodyFiles(std::string_view key)>;

// The error of a run that found the account's lock taken; the sync command recognises it.
ErrorText sync_in_progress_text(std::string_view account_name);
// Why a folder (or an account) stopped after Ctrl-C (SIGINT) or SIGTERM.
std::string interrupted_text(int signal);
// A folder a sync or a listing's refresh could not complete, named with its account and its
// `cause` (whose kind it keeps).
ErrorText folder_failure_text(std::string_view folder, std::string_view account_name, const ErrorText& cause);

// `requested_folder` none: every folder the server lists.
Result<AccountSyncStats> sync_account(const config::EmailConfig& account, const std::optional<std::string>& requested_folder,
                                      bool headers_only, SyncMode mode, const ImapConnector& connect = imap::connect_imap,
                                      const BodyFilesScan& scan_bodies = cache::AccountBodyFiles::scan);

// The part of a run after login: LIST, the folders, LOGOUT. Fills `stats.folders` and totals.
// `open_session`, when given, opens a second session for a large first window; `body_files`, when
// given, gives the listing of the folders' body files the run took at its start (called once a
// folder is selected and its strategy may write or remove a body file, before it does; it may
// return none).
Status sync_listed_folders(SyncSession& session, cache::CacheDb& db, std::string_view key,
                           std::string_view account_name, const std::optional<std::string>& requested_folder,
                           bool headers_only, const SyncMode& mode, AccountSyncStats& stats,
                           const SessionOpener* open_session = nullptr,
                           const std::function<cache::AccountBodyFiles*()>& body_files = nullptr);

// The listed folder a requested name stands for (imap::resolve_folder_name); none when no listed
// folder answers to it.
std::optional<std::string> find_server_folder_name(const imap::FolderListing& listing, std::string_view requested);

}  // namespace qel::sync
