// Reading the named arguments of one IPC call. The front-end sends one JSON object whose keys are
// camelCase; a missing key and a null value mean the same for optional kinds. Every refusal is
// the text "invalid args `<key>` for command `<command>`: <cause>", ready to be the reply.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_cli/result.hpp"

namespace nuvra::app {

class IpcArgs {
public:
    // The arguments of a call whose body is JSON text. A body that is not a JSON object has no keys.
    static IpcArgs from_json(std::string command, std::string_view json);
    // The arguments of a call whose body is raw bytes: every key is refused.
    static IpcArgs from_bytes(std::string command);

    const std::string& command() const { return command_; }

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<std::uint32_t> number(std::string_view key) const;
    Result<std::optional<std::uint32_t>> optional_number(std::string_view key) const;
    Result<std::optional<bool>> optional_flag(std::string_view key) const;
    Result<std::vector<std::uint32_t>> number_list(std::string_view key) const;
    Result<std::optional<std::vector<std::string>>> optional_text_list(std::string_view key) const;

    // The JSON text of a present, non-null value, or nothing when the key is missing or null.
    // Refused only for a bytes body. Records are read from this text by their own readers.
    Result<std::optional<std::string>> raw(std::string_view key) const;
    // The JSON text of the value, "null" included; nothing when the key is missing.
    Result<std::optional<std::string>> raw_with_null(std::string_view key) const;

    // The argument error for `key` with `cause` (a reader's text; its position suffix is dropped,
    // since it would point into the argument's own text).
    qel::Error refuse(std::string_view key, std::string_view cause) const;

private:
    template <class T, class Read>
    Result<T> read_required(std::string_view key, Read read) const;
    template <class T, class Read>
    Result<std::optional<T>> read_optional(std::string_view key, Read read) const;

    std::string command_;
    bool bytes_ = false;
    std::map<std::string, std::string, std::less<>> values_;  // key -> the value's JSON text
};

// Drops a trailing " at line <n> column <n>" from a reader's error text.
std::string without_position(std::string_view text);

}  // namespace nuvra::app
