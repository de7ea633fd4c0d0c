#pragma once
// The `search` filters run against one server folder: SELECT, one UID SEARCH built from the
// criteria, and a header fetch of the newest matches. A sender, recipient or participant term
// that is a name rather than an address is widened first by a small header scan that finds the
// addresses whose display names hold it.
//
// User text never becomes protocol text: a search key is kept as protocol words plus values, and
// every value goes to the server through the IMAP client's quoting (or as a literal when it holds
// 8-bit bytes); CR, LF and NUL are refused before anything is sent.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mail/search_criteria.hpp"
#include "base/result.hpp"
#include "mail/imap/client.hpp"
#include "mail/message_records.hpp"

namespace qel::search {

// One search key (or a whole search text): protocol words and the values between them.
struct SearchKey {
    struct Piece {
        bool is_value = false;
        std::string text;  // protocol text as is, or a value (already trimmed)
    };
    std::vector<Piece> pieces;

    bool empty() const { return pieces.empty(); }
    // The key as the server reads it, values in escaped double quotes: `SUBJECT "a \"b\""`.
    std::string text() const;
    // The command form for the IMAP client: values quoted or sent as literals.
    imap::Command command() const;
};

// `KEY "<value>"`, the value trimmed.
SearchKey quote_search_criterion(std::string_view key, std::string_view value);
// One key matching when any of them matches: A; OR A B; OR (OR A B) C; ...
SearchKey join_or_criteria(const std::vector<SearchKey>& keys);

// "2024-03-05", "2024/03/05" and "05-Mar-2024" as "05-Mar-2024"; none for anything else.
std::optional<std::string> format_imap_date(std::string_view text);
// The date a search date text names, as an IMAP date: the forms above, else any date that
// `parse_search_date` reads (its UTC day); none when it reads as no date.
std::optional<std::string> imap_search_date(std::string_view text);
// The byte count of a size text such as 5M, 500KB, 1g or 100 (units of 1024); none when it does
// not read.
std::optional<uint64_t> parse_larger_size(std::string_view text);

// Addresses whose From display name (or whole From text) holds the term, among the newest 50
// messages the server finds FROM the term. A failed search gives no addresses; a failed fetch is
// an error.
Result<std::set<std::string>> scan_sender_headers(imap::Client& session, std::string_view term);
// Addresses of To, Cc and Bcc mailboxes whose display name holds the term (newest 50 matches).
Result<std::set<std::string>> scan_recipient_headers(imap::Client& session, std::string_view term);

// The whole search text for the criteria; the folder must be selected (the scans search it).
SearchKey build_imap_search_query(imap::Client& session, const mail::SearchCriteria& criteria);

// SELECT, search and fetch the newest `limit` matches' headers, UID descending, each with
// `folder` set. `quiet` leaves out the slow-step notice (a progress bar is shown instead).
Result<std::vector<mail::EmailSummary>> search_imap_folder(imap::Client& session, const std::string& folder, bool quiet,
                                                           const mail::SearchCriteria& criteria, uint32_t limit);
// The newest `limit` UIDs that match on the folder the session has selected, UID descending.
Result<std::vector<uint32_t>> search_selected_uids(imap::Client& session, const std::string& folder, bool quiet,
                                                   const mail::SearchCriteria& criteria, uint32_t limit);
// The same as search_imap_folder on the folder the session has selected already; the headers are
// read here, for a search whose folder has no cache to keep them in.
Result<std::vector<mail::EmailSummary>> search_selected_folder(imap::Client& session, const std::string& folder,
                                                               bool quiet, const mail::SearchCriteria& criteria,
                                                               uint32_t limit);

// The UIDs in decimal joined by ",".
std::string join_uids(const std::vector<uint32_t>& uids, size_t begin, size_t end);

}  // namespace qel::search
