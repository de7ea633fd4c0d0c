#pragma once
// One account's mailbox as the commands use it: the operations of reading, changing, searching,
// synchronising and sending, behind one interface with two implementations, the server account
// (IMAP with the local cache) and the built-in demo mailbox. A command picks its store once
// (open_store) and never asks which one it has; whatever really differs between the two (the
// demo's simulated sync statistics, its storage figures, its badge) is an operation here.
//
// Every operation hands back the same records on both stores, so the commands print them with
// one code path. Failures are error texts; a missing message's text contains "not found".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "mail/cache/stats.hpp"
#include "mail/conversation.hpp"
#include "mail/message_records.hpp"
#include "mail/search_criteria.hpp"
#include "mail/send/send_message.hpp"
#include "mail/sender_sort.hpp"
#include "mail/sync/stats.hpp"
#include "mail/sync/sync_mode.hpp"

namespace qel::store {

// How a read may use the server: `offline` answers from the cache alone; `refresh` fetches again
// what the cache already holds. The demo mailbox has no server and ignores both.
// `peek` leaves the message's read state as it is: a reply or forward reads what it answers
// before it knows whether anything is sent.
struct Freshness {
    bool offline = false;
    bool refresh = false;
    bool peek = false;
};

// A folder as `folders` lists it: its raw name, and whether the server lists it only as the parent
// of others (\Noselect or \NonExistent): it holds no messages and cannot be opened.
struct ListedFolder {
    std::string name;
    bool parent_only = false;

    bool operator==(const ListedFolder&) const = default;
};

struct SenderList {
    std::vector<mail::SenderSummary> senders;  // display order, at most the number asked for
    uint64_t scanned = 0;                      // messages the senders were counted from
    std::string folder;                        // the folder counted, as the typed name resolved
};

struct SearchRequest {
    std::optional<std::string> folder;  // one name or several separated by ","; none: INBOX
    bool all_folders = false;
    bool include_spam = false;
    mail::SearchCriteria criteria;
    uint32_t limit = 10;
};

// What a search found and how its scope is labelled.
struct SearchOutcome {
    std::vector<mail::EmailSummary> emails;  // newest first
    std::vector<std::string> scope;          // folder names as stored, or one "All Folders" label
    std::optional<ErrorText> unfinished;     // as MailStore::unfinished_refresh
};

struct ConversationQuery {
    std::optional<std::string> folder;       // none: the active mailboxes (all with all_folders)
    std::optional<std::string> participant;  // as typed
    uint64_t number = 10;                    // 0: no limit
    uint64_t scan = 100;                     // 0: no limit
    bool all_folders = false;
    bool unread_only = false;
    bool starred_only = false;
    bool exclude_newsletters = false;
    bool newsletters_only = false;
    bool show_all = false;
};

struct ConversationList {
    std::vector<mail::ConversationSummary> conversations;  // display order
    uint64_t scanned = 0;                                  // messages threaded
    std::optional<std::string> folder;                     // the folder a typed name resolved to
};

class MailStore {
public:
    virtual ~MailStore() = default;

    // The word output shows in brackets beside the account ("DEMO"); empty for a server account.
    virtual std::string_view badge() const = 0;

    // The folders in the store's order.
    virtual Result<std::vector<ListedFolder>> folders(bool offline) = 0;

    // The folder's newest `number` messages, highest UID first. A sender filter matches the
    // sender's name or address.
    virtual Result<std::vector<mail::EmailSummary>> list(const std::string& folder, uint32_t number, bool unread_only,
                                                         const std::optional<std::string>& sender_filter,
                                                         Freshness freshness) = 0;

    // The last list, search, senders or conversations answered with what the refresh before it stored, and
    // the refresh did not finish (a disk that ran out of room): the command fails with this once
    // it has shown the answer. None otherwise.
    virtual std::optional<ErrorText> unfinished_refresh() const { return std::nullopt; }

    // The folder a typed name stands for, as list, read and the others resolve it ("sent" may be
    // "INBOX.Gesendete Objekte"); the name itself where the store knows no other. Once an
    // operation of this store has acted on a typed name, the folder it acted on.
    virtual std::string folder_named(const std::string& typed, bool offline) { (void)offline; return typed; }

    // The folder a typed name stands for among the folders the cache keeps, as the offline
    // commands resolve it; a name the cache's listing lacks, or gives only as a parent of
    // others, is FolderMissing with the text every command gives it.
    virtual Result<std::string> cached_folder(const std::string& typed) { return typed; }

    // One message, parsed; reading marks it read. `keep_tracking` keeps tracking links in the body.
    virtual Result<mail::MessageDetail> read(const std::string& folder, uint32_t uid, bool keep_tracking,
                                             Freshness freshness) = 0;
    // One message's raw bytes; also marks it read.
    virtual Result<std::string> raw(const std::string& folder, uint32_t uid, Freshness freshness) = 0;
    // One message's header summary and flags, leaving it unread when it was; its `folder` is the
    // folder it was found in, where a role name ("trash") stands for another.
    virtual Result<mail::EmailSummary> summary(const std::string& folder, uint32_t uid) = 0;

    // Sets (true), clears (false) or leaves (none) the read and starred flags.
    virtual Status set_flags(const std::string& folder, uint32_t uid, std::optional<bool> read,
                             std::optional<bool> starred) = 0;
    // What a delete from the folder would do now: move to the Trash folder, or remove for good.
    virtual Result<mail::Disposal> disposal(const std::string& folder) = 0;
    // Moves the message to the trash folder, or removes it for good when it is in the trash or
    // the account has none; what it did. A delete for good that was not agreed to (the Trash
    // folder went away after the question) changes nothing and fails.
    virtual Result<mail::Disposal> remove(const std::string& folder, uint32_t uid, bool may_delete_for_good) = 0;

    virtual Result<SearchOutcome> search(const SearchRequest& request, bool offline) = 0;

    // The senders of the folder's `scan` newest messages.
    virtual Result<SenderList> senders(const std::string& folder, uint32_t scan, uint32_t number, mail::SenderSort sort,
                                       Freshness freshness) = 0;

    virtual Result<ConversationList> conversations(const ConversationQuery& query, Freshness freshness) = 0;

    // One folder (none: every folder) brought up to date, and what that did.
    virtual Result<sync::AccountSyncStats> sync(const std::optional<std::string>& folder, bool headers_only,
                                                const sync::SyncMode& mode) = 0;

    // Sends the message and keeps a copy in the Sent folder; prints its success line on
    // standard output.
    virtual Status send(const mail::send::OutgoingMail& mail) = 0;

    // What the account keeps on disk, for the account shown under `account_name`; `folder`
    // limits the folder rows.
    virtual cache::AccountStorageStats storage_status(const std::string& account_name,
                                                      const std::optional<std::string>& folder) = 0;
};

// What a listing command returns once it has shown its answer: the failure of a refresh that did
// not finish (MailStore::unfinished_refresh), else success.
inline Status after_answer(const MailStore& store) {
    if (auto unfinished = store.unfinished_refresh()) return make_error(std::move(*unfinished));
    return {};
}

}  // namespace qel::store
