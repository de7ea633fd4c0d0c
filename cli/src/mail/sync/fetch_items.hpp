#pragma once
// Turning FETCH responses into cache records, taking only what was asked for.
//
// A server may send FETCH responses the command did not ask for (flag changes of other
// messages) or leave out a requested section. Such items are never stored: a record is made only
// from an item with the requested UID and the requested section, so an unsolicited flags update
// never overwrites a cached header with empty fields and a missing section never becomes an
// empty body.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/cache/email_rows.hpp"
#include "mail/imap/client.hpp"
#include "mail/message_records.hpp"

namespace qel::sync {

// A UID set for UID FETCH: the UIDs in decimal joined by "," in the given order (no ranges).
std::string uid_set_text(std::span<const uint32_t> uids);

// The UIDs a batch asked for, to test the UIDs of the answers.
class RequestedUids {
public:
    explicit RequestedUids(std::span<const uint32_t> uids);
    // The item's UID when it carries one that was asked for.
    std::optional<uint32_t> match(const imap::FetchItem& item) const;

private:
    std::vector<uint32_t> sorted_;
};

// The header section (BODY[HEADER] or RFC822.HEADER) or the whole message (BODY[] or RFC822).
const std::string* header_section(const imap::FetchItem& item);
const std::string* message_section(const imap::FetchItem& item);

// The item's summary (EmailSummary of its UID, flags and header fields); the header fields come
// from the header section, else from the whole message.
mail::EmailSummary summarize_item(const imap::FetchItem& item);

// True when the header block holds at least one header field ("Name: value") before its end.
bool has_header_fields(std::string_view header);

// The item's summary, when the item carries a UID and its header section (or whole message) holds
// a header field; none for an answer without the section, with an empty one (a literal of size
// 0) or with text that is no header: a row made of it would have no subject, sender or
// Message-ID, so it is asked for again instead of stored.
std::optional<mail::EmailSummary> readable_summary(const imap::FetchItem& item);

// What a fetch that stores messages asks for of each one.
enum class Fetched {
    Headers,        // UID, flags and header: a row
    HeadersAgain,   // the same, asked for a second time (a first answer held no header)
    WholeMessages,  // UID, flags and the whole message: a body file and its row
    Bodies,         // the whole message of a cached row: its body file
};

// One answer of such a fetch, read without touching the cache: the same reading serves the
// connection that writes the cache and a second connection reading on its own thread.
struct ItemReading {
    // An answer to the fetch: one with FLAGS, as asked for, when rows are fetched (its section
    // may still be missing), one with the message section when bodies are.
    bool answered = false;
    // Headers and whole messages: the row, when the answer can be read (readable_summary). A
    // second reading keeps a header section that is not empty as it is: the same twice, the
    // message holds no more.
    std::optional<mail::EmailSummary> row;
    // Whole messages and bodies: the text of the body file (empty: none to write).
    const std::string* message = nullptr;

    // Answered with a row asked for, and none could be made: the message is asked for again.
    bool unreadable(Fetched what) const { return answered && what != Fetched::Bodies && !row; }
};
ItemReading read_item(const imap::FetchItem& item, Fetched what);

// The item's (uid, \Seen, \Flagged); none without a UID or without a FLAGS list.
std::optional<cache::FlagTriple> flag_triple(const imap::FetchItem& item);

inline cache::FlagTriple flag_triple(const mail::EmailSummary& summary) {
    return cache::FlagTriple{summary.uid, summary.read, summary.starred};
}

}  // namespace qel::sync
