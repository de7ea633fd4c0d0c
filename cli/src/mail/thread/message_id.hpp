#pragma once
// Reading the threading headers: Message-ID, In-Reply-To and References.

#include <string>
#include <string_view>
#include <vector>

namespace qel::mail {

// The id of a Message-ID value: trimmed, one surrounding pair of angle brackets removed, trimmed
// again. Empty when the message has no usable id. Case is kept; ids compare byte for byte.
std::string normalize_message_id(std::string_view value);

// The ids an In-Reply-To or References value names, in order, repeats kept. Ids are taken from
// angle brackets; a value without any bracketed id is read as white-space-separated words, of
// which those holding an "@" and no quotes or commas are ids.
std::vector<std::string> parse_references(std::string_view value);

// The same, as views into the value, without allocating: the threading hot path.
std::string_view message_id_view(std::string_view value);
void reference_views(std::string_view value, std::vector<std::string_view>& ids);  // replaces `ids`

// The ids of an In-Reply-To value. Old mailers wrote a phrase around the id, often with the
// author's address in brackets too ("Message from A <a@example.org> of "..." <id@host>"); the
// address is no message id and would join every thread that author replied to. So when text
// stands outside the brackets, only the last bracketed id counts, as in JWZ's threading.
void in_reply_to_views(std::string_view value, std::vector<std::string_view>& ids);  // replaces `ids`

}  // namespace qel::mail
