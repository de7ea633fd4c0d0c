/*
 * Decodes base64, quoted-printable and uuencoded text, and encodes bytes as base64. The decoders
 * report no errors: base64 skips characters outside its alphabet, quoted-printable copies a broken
 * escape as written, and uudecode fills short lines with zero bits. uuencoded_file_name and
 * uudecode both find the "begin " line by stepping through the text with next_line, but only the
 * former checks the mode and name on it. No state is kept between calls.
 */
#include "mail/mime/transfer_encoding.hpp"

#include <cstdint>

namespace qel::mail::mime {

namespace {

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    // "-" and "_" are the URL-safe alphabet's characters for 62 and 63, so both alphabets decode
    // alike, even mixed.
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Collects six bits per character and writes a byte once eight are there. "TWE=" gives "M" after
// "W" with four bits left, "a" after "E" with two left, and then "=" at position three ends the
// data. Leftover bits are dropped.
std::string base64_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t accumulator = 0;
    int bits = 0;
    int quad_position = 0;  // characters of the current group of four seen so far
    for (char c : text) {
        // Padding after two or three characters of a group ends the data (RFC 2045 6.8): what
        // follows, such as an epilogue behind a mangled boundary, is not part of it. Any other
        // "=" is a stray character.
        if (c == '=') {
            if (quad_position >= 2) break;
            continue;
        }
        int value = base64_value(c);
        if (value < 0) continue;  // line breaks, blanks and stray characters
        quad_position = (quad_position + 1) % 4;
        // Bytes already written shift out at the top of the unsigned value, so it needs no
        // clearing; at most 12 of its low bits are still in use.
        accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((accumulator >> bits) & 0xFF);
        }
    }
    return out;
}

// The result is one line; a caller that needs a line length limit must break it itself.
std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Without the casts a negative char would spread its sign bits over the neighbouring
        // bytes.
        uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest) {
        // Missing bytes count as zero bits and "=" fills the group: the single byte "M" becomes
        // "TQ==".
        uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// `header_form` selects the Q encoding of RFC 2047 encoded words, where "_" stands for a space; in
// a body it is an ordinary character.
std::string quoted_printable_decode(std::string_view text, bool header_form) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (header_form && c == '_') {
            out += ' ';
            ++i;
            continue;
        }
        if (c != '=') {
            out += c;
            ++i;
            continue;
        }
        if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // "=3D" gives 3 * 16 + 13 = 61, which is "=". The index passes all three characters,
            // so the result is not read as a new escape.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 3;
            continue;
        }
        // A soft line break: "=", optional trailing blanks, then CRLF or LF (or the end).
        size_t j = i + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        if (j >= text.size()) {
            i = j;
            continue;
        }
        if (text[j] == '\n') {
            i = j + 1;
            continue;
        }
        if (text[j] == '\r') {
            // A lone CR after the "=" counts as a soft break too.
            i = (j + 1 < text.size() && text[j + 1] == '\n') ? j + 2 : j + 1;
            continue;
        }
        // Only the "=" is consumed; blanks skipped while looking for a line break are read again
        // and kept.
        out += '=';  // not an escape: kept as written
        ++i;
    }
    return out;
}

namespace {

// One line without its line end ("\r\n" or "\n"); moves `pos` past the line.
std::string_view next_line(std::string_view text, size_t& pos) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // Without a final LF the position becomes the text size, which ends the callers' loops.
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The six bits a uuencoded character stands for ("`" and " " both stand for 0).
unsigned uu_value(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - 0x20) & 0x3F; }

}  // namespace

// The first line starting with "begin " decides: if its mode is not octal or its name is empty,
// later lines are not tried. "begin 644 my photo.jpg" gives "my photo.jpg", inner blanks kept.
std::optional<std::string> uuencoded_file_name(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        std::string_view line = next_line(text, pos);
        if (line.substr(0, 6) != "begin ") continue;
        line.remove_prefix(6);
        const size_t mode_end = line.find(' ');
        if (mode_end == 0 || mode_end == std::string_view::npos) return std::nullopt;
        if (line.substr(0, mode_end).find_first_not_of("01234567") != std::string_view::npos) return std::nullopt;
        std::string_view name = line.substr(mode_end + 1);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (name.empty()) return std::nullopt;
        return std::string(name);
    }
    return std::nullopt;
}

std::string uudecode(std::string_view text) {
    // Stays 0 when there is no "begin " line, so the text is then decoded from its first line.
    size_t start = 0;
    for (size_t pos = 0; pos < text.size();) {
        std::string_view line = next_line(text, pos);
        if (line.substr(0, 6) == "begin ") {
            start = pos;
            break;
        }
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t pos = start; pos < text.size();) {
        std::string_view line = next_line(text, pos);
        if (line.empty()) continue;  // a blank line before the data or between its lines
        // Must come before the count is read, because "e" would pass as a count of 5.
        if (line == "end") break;
        // The first character gives the number of bytes in the line: in "#0V%T" the "#" means 3,
        // and the values 16, 54, 5 and 52 join to the bytes of "Cat".
        size_t count = uu_value(line[0]);
        if (count == 0) break;  // the zero-length line that closes the data
        size_t produced = 0;
        for (size_t i = 1; produced < count; i += 4) {
            // Characters missing at the end of the line read as 0, which restores trailing blanks
            // lost on the way.
            auto at = [&](size_t k) { return k < line.size() ? uu_value(line[k]) : 0u; };
            uint32_t group = (at(i) << 18) | (at(i + 1) << 12) | (at(i + 2) << 6) | at(i + 3);
            // Stops at `count` even inside a group, so the filler of the last group is not
            // written.
            for (int shift = 16; shift >= 0 && produced < count; shift -= 8, ++produced) {
                out += static_cast<char>((group >> shift) & 0xFF);
            }
        }
    }
    return out;
}

// Compares exactly, so the name must already be lower-case.
bool is_uuencode_name(std::string_view lower_encoding) {
    return lower_encoding == "x-uuencode" || lower_encoding == "uuencode" || lower_encoding == "x-uue";
}

}  // namespace qel::mail::mime
