/*
 * Converts one account between its TOML value and an EmailConfig. read_email_config clears the
 * record, then reads a table by key or an array by position; both ways end in read_field and stop
 * at the first error, which can leave the record partly filled. Field, field_keys and
 * required_fields depend on one shared order, because an index into field_keys is cast to Field.
 * append_email_config and invalid_utf8_field keep lists of their own, so a new field has to be
 * entered there as well.
 */
#include "config/email_config_toml.hpp"

#include <fmt/format.h>

#include <array>

#include "base/utf8.hpp"
#include "config/toml_writer.hpp"
#include "platform/env.hpp"

namespace qel::config {

namespace {

constexpr std::string_view record_name = "struct EmailConfig";
// The 12 is the size of field_keys written out as text and has to change with it.
constexpr std::string_view record_with_length = "struct EmailConfig with 12 elements";

// The values run from 0 for imap_host to 11 for timeout and equal the positions in field_keys. A
// field inserted in the middle would shift the meaning of accounts already stored as arrays, so
// new ones belong at the end.
enum class Field {
    imap_host,
    imap_port,
    smtp_host,
    smtp_port,
    username,
    password,
    password_enc,
    password_cmd,
    oauth2,
    client_id,
    tenant_id,
    timeout,
};

// Key names in file order; an array account is read by position in this order.
constexpr std::array<std::string_view, 12> field_keys = {
    "imap_host", "imap_port", "smtp_host", "smtp_port", "username",  "password",
    "password_enc", "password_cmd", "oauth2", "client_id", "tenant_id", "timeout",
};
// Covers the first entries of field_keys, imap_host to username (0 to 4); a required key has to
// stand among them.
constexpr size_t required_fields = 5;

// Reads into a local first, so a value of the wrong type leaves `out` unset instead of present but
// empty.
std::optional<TomlReadError> read_optional_string(const toml::node& node, std::optional<std::string>& out) {
    std::string value;
    if (auto error = read_string(node, value)) return error;
    out = std::move(value);
    return std::nullopt;
}

std::optional<TomlReadError> read_field(Field field, const toml::node& node, EmailConfig& out) {
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a Field is added.
    switch (field) {
        case Field::imap_host: return read_string(node, out.imap_host);
        case Field::imap_port: return read_u16(node, out.imap_port);
        case Field::smtp_host: return read_string(node, out.smtp_host);
        case Field::smtp_port: return read_u16(node, out.smtp_port);
        case Field::username: return read_string(node, out.username);
        case Field::password: return read_optional_string(node, out.password);
        case Field::password_enc: return read_optional_string(node, out.password_enc);
        case Field::password_cmd: return read_optional_string(node, out.password_cmd);
        case Field::oauth2: return read_bool(node, out.oauth2);
        case Field::client_id: return read_optional_string(node, out.client_id);
        case Field::tenant_id: return read_optional_string(node, out.tenant_id);
        case Field::timeout: {
            uint64_t seconds = 0;
            if (auto error = read_u64(node, seconds)) return error;
            out.timeout = seconds;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The comparison is exact: "IMAP_HOST" is an unknown key, and read_table skips it.
std::optional<size_t> field_index(std::string_view key) {
    for (size_t i = 0; i < field_keys.size(); ++i) {
        if (field_keys[i] == key) return i;
    }
    return std::nullopt;
}

// A wrong value in a key that is present is reported before a missing key. Missing ones are
// reported in field order: without smtp_host and username, the error names smtp_host.
std::optional<TomlReadError> read_table(const toml::table& table, EmailConfig& out) {
    std::array<bool, field_keys.size()> seen{};
    for (const auto& [key, node] : entries_in_file_order(table)) {
        auto index = field_index(key);
        if (!index) continue;  // unknown keys, `name` included, are skipped
        if (auto error = read_field(static_cast<Field>(*index), *node, out)) return error;
        seen[*index] = true;
    }
    for (size_t i = 0; i < required_fields; ++i) {
        if (!seen[i]) return missing_field(field_keys[i], &table);
    }
    return std::nullopt;
}

std::optional<TomlReadError> read_array(const toml::array& array, EmailConfig& out) {
    // Four values give "invalid length 4, expected struct EmailConfig with 12 elements", yet five
    // are enough; the fields after them keep their defaults.
    if (array.size() < required_fields) {
        return TomlReadError{fmt::format("invalid length {}, expected {}", array.size(), record_with_length),
                             array.source()};
    }
    // Values past the twelfth have no field and are ignored, like unknown keys of a table.
    size_t count = std::min(array.size(), field_keys.size());
    // The count never exceeds the array's size, so get(i) is not null. Positions cannot be left
    // out: to give oauth2, the ninth value, an array must also hold the three password strings
    // before it.
    for (size_t i = 0; i < count; ++i) {
        if (auto error = read_field(static_cast<Field>(i), *array.get(i), out)) return error;
    }
    return std::nullopt;
}

}  // namespace

std::optional<TomlReadError> read_email_config(const toml::node& node, EmailConfig& out) {
    // Cleared first, so that keys absent from the file get their defaults even when the caller
    // reuses a record.
    out = EmailConfig{};
    if (const auto* table = node.as_table()) return read_table(*table, out);
    if (const auto* array = node.as_array()) return read_array(*array, out);
    return invalid_type(node, record_name);
}

void append_email_config(std::string& out, const EmailConfig& account) {
    append_toml_string(out, "imap_host", account.imap_host);
    append_toml_integer(out, "imap_port", account.imap_port);
    append_toml_string(out, "smtp_host", account.smtp_host);
    append_toml_integer(out, "smtp_port", account.smtp_port);
    append_toml_string(out, "username", account.username);
    if (account.password) append_toml_string(out, "password", *account.password);
    if (account.password_enc) append_toml_string(out, "password_enc", *account.password_enc);
    if (account.password_cmd) append_toml_string(out, "password_cmd", *account.password_cmd);
    // Left out when false, which reads back the same because false is the default.
    if (account.oauth2) append_toml_bool(out, "oauth2", true);
    if (account.client_id) append_toml_string(out, "client_id", *account.client_id);
    if (account.tenant_id) append_toml_string(out, "tenant_id", *account.tenant_id);
    // The value is unsigned 64-bit, while TOML integers are signed; serialize_config refuses
    // larger ones before it calls this.
    if (account.timeout) append_toml_integer(out, "timeout", *account.timeout);
}

std::optional<std::string> invalid_utf8_field(const EmailConfig& account) {
    // Points into the account instead of copying, with null for an absent optional. The account's
    // name is not in the list, because serialize_config checks it as the table key.
    const std::pair<std::string_view, const std::string*> texts[] = {
        {"imap_host", &account.imap_host},
        {"smtp_host", &account.smtp_host},
        {"username", &account.username},
        {"password", account.password ? &*account.password : nullptr},
        {"password_enc", account.password_enc ? &*account.password_enc : nullptr},
        {"password_cmd", account.password_cmd ? &*account.password_cmd : nullptr},
        {"client_id", account.client_id ? &*account.client_id : nullptr},
        {"tenant_id", account.tenant_id ? &*account.tenant_id : nullptr},
    };
    for (const auto& [key, text] : texts) {
        if (text != nullptr && !base::is_valid_utf8(*text)) return std::string(key);
    }
    return std::nullopt;
}

}  // namespace qel::config
