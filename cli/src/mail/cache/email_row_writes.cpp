/*
 * Writes the rows of the emails table: whole headers as upserts, and the body flag, the read and
 * starred flags and the thread ids as updates of rows already there. A row is addressed by folder
 * name and UID. The functions that take a list prepare their statements once, rebind them for each
 * element and commit after the last one; the others run their update directly. An update that
 * matches no row counts as success, so headers have to be stored before the other functions have
 * anything to change.
 */
#include "mail/cache/email_rows.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "mail/cache/body_files.hpp"
#include "mail/cache/change_mark.hpp"
#include "mail/cache/paths.hpp"
#include "platform/debug_log.hpp"

namespace qel::cache {

namespace {

// On a known folder and UID the plain columns take the new values. COALESCE keeps the stored value
// where the new one is NULL: a row with a thread_id does not lose it to a header that brings none.
// An empty string is not NULL and does replace it. MAX lets has_body go only from 0 to 1 here, so
// a stored 1 meeting a new 0 stays 1; unmark_lost_body is the way back.
const std::string kUpsertSql =
    "INSERT INTO emails (folder_name, uid, subject, sender, sender_email, date_timestamp, read, starred, has_body, "
    "list_unsubscribe, to_recipients, cc_recipients, message_id, in_reply_to, references_header, thread_id)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)\n"
    "ON CONFLICT(folder_name, uid) DO UPDATE SET\n"
    "subject = excluded.subject,\n"
    "sender = excluded.sender,\n"
    "sender_email = excluded.sender_email,\n"
    "date_timestamp = excluded.date_timestamp,\n"
    "read = excluded.read,\n"
    "starred = excluded.starred,\n"
    "has_body = MAX(emails.has_body, excluded.has_body),\n"
    "list_unsubscribe = excluded.list_unsubscribe,\n"
    "to_recipients = COALESCE(excluded.to_recipients, emails.to_recipients),\n"
    "cc_recipients = COALESCE(excluded.cc_recipients, emails.cc_recipients),\n"
    "message_id = COALESCE(excluded.message_id, emails.message_id),\n"
    "in_reply_to = COALESCE(excluded.in_reply_to, emails.in_reply_to),\n"
    "references_header = COALESCE(excluded.references_header, emails.references_header),\n"
    "thread_id = COALESCE(excluded.thread_id, emails.thread_id)";

const std::string kExistsSql = "SELECT 1 FROM emails WHERE folder_name = ?1 AND uid = ?2";

void log_line(const char* category, const std::string& message) {
    if (platform::debug_log_enabled()) platform::debug_log(category, message);
}

}  // namespace

Status mark_body_cached(CacheDb& db, std::string_view folder, uint32_t uid) {
    auto update = db.prepare("UPDATE emails SET has_body = 1 WHERE folder_name = ?1 AND uid = ?2");
    // Carries the first failure of prepare, bind or run, so that all three leave through the one
    // message below, which names the UID.
    Result<int> ran = update ? Result<int>(0) : Result<int>(make_error(update.error()));
    if (update) {
        auto bound = update->bind(folder, uid);
        ran = bound ? update->run() : Result<int>(make_error(bound.error()));
    }
    if (!ran) return make_error(ran.error().reworded(
            fmt::format("Failed to update has_body flag for UID {}: {}", uid, ran.error())));
    return {};
}

// Asking for has_body = 1 in the WHERE clause makes the row count tell whether a flag was really
// cleared. The folder's change marks are forgotten only in that case; a second call for the same
// UID changes no row and leaves them alone.
Status unmark_lost_body(CacheDb& db, std::string_view folder, uint32_t uid) {
    auto update = db.prepare("UPDATE emails SET has_body = 0 WHERE folder_name = ?1 AND uid = ?2 AND has_body = 1");
    if (!update) return make_error(update.error());
    if (auto bound = update->bind(folder, uid); !bound) return make_error(bound.error());
    auto ran = update->run();
    if (!ran) return make_error(ran.error());
    if (*ran == 0) return {};
    return forget_change_marks(db, folder);
}

// Returns the number of new rows, not of rows written: five emails of which two are already stored
// give 3. A row that cannot be bound or written ends the call before the commit.
Result<uint64_t> upsert_cached_headers(CacheDb& db, std::string_view key, std::string_view folder,
                                       const std::vector<mail::EmailSummary>& emails) {
    // Inside a caller's transaction the rows are on disk only once that one commits: the caller
    // says when they are.
    const bool own_transaction = sqlite3_get_autocommit(db.handle()) != 0;
    // Begun only after autocommit was read above: an open transaction turns autocommit off, and
    // every call would then look like one inside a caller's transaction.
    auto transaction = Transaction::begin(db);
    if (!transaction) return make_error(transaction.error());
    auto probe = db.prepare(kExistsSql);
    if (!probe) return make_error(probe.error());
    auto upsert = db.prepare(kUpsertSql);
    if (!upsert) return make_error(upsert.error());
    auto body_dir = confined_folder_body_dir(key, folder);
    // A folder without a body directory has no body files: no check per row (a first sync, and
    // every header-only sync of such a folder).
    if (body_dir) {
        // stat follows a symbolic link, so a link to a directory counts as a directory here.
        struct stat st {};
        if (::stat(body_dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) body_dir.reset();
    }

    uint64_t inserted = 0, updated = 0;
    for (const auto& email : emails) {
        // The probe serves the two counts only. If it fails, the email is counted as new and still
        // written. A UID listed twice counts once as new and once as updated, because the
        // connection sees its own uncommitted row.
        bool exists = false;
        if (probe->bind(folder, email.uid)) {
            auto row = probe->step();
            exists = row && *row;
        }
        // SQLite refuses new bindings on a statement that was stepped and not reset, so this has
        // to come before the next email's bind.
        sqlite3_reset(probe->raw());
        if (exists) ++updated;
        else ++inserted;

        // The flag comes from the disk, not from the summary: UID 42 has a body if 42.eml is
        // present in the folder's body directory. A false here does not clear a flag already
        // stored, because of the MAX in the upsert.
        bool has_body = body_dir && body_file_present(*body_dir / (std::to_string(email.uid) + ".eml"));
        auto bound = upsert->bind(folder, email.uid, email.subject, email.sender, email.sender_email,
                                  email.timestamp, email.read, email.starred, has_body, email.list_unsubscribe,
                                  email.to, email.cc, email.message_id, email.in_reply_to, email.references,
                                  email.thread_id);
        Result<int> ran = bound ? upsert->run() : Result<int>(make_error(bound.error()));
        // Reset before the result is looked at; ran already holds any error.
        sqlite3_reset(upsert->raw());
        if (!ran)
            return make_error(ran.error().reworded(
                    fmt::format("Failed to insert email header UID {}: {}", email.uid, ran.error())));
    }
    if (auto committed = (*transaction)->commit(); !committed) return make_error(committed.error());
    log_line("cache:headers",
             fmt::format("{} {} headers ({} new, {} updated) to cache for account '{}', folder '{}'",
                         own_transaction ? "persisted" : "wrote", emails.size(), inserted, updated, key, folder));
    return inserted;
}

// Only rows whose flags differ are written, and the result counts those rows, not flags: a row
// whose read and starred both change counts once. A stored read=0, starred=1 given true, true adds
// 1; the same triple again adds 0. UIDs without a row are passed over.
Result<uint64_t> reconcile_cached_flags(CacheDb& db, std::string_view key, std::string_view folder,
                                        const std::vector<FlagTriple>& flags) {
    if (flags.empty()) return uint64_t{0};
    auto transaction = Transaction::begin(db);
    if (!transaction) return make_error(transaction.error());
    auto update = db.prepare(
        "UPDATE emails SET read = ?1, starred = ?2\n"
        "WHERE folder_name = ?3 AND uid = ?4 AND (read != ?1 OR starred != ?2)");
    if (!update) return make_error(update.error());
    uint64_t changed = 0;
    for (const auto& triple : flags) {
        auto bound = update->bind(triple.read, triple.starred, folder, triple.uid);
        Result<int> ran = bound ? update->run() : Result<int>(make_error(bound.error()));
        sqlite3_reset(update->raw());
        if (!ran) return make_error(ran.error());
        changed += static_cast<uint64_t>(*ran);
    }
    if (auto committed = (*transaction)->commit(); !committed) return make_error(committed.error());
    if (changed == 0)
        log_line("cache:flags",
                 fmt::format("checked {} emails for account '{}', folder '{}': all flags already up-to-date (0 changes)",
                             flags.size(), key, folder));
    else
        log_line("cache:flags",
                 fmt::format("reconciled {} changed flag(s) for account '{}', folder '{}'", changed, key, folder));
    return changed;
}

// An empty optional leaves its column as it is; with both empty no statement runs and the call
// succeeds.
Status update_cached_flags(CacheDb& db, std::string_view key, std::string_view folder, uint32_t uid,
                           std::optional<bool> read, std::optional<bool> starred) {
    // SQL parameters cannot stand for column names, so each flag brings its own statement. Both
    // must number their parameters as value, folder, UID, the order bound here.
    auto run_one = [&](const std::string& sql, bool value) -> Status {
        auto update = db.prepare(sql);
        if (!update) return make_error(update.error());
        if (auto bound = update->bind(value, folder, uid); !bound) return bound;
        auto ran = update->run();
        if (!ran) return make_error(ran.error());
        return {};
    };
    if (read) {
        if (auto done = run_one("UPDATE emails SET read = ?1 WHERE folder_name = ?2 AND uid = ?3", *read); !done)
            return make_error(done.error().reworded(fmt::format("Failed to update read flag: {}", done.error())));
    }
    if (starred) {
        if (auto done = run_one("UPDATE emails SET starred = ?1 WHERE folder_name = ?2 AND uid = ?3", *starred);
            !done)
            return make_error(done.error().reworded(fmt::format("Failed to update starred flag: {}", done.error())));
    }
    // Asked here rather than left to log_line, so that the text is formatted only when debug
    // logging is on.
    if (platform::debug_log_enabled()) {
        auto show = [](std::optional<bool> flag) { return flag ? (*flag ? "true" : "false") : "unchanged"; };
        platform::debug_log("cache:flags",
                         fmt::format("updated cached flags for UID {} for account '{}', folder '{}' (read={}, starred={})",
                                     uid, key, folder, show(read), show(starred)));
    }
    return {};
}

// Returns the number of assignments handled, not of rows changed: three assignments of which one
// has no row still give 3. All of them share one transaction, and the first failure returns before
// its commit.
Result<uint64_t> update_thread_ids(CacheDb& db, const std::vector<ThreadIdAssignment>& assignments) {
    if (assignments.empty()) return uint64_t{0};
    auto transaction = Transaction::begin(db);
    if (!transaction) return make_error(transaction.error());
    auto update = db.prepare("UPDATE emails SET thread_id = ?1 WHERE folder_name = ?2 AND uid = ?3");
    if (!update) return make_error(update.error());
    for (const auto& assignment : assignments) {
        auto bound = update->bind(assignment.thread_id, assignment.folder, assignment.uid);
        Result<int> ran = bound ? update->run() : Result<int>(make_error(bound.error()));
        sqlite3_reset(update->raw());
        if (!ran)
            return make_error(ran.error().reworded(
                    fmt::format("Failed to update thread_id for {}/{}: {}", assignment.folder,
                                          assignment.uid, ran.error())));
    }
    if (auto committed = (*transaction)->commit(); !committed) return make_error(committed.error());
    return static_cast<uint64_t>(assignments.size());
}

}  // namespace qel::cache
