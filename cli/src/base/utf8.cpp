/*
 * Decodes, checks, repairs and encodes UTF-8. is_valid_utf8, utf8_lossy and find_utf8_error walk
 * the text with decode_utf8, so they agree on what is valid and how long a broken sequence is. A
 * step inside the text consumes at least one byte, which is what makes their loops end.
 */
#include "base/utf8.hpp"

namespace qel::base {

Utf8Step decode_utf8(std::string_view text, size_t pos) {
    Utf8Step step;
    // At the end the default step has length 0, so callers must test the position themselves or
    // they would loop without advancing.
    if (pos >= text.size()) return step;
    const auto first = static_cast<unsigned char>(text[pos]);
    if (first < 0x80) return {first, 1, true, false};

    size_t width = 0;
    char32_t cp = 0;
    if (first >= 0xC2 && first <= 0xDF) {
        width = 2;
        // The masks keep the payload bits of the lead byte. For C3 A9 this gives 0x03; the loop
        // below shifts it by six and adds 0x29, which makes U+00E9.
        cp = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        width = 3;
        cp = first & 0x0F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        width = 4;
        cp = first & 0x07;
    } else {
        step.length = 1;  // a continuation byte, C0/C1 (always overlong) or F5..FF
        return step;
    }
    // The range of the second byte rules out overlong forms (E0, F0), surrogates (ED) and values
    // above U+10FFFF (F4); every later byte is a plain continuation byte.
    unsigned char low = 0x80, high = 0xBF;
    if (first == 0xE0) low = 0xA0;
    else if (first == 0xED) high = 0x9F;
    else if (first == 0xF0) low = 0x90;
    else if (first == 0xF4) high = 0x8F;

    for (size_t k = 1; k < width; ++k) {
        if (pos + k >= text.size()) {
            // The k bytes seen so far were fine: a text ending in E2 82 gives length 2 and
            // truncated.
            step.length = k;
            step.truncated = true;
            return step;
        }
        const auto byte = static_cast<unsigned char>(text[pos + k]);
        const bool in_range = k == 1 ? byte >= low && byte <= high : byte >= 0x80 && byte <= 0xBF;
        if (!in_range) {
            // The byte that did not fit is not consumed, as it may start a sequence of its own: E2
            // 82 41 gives length 2, and the next step decodes 'A'.
            step.length = k;
            return step;
        }
        cp = (cp << 6) | (byte & 0x3F);
    }
    return {cp, width, true, false};
}

bool is_valid_utf8(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Utf8Step step = decode_utf8(text, pos);
        if (!step.valid) return false;
        pos += step.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    // A single bad byte grows to the three bytes of U+FFFD, so the result can be longer than the
    // input; the extra eight bytes are headroom, not a limit.
    out.reserve(text.size() + 8);
    size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Step step = decode_utf8(text, pos);
        if (step.valid) {
            out.append(text.substr(pos, step.length));
        } else {
            append_utf8(out, kReplacementCharacter);
        }
        pos += step.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // Replacing first keeps the branches below to values that have a valid encoding.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCharacter;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC shows the split: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

size_t count_code_points(std::string_view valid_text) {
    size_t count = 0;
    for (unsigned char c : valid_text) {
        // Continuation bytes have the top bits 10, so C3 A9 counts once, at C3.
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        const Utf8Step step = decode_utf8(bytes, pos);
        if (!step.valid) {
            // More input could still complete this sequence, so no length is given: 61 E2 82
            // yields index 1 and no length, while 61 FF yields index 1 and length 1.
            if (step.truncated) return Utf8Error{pos, std::nullopt};
            return Utf8Error{pos, step.length};
        }
        pos += step.length;
    }
    return std::nullopt;
}

std::string describe_utf8_error(const Utf8Error& error) {
    if (error.error_length) {
        return "invalid utf-8 sequence of " + std::to_string(*error.error_length) + " bytes from index " +
               std::to_string(error.valid_up_to);
    }
    return "incomplete utf-8 byte sequence from index " + std::to_string(error.valid_up_to);
}

}  // namespace qel::base
