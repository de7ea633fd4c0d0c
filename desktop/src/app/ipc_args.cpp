/*
 * Splits the arguments object once into a map from key to the raw JSON text of its value, and
 * parses a value only when a getter asks for it with a type. Each getter goes through
 * read_required or read_optional, which look the text up, run a small typed reader over it and
 * turn a failure into a refusal naming key and command. A body that can't be parsed is not
 * reported when it is read; it shows up later as missing keys.
 */
#include "app/ipc_args.hpp"

#include <fmt/format.h>

#include "qel_cli/json_reader.hpp"

namespace nuvra::app {

using qel_cli::JsonReader;

namespace {

// Empty text counts as no number, so a message that merely ends in " column " is not cut.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string without_position(std::string_view text) {
    // "<message> at line <l> column <c>"
    const auto col = text.rfind(" column ");
    if (col == std::string_view::npos || !all_digits(text.substr(col + 8))) return std::string(text);
    const auto line = text.rfind(" at line ", col);
    if (line == std::string_view::npos || !all_digits(text.substr(line + 9, col - line - 9))) return std::string(text);
    return std::string(text.substr(0, line));
}

IpcArgs IpcArgs::from_json(std::string command, std::string_view json) {
    IpcArgs args;
    args.command_ = std::move(command);
    JsonReader reader(json);
    std::map<std::string, std::string, std::less<>> values;
    auto st = reader.read_object("a map", [&](JsonReader& r, const std::string& key) -> Status {
        if (auto c = r.expect_colon(); !c) return c;
        std::string_view raw;
        if (auto c = r.capture_value(raw); !c) return c;
        // The copy lets the arguments outlive the body text they were read from.
        values[key] = std::string(raw);  // a key given twice: the last one counts, as in a JS object
        return {};
    });
    // The map is adopted only if the object was read to its end and nothing follows it; otherwise
    // even the keys already read are dropped.
    if (st && reader.finish()) args.values_ = std::move(values);
    return args;
}

IpcArgs IpcArgs::from_bytes(std::string command) {
    IpcArgs args;
    args.command_ = std::move(command);
    args.bytes_ = true;
    return args;
}

qel::Error IpcArgs::refuse(std::string_view key, std::string_view cause) const {
    return make_error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, without_position(cause)));
}

Result<std::optional<std::string>> IpcArgs::raw_with_null(std::string_view key) const {
    // Has to come before the lookup: a bytes call also has an empty map, and would otherwise be
    // reported as a missing key.
    if (bytes_)
        return refuse(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                       command_, key));
    const auto it = values_.find(key);
    if (it == values_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
}

Result<std::optional<std::string>> IpcArgs::raw(std::string_view key) const {
    auto value = raw_with_null(key);
    if (!value) return value;
    // Compares raw JSON text, so the string "null", which is captured with its quotes, remains a
    // value.
    if (*value && **value == "null") return std::optional<std::string>{};
    return value;
}

// Looks the key up with raw_with_null, so an explicit null is handed to the typed reader as a
// value and not reported as missing. finish() then refuses text left over after the value.
template <class T, class Read>
Result<T> IpcArgs::read_required(std::string_view key, Read read) const {
    auto value = raw_with_null(key);
    if (!value) return make_error(value.error());
    if (!*value) return refuse(key, fmt::format("command {} missing required key {}", command_, key));
    JsonReader reader(**value);
    T out{};
    if (auto st = read(reader, out); !st) return refuse(key, st.error());
    if (auto st = reader.finish(); !st) return refuse(key, st.error());
    return out;
}

// Absent and null give an empty optional, but a present value of the wrong type is an error, so a
// caller can't mistake a bad argument for one left out.
template <class T, class Read>
Result<std::optional<T>> IpcArgs::read_optional(std::string_view key, Read read) const {
    auto value = raw(key);
    if (!value) return make_error(value.error());
    if (!*value) return std::optional<T>{};
    JsonReader reader(**value);
    T out{};
    if (auto st = read(reader, out); !st) return refuse(key, st.error());
    if (auto st = reader.finish(); !st) return refuse(key, st.error());
    return std::optional<T>{std::move(out)};
}

namespace {

// These adapters give the readers one shape, (reader, out), which the two templates above call.
Status read_text(JsonReader& r, std::string& out) { return r.read_string(out); }
Status read_number(JsonReader& r, std::uint32_t& out) { return r.read_u32(out); }
Status read_flag(JsonReader& r, bool& out) { return r.read_bool(out); }
Status read_numbers(JsonReader& r, std::vector<std::uint32_t>& out) {
    return r.read_array([&](JsonReader& e) -> Status {
        std::uint32_t n = 0;
        if (auto st = e.read_u32(n); !st) return st;
        out.push_back(n);
        return {};
    });
}
Status read_texts(JsonReader& r, std::vector<std::string>& out) { return qel_cli::read_string_list(r, out); }

}  // namespace

Result<std::string> IpcArgs::text(std::string_view key) const { return read_required<std::string>(key, read_text); }
Result<std::optional<std::string>> IpcArgs::optional_text(std::string_view key) const {
    return read_optional<std::string>(key, read_text);
}
Result<std::uint32_t> IpcArgs::number(std::string_view key) const { return read_required<std::uint32_t>(key, read_number); }
Result<std::optional<std::uint32_t>> IpcArgs::optional_number(std::string_view key) const {
    return read_optional<std::uint32_t>(key, read_number);
}
Result<std::optional<bool>> IpcArgs::optional_flag(std::string_view key) const {
    return read_optional<bool>(key, read_flag);
}
Result<std::vector<std::uint32_t>> IpcArgs::number_list(std::string_view key) const {
    return read_required<std::vector<std::uint32_t>>(key, read_numbers);
}
// Keeps an absent list apart from an empty one; forget_other_lists relies on the difference.
Result<std::optional<std::vector<std::string>>> IpcArgs::optional_text_list(std::string_view key) const {
    return read_optional<std::vector<std::string>>(key, read_texts);
}

}  // namespace nuvra::app
