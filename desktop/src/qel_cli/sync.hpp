// Synchronising an account's cache through `qel sync --json`: one pass, or two for a sync with a
// flag refresh (whose results are merged).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qel_cli/app_handle.hpp"
#include "qel_cli/command_line.hpp"
#include "qel_cli/json_writer.hpp"
#include "qel_cli/result.hpp"

namespace nuvra::qel_cli {

struct SyncOptions {
    std::optional<std::string> folder;
    std::optional<std::uint32_t> number;
    bool incremental = false;
    bool refresh_flags = false;
    bool headers_only = false;
    std::optional<std::vector<std::uint32_t>> uids;
    std::optional<std::string> account;
};

// The `options` argument of a sync request (a JSON object; null or absent means none).
Result<std::optional<SyncOptions>> read_sync_options(std::string_view json_text);

struct FolderSyncMetric {
    std::string folder;
    std::uint32_t new_headers = 0;
    // Of new_headers: mail that arrived since the last sync, and older messages filled in.
    std::uint32_t arrived_headers = 0;
    std::uint32_t backfilled_headers = 0;
    std::uint32_t flags_updated = 0;
    std::uint32_t bodies_downloaded = 0;
    std::uint32_t total_messages = 0;
    std::uint32_t unread_messages = 0;
    std::optional<std::uint32_t> requested_deficit;
    std::optional<std::string> traversed_span;
    std::optional<std::uint32_t> flags_verified;
    std::optional<std::uint32_t> cached_count;
    std::optional<std::vector<std::uint32_t>> targeted_uids;
    std::vector<std::uint32_t> removed_uids;  // gone from the server and the cache (qel's "removed_uids")
};

// A folder that did not synchronise completely, and why ("disk full: ...", the connection error).
struct FolderSyncError {
    std::string folder;
    std::string error;
    std::optional<std::string> kind;  // as qel named it, when it did
};

struct SyncResult {
    std::optional<std::string> account;
    std::vector<FolderSyncMetric> folders;
    std::vector<FolderSyncError> errors;  // empty when every folder completed
    // What the run did beside its folders, one line each ("Filed 1 kept sent message(s) in 'Sent'.").
    std::vector<std::string> notices;
    std::vector<std::string> notice_kinds;  // each notice's kind, in the same order
    std::uint32_t total_new_headers = 0;
    std::uint32_t total_arrived_headers = 0;
    std::uint32_t total_backfilled_headers = 0;
    std::uint32_t total_flags_updated = 0;
    std::uint32_t total_bodies_downloaded = 0;
    std::uint64_t duration_ms = 0;
};

Result<SyncResult> read_sync_result(std::string_view json_text);
OrderedJson to_json(const SyncResult& result);
std::string encode_sync_result(const SyncResult& result);

CommandLine build_sync_args(const SyncOptions& options);
// How long a sync that finds another sync of the account running is tried again, and the clock
// it waits by (the steady clock and a real pause; tests give a clock of their own).
struct BusyWait {
    std::chrono::milliseconds limit{20000};
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
};
Result<SyncResult> run_sync(const AppRef& app, const SyncOptions& options, const BusyWait& busy_wait = {});
Result<SyncResult> run_sync_with_flag_refresh(const AppRef& app, const std::optional<std::string>& folder,
                                              std::optional<std::uint32_t> number, bool incremental,
                                              const std::optional<std::string>& account);
SyncResult merge_sync_results(SyncResult first, SyncResult second);
Result<SyncResult> run_sync_request(const AppRef& app, const std::optional<SyncOptions>& options,
                                    const std::optional<std::string>& folder, std::optional<std::uint32_t> fetch_bodies,
                                    const std::optional<std::string>& account);

}  // namespace nuvra::qel_cli
