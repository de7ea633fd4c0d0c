#include "mail/sync/selected_folder.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/ascii.hpp"

#include "mail/cache/email_rows.hpp"
#include "mail/imap/error.hpp"
#include "mail/imap/folder_names.hpp"
#include "mail/imap/folders.hpp"
#include "platform/debug_log.hpp"
#include "unicode/imap_utf7.hpp"

namespace qel::sync {
namespace {

SelectFailure cache_failure(std::string text, const ErrorText& cause) {
    return SelectFailure{std::nullopt, cause.reworded(std::move(text))};
}

}  // namespace

ErrorText describe_select_failure(SyncSession& session, std::string_view folder, const imap::ImapError& error) {
    if (error.kind == imap::ImapErrorKind::No) {
        // The server's own words name neither the folder as typed nor where to find the others,
        // and carry its timings; a listing tells whether the folder is there at all.
        auto listed = session.list_all();
        if (listed) {
            const auto& entries = listed->entries;
            const auto entry = std::find_if(entries.begin(), entries.end(), [&](const imap::ListEntry& listed_entry) {
                return listed_entry.name == folder ||
                       (listed_entry.name == "INBOX" && base::equal_ignoring_ascii_case(folder, "INBOX"));
            });
            const bool there = entry != entries.end();
            // Listed only as the parent of others ("[Gmail]"): there, but nothing to open.
            if (there && imap::lists_parent_only(entry->attributes))
                return ErrorText(imap::parent_only_folder_text(folder), ErrorKind::FolderParentOnly);
            if (!there)
                return ErrorText(imap::missing_folder_text(folder), ErrorKind::FolderMissing);
        }
    }
    return imap::describe_imap_error(error);
}

Result<SelectedFolder, SelectFailure> select_folder(SyncSession& session, cache::CacheDb& db, std::string_view key,
                                                    std::string_view folder, bool condstore,
                                                    const std::function<void()>& before_emptying) {
    // On a session that resyncs, the last sync's mark goes with the SELECT: its answer then holds
    // what changed since.
    std::optional<imap::Resync> resync;
    if (condstore && session.resyncs()) {
        auto state = cache::get_folder_state(db, folder);
        auto last = cache::load_vouching_mark(db, key, folder);
        if (state && *state && (*state)->uidvalidity != 0 && last && last->mark && last->mark->lowest_uid != 0 &&
            last->mark->uidnext > last->mark->lowest_uid) {
            const cache::ChangeMark& mark = *last->mark;
            resync.emplace();
            resync->uidvalidity = (*state)->uidvalidity;
            resync->modseq = mark.highest_modseq;
            // The window the mark vouches for; what arrived since is asked for apart.
            resync->known_uids = fmt::format("{}:{}", mark.lowest_uid, mark.uidnext - 1);
        }
    }
    auto status = session.select(folder, condstore, resync ? &*resync : nullptr);
    if (!status && resync && !status.error().is_connection_level()) {
        // A server that refuses the form is asked the plain way.
        resync.reset();
        status = session.select(folder, condstore);
    }
    if (!status) return SelectFailure{status.error(), {}};
    SelectedFolder selected;
    selected.exists = status->exists;
    selected.uidvalidity = status->uid_validity.value_or(0);
    selected.uidnext = status->uid_next.value_or(0);
    selected.highest_modseq = status->highest_modseq;

    auto stored = cache::get_folder_state(db, folder);
    // Without the recorded UIDVALIDITY nothing cached can be trusted, nor safely removed.
    if (!stored) return cache_failure(fmt::format("the folder state could not be read: {}", stored.error()), stored.error());
    const uint32_t recorded = *stored ? (*stored)->uidvalidity : 0;
    // A server that sends no UIDVALIDITY gives nothing to compare: the cache stays as it is.
    if (selected.uidvalidity != 0 && recorded != selected.uidvalidity) {
        bool held_messages = recorded != 0;
        if (recorded == 0) {
            auto rows = cache::count_cached_emails(db, folder);
            held_messages = !rows || *rows != 0;
        }
        if (platform::debug_log_enabled()) {
            platform::debug_log("sync", fmt::format("UIDVALIDITY of folder '{}' is {}, recorded {}; emptying its cache",
                                                 folder, selected.uidvalidity, recorded));
        }
        // Rows and files of another numbering, or of none recorded (a run killed before it stored
        // the state of its rows), would be taken for the server's messages under the same UIDs.
        if (before_emptying) before_emptying();
        auto emptied = cache::drop_untrusted_folder_cache(db, key, folder, recorded, selected.uidvalidity);
        if (!emptied) {
            return cache_failure(fmt::format("{} and the cached messages could not be removed: {}",
                                             recorded != 0 ? "UIDVALIDITY changed" : "UIDVALIDITY was not recorded",
                                             emptied.error()),
                                 emptied.error());
        }
        // Recorded before any row or body of the folder is written under it, so that a run killed
        // part-way leaves nothing the next one could take for messages of a recreated folder.
        if (auto saved = cache::record_folder_uidvalidity(db, folder, selected.uidvalidity, selected.exists); !saved)
            return cache_failure(fmt::format("the folder state could not be stored: {}", saved.error()), saved.error());
        selected.emptied = true;
        selected.replaced = held_messages;
    } else {
        selected.stored = std::move(*stored);
    }

    if (condstore && selected.highest_modseq) {
        // A mark that cannot be read is none.
        if (auto loaded = cache::load_vouching_mark(db, key, folder)) selected.mark = std::move(*loaded);
        if (resync && resync->readable && selected.mark && selected.mark->mark && !selected.emptied &&
            resync->uidvalidity == selected.uidvalidity && resync->modseq == selected.mark->mark->highest_modseq)
            selected.resync = std::move(resync);
    } else if (condstore) {
        // A folder that keeps no mod-sequences now may number them anew later: an old mark could
        // then match by chance.
        (void)cache::forget_change_marks(db, folder);
    }
    return selected;
}

ErrorText folder_replaced_text(std::string_view folder) {
    const std::string shown = imap::decode_imap_utf7(folder);
    const std::string argument = shown.find_first_of(" '\"") == std::string::npos ? shown : "\"" + shown + "\"";
    return ErrorText(fmt::format("Folder '{}' was replaced on the server since it was last synchronized (deleted and "
                                 "created again: its UIDVALIDITY changed), so its UIDs now name other messages. "
                                 "Nothing was done on the server; the folder's cached messages were removed. List "
                                 "the folder again (qel list -f {}) to see its messages.",
                                 shown, argument),
                     ErrorKind::FolderReplaced);
}

}  // namespace qel::sync
