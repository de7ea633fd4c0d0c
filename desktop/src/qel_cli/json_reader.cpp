/*
 * Reads JSON in a single forward pass over text_, handing each value straight to the caller's
 * variable or callback without building a tree. The typed readers use peek to skip whitespace and
 * choose by the next byte; on a mismatch they turn to invalid_type, which describes what it found.
 * Arrays and objects call back for each element or member, and read_record adds a table of fields
 * on top. Failures come back as a status with line and column and leave pos_ where reading
 * stopped, so parsing should end there; take_null alone steps back. finish belongs after the
 * outermost value, to refuse leftover text.
 */
#include "qel_cli/json_reader.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace nuvra::qel_cli {
namespace {

// Arrays and objects are read by recursion, so this bound keeps deeply nested input from
// exhausting the stack. The container that would raise depth_ to 129 is refused.
constexpr int max_depth = 128;

// Takes an int so that the -1 peek returns at the end of the text can be passed in; it is no
// digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

std::string format_float(double f) {
    if (std::isnan(f)) return "NaN";
    if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
    std::string s = fmt::format("{}", f);
    // A whole number such as 2.0 is formatted as "2"; the added ".0" keeps it recognisable as
    // floating point in an error message.
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

qel::Error JsonReader::error_at(std::size_t pos, std::string_view message) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < pos && k < text_.size(); ++k) {
        if (text_[k] == '\n') {
            ++line;
            line_start = k + 1;
        }
    }
    return make_error(fmt::format("{} at line {} column {}", message, line, pos - line_start));
}

qel::Error JsonReader::error(std::string_view message) const { return error_at(pos_, message); }

// For errors about the byte at pos_, which is not consumed yet: one is added so that the column,
// counted from 1, names that byte. At the end of the text there is no such byte, and the position
// stays.
qel::Error JsonReader::peek_error(std::string_view message) const {
    return error_at(pos_ < text_.size() ? pos_ + 1 : pos_, message);
}

void JsonReader::skip_ws() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

