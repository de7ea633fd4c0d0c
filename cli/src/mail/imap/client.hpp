#pragma once
// An IMAP4rev1 client session over a transport: one command at a time, responses read
// incrementally, FETCH results handed to the caller one message at a time.
//
// Every string argument is sent quoted (with \ and " escaped) or, when it holds 8-bit bytes, as a
// literal; CR, LF and NUL are refused with an invalid-character error before anything is sent.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "mail/imap/error.hpp"
#include "mail/imap/response.hpp"
#include "mail/imap/transport.hpp"

namespace qel::imap {

// A value, or the IMAP error (its kind and the server's text) for describe_imap_error.
template <class T>
using ImapResult = Result<T, ImapError>;

struct Done {};
using ImapStatus = ImapResult<Done>;

// A command line under construction: safe atoms, strings that get quoted, literals.
class Command {
public:
    explicit Command(std::string_view verb) { text(verb); }
    Command& text(std::string_view atoms);        // trusted protocol text, sent as is
    Command& astring(std::string_view value);     // a user or server string, quoted or literal
    Command& literal(std::string_view bytes);     // always a literal (message data)
    Command& sp() { return text(" "); }

    struct Piece {
        bool is_literal = false;
        std::string bytes;
    };
    const std::vector<Piece>& pieces() const { return pieces_; }
    const std::optional<ImapError>& invalid() const { return invalid_; }

private:
    std::vector<Piece> pieces_;
    std::optional<ImapError> invalid_;
};

struct MailboxStatus {
    uint32_t exists = 0;
    uint32_t recent = 0;
    std::optional<uint32_t> uid_validity;
    std::optional<uint32_t> uid_next;
    std::optional<uint32_t> unseen;
    std::vector<std::string> flags;
    bool read_only = false;
    // HIGHESTMODSEQ of a SELECT with CONDSTORE (RFC 7162); none for a folder without mod-sequences
    // (NOMODSEQ) or a plain SELECT.
    std::optional<uint64_t> highest_modseq;
};

// A run of UIDs, first <= last, as a server's compact set names them.
struct UidRange {
    uint32_t first = 0;
    uint32_t last = 0;
    bool operator==(const UidRange&) const = default;
};

// The ranges of a sequence set of numbers ("1:5,7,12:10"); none when it is not one (a 0, a `*`,
// a number past 32 bits).
std::optional<std::vector<UidRange>> parse_uid_ranges(std::string_view set);

struct ListEntry {
    std::vector<std::string> attributes;  // as sent, e.g. "\HasNoChildren", "\Trash"
    std::optional<std::string> delimiter;
    std::string name;  // raw (modified UTF-7) name
    bool has_attribute(std::string_view attribute) const;  // ASCII case-insensitive
};

// A namespace: the prefix its folder names begin with ("INBOX." or "") and its hierarchy
// delimiter.
struct Namespace {
    std::string prefix;
    std::optional<std::string> delimiter;
};

// One untagged FETCH response.
struct FetchItem {
    uint32_t sequence = 0;
    std::vector<std::pair<std::string, Value>> items;  // item name upper-cased, its value

    const Value* find(std::string_view name) const;  // exact upper-case item name
    std::optional<uint32_t> uid() const;
    std::optional<std::vector<std::string>> flags() const;
    bool has_flag(std::string_view flag) const;  // ASCII case-insensitive
    // The contents of a body section (BODY[], BODY[HEADER], RFC822.HEADER, ...), if present and
    // not NIL. `section` is matched on the item name without any <origin> suffix.
    const std::string* body(std::string_view section) const;
};

// What a SELECT with QRESYNC (RFC 7162) is told and what its answer brings: the UIDVALIDITY, the
// HIGHESTMODSEQ and the set of UIDs the client knew at its last sync; the UIDs expunged since
// (VANISHED (EARLIER), possibly more than were ever there) and the FETCH responses of the messages
// whose flags changed since. `readable` false: a VANISHED response could not be read, and the
// answer tells nothing.
struct Resync {
    uint32_t uidvalidity = 0;
    uint64_t modseq = 0;
    std::string known_uids;
    std::vector<UidRange> vanished;
    std::vector<FetchItem> changed;
    bool readable = true;
};

class Client {
public:
    explicit Client(std::unique_ptr<Transport> transport, size_t buffer_size = 8192);

    // Reads the server greeting. PREAUTH counts as logged in; BYE is a refusal.
    ImapStatus read_greeting();

    ImapStatus login(std::string_view user, std::string_view password);
    // AUTHENTICATE with a SASL step called per server challenge (decoded from base64; an empty
    // challenge asks for the initial response); the step's answer is sent base64-encoded.
    ImapStatus authenticate(std::string_view mechanism, const std::function<std::string(std::string_view)>& step);

