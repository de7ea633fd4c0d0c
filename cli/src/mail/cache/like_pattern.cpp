/*
 * Wraps the needle in wildcards after escaping it character by character: a_5% becomes %a\_5\%%.
 */
#include "mail/cache/like_pattern.hpp"

namespace qel::cache {

std::string like_contains_pattern(std::string_view needle) {
    std::string pattern = "%";
    pattern.reserve(needle.size() + 2);
    for (char c : needle) {
        if (c == '\\' || c == '%' || c == '_') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

}  // namespace qel::cache