// The cast keeps bytes from 0x80 up positive. Without it, 0xFF could read as -1 where char is
// signed and pass for the end of the text.
int JsonReader::peek() {
    skip_ws();
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

Status JsonReader::finish() {
    if (peek() != -1) return peek_error("trailing characters");
    return {};
}

// Compares byte by byte, so "tru" is reported as cut off and "trux" as wrong at the x. What
// follows the word is not looked at: in "nullx" the x is left for the next read to refuse.
Status JsonReader::read_literal(std::string_view word) {
    for (char expected : word) {
        if (pos_ >= text_.size()) return error("EOF while parsing a value");
        if (text_[pos_] != expected) return peek_error("expected ident");
        ++pos_;
    }
    return {};
}

bool JsonReader::take_null() {
    if (peek() != 'n') return false;
    const std::size_t saved = pos_;
    if (read_literal("null")) return true;
    // Goes back to the 'n', so the caller can read the same value with its own reader and report
    // that error instead.
    pos_ = saved;
    return false;
}

// The caller must have seen '-' or a digit at pos_, because the first byte is read without a
// bounds check.
Status JsonReader::read_number(Number& out) {
    const std::size_t start = pos_;
    bool negative = false;
    if (text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    if (pos_ >= text_.size()) return error("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return peek_error("invalid number");
    bool overflow = false;
    std::uint64_t magnitude = 0;
    if (text_[pos_] == '0') {
        ++pos_;
        // A leading zero must stand alone: "0" and "0.5" pass, "01" does not.
        if (pos_ < text_.size() && is_digit(text_[pos_])) return peek_error("invalid number");
    } else {
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
            // Tested before multiplying, so the wrap is caught in time. With 1844674407370955161
            // read so far, a 5 gives exactly the 64-bit maximum and passes, while a 6 overflows.
            // The wrapped magnitude is not used afterwards, because overflow makes the number a
            // float.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
            magnitude = magnitude * 10 + d;
            ++pos_;
        }
    }
    bool is_float = overflow;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (pos_ >= text_.size()) return error("EOF while parsing a value");
        if (!is_digit(text_[pos_])) return peek_error("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        is_float = true;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size()) return error("EOF while parsing a value");
        if (!is_digit(text_[pos_])) return peek_error("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        is_float = true;
    }
    // The copy keeps the number as it was spelled and gives strtod the terminated string it needs,
    // which a view does not promise.
    out.text = std::string(text_.substr(start, pos_ - start));
    constexpr std::uint64_t min_i64_magnitude = 9223372036854775808ull;
    // Like the usual JSON readers, "-0" and negatives beyond the signed range read as floating point.
    if (!is_float && negative && (magnitude == 0 || magnitude > min_i64_magnitude)) is_float = true;
    if (is_float) {
        out.kind = Number::Float;
        out.f = std::strtod(out.text.c_str(), nullptr);
        // An exponent such as 1e999 turns into infinity and is refused.
        if (std::isinf(out.f)) return error("number out of range");
    } else if (negative) {
        out.kind = Number::Negative;
        // The magnitude of the smallest signed value does not fit in int64_t, so negating it after
        // a cast would not work; it is given directly.
        out.i = magnitude == min_i64_magnitude ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(magnitude);
    } else {
        out.kind = Number::Unsigned;
        out.u = magnitude;
    }
    return {};
}

std::string JsonReader::describe(const Number& n) {
    switch (n.kind) {
        case Number::Unsigned: return fmt::format("integer `{}`", n.u);
        case Number::Negative: return fmt::format("integer `{}`", n.i);
        case Number::Float: return fmt::format("floating point `{}`", format_float(n.f));
    }
    return {};
}

// Reads whatever value stands next, only to describe it, and fails with the invalid-type error.
Status JsonReader::invalid_type(std::string_view expectation) {
    // Scalars are consumed so the message can show them, and the error then stands at their end;
    // arrays and objects are only named, with the error at their opening bracket. A scalar that is
    // itself malformed reports that fault instead. "abc" where a boolean is wanted gives: invalid
    // type: string "abc", expected a boolean.
    const int c = peek();
    std::string found;
    switch (c) {
        case -1: return error("EOF while parsing a value");
        case 'n':
            if (auto st = read_literal("null"); !st) return st;
            found = "null";
            break;
        case 't':
            if (auto st = read_literal("true"); !st) return st;
            found = "boolean `true`";
            break;
        case 'f':
            if (auto st = read_literal("false"); !st) return st;
            found = "boolean `false`";
            break;
        case '"': {
            std::string s;
            if (auto st = read_string_raw(s); !st) return st;
            found = "string \"";
            for (char ch : s) {
                if (ch == '"' || ch == '\\') found.push_back('\\');
                found.push_back(ch);
            }
            found.push_back('"');
            break;
        }
        case '[': return peek_error(fmt::format("invalid type: sequence, expected {}", expectation));
        case '{': return peek_error(fmt::format("invalid type: map, expected {}", expectation));
        default:
            if (c == '-' || is_digit(c)) {
                Number n;
                if (auto st = read_number(n); !st) return st;
                found = describe(n);
                break;
            }
            return peek_error("expected value");
    }
    return error(fmt::format("invalid type: {}, expected {}", found, expectation));
}

Status JsonReader::integer_of_range(std::string_view kind, std::uint64_t max_unsigned, bool allow_negative,
                                    Number& n) {
    // kind doubles as the expected type in the messages. For u16, 70000 is an invalid value, but
    // 1.0 is an invalid type: floating point is refused even when whole. "-0" fails likewise,
    // since read_number makes it a float.
    const int c = peek();
    if (c != '-' && !is_digit(c)) return invalid_type(kind);
    if (auto st = read_number(n); !st) return st;
    if (n.kind == Number::Float)
        return error(fmt::format("invalid type: {}, expected {}", describe(n), kind));
    if ((n.kind == Number::Unsigned && n.u > max_unsigned) || (n.kind == Number::Negative && !allow_negative))
        return error(fmt::format("invalid value: {}, expected {}", describe(n), kind));
    return {};
}

Status JsonReader::read_u16(std::uint16_t& out) {
    Number n;
    if (auto st = integer_of_range("u16", 0xFFFF, false, n); !st) return st;
    // The limit was checked above and negatives were refused, so n.u holds the value and the cast
    // loses nothing.
    out = static_cast<std::uint16_t>(n.u);
    return {};
}

Status JsonReader::read_u32(std::uint32_t& out) {
    Number n;
    if (auto st = integer_of_range("u32", 0xFFFFFFFFull, false, n); !st) return st;
    out = static_cast<std::uint32_t>(n.u);
    return {};
}

Status JsonReader::read_u64(std::uint64_t& out) {
    Number n;
    if (auto st = integer_of_range("u64", std::numeric_limits<std::uint64_t>::max(), false, n); !st) return st;
    out = n.u;
    return {};
}

Status JsonReader::read_i64(std::int64_t& out) {
    Number n;
    if (auto st = integer_of_range("i64", static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), true, n);
        !st)
        return st;
    // Negatives need no check of their own, because read_number has already turned those below the
    // signed range into floats. The positive ones were held to the signed maximum, so this cast
    // keeps their value.
    out = n.kind == Number::Negative ? n.i : static_cast<std::int64_t>(n.u);
    return {};
}

Status JsonReader::read_bool(bool& out) {
    const int c = peek();
    if (c == 't') {
        if (auto st = read_literal("true"); !st) return st;
        out = true;
        return {};
    }
    if (c == 'f') {
        if (auto st = read_literal("false"); !st) return st;
        out = false;
        return {};
    }
    return invalid_type("a boolean");
}

// Expects pos_ on the opening quote, which it steps over unchecked, and ends just past the closing
// one. On failure, out may hold the part read so far.
Status JsonReader::read_string_raw(std::string& out) {
    ++pos_;  // the opening quote
    out.clear();
    // Reads exactly four hex digits of either case, most significant first.
    auto hex4 = [&](std::uint32_t& v) -> Status {
        v = 0;
        for (int k = 0; k < 4; ++k) {
            if (pos_ >= text_.size()) return error("EOF while parsing a string");
            const char h = text_[pos_];
            int d = -1;
            if (h >= '0' && h <= '9') d = h - '0';
            if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
            if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
            if (d < 0) return peek_error("invalid escape");
            v = v * 16 + static_cast<std::uint32_t>(d);
            ++pos_;
        }
        return {};
    };
    for (;;) {
        if (pos_ >= text_.size()) return error("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return {};
        }
        if (c < 0x20) return peek_error("control character (\\u0000-\\u001F) found while parsing a string");
        if (c != '\\') {
            // Bytes outside escapes are copied as they stand, so UTF-8 sequences pass through
            // whole.
            out.push_back(static_cast<char>(c));
            ++pos_;
            continue;
        }
        ++pos_;
        if (pos_ >= text_.size()) return error("EOF while parsing a string");
        const char e = text_[pos_++];
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::uint32_t cp = 0;
                if (auto st = hex4(cp); !st) return st;
                // A low surrogate has no meaning without a high one before it.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                        return error("unexpected end of hex escape");
                    pos_ += 2;
                    std::uint32_t low = 0;
                    if (auto st = hex4(low); !st) return st;
                    if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                qel::base::append_utf8(out, cp);
                break;
            }
            default: return error("invalid escape");
        }
    }
}

