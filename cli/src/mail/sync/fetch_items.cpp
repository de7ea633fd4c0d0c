#include "mail/sync/fetch_items.hpp"

#include <algorithm>

#include "mail/cache/header_block.hpp"
#include "utils/address.hpp"
#include "utils/text.hpp"

namespace qel::sync {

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
    if (!uid || !item.flags()) return std::nullopt;
    return cache::FlagTriple{*uid, item.has_flag("\\Seen"), item.has_flag("\\Flagged")};
}

// Interim header reading: the fields the cache keys on, values as sent. The message model's
// header summary replaces it.
mail::EmailSummary summarize_item(const imap::FetchItem& item) {
    mail::EmailSummary summary;
    summary.uid = item.uid().value_or(0);
    summary.read = item.has_flag("\\Seen");
    summary.starred = item.has_flag("\\Flagged");
    const std::string* bytes = header_section(item);
    if (bytes == nullptr) bytes = message_section(item);
    if (bytes == nullptr || bytes->empty()) return summary;
    auto fields = cache::scan_header_block(*bytes);
    if (!fields) return summary;
    for (const auto& field : *fields) {
        std::string name = utils::to_lower_ascii(field.name);
        std::string value = utils::trim(field.value);
        if (name == "subject") summary.subject = value;
        else if (name == "from") summary.sender = value;
        else if (name == "to" && !value.empty()) summary.to = value;
        else if (name == "cc" && !value.empty()) summary.cc = value;
        else if (name == "message-id" && !value.empty()) summary.message_id = value;
        else if (name == "in-reply-to" && !value.empty()) summary.in_reply_to = value;
        else if (name == "references" && !value.empty()) summary.references = value;
        else if (name == "list-unsubscribe" && !value.empty()) summary.list_unsubscribe = value;
    }
    summary.sender_email = utils::normalize_address(summary.sender);
    summary.is_newsletter = summary.list_unsubscribe.has_value();
    return summary;
}

}  // namespace qel::sync
