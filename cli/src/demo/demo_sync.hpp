#pragma once
// The sync of the demo account: statistics computed from the demo mailbox as a real sync of
// the same folders would report them. Nothing is fetched, changed or saved.

#include <optional>
#include <string>

#include "demo/demo_state.hpp"
#include "mail/sync/stats.hpp"
#include "mail/sync/sync_mode.hpp"

namespace qel::demo {

using DemoSyncMode = sync::SyncMode;
using DemoAccountSyncStats = sync::AccountSyncStats;
using DemoFolderSyncStats = sync::FolderSyncStats;

// One folder (the demo folder of that name, else the name as given) or, without a folder, INBOX,
// Sent and Trash. Never fails.
DemoAccountSyncStats simulate_demo_sync(const DemoState& state, const std::optional<std::string>& folder,
                                        bool headers_only, const DemoSyncMode& mode);
DemoAccountSyncStats simulate_demo_sync(const std::optional<std::string>& folder, bool headers_only,
                                        const DemoSyncMode& mode);

}  // namespace qel::demo
