#pragma once
// Header blocks: splitting into headers (with the two rejections below), unfolding, RFC 2047
// encoded words and structured parameters with RFC 2231 continuations.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qel::mail::mime {

// One header as it stands in the message; both views point into the parsed bytes. The value
// still holds its folding line breaks.
struct Header {
    std::string_view name;
    std::string_view raw_value;
};

struct HeaderBlock {
    std::vector<Header> headers;
    size_t body_offset = 0;  // first byte of the body (after the blank line, if any)
};

inline constexpr std::string_view kHeaderStartsWithSpace =
    "Header cannot start with a space; it is likely an overhanging line from a previous header";
inline constexpr std::string_view kLoneCrAfterHeaders = "Headers were followed by an unexpected lone CR character!";

// Splits the leading header block. A header line that starts with a space where a new header is
// expected, and a CR not followed by LF where a header or the blank line is expected, are errors.
// A line without a colon ends the headers and begins the body (the blank line is missing); an
// mbox "From " line before the first header is skipped.
Result<HeaderBlock> parse_header_block(std::string_view raw);

// The header's name, bytes read as ISO-8859-1.
std::string header_name(const Header& header);

// The value unfolded (line breaks removed), read as UTF-8 or else ISO-8859-1, encoded words
// decoded.
std::string header_value(const Header& header);

// The value unfolded and read as UTF-8 or else ISO-8859-1, encoded words left as they are.
std::string unfolded_value(std::string_view raw_value);

// Decodes RFC 2047 encoded words (=?charset?B|Q?text?=) anywhere in the text; white space
// between two encoded words is dropped. Malformed words are left as written.
std::string decode_encoded_words(std::string_view text);

// A structured value such as a Content-Type: its lower-cased leading token and its parameters
// by lower-cased name (the first of duplicates wins; RFC 2231 forms are joined and decoded).
struct StructuredValue {
    std::string token;
    std::map<std::string, std::string> params;
};
StructuredValue parse_structured_value(std::string_view unfolded);

// Whether a header name equals `lower_name` ignoring ASCII case.
bool header_name_is(const Header& header, std::string_view lower_name);

}  // namespace qel::mail::mime
