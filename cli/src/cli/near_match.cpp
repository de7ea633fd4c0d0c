/*
 * Finds the known name closest to a mistyped word. closest_match scores each candidate with
 * jaro_similarity, from 0 for nothing in common to 1 for equal, and keeps the best one above a
 * threshold. Comparison is by byte and case-sensitive.
 */
#include "cli/near_match.hpp"

#include <algorithm>
#include <cstddef>

namespace qel::cli {

double jaro_similarity(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    // Long inputs are cut: the measure only serves to suggest names, which are short.
    constexpr std::size_t limit = 256;
    if (a.size() > limit) a = a.substr(0, limit);
    if (b.size() > limit) b = b.substr(0, limit);
    // Equal characters pair up only within this distance: for "sned" and "send" it is 4 / 2 - 1 =
    // 1.
    std::size_t window = std::max(a.size(), b.size()) / 2;
    window = window > 0 ? window - 1 : 0;
    std::vector<bool> a_matched(a.size(), false);
    std::vector<bool> b_matched(b.size(), false);
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::size_t lo = i > window ? i - window : 0;
        std::size_t hi = std::min(b.size(), i + window + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            if (!b_matched[j] && a[i] == b[j]) {
                a_matched[i] = true;
                b_matched[j] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) return 0.0;
    std::size_t transpositions = 0;
    std::size_t j = 0;
    // Both sides have equally many matched characters, so j finds a partner for each. "sned"
    // against "send" has two out of order, so t is 1 and the score (1 + 1 + 3/4) / 3, about 0.92.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a_matched[i]) continue;
        while (!b_matched[j]) ++j;
        if (a[i] != b[j]) ++transpositions;
        ++j;
    }
    double m = static_cast<double>(matches);
    double t = static_cast<double>(transpositions) / 2.0;
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) / 3.0;
}

std::optional<std::string> closest_match(std::string_view typed,
                                         const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    double best_score = 0.7;
    for (const auto& candidate : candidates) {
        double score = jaro_similarity(typed, candidate);
        // Strictly greater: a score of just 0.7 suggests nothing, and the earlier candidate wins a
        // tie.
        if (score > best_score) {
            best_score = score;
            best = candidate;
        }
    }
    return best;
}

}  // namespace qel::cli
