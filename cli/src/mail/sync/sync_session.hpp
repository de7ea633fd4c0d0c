#pragma once
// The IMAP session as the sync code uses it: one command at a time, and once a command has
// failed at the connection level (the peer went away, a time-out, a TLS failure) no further
// command is sent. Every later command fails at once with the same error instead of waiting for
// a time-out per batch and per folder.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/client.hpp"
#include "mail/imap/folders.hpp"

namespace qel::sync {

// Another logged-in session of the account, for a second stream; none when it cannot be had.
using SessionOpener = std::function<std::unique_ptr<imap::Client>()>;

class SyncSession {
public:
    explicit SyncSession(imap::Client& client) : client_(client) {}

    // LIST "" "*" and the personal namespace (imap::list_folders).
    imap::ImapResult<imap::FolderListing> list_all();
    // `resync`: SELECT ... (QRESYNC ...) (a session that resyncs()).
    imap::ImapResult<imap::MailboxStatus> select(std::string_view folder, bool condstore = false,
                                                 imap::Resync* resync = nullptr);
    // True when the server offers both CONDSTORE and ESEARCH, so that a re-sync can ask only for
    // what changed since the last one.
    bool tracks_changes() const;
    // True when the session has QRESYNC enabled (RFC 7162): a SELECT can bring the expunges and
    // flag changes since the last sync. The first call, before any folder is selected, sends
    // ENABLE QRESYNC to a server that tracks changes and offers it, when QEL_QRESYNC=1 asks for it.
    bool resyncs();
    // `while_answered` as for imap::Client::fetch.
    imap::ImapStatus fetch(std::string_view set, std::string_view items, bool uid,
                           const std::function<void(imap::FetchItem&)>& on_item,
                           const std::function<void()>& while_answered = {});
    // UID FETCH (or FETCH by sequence numbers) of several sets with the same items, pipelined
    // (imap::Client::fetch_pipelined, `while_answered` as there); after a lost connection every set
    // fails at once with that error.
    void fetch_pipelined(const std::vector<std::string>& sets, std::string_view items, size_t depth,
                         const std::function<void(imap::FetchItem&)>& on_item,
                         const std::function<void(size_t, const imap::ImapStatus&)>& on_done, bool uid = true,
                         const std::function<void()>& while_answered = {});
    imap::ImapResult<std::vector<uint32_t>> uid_search_all();
    // The UIDs of the messages at sequence numbers first..last, as ranges (UID SEARCH RETURN (ALL)).
    imap::ImapResult<std::vector<imap::UidRange>> uid_ranges_at(uint32_t first, uint32_t last);
    // Of `uids`, those the selected folder still holds, sorted, as a UID FETCH ... (UID) answer
    // names them: a server may answer BAD to a FETCH or STORE that names a UID it no longer has,
    // so a UID that came from the cache is asked about before anything names it. A refused set is
    // asked again in forms every server answers; an error only when none was answered.
    imap::ImapResult<std::vector<uint32_t>> present_uids(std::vector<uint32_t> uids);
    // Runs `hook` while an answer is awaited and the server has sent nothing for a moment, until
    // set again (none: no hook).
    void while_idle(std::function<void()> hook) { client_.set_idle(std::move(hook)); }
    // LOGOUT; skipped on a lost connection, and its failure never matters.
    void logout();

    // The connection-level error that ended the session, if any.
    const std::optional<imap::ImapError>& lost() const { return lost_; }
    // The session was lost because the server ended it (BYE), not the link.
    bool ended_by_server() const { return lost_.has_value() && client_.ended_by_server(); }

private:
    template <class T>
    imap::ImapResult<T> note(imap::ImapResult<T> result) {
        if (!result.ok() && result.error().is_connection_level() && !lost_) lost_ = result.error();
        return result;
    }

    imap::Client& client_;
    std::optional<imap::ImapError> lost_;
    std::optional<bool> resyncs_;
};

}  // namespace qel::sync
