/*
 * Turns a sync mode into text by switching on its kind; the debug form adds only the field that
 * kind uses.
 */
#include "mail/sync/sync_mode.hpp"

#include <fmt/format.h>

namespace qel::sync {

std::string_view mode_label(const SyncMode& mode) {
    switch (mode.kind) {
        case SyncMode::Kind::Window: return "window";
        case SyncMode::Kind::FillMissing: return "fill-missing";
        case SyncMode::Kind::RefreshFlags: return "refresh-flags";
        case SyncMode::Kind::TargetedUids: return "targeted";
    }
    // Reached only when kind holds a value outside the enumerators, where the debug text is empty
    // instead.
    return "window";
}

std::string mode_debug_text(const SyncMode& mode) {
    switch (mode.kind) {
        case SyncMode::Kind::Window: return fmt::format("Window {{ number: {} }}", mode.number);
        case SyncMode::Kind::FillMissing: return fmt::format("FillMissing {{ number: {} }}", mode.number);
        case SyncMode::Kind::RefreshFlags: return fmt::format("RefreshFlags {{ number: {} }}", mode.number);
        // Doubled braces are fmt's escape for literal ones; no UIDs gives "TargetedUids { uids: []
        // }".
        case SyncMode::Kind::TargetedUids: return fmt::format("TargetedUids {{ uids: [{}] }}", fmt::join(mode.uids, ", "));
    }
    return {};
}

}  // namespace qel::sync
