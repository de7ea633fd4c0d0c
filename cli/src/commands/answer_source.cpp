/*
 * Combines the store's unfinished refresh with the current cache answer into the JSON source
 * fields.
 */
#include "commands/answer_source.hpp"

#include "mail/cache_answer.hpp"

namespace qel::commands {

std::string answer_source_fields(const store::MailStore& store) {
    std::optional<ErrorText> fallback = store.unfinished_refresh();
    auto answer = mail::cache_answer();
    // An unfinished refresh takes precedence over the cache answer's own failure.
    if (!fallback && answer) fallback = answer->fallback;
    return outcomes::source_json_fields(answer.has_value() || fallback.has_value(), fallback ? &*fallback : nullptr);
}

}  // namespace qel::commands
