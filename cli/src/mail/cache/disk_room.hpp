#pragma once
// Room on the disk that holds an account's cache, kept for the rows of the bodies being written.
// A body file is written before its row is committed; when the disk fills with bodies, the rows
// of those bodies can no longer be committed and the bodies have to go again, so a sync that
// runs out of room would keep nothing. Each body is written only while the file system keeps,
// beside it, a reserve for the rows still to be committed (their pages in the database and its
// write-ahead log) and for the cache's own bookkeeping; a window read in one pass keeps room for
// the rows of its messages still to come as well, so that its bodies stop while all of its rows
// still fit. Shared by the threads that write bodies.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qel::cache {

// Free bytes of the file system holding `path` that this process may use; none when unknown.
std::optional<uint64_t> free_disk_bytes(const std::filesystem::path& path);

// A body refused for lack of room: what happened and what to do. Freeing cached bodies may not
// help (a first sync has none), so the remedies are the ones that do.
std::string bodies_do_not_fit_text(uint64_t free_bytes);
// Whether an error's text is bodies_do_not_fit_text's.
bool is_bodies_do_not_fit_text(std::string_view text);

class DiskRoom {
public:
    // Kept free whatever else is written: the database's own pages, its log's checkpoint.
    static constexpr uint64_t kBaseReserve = 1u << 20;
    // Kept free for each row whose body is written and whose row is not committed yet.
    static constexpr uint64_t kRowReserve = 8u << 10;
    // Kept free for each row still to come whose body is not written (expect_rows).
    static constexpr uint64_t kComingRowReserve = 512;

    using FreeBytes = std::function<std::optional<uint64_t>()>;
    explicit DiskRoom(std::filesystem::path dir);
    // For tests: the free space as `free` says.
    explicit DiskRoom(FreeBytes free);

    // Whether a body of `bytes` may be written: true, counting its row as pending, while the disk
    // keeps the reserve beside it; false from the first body that did not fit on (later ones are
    // refused too, so the bodies kept are the ones read first). An unknown free space fits.
    bool take(uint64_t bytes);
    // Whether take(bytes) would take the body now; nothing is counted, a refusal is final as there.
    bool fits(uint64_t bytes);
    // `rows` pending rows were committed, or their bodies removed.
    void release(uint64_t rows);
    // `rows` more rows are to come (a window's messages not read yet): bodies are taken only while
    // the disk keeps room for those rows too, so that bodies stop while the rows still fit. Each
    // body taken turns one of them into a pending row.
    void expect_rows(uint64_t rows) { coming_.fetch_add(rows); }
    bool exhausted() const { return exhausted_.load(); }
    // The free space the last refused body saw.
    uint64_t free_when_exhausted() const { return free_seen_.load(); }

private:
    FreeBytes free_;
    std::atomic<uint64_t> pending_{0};
    std::atomic<uint64_t> coming_{0};
    std::atomic<bool> exhausted_{false};
    std::atomic<uint64_t> free_seen_{0};
};

}  // namespace qel::cache
