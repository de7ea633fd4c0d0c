#pragma once
// One account's table in config.toml: reading it into an EmailConfig and writing it back with
// its keys in the fixed order.

#include <optional>
#include <string>

#include "config/email_config.hpp"
#include "config/toml_reader.hpp"

namespace qel::config {

// Reads one [accounts.<name>] value: a table (standard or inline), or an array read by position
// in key order. Unknown keys are skipped. `out.name` is left empty. Returns the first error.
std::optional<TomlReadError> read_email_config(const toml::node& node, EmailConfig& out);

// Appends the account's keys: the five required ones always, the optional ones when present,
// oauth2 only when true; never the name.
void append_email_config(std::string& out, const EmailConfig& account);

// The first text of the account that is not valid UTF-8 (TOML cannot hold it), by key name.
std::optional<std::string> invalid_utf8_field(const EmailConfig& account);

}  // namespace qel::config
