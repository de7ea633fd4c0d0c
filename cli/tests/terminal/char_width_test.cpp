// The generated table of wide code points against ICU's Unicode data, over every code point:
// a failure means ICU has moved on and cli/tools/wide_ranges_gen.cpp must be run again.

#include "terminal/char_width.hpp"

#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <gtest/gtest.h>

#include <string>

#include "terminal/terminal.hpp"

namespace term = qel::terminal;

TEST(CharWidth, TableMatchesIcu) {
    UVersionInfo unicode;
    u_getUnicodeVersion(unicode);
    char version[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(unicode, version);
    ASSERT_EQ(std::string(term::wide_ranges_unicode_version()), version) << "regenerate cli/src/terminal/wide_ranges.inc";

    size_t mismatches = 0;
    for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp) {
        unsigned expected = 1;
        const int east_asian = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
        if (east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH || u_hasBinaryProperty(cp, UCHAR_EMOJI_PRESENTATION)) {
            expected = 2;
        }
        if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x200B && cp <= 0x200D) || (cp >= 0xFE00 && cp <= 0xFE0F)) {
            expected = 0;
        }
        const unsigned width = term::code_point_width(static_cast<char32_t>(cp));
        if (width != expected && ++mismatches <= 10) ADD_FAILURE() << std::hex << "U+" << cp << ": " << width << " != " << expected;
    }
    EXPECT_EQ(mismatches, 0u);
}
