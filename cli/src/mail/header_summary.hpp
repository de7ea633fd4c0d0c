#pragma once
// One FETCH response item (UID, FLAGS, header section) into the EmailSummary that the cache
// stores and the commands list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mail/message_records.hpp"

namespace qel::mail {

// What the summary needs of a FETCH item; the IMAP layer fills it from its response.
struct FetchedHeaders {
    std::optional<uint32_t> uid;
    std::vector<std::string> flags;         // as sent, e.g. "\\Seen"
    std::optional<std::string> header;      // BODY[HEADER] or RFC822.HEADER
    std::optional<std::string> whole_body;  // BODY[] or RFC822
};

// Never fails: unreadable headers leave the record at its starting values.
EmailSummary parse_header_summary(const FetchedHeaders& item);

}  // namespace qel::mail
