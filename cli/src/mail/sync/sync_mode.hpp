#pragma once
// How a sync run chooses the messages of each folder: the newest N by position (window), the
// next N not yet cached from the top (fill-missing), the flags of the N highest cached messages
// (refresh-flags), or exactly the given UIDs (targeted).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel::sync {

struct SyncMode {
    enum class Kind { Window, FillMissing, RefreshFlags, TargetedUids };

    Kind kind = Kind::Window;
    uint32_t number = 0;          // window, fill-missing and refresh-flags
    std::vector<uint32_t> uids;   // targeted, in the order given

    static SyncMode window(uint32_t number) { return {Kind::Window, number, {}}; }
    static SyncMode fill_missing(uint32_t number) { return {Kind::FillMissing, number, {}}; }
    static SyncMode refresh_flags(uint32_t number) { return {Kind::RefreshFlags, number, {}}; }
    static SyncMode targeted(std::vector<uint32_t> uids) { return {Kind::TargetedUids, 0, std::move(uids)}; }
};

// "window", "fill-missing", "refresh-flags" or "targeted": the `mode` of the run's statistics.
std::string_view mode_label(const SyncMode& mode);

// The form the debug log shows, e.g. "Window { number: 10 }", "TargetedUids { uids: [42, 43] }".
std::string mode_debug_text(const SyncMode& mode);

}  // namespace qel::sync
