// A strict JSON reader for the records the desktop reads from qel. It reads straight into typed
// fields, so it can tell what a general JSON library hides: a key given twice, a required key
// missing (named in the error), integers out of a field's range, and where reading stopped.
// Every error text ends with " at line <l> column <c>".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_cli/result.hpp"

namespace nuvra::qel_cli {

class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    // Value readers. Each consumes one JSON value (after any white space) or fails.
    Status read_u16(std::uint16_t& out);
    Status read_u32(std::uint32_t& out);
    Status read_u64(std::uint64_t& out);
    Status read_i64(std::int64_t& out);
    Status read_bool(bool& out);
    Status read_string(std::string& out);
    Status read_opt_string(std::optional<std::string>& out);
    // Any well-formed JSON value, dropped.
    Status skip_value();
    // Any well-formed JSON value, handed back as its text (without the white space around it).
    Status capture_value(std::string_view& out);
    // True (and the null consumed) when the next value is null.
    bool take_null();

    // An array: `element` is called once per element, with the reader placed before it.
    Status read_array(const std::function<Status(JsonReader&)>& element);

    // An object: `member` is called with each key; it must call `expect_colon()` and then read
    // (or skip) the value. `expectation` names the record in the invalid-type error.
    Status read_object(std::string_view expectation,
                       const std::function<Status(JsonReader&, const std::string& key)>& member);
    Status expect_colon();

    // Only white space may follow; otherwise "trailing characters".
    Status finish();

    // An error at the current position.
    qel::Error error(std::string_view message) const;

private:
    struct Number {
        enum Kind { Unsigned, Negative, Float } kind = Unsigned;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0;
        std::string text;
    };

    void skip_ws();
    int peek();  // the next byte after white space, -1 at the end
    qel::Error peek_error(std::string_view message) const;
    qel::Error error_at(std::size_t pos, std::string_view message) const;
    Status read_number(Number& out);
    Status read_string_raw(std::string& out);
    Status read_literal(std::string_view word);
    Status invalid_type(std::string_view expectation);
    Status integer_of_range(std::string_view kind, std::uint64_t max_unsigned, bool allow_negative, Number& n);
    static std::string describe(const Number& n);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// One field of a record: its key (and an optional second name), whether the record needs it,
// and how to read its value.
struct FieldSpec {
    std::string_view key;
    bool required = false;
    std::function<Status(JsonReader&)> read;
    std::string_view alias = {};
};

// Reads one object into a record by its fields: keys matched exactly, unknown keys skipped,
// a key (or its alias) given twice fails, the first missing required field (in field order)
// fails naming it.
Status read_record(JsonReader& reader, std::string_view expectation, const std::vector<FieldSpec>& fields);

// Reads a whole text as one value with `read`, allowing only white space around it.
template <class T, class ReadFn>
Result<T> read_whole(std::string_view text, ReadFn read) {
    JsonReader reader(text);
    T value{};
    if (auto st = read(reader, value); !st) return make_error(st.error());
    if (auto st = reader.finish(); !st) return make_error(st.error());
    return value;
}

// A list of records: each element read with `read_one`.
template <class T, class ReadOne>
Status read_list(JsonReader& reader, std::vector<T>& out, ReadOne read_one) {
    return reader.read_array([&](JsonReader& r) -> Status {
        T item{};
        if (auto st = read_one(r, item); !st) return st;
        out.push_back(std::move(item));
        return {};
    });
}

Status read_string_list(JsonReader& reader, std::vector<std::string>& out);

}  // namespace nuvra::qel_cli