Status JsonReader::read_string(std::string& out) {
    if (peek() != '"') return invalid_type("a string");
    return read_string_raw(out);
}

Status JsonReader::read_opt_string(std::optional<std::string>& out) {
    if (take_null()) {
        out.reset();
        return {};
    }
    // Read into a local first, so a failure leaves out unchanged.
    std::string s;
    if (auto st = read_string(s); !st) return st;
    out = std::move(s);
    return {};
}

Status JsonReader::read_array(const std::function<Status(JsonReader&)>& element) {
    if (peek() != '[') return invalid_type("a sequence");
    // Undone only at the closing bracket; after an error the depth stays raised.
    if (++depth_ > max_depth) return peek_error("recursion limit exceeded");
    ++pos_;
    bool first = true;
    for (;;) {
        const int c = peek();
        if (c == -1) return error("EOF while parsing a list");
        if (c == ']') {
            ++pos_;
            --depth_;
            return {};
        }
        // Every element after the first needs a comma before it. Looking past the comma tells
        // "[1,]", a trailing comma, from "[1,", a text cut short.
        if (!first) {
            if (c != ',') return peek_error("expected `,` or `]`");
            ++pos_;
            const int after = peek();
            if (after == ']') return peek_error("trailing comma");
            if (after == -1) return error("EOF while parsing a value");
        }
        first = false;
        // The callback must consume exactly one value; the loop then expects a comma or the
        // closing bracket.
        if (auto st = element(*this); !st) return st;
    }
}

