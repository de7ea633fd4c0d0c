/*
 * Turns the items of FETCH answers into what the cache stores: rows, flag triples and body texts.
 * read_item is the step that joins the others: it first decides whether an item answers the fetch
 * at all, then finds the header or message section under either of its two names, and has
 * readable_summary check for real header text before summarize_item builds a row. Items are only
 * read here, and the message text is handed on as a pointer rather than a copy, so it must be used
 * while the item is still alive.
 */
#include "mail/sync/fetch_items.hpp"

#include <algorithm>

#include "mail/header_summary.hpp"

namespace qel::sync {

// Duplicates stay in the text ({7,3,3} gives "7,3,3"), and an empty span gives an empty text,
// which is no valid UID set.
std::string uid_set_text(std::span<const uint32_t> uids) {
    std::string text;
    for (uint32_t uid : uids) {
        if (!text.empty()) text += ',';
        text += std::to_string(uid);
    }
    return text;
}

RequestedUids::RequestedUids(std::span<const uint32_t> uids) : sorted_(uids.begin(), uids.end()) {
    std::sort(sorted_.begin(), sorted_.end());
}

std::optional<uint32_t> RequestedUids::match(const imap::FetchItem& item) const {
    auto uid = item.uid();
    // UID 0 is refused even if it was asked for, since no message can have it. The binary search
    // relies on the constructor's sort.
    if (!uid || *uid == 0 || !std::binary_search(sorted_.begin(), sorted_.end(), *uid)) return std::nullopt;
    return uid;
}

const std::string* header_section(const imap::FetchItem& item) {
    if (const auto* h = item.body("BODY[HEADER]")) return h;
    return item.body("RFC822.HEADER");
}

const std::string* message_section(const imap::FetchItem& item) {
    if (const auto* m = item.body("BODY[]")) return m;
    return item.body("RFC822");
}

std::optional<cache::FlagTriple> flag_triple(const imap::FetchItem& item) {
    auto uid = item.uid();
    const imap::Value* flags = item.find("FLAGS");  // a list, not copied
    if (!uid || flags == nullptr || !flags->is_list()) return std::nullopt;
    return cache::FlagTriple{*uid, item.has_flag("\\Seen"), item.has_flag("\\Flagged")};
}

// The header block of a whole message and the empty line after it (the body is not needed for
// the summary and can be large); the whole text when it has no empty line.
std::string_view header_block_of(std::string_view message) {
    // With "A: 1\r\n\r\nHi" the first line ends at offset 5, the next line is "\r" ending at
    // offset 7, and the first 8 characters are returned.
    for (size_t pos = 0; pos < message.size();) {
        size_t eol = message.find('\n', pos);
        if (eol == std::string_view::npos) break;
        std::string_view line = message.substr(pos, eol - pos);
        if (line.empty() || line == "\r") return message.substr(0, eol + 1);
        pos = eol + 1;
    }
    return message;
}

mail::EmailSummary summarize_item(const imap::FetchItem& item) {
    mail::FetchedHeaders fetched;
    fetched.uid = item.uid();
    if (auto flags = item.flags()) fetched.flags = std::move(*flags);
    if (const std::string* header = header_section(item)) {
        fetched.header = *header;
    } else if (const std::string* message = message_section(item)) {
        fetched.whole_body = std::string(header_block_of(*message));
    }
    return mail::parse_header_summary(fetched);
}

}  // namespace qel::sync

namespace qel::sync {

bool has_header_fields(std::string_view header) {
    for (size_t pos = 0; pos < header.size();) {
        size_t eol = header.find('\n', pos);
        std::string_view line = header.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        if (line.empty() || line == "\r") return false;  // the end of the header block
        const size_t colon = line.find(':');
        // A folded line starts with a blank and names no field; "Hello there: x" fails because of
        // the blank before its colon. A line that fails doesn't decide the result: the search goes
        // on to the next one. Reading line[0] relies on the empty-line return above.
        if (line[0] != ' ' && line[0] != '\t' && colon != std::string_view::npos && colon > 0 &&
            line.substr(0, colon).find_first_of(" \t") == std::string_view::npos)
            return true;
        if (eol == std::string_view::npos) break;
        pos = eol + 1;
    }
    return false;
}

std::optional<mail::EmailSummary> readable_summary(const imap::FetchItem& item) {
    auto uid = item.uid();
    if (!uid || *uid == 0) return std::nullopt;
    if (const std::string* header = header_section(item)) {
        // A header section that is present decides alone: when it is empty, the whole message is
        // not tried instead.
        if (!has_header_fields(*header)) return std::nullopt;
    } else if (const std::string* message = message_section(item)) {
        if (!has_header_fields(header_block_of(*message))) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return summarize_item(item);
}

ItemReading read_item(const imap::FetchItem& item, Fetched what) {
    ItemReading reading;
    if (what == Fetched::Headers || what == Fetched::HeadersAgain) {
        const imap::Value* flags = item.find("FLAGS");
        if (flags == nullptr || !flags->is_list()) return reading;  // a flag update, not the answer asked for
        reading.answered = true;
        reading.row = readable_summary(item);
        // Without this second chance, a message whose header has text but no field would stay
        // unreadable however often it was fetched.
        if (!reading.row && what == Fetched::HeadersAgain) {
            const std::string* header = header_section(item);
            if (header != nullptr && !header->empty()) reading.row = summarize_item(item);
        }
        return reading;
    }
    reading.message = message_section(item);
    if (reading.message == nullptr) return reading;
    reading.answered = true;
    if (what == Fetched::WholeMessages) {
        reading.row = readable_summary(item);
        // `answered` stays true, so unreadable() reports the message and it can be asked for
        // again.
        if (!reading.row) reading.message = nullptr;  // no body file without its row
    }
    return reading;
}

}  // namespace qel::sync