    ImapResult<std::set<std::string>> capability();
    bool has_capability(std::string_view name) const;  // from the last CAPABILITY seen
    // The server has ended the session (an untagged BYE).
    bool ended_by_server() const { return bye_seen_; }

    // With `condstore`, SELECT ... (CONDSTORE), for servers that offer CONDSTORE; with `resync`,
    // SELECT ... (QRESYNC (...)), for a session that has enabled QRESYNC.
    ImapResult<MailboxStatus> select(std::string_view mailbox, bool condstore = false, Resync* resync = nullptr);
    ImapResult<MailboxStatus> examine(std::string_view mailbox);
    ImapResult<std::vector<ListEntry>> list(std::string_view reference, std::string_view pattern);
    // The first personal namespace of NAMESPACE (RFC 2342); none when the server lists none.
    // Only for servers that offer NAMESPACE.
    ImapResult<std::optional<Namespace>> personal_namespace();

    // FETCH or UID FETCH; `on_item` sees each message as it arrives. `while_answered`, when
    // given, runs once the command is on the wire and before its answer is read, so that local
    // work overlaps the server's (not when the command could not be sent).
    ImapStatus fetch(std::string_view sequence_set, std::string_view items, bool uid,
                     const std::function<void(FetchItem&)>& on_item,
                     const std::function<void()>& while_answered = {});
    // Several FETCH or UID FETCH commands with the same items, pipelined: up to `depth` of them
    // are on the wire at once, so the next one is sent while the answer to the current one
    // streams in. Each untagged FETCH goes to `on_item`; `on_done(index, status)` reports each
    // command's result as its tagged answer arrives (in order with an in-order server). A
    // connection-level failure ends every command not yet answered with that error, unsent ones
    // included, without sending them. `while_answered`, when given, runs once the first commands
    // are on the wire and before any answer is read (not when none could be sent).
    void fetch_pipelined(const std::vector<std::string>& sequence_sets, std::string_view items, bool uid,
                         size_t depth, const std::function<void(FetchItem&)>& on_item,
                         const std::function<void(size_t, ImapStatus)>& on_done,
                         const std::function<void()>& while_answered = {});
    // SEARCH or UID SEARCH with criteria built by the caller (strings through Command::astring),
    // e.g. Command("UNSEEN FROM").sp().astring(name). Criteria holding 8-bit bytes go with
    // CHARSET UTF-8; a server that answers NO [BADCHARSET] is asked once more without it.
    ImapResult<std::vector<uint32_t>> search(const Command& criteria, bool uid);
    // UID SEARCH RETURN (ALL) with trusted criteria (RFC 4731, for servers that offer ESEARCH): the
    // UIDs found as the ranges of the server's compact set (none found: no ranges).
    ImapResult<std::vector<UidRange>> uid_search_ranges(std::string_view criteria);
    // STORE or UID STORE, e.g. operation "+FLAGS.SILENT", flags "(\Seen)".
    ImapStatus store(std::string_view sequence_set, std::string_view operation, std::string_view flags, bool uid);
    ImapStatus copy(std::string_view sequence_set, std::string_view mailbox, bool uid);
    // MOVE or UID MOVE (RFC 6851); only for servers that offer MOVE.
    ImapStatus move(std::string_view sequence_set, std::string_view mailbox, bool uid);
    ImapStatus expunge();
    ImapStatus uid_expunge(std::string_view uid_set);
    ImapStatus create(std::string_view mailbox);
    ImapStatus append(std::string_view mailbox, std::string_view flags, std::string_view message);
    ImapStatus noop();
    ImapStatus logout();

    // Runs any command; untagged responses go to `on_untagged`. `while_answered` as for fetch.
    ImapStatus run(const Command& command, const std::function<void(Response&)>& on_untagged = {},
                   const std::function<void()>& while_answered = {});

    uint32_t exists() const { return exists_; }
    // A hook run while an answer is awaited and the server has sent nothing for a moment
    // (ResponseReader::set_idle); none: no hook.
    void set_idle(std::function<void()> hook) { reader_.set_idle(std::move(hook)); }

private:
    ImapStatus finish(const Response& tagged);
    bool send(std::string_view data, ImapError& error);
    void note_untagged(const Response& response);
    void deliver_fetch(Response& r, const std::function<void(FetchItem&)>& on_item);
    ImapResult<MailboxStatus> select_or_examine(std::string_view verb, std::string_view mailbox,
                                                bool condstore = false, Resync* resync = nullptr);
    std::string next_tag();

    std::unique_ptr<Transport> transport_;
    ResponseReader reader_;
    unsigned tag_counter_ = 0;
    std::set<std::string> capabilities_;
    uint32_t exists_ = 0;
    bool bye_seen_ = false;
};

// True when the text is a well-formed sequence set ("1:*", "4,7:9").
bool is_sequence_set(std::string_view set);

}  // namespace qel::imap
