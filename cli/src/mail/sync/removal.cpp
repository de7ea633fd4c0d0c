// The removal of cached messages the server no longer holds, once a strategy has seen every UID of
// a range: their rows, then their body files, and body files of the range that have no row.

#include <iterator>

#include "mail/imap/error.hpp"
#include "mail/sync/strategy_parts.hpp"

namespace qel::sync {

// Works on the half-open UID range from `lowest` up to but not including `end`. `listed`, `cached`
// and `body_files` must be sorted ascending, since the binary searches and set differences rely on
// it. With cached rows 5, 7, 9, listed 5, 9 and the range 5 to 10, only 7 goes. The result counts
// removed rows, not body files without a row.
Result<size_t> remove_unlisted_messages(cache::CacheDb& db, std::string_view key, std::string_view folder,
                                        const std::vector<uint32_t>& listed, uint32_t lowest, uint64_t end,
                                        const std::vector<uint32_t>* cached, const std::vector<uint32_t>* body_files) {
    if (lowest == 0 || end <= lowest) return size_t{0};
    std::vector<uint32_t> read;
    // Without a list from the caller the rows are read from the cache; `read` is declared outside
    // this block because `cached` points at it until the end.
    if (cached == nullptr) {
        auto rows = cache::list_cached_flags(db, folder, lowest);
        if (!rows) return make_error(rows.error());
        read.reserve(rows->size());
        for (const auto& row : *rows) read.push_back(row.uid);
        cached = &read;
    }
    std::vector<uint32_t> gone;
    auto from = std::lower_bound(cached->begin(), cached->end(), lowest);
    // `end` has 64 bits so that a range can include the highest 32-bit UID, 4294967295, with `end`
    // one above it.
    auto to = std::lower_bound(from, cached->end(), end);
    std::set_difference(from, to, listed.begin(), listed.end(), std::back_inserter(gone));
    // Body files of the range without a row (an online read keeps the body of a message the
    // cache has no row of) whose message the server no longer lists go too.
    std::vector<uint32_t> unlisted_files;
    if (body_files != nullptr) {
        auto files_from = std::lower_bound(body_files->begin(), body_files->end(), lowest);
        auto files_to = std::lower_bound(files_from, body_files->end(), end);
        std::set_difference(files_from, files_to, listed.begin(), listed.end(), std::back_inserter(unlisted_files));
    }
    size_t orphans = 0;
    for (uint32_t uid : unlisted_files) {
        if (std::binary_search(from, to, uid)) continue;  // its row goes below, and the file with it
        cache::delete_cached_body(key, folder, uid);
        ++orphans;
    }
    if (orphans != 0 && platform::debug_log_enabled()) {
        platform::debug_log("sync", fmt::format("removed {} body file(s) without a row of messages no longer on the "
                                                "server for account '{}', folder '{}'",
                                                orphans, key, folder));
    }
    // Body files removed above are not part of this count, so zero here does not mean that nothing
    // was deleted.
    if (gone.empty()) return size_t{0};
    if (platform::debug_log_enabled()) {
        platform::debug_log("sync", fmt::format("{} cached message(s) between UIDs {} and {} are no longer on the server "
                                             "for account '{}', folder '{}'; removing them",
                                             gone.size(), lowest, end - 1, key, folder));
    }
    if (auto removed = cache::delete_cached_emails(db, key, folder, gone); !removed) return make_error(removed.error());
    return gone.size();
}

// Lends the run's own list of body files to the removal, and records a failed one on the run
// instead of returning it.
void remove_unlisted(FolderRun& run, const std::vector<uint32_t>& listed, uint32_t lowest, uint64_t end,
                     const std::vector<uint32_t>* cached) {
    const FolderContext& ctx = run.ctx;
    auto removed = remove_unlisted_messages(ctx.db, ctx.key, ctx.folder, listed, lowest, end, cached, &run.body_files());
    if (!removed) run.fail_store("the removal of expunged messages", removed.error());
}

// For a range whose UIDs were not all listed: the server is asked only about body files that have
// no row. With files 3, 4, 8, a row for 4 and only 8 still on the server, file 3 is deleted.
void remove_gone_bodies(FolderRun& run, uint32_t lowest, uint64_t end) {
    const FolderContext& ctx = run.ctx;
    const std::vector<uint32_t>& files = run.body_files();
    auto from = std::lower_bound(files.begin(), files.end(), lowest);
    auto to = std::lower_bound(from, files.end(), end);
    // An `end` at or below `lowest` also gives `from == to`, so an empty range stops here before
    // any query.
    if (lowest == 0 || from == to) return;
    const std::vector<uint32_t> in_range(from, to);
    const std::vector<uint32_t> with_rows = cached_among(ctx, in_range);
    std::vector<uint32_t> rowless;
    std::set_difference(in_range.begin(), in_range.end(), with_rows.begin(), with_rows.end(),
                        std::back_inserter(rowless));
    if (rowless.empty()) return;
    auto present = ctx.session.present_uids(rowless);
    // A failed query must end here: without an answer, no file can be told to belong to a vanished
    // message.
    if (!present) return run.fail(imap::describe_imap_error(present.error()));
    std::vector<uint32_t> gone;
    std::set_difference(rowless.begin(), rowless.end(), present->begin(), present->end(), std::back_inserter(gone));
    if (gone.empty()) return;
    for (uint32_t uid : gone) cache::delete_cached_body(ctx.key, ctx.folder, uid);
    log_body("removed {} body file(s) without a row of messages no longer on the server for account '{}', folder '{}'",
             gone.size(), ctx.account_name, ctx.folder);
}

}  // namespace qel::sync
