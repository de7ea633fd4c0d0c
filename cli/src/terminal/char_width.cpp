/*
 * Looks a code point up by binary search in a table of inclusive ranges; the search needs them
 * sorted and free of overlap, and a code point in a gap between two ranges is not wide.
 */
#include "terminal/char_width.hpp"

#include <algorithm>
#include <iterator>

namespace qel::terminal {

namespace {

struct WideRange {
    char32_t first;
    char32_t last;
};

#include "terminal/wide_ranges.inc"

}  // namespace

bool is_wide_code_point(char32_t cp) {
    // The first range that does not end before cp.
    const auto* it = std::lower_bound(std::begin(kWideRanges), std::end(kWideRanges), cp,
                                      [](const WideRange& range, char32_t value) { return range.last < value; });
    return it != std::end(kWideRanges) && it->first <= cp;
}

const char* wide_ranges_unicode_version() { return kWideRangesUnicodeVersion; }

}  // namespace qel::terminal
