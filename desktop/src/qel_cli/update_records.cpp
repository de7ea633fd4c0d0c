/*
 * Turns the update manifest's JSON into a record and writes the update replies as compact JSON.
 */
#include "qel_cli/update_records.hpp"

#include "qel_cli/json_reader.hpp"
#include "qel_cli/json_writer.hpp"

namespace nuvra::qel_cli {

// The callbacks store straight into the record that `read_whole` supplies, which is why they
// capture `m` by reference. `released_at` is marked false and read as an optional, unlike
// `version`.
Result<VersionManifest> read_version_manifest(std::string_view text) {
    return read_whole<VersionManifest>(text, [](JsonReader& r, VersionManifest& m) {
        return read_record(r, "struct VersionManifest",
                           {{"version", true, [&](JsonReader& v) { return v.read_string(m.version); }},
                            {"released_at", false, [&](JsonReader& v) { return v.read_opt_string(m.released_at); }}});
    });
}

std::string encode_app_update_info(const AppUpdateInfo& info) {
    OrderedJson j;
    j["update_available"] = info.update_available;
    j["current_version"] = info.current_version;
    j["latest_version"] = info.latest_version;
    // The one field here that may hold no value, hence the detour through `optional_value`.
    j["released_at"] = optional_value(info.released_at);
    j["install_mode"] = info.install_mode;
    j["update_command"] = info.update_command;
    j["download_url"] = info.download_url;
    return dump_compact(j);
}

std::string encode_app_update_result(const AppUpdateResult& result) {
    OrderedJson j;
    j["success"] = result.success;
    j["message"] = result.message;
    j["restart_required"] = result.restart_required;
    return dump_compact(j);
}

}  // namespace nuvra::qel_cli
