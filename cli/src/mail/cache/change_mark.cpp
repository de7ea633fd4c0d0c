/*
 * Loads, checks, stores and clears the change mark in a folder's row through single SQL
 * statements. A sync passes the LoadedMark it read back to advance_change_mark, whose UPDATE
 * matches only while the row still has that generation. forget_change_marks raises the generation,
 * so a sync begun before it stores nothing.
 */
#include "mail/cache/change_mark.hpp"

#include <fmt/format.h>

#include "mail/cache/body_files.hpp"

namespace qel::cache {
namespace {

Error failed(const ErrorText& error) {
    return make_error(error.reworded(fmt::format("Failed to update folder state in cache: {}", error)));
}

}  // namespace

bool ChangeMark::fits(uint64_t server_highest_modseq) const {
    // Equal values fit: a mark at 500 fits a server at 500 or 620, but not one at 400.
    if (highest_modseq == 0 || highest_modseq > server_highest_modseq) return false;
    // With lowest_uid 0, a mark with exists 0 fits (an empty folder) and one with exists 12 does
    // not.
    return lowest_uid != 0 || exists == 0;
}

Result<LoadedMark> load_change_mark(CacheDb& db, std::string_view folder) {
    auto query = db.prepare(
        "SELECT modseq, modseq_uidnext, modseq_exists, modseq_lowest_uid, modseq_window, mark_generation, "
        "modseq_bodies "
        "FROM folders WHERE folder_name = ?1");
    if (!query) return make_error(query.error());
    if (auto bound = query->bind(folder); !bound) return make_error(bound.error());
    auto row = query->step();
    if (!row) return make_error(row.error());
    LoadedMark loaded;
    if (!*row) return loaded;
    auto generation = query->column_i64(5);
    if (!generation) return make_error(generation.error());
    // Set before the mark is looked at, so a sync that finds no mark can still store its first
    // one.
    loaded.generation = *generation;
    auto modseq = query->column_i64(0);
    if (!modseq) return make_error(modseq.error());
    // Zero is a cleared mark; a negative value would become a huge unsigned number in the cast
    // below.
    if (*modseq <= 0) return loaded;
    ChangeMark mark;
    mark.highest_modseq = static_cast<uint64_t>(*modseq);
    // Same order as columns 1 to 4 of the SELECT.
    uint32_t* values[] = {&mark.uidnext, &mark.exists, &mark.lowest_uid, &mark.window};
    for (int i = 0; i < 4; ++i) {
        auto value = query->column_u32(1 + i);
        if (!value) return make_error(value.error());
        *values[i] = *value;
    }
    auto bodies = query->column_i64(6);
    if (!bodies) return make_error(bodies.error());
    mark.bodies = *bodies;
    loaded.mark = mark;
    return loaded;
}

Result<LoadedMark> load_vouching_mark(CacheDb& db, std::string_view key, std::string_view folder) {
    auto loaded = load_change_mark(db, folder);
    if (!loaded || !loaded->mark) return loaded;
    // Two unknown stamps (0 and 0) would compare equal, hence the separate test for 0. The
    // generation stays, so the sync can store a new mark after its full check.
    if (loaded->mark->bodies == 0 || loaded->mark->bodies != body_dir_stamp(key, folder)) loaded->mark.reset();
    return loaded;
}

Result<bool> advance_change_mark(CacheDb& db, std::string_view folder, const LoadedMark& loaded,
                                 const ChangeMark& mark) {
    // SQLite keeps signed 64-bit integers: a larger HIGHESTMODSEQ is not stored (none is kept).
    if (mark.highest_modseq > static_cast<uint64_t>(INT64_MAX)) {
        if (auto forgotten = forget_change_marks(db, folder); !forgotten) return make_error(forgotten.error());
        return false;
    }
    // Testing the generation in the WHERE clause leaves no gap between check and write.
    auto update = db.prepare(
        "UPDATE folders SET modseq = ?2, modseq_uidnext = ?3, modseq_exists = ?4, modseq_lowest_uid = ?5, "
        "modseq_window = ?6, modseq_bodies = ?8 WHERE folder_name = ?1 AND mark_generation = ?7");
    if (!update) return failed(update.error());
    if (auto bound = update->bind(folder, static_cast<int64_t>(mark.highest_modseq), mark.uidnext, mark.exists,
                                  mark.lowest_uid, mark.window, loaded.generation, mark.bodies);
        !bound)
        return failed(bound.error());
    auto ran = update->run();
    if (!ran) return failed(ran.error());
    // folder_name is the primary key, so the count is 0 or 1.
    return *ran == 1;
}

Status forget_change_marks(CacheDb& db, std::optional<std::string_view> folder) {
    // Zeroing modseq is enough, since load_change_mark then ignores the other mark columns. The
    // generation moves even when no mark was set, which also stops a sync that loaded none.
    auto update = folder ? db.prepare("UPDATE folders SET modseq = 0, mark_generation = mark_generation + 1 "
                                      "WHERE folder_name = ?1")
                         : db.prepare("UPDATE folders SET modseq = 0, mark_generation = mark_generation + 1");
    if (!update) return failed(update.error());
    if (folder) {
        if (auto bound = update->bind(*folder); !bound) return failed(bound.error());
    }
    if (auto ran = update->run(); !ran) return failed(ran.error());
    return {};
}

}  // namespace qel::cache
