/*
 * Reads JSON replies strictly and turns each problem into an error text. A caller first passes the
 * body to parse_object, which checks syntax, duplicate keys and the outer type, and then hands the
 * object to the field readers. Those find one key each and differ in whether absence is an error.
 * Unknown keys are ignored, so a reply may carry additional fields.
 */
#include "config/oauth_json.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qel::config::oauth_json {

namespace {

// Thrown out of the parser callback to stop parsing early. It has no base class, so the handlers
// for nlohmann exceptions do not catch it.
struct DuplicateKey {
    std::string key;
};

// The parser stores non-negative integers as unsigned and negative ones as signed, hence two
// integer cases. Strings are dumped to get quotes and escapes.
std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<int64_t>());
        case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<uint64_t>());
        case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
        case nlohmann::json::value_t::string:
            return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

Error invalid_type(const nlohmann::json& value, std::string_view expected) {
    return make_error(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

std::string position_of(std::string_view text, size_t byte) {
    size_t line = 1;
    size_t column = 0;
    for (size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return fmt::format("line {} column {}", line, column);
}

// A negative integer has the right type but a bad value, so -5 gets "invalid value", while 5.0 and
// "5" get "invalid type". An integer too large for 64 bits is parsed as floating point and is
// refused as such.
Result<std::optional<uint64_t>> read_u64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return std::optional<uint64_t>(value.get<uint64_t>());
    if (value.is_number_integer()) {
        return make_error(fmt::format("invalid value: integer `{}`, expected u64", value.get<int64_t>()));
    }
    return invalid_type(value, "u64");
}

}  // namespace

Result<nlohmann::json> parse_object(std::string_view body, std::string_view expected) {
    // One set of seen keys per object still open, innermost last. The same key may therefore occur
    // at different depths: {"a":{"b":1},"b":2} passes, {"a":1,"a":2} does not. The check has to
    // run during parsing, because the finished document holds each key only once.
    std::vector<std::set<std::string>> open_objects;
    auto check_keys = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        switch (event) {
            case nlohmann::json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case nlohmann::json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case nlohmann::json::parse_event_t::key:
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
                    throw DuplicateKey{parsed.get<std::string>()};
                }
                break;
            default: break;
        }
        // Returning true keeps the value; false would drop it from the document.
        return true;
    };
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(body.begin(), body.end(), check_keys);
    } catch (const DuplicateKey& duplicate) {
        return make_error(fmt::format("duplicate field `{}`", duplicate.key));
    } catch (const nlohmann::json::parse_error& error) {
        // The parser counts bytes from 1, with 0 for an unknown position, so one is subtracted
        // without letting 0 wrap around.
        return make_error(fmt::format("invalid JSON at {}", position_of(body, error.byte == 0 ? 0 : error.byte - 1)));
    } catch (const nlohmann::json::exception&) {
        // A number beyond the range of a double.
        return make_error("number out of range");
    }
    if (!document.is_object()) return invalid_type(document, expected);
    return document;
}

Result<std::string> required_string(const nlohmann::json& object, const std::string& key) {
    auto it = object.find(key);
    if (it == object.end()) return make_error(fmt::format("missing field `{}`", key));
    if (!it->is_string()) return invalid_type(*it, "a string");
    return it->get<std::string>();
}

Result<uint64_t> required_u64(const nlohmann::json& object, const std::string& key) {
    auto it = object.find(key);
    if (it == object.end()) return make_error(fmt::format("missing field `{}`", key));
    auto value = read_u64(*it);
    if (!value) return make_error(value.error());
    // The first star opens the Result, the second the optional, which read_u64 always fills on
    // success.
    return **value;
}

Result<std::optional<std::string>> optional_string(const nlohmann::json& object, const std::string& key) {
    auto it = object.find(key);
    // Null is treated like an absent key here, whereas the required readers report it as an
    // invalid type.
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return invalid_type(*it, "a string");
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::optional<uint64_t>> optional_u64(const nlohmann::json& object, const std::string& key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<uint64_t>();
    return read_u64(*it);
}

}  // namespace qel::config::oauth_json
