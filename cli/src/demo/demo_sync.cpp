/*
 * Computes sync statistics by counting the messages of a demo state, which it takes as const.
 * `simulate_demo_sync` settles the list of folders, has `folder_stats` fill in the figures for
 * each one and adds them to the account's stats in list order. The sync mode decides which figures
 * are set beyond the message totals. The overload without a state loads the stored one and passes
 * it on.
 */
#include "demo/demo_sync.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "demo/demo_mailbox.hpp"

namespace qel::demo {

namespace {

// The demo's sync always "takes" this long, so runs compare equal.
constexpr uint64_t simulated_duration_ms = 15;

// The messages are kept in the order of the state, and the span computed below takes the last one
// as the newest.
DemoFolderSyncStats folder_stats(const DemoState& state, const std::string& folder, bool headers_only,
                                 const DemoSyncMode& mode) {
    std::vector<const DemoEmail*> messages;
    for (const auto& email : state.emails) {
        if (demo_folder_equals(email.folder, folder)) messages.push_back(&email);
    }
    const uint64_t n = messages.size();
    const auto unread = static_cast<uint32_t>(std::count_if(messages.begin(), messages.end(), [](const DemoEmail* e) { return !e->read; }));

    DemoFolderSyncStats stats;
    stats.folder = folder;
    stats.total_messages = static_cast<uint32_t>(n);
    stats.cached_messages = static_cast<uint32_t>(n);
    stats.unread_messages = unread;
    // A mode cannot touch more messages than the folder has: asking for 50 in a folder of 12 gives
    // 12. The targeted mode does not use this number.
    const uint64_t within = std::min<uint64_t>(mode.number, n);
    switch (mode.kind) {
        // The demo's mailbox receives no mail: a window counts as the first look at the folder
        // (every message arrived), the other modes fill in older messages.
        case DemoSyncMode::Kind::Window:
            stats.new_headers = within;
            stats.arrived_headers = within;
            stats.bodies_downloaded = headers_only ? 0 : within;
            stats.window = mode.number;
            break;
        case DemoSyncMode::Kind::FillMissing: {
            const uint64_t m = within;
            stats.new_headers = m;
            stats.bodies_downloaded = headers_only ? 0 : m;
            // The number asked for, not the capped one, so a report can show both.
            stats.requested_deficit = mode.number;
            if (n == 0) {
                stats.traversed_span = "0..0";
            } else {
                // From the newest stored message down to the m-th from the end.
                const uint32_t a = messages.back()->uid;
                // With UIDs 1 to 5 and m = 2, `messages[5 - 2]` is UID 4 and the span is "5..4".
                // For m = 0 the index would be n, one past the end, so the first message is taken
                // instead.
                const uint32_t b = m == 0 ? messages.front()->uid : messages[n - m]->uid;
                stats.traversed_span = fmt::format("{}..{}", a, b);
            }
            stats.reached_highest = n > 0;
            // An empty folder has reached its lowest message but not its highest.
            stats.reached_lowest = n <= mode.number;
            stats.flags_verified = m;
            break;
        }
        case DemoSyncMode::Kind::RefreshFlags:
            stats.flags_verified = within;
            stats.cached_count = within;
            break;
        case DemoSyncMode::Kind::TargetedUids: {
            // Counts stored messages, not requested UIDs, so a UID listed twice counts once per
            // message and an unknown one adds nothing. The requested list is reported in full all
            // the same.
            const auto t = static_cast<uint64_t>(std::count_if(messages.begin(), messages.end(), [&](const DemoEmail* e) {
                return std::find(mode.uids.begin(), mode.uids.end(), e->uid) != mode.uids.end();
            }));
            stats.new_headers = t;
            stats.bodies_downloaded = headers_only ? 0 : t;
            stats.flags_verified = t;
            stats.targeted_uids = mode.uids;
            break;
        }
    }
    return stats;
}

}  // namespace

DemoAccountSyncStats simulate_demo_sync(const DemoState& state, const std::optional<std::string>& folder,
                                        bool headers_only, const DemoSyncMode& mode) {
    std::vector<std::string> folders = demo_list_folders();
    if (folder) {
        // A match replaces the caller's spelling with the one from the demo's folder list; a name
        // without a match is kept as given.
        auto known = std::find_if(folders.begin(), folders.end(), [&](const std::string& f) { return demo_folder_equals(f, *folder); });
        folders = {known != folders.end() ? *known : *folder};
    }
    DemoAccountSyncStats stats;
    stats.account = "demo";
    stats.mode = std::string(sync::mode_label(mode));
    for (const auto& name : folders) stats.add_folder(folder_stats(state, name, headers_only, mode));
    stats.total_flags_updated = 0;
    stats.duration_ms = simulated_duration_ms;
    return stats;
}

DemoAccountSyncStats simulate_demo_sync(const std::optional<std::string>& folder, bool headers_only,
                                        const DemoSyncMode& mode) {
    return simulate_demo_sync(load_demo_state(), folder, headers_only, mode);
}

}  // namespace qel::demo
