#pragma once
// Reading TOML documents with toml++ while speaking in this program's own error texts:
// "invalid type: {found}, expected {wanted}", "missing field `{key}`" and a located report
// ("TOML parse error at line L, column C", the offending line, a caret marker, the message).

#include <toml++/toml.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::config {

// One failure while reading a document: the message and, when known, the place it refers to.
struct TomlReadError {
    std::string message;
    std::optional<toml::source_region> where;
};

// Parses TOML text into a table. Input that could nest tables deeper than the parser can safely
// handle is refused before parsing. Never throws.
std::optional<TomlReadError> parse_toml_document(std::string_view text, toml::table& out);

// The full error text for `error` in the document `text`: the located layout when the place is
// known, the bare message otherwise.
std::string render_toml_error(std::string_view text, const TomlReadError& error);

// How a value is described in "invalid type" messages: `string "x"`, "integer `5`", "map", ...
std::string describe_toml_value(const toml::node& node);

// "invalid type: <value>, expected <wanted>" located at the value.
TomlReadError invalid_type(const toml::node& node, std::string_view wanted);

// "missing field `<key>`", located at `table` when given.
TomlReadError missing_field(std::string_view key, const toml::node* table);

// Typed conversions of one value; each fails with the texts above.
std::optional<TomlReadError> read_string(const toml::node& node, std::string& out);
std::optional<TomlReadError> read_bool(const toml::node& node, bool& out);
std::optional<TomlReadError> read_u16(const toml::node& node, uint16_t& out);
std::optional<TomlReadError> read_u64(const toml::node& node, uint64_t& out);

// The entries of a table in the order they appear in the file (toml++ keeps them sorted by key),
// so that the first error reported is the first one in the text.
std::vector<std::pair<std::string_view, const toml::node*>> entries_in_file_order(const toml::table& table);

}  // namespace qel::config
