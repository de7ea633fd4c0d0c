/*
 * Decides body by body whether the disk can take another. Free space is asked for again at each
 * check and compared with the body plus reserves computed from the pending and coming row counts.
 * A body goes through take before it is written and through release when its row is settled. The
 * first shortfall latches, and the free space seen then is kept for the error text.
 */
#include "mail/cache/disk_room.hpp"

#include <sys/statvfs.h>

#include <utility>

#include <fmt/format.h>

namespace qel::cache {
namespace {

// Starts the error text and is also what is_bodies_do_not_fit_text looks for, so the text must
// keep it in front.
constexpr std::string_view kBodiesDoNotFit = "message bodies no longer fit on the disk holding the mail cache";

std::string megabytes(uint64_t bytes) {
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

}  // namespace

std::string bodies_do_not_fit_text(uint64_t free_bytes) {
    return fmt::format("{} ({} free, kept for the headers of the messages stored). Sync the headers only with `qel "
                       "sync --headers-only`, free some space on that disk, or set QEL_CACHE_DIR to a directory on a "
                       "larger disk.",
                       kBodiesDoNotFit, megabytes(free_bytes));
}

bool is_bodies_do_not_fit_text(std::string_view text) { return text.starts_with(kBodiesDoNotFit); }

std::optional<uint64_t> free_disk_bytes(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

DiskRoom::DiskRoom(std::filesystem::path dir)
    : free_([dir = std::move(dir)]() -> std::optional<uint64_t> {
          // The account's directory is made with the first write; before that its parent tells.
          for (auto at = dir; !at.empty(); at = at.parent_path()) {
              if (auto free = free_disk_bytes(at)) return free;
              // The root is its own parent; without this the walk would never end.
              if (at == at.parent_path()) break;
          }
          return std::nullopt;
      }) {}

DiskRoom::DiskRoom(FreeBytes free) : free_(std::move(free)) {}

bool DiskRoom::fits(uint64_t bytes) {
    if (exhausted_.load()) return false;
    const auto free = free_ ? free_() : std::nullopt;
    const uint64_t pending = pending_.load() + 1;
    const uint64_t coming = coming_.load();
    const uint64_t later = coming > 0 ? coming - 1 : 0;  // this body's row is among them
    // With nothing pending, 10 rows coming and a body of 100000 bytes: 100000 + 1048576 + 1 * 8192
    // + 9 * 512 = 1161376 bytes must be free.
    if (free && *free < bytes + kBaseReserve + pending * kRowReserve + later * kComingRowReserve) {
        // Stored before the latch, so a thread that sees exhausted() also finds the number.
        free_seen_.store(*free);
        exhausted_.store(true);
        return false;
    }
    return true;
}

bool DiskRoom::take(uint64_t bytes) {
    if (!fits(bytes)) return false;
    pending_.fetch_add(1);
    uint64_t now = coming_.load();
    // A failed exchange reloads now; stopping at zero keeps bodies taken without expected rows
    // from wrapping the counter.
    while (now > 0 && !coming_.compare_exchange_weak(now, now - 1)) {
    }
    return true;
}

void DiskRoom::release(uint64_t rows) {
    uint64_t now = pending_.load();
    while (!pending_.compare_exchange_weak(now, now > rows ? now - rows : 0)) {
    }
}

}  // namespace qel::cache
