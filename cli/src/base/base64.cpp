/*
 * Converts bytes to padded Base64 text and back. Both directions work in groups of four symbols
 * for three bytes and share one alphabet; decoding looks symbols up in its inverse, built at
 * compile time. The decoder takes all groups before the last in a plain loop, then handles the
 * last one separately, since only there may padding stand. The first fault found ends decoding
 * with an error, and no partial output is returned.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>

#include <string>

namespace qel::base {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t invalid = 0xFF;
constexpr char pad = '=';

// Inverts the alphabet: 'A' maps to 0 and '/' to 63. Every other byte, '=' included, keeps the
// marker 0xFF, which no six-bit value can equal.
constexpr std::array<uint8_t, 256> make_table() {
    std::array<uint8_t, 256> table{};
    for (auto& v : table) v = invalid;
    for (uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}
constexpr auto table = make_table();

Error invalid_symbol(size_t offset, unsigned char byte) {
    return make_error("Invalid symbol " + std::to_string(unsigned{byte}) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Goes through unsigned char because a plain char may be signed: byte 0xFF would otherwise
    // widen to 0xFFFFFFFF and spoil the neighbouring bits.
    auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    size_t rest = bytes.size() - i;
    // One left-over byte gives two symbols, two bytes give three; the missing low bits are zero,
    // as the decoder demands. "A" (0x41) becomes "QQ==".
    if (rest == 1) {
        uint32_t v = at(i) << 16;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.append("==");
    } else if (rest == 2) {
        uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    const size_t length = text.size();
    const size_t remainder = length % 4;
    auto byte_at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };

    // A lone trailing byte that is no symbol (a stray line feed) is reported as a bad symbol,
    // not as a bad length.
    if (remainder == 1) {
        unsigned char last = byte_at(length - 1);
        if (last != pad && table[last] == invalid) return invalid_symbol(length - 1, last);
    }

    // Every complete group but the last holds four symbols; the last group may carry padding.
    size_t body_end = length - remainder;
    // With a length divisible by four, the last full group is held back for the padding-aware
    // loop: for length 8 body_end is 4, for length 6 it is already 4.
    if (remainder == 0 && body_end >= 4) body_end -= 4;
    std::string out;
    out.reserve(length / 4 * 3 + 3);
    for (size_t i = 0; i < body_end; i += 4) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            uint8_t s = table[byte_at(i + k)];
            if (s == invalid) return invalid_symbol(i + k, byte_at(i + k));
            v = (v << 6) | s;
        }
        out.push_back(static_cast<char>(v >> 16));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
        out.push_back(static_cast<char>(v & 0xFF));
    }

    // The final group: up to four bytes, symbols followed by at most two '=' after the
    // second position.
    uint8_t symbols[4] = {0, 0, 0, 0};
    size_t symbol_count = 0;
    size_t padding_count = 0;
    size_t first_padding = 0;
    unsigned char last_symbol = 0;
    for (size_t k = body_end; k < length; ++k) {
        unsigned char b = byte_at(k);
        size_t index_in_group = k - body_end;
        if (b == pad) {
            if (index_in_group < 2) return invalid_symbol(k, b);
            if (padding_count == 0) first_padding = k;
            ++padding_count;
            continue;
        }
        // A symbol after padding blames the first '=', so "QQ=A" reports byte 61 at offset 2.
        if (padding_count > 0) return invalid_symbol(first_padding, pad);
        uint8_t s = table[b];
        if (s == invalid) return invalid_symbol(k, b);
        last_symbol = b;
        symbols[symbol_count++] = s;
    }
    // One symbol carries six bits, too few for a byte. Empty text passes and decodes to an empty
    // string.
    if (length > 0 && symbol_count < 2) {
        return make_error("Invalid input length: " + std::to_string(body_end + symbol_count));
    }
    if ((padding_count + symbol_count) % 4 != 0) return make_error("Invalid padding");

    const size_t out_bytes = symbol_count * 6 / 8;
    // Symbols are packed from the top bit down, so the output bytes sit at shifts 24, 16 and 8.
    uint32_t v = (static_cast<uint32_t>(symbols[0]) << 26) | (static_cast<uint32_t>(symbols[1]) << 20) |
                 (static_cast<uint32_t>(symbols[2]) << 14) | (static_cast<uint32_t>(symbols[3]) << 8);
    // Covers the bits below the output bytes. "QR==" yields one byte, but 17 << 20 leaves a bit
    // under the mask 0x00FFFFFF, so it is refused; "QQ==" passes.
    const uint32_t unused_mask = out_bytes == 0 ? ~0u : (~0u >> (out_bytes * 8));
    if ((v & unused_mask) != 0) {
        return make_error(
            "Invalid last symbol " + std::to_string(unsigned{last_symbol}) + ", offset " +
            std::to_string(body_end + symbol_count - 1) + ".");
    }
    for (size_t k = 0; k < out_bytes; ++k) out.push_back(static_cast<char>((v >> (24 - 8 * k)) & 0xFF));
    return out;
}

}  // namespace qel::base
