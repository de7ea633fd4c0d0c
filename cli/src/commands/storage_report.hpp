#pragma once
// The human-readable reports of `qel storage`: an account's status, the orphaned caches, a
// prune plan, a prune result and a purge result. Each renderer appends to a buffer and picks
// its layout itself: on a terminal a card fitted to its width (coloured when colour is allowed),
// else a plain aligned table. The _with forms take the look from the caller (tests, one decision
// per run). `badge` is the account's store badge, shown beside the account.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/aligned_table.hpp"
#include "mail/cache/prune.hpp"
#include "mail/cache/purge.hpp"
#include "mail/cache/stats.hpp"
#include "terminal/output_look.hpp"

namespace qel::commands {

// "{} B" below 1024, else KB, MB or GB (powers of 1024) with one decimal.
std::string format_byte_size(uint64_t bytes);

using OptFolder = std::optional<std::string>;

void render_storage_status(std::string& out, const cache::AccountStorageStats& stats, std::string_view badge,
                           const OptFolder& folder);
void render_orphaned_caches(std::string& out, const std::vector<cache::AccountStorageStats>& orphans);
void render_prune_plan(std::string& out, const cache::PrunePlan& plan, std::string_view address, std::string_view badge,
                       const OptFolder& folder);
void render_prune_result(std::string& out, const cache::PruneResult& result, std::string_view address, std::string_view badge,
                         const OptFolder& folder);
void render_purge_result(std::string& out, const cache::PurgeResult& result, std::string_view address, std::string_view badge);

void render_storage_status_with(const terminal::OutputLook& look, std::string& out,
                                const cache::AccountStorageStats& stats, std::string_view badge, const OptFolder& folder);
void render_orphaned_caches_with(const terminal::OutputLook& look, std::string& out,
                                 const std::vector<cache::AccountStorageStats>& orphans);
void render_prune_plan_with(const terminal::OutputLook& look, std::string& out, const cache::PrunePlan& plan,
                            std::string_view address, std::string_view badge, const OptFolder& folder);
void render_prune_result_with(const terminal::OutputLook& look, std::string& out, const cache::PruneResult& result,
                              std::string_view address, std::string_view badge, const OptFolder& folder);
void render_purge_result_with(const terminal::OutputLook& look, std::string& out, const cache::PurgeResult& result,
                              std::string_view address, std::string_view badge);

}  // namespace qel::commands
