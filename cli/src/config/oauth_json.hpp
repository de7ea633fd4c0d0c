#pragma once
// Strict reading of the identity platform's JSON replies: the document must be one object,
// no key may occur twice, and each field has one type. Errors name the field and what was
// found, e.g. "missing field `access_token`" or "invalid type: string \"5\", expected u64".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"

namespace qel::config::oauth_json {

// The body as a JSON object; `expected` names the record in the error for any other value
// ("invalid type: sequence, expected struct TokenResponse").
Result<nlohmann::json> parse_object(std::string_view body, std::string_view expected);

Result<std::string> required_string(const nlohmann::json& object, const std::string& key);
Result<uint64_t> required_u64(const nlohmann::json& object, const std::string& key);
// Absent or null: none.
Result<std::optional<std::string>> optional_string(const nlohmann::json& object, const std::string& key);
Result<std::optional<uint64_t>> optional_u64(const nlohmann::json& object, const std::string& key);

}  // namespace qel::config::oauth_json
