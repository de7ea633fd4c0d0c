/*
 * Turns the update check's memory into JSON text and back, and loads and saves it as a file.
 * Reading is strict: text that breaks the format is rejected whole, and loading then falls back to
 * a default state instead of using parts of it. That default has zero timestamps and no version,
 * so losing the file costs no more than an early check or a repeated notice. Writer and parser
 * must change together, since the keys are spelled out in both.
 */
#include "update/version_check_state.hpp"

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "config/private_file.hpp"
#include "platform/dirs.hpp"

namespace qel::update {

namespace {

std::string json_string(const std::string& text) {
    // Replacing invalid UTF-8 keeps the writer from throwing; fetched versions are already valid.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Written by hand because nlohmann's default object sorts its keys, which would lose the fixed
// order. The strings still go through the library for quoting and escaping.
std::string serialize_version_check_state(const VersionCheckState& state) {
    std::string out = "{\n";
    out += "  \"last_check_timestamp\": " + std::to_string(state.last_check_timestamp) + ",\n";
    out += "  \"last_prompt_timestamp\": " + std::to_string(state.last_prompt_timestamp) + ",\n";
    out += "  \"latest_version\": " + json_string(state.latest_version) + ",\n";
    out += "  \"dismissed_version\": " + (state.dismissed_version ? json_string(*state.dismissed_version) : "null");
    out += "\n}";
    return out;
}

std::optional<VersionCheckState> parse_version_check_state(std::string_view text) {
    // nlohmann keeps the last of two equal keys; the file format forbids them, so count the
    // top-level keys while parsing.
    std::set<std::string> seen;
    bool duplicate = false;
    auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        // Depth 1 is where the outer object's keys are reported; equal keys inside nested values
        // are not counted.
        if (event == nlohmann::json::parse_event_t::key && depth == 1) {
            if (!seen.insert(parsed.get<std::string>()).second) duplicate = true;
        }
        // Returning true keeps the value; false would make the parser discard it.
        return true;
    };
    nlohmann::json value;
    try {
        // Throws on malformed text and also on anything but white space after the value.
        value = nlohmann::json::parse(text.begin(), text.end(), callback);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (duplicate || !value.is_object()) return std::nullopt;

    VersionCheckState state;
    auto timestamp = [&](const char* key, uint64_t& out) {
        auto it = value.find(key);
        // Refuses negative numbers, fractions and text: -1, 1.5 and "5" each reject the whole
        // file. A whole number too large for 64 bits is parsed as floating point and so is refused
        // as well.
        if (it == value.end() || !it->is_number_unsigned()) return false;
        out = it->get<uint64_t>();
        return true;
    };
    if (!timestamp("last_check_timestamp", state.last_check_timestamp)) return std::nullopt;
    if (!timestamp("last_prompt_timestamp", state.last_prompt_timestamp)) return std::nullopt;
    auto latest = value.find("latest_version");
    if (latest == value.end() || !latest->is_string()) return std::nullopt;
    state.latest_version = latest->get<std::string>();
    // A missing key and null mean the same, nothing dismissed, while another type such as a number
    // rejects the file.
    if (auto dismissed = value.find("dismissed_version"); dismissed != value.end() && !dismissed->is_null()) {
        if (!dismissed->is_string()) return std::nullopt;
        state.dismissed_version = dismissed->get<std::string>();
    }
    return state;
}

VersionCheckState load_version_check_state() {
    auto path = platform::version_check_file_path();
    if (!path) return {};
    std::ifstream in(*path, std::ios::binary);
    if (!in) return {};
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return {};
    // An empty file ends up here as empty text, which does not parse, and so gives the defaults.
    return parse_version_check_state(content.str()).value_or(VersionCheckState{});
}

void save_version_check_state(const VersionCheckState& state) {
    auto path = platform::version_check_file_path();
    if (!path) return;
    (void)config::create_private_directories(path->parent_path());
    (void)config::replace_file_contents(*path, serialize_version_check_state(state));
}

}  // namespace qel::update
