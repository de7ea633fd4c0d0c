#pragma once
// Near-match suggestions for mistyped command and option names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::cli {

// Jaro similarity of two texts, 0 (nothing alike) to 1 (equal), compared byte by byte.
double jaro_similarity(std::string_view a, std::string_view b);

// The candidate most similar to `typed` when its similarity is above 0.7; ties go to the
// earlier candidate.
std::optional<std::string> closest_match(std::string_view typed,
                                         const std::vector<std::string>& candidates);

}  // namespace qel::cli