Status JsonReader::expect_colon() {
    const int c = peek();
    if (c == -1) return error("EOF while parsing an object");
    if (c != ':') return peek_error("expected `:`");
    ++pos_;
    return {};
}

Status JsonReader::read_object(std::string_view expectation,
                               const std::function<Status(JsonReader&, const std::string& key)>& member) {
    // The member callback is called with pos_ still before the colon, so it must call expect_colon
    // and then read the value. Repeated keys are passed on each time; whether they are an error is
    // up to the callback.
    if (peek() != '{') return invalid_type(expectation);
    if (++depth_ > max_depth) return peek_error("recursion limit exceeded");
    ++pos_;
    bool first = true;
    for (;;) {
        int c = peek();
        if (c == -1) return error("EOF while parsing an object");
        if (c == '}') {
            ++pos_;
            --depth_;
            return {};
        }
        if (!first) {
            if (c != ',') return peek_error("expected `,` or `}`");
            ++pos_;
            c = peek();
            if (c == '}') return peek_error("trailing comma");
            if (c == -1) return error("EOF while parsing a value");
        }
        first = false;
        if (c != '"') return peek_error("key must be a string");
        std::string key;
        if (auto st = read_string_raw(key); !st) return st;
        if (auto st = member(*this, key); !st) return st;
    }
}

Status JsonReader::capture_value(std::string_view& out) {
    skip_ws();
    // Taken after the whitespace is skipped, so the captured text begins and ends with the value
    // itself. It is a view into text_ and lasts only as long as the text behind it.
    const std::size_t start = pos_;
    if (auto st = skip_value(); !st) return st;
    out = text_.substr(start, pos_ - start);
    return {};
}

// A skipped value is still parsed in full, so a malformed one fails even where its content is
// ignored. Nested values come back here through read_array and read_object, which apply the depth
// limit.
Status JsonReader::skip_value() {
    const int c = peek();
    switch (c) {
        case -1: return error("EOF while parsing a value");
        case 'n': return read_literal("null");
        case 't': return read_literal("true");
        case 'f': return read_literal("false");
        case '"': {
            std::string s;
            return read_string_raw(s);
        }
        case '[': return read_array([](JsonReader& r) { return r.skip_value(); });
        case '{':
            return read_object("any value", [](JsonReader& r, const std::string&) -> Status {
                if (auto st = r.expect_colon(); !st) return st;
                return r.skip_value();
            });
        default:
            if (c == '-' || is_digit(c)) {
                Number n;
                return read_number(n);
            }
            return peek_error("expected value");
    }
}

Status read_record(JsonReader& reader, std::string_view expectation, const std::vector<FieldSpec>& fields) {
    // One flag per table entry, shared by a field's key and its alias: an object that has both
    // fails as a duplicate.
    std::vector<bool> seen(fields.size(), false);
    auto st = reader.read_object(expectation, [&](JsonReader& r, const std::string& key) -> Status {
        for (std::size_t k = 0; k < fields.size(); ++k) {
            const FieldSpec& f = fields[k];
            // An empty alias means there is none; without that test, an empty key in the JSON
            // would match such a field.
            if (key != f.key && (f.alias.empty() || key != f.alias)) continue;
            if (seen[k]) return r.error(fmt::format("duplicate field `{}`", f.key));
            seen[k] = true;
            if (auto colon = r.expect_colon(); !colon) return colon;
            return f.read(r);
        }
        // Unknown keys are skipped, so additional members in the input do no harm.
        if (auto colon = r.expect_colon(); !colon) return colon;
        return r.skip_value();
    });
    if (!st) return st;
    // Checked once the object is closed, since members may come in any order; the first missing
    // one in table order is reported. An absent field that is not required never has its read
    // called, so its target keeps the value it had.
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (fields[k].required && !seen[k]) return reader.error(fmt::format("missing field `{}`", fields[k].key));
    }
    return {};
}

Status read_string_list(JsonReader& reader, std::vector<std::string>& out) {
    // Entries go through read_string, so a null or a number among them is an error.
    return read_list(reader, out, [](JsonReader& r, std::string& s) { return r.read_string(s); });
}

}  // namespace nuvra::qel_cli
