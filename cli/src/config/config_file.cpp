/*
 * Finds config.toml, reads it into an AppConfig and writes an AppConfig back as text. Loading runs
 * from load_config, which settles on one path, through read_config_file to parse_config_text and
 * read_document, and the file layer puts its own prefix and the path before an error from below.
 * read_config_file records the path in config_path, which is where write_config later writes.
 * Saving builds the complete text first and replaces the file only when that succeeded.
 */
#include "config/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "base/file_read.hpp"
#include "base/utf8.hpp"
#include "config/email_config_toml.hpp"
#include "config/private_file.hpp"
#include "config/toml_reader.hpp"
#include "config/toml_writer.hpp"
#include "platform/debug_log.hpp"
#include "platform/dirs.hpp"
#include "platform/env.hpp"

namespace qel::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view config_file_name = "config.toml";
constexpr std::string_view not_found_message =
    "No configuration file found. Please create a 'config.toml' in the current directory, next to the "
    "executable, or in '~/.config/qel/config.toml'";

// A candidate exists when its metadata can be read (a directory counts; a broken link does not).
bool path_exists(const fs::path& path) {
    // The word struct is needed here, because the function stat hides the type of the same name.
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}


// Fills `out` from the top-level keys in file order, so the first faulty value in the file is the
// one reported. Missing keys are looked for only afterwards: an empty document reports
// default_account, not accounts.
std::optional<TomlReadError> read_document(const toml::table& document, AppConfig& out) {
    bool have_default = false;
    bool have_accounts = false;
    for (const auto& [key, node] : entries_in_file_order(document)) {
        if (key == "default_account") {
            // Whether this name has a table is not checked here, as the accounts may still follow;
            // select_account reports it at its lookup.
            if (auto error = read_string(*node, out.default_account)) return error;
            have_default = true;
        } else if (key == "accounts") {
            const auto* table = node->as_table();
            if (table == nullptr) return invalid_type(*node, "a map");
            for (const auto& [name, value] : entries_in_file_order(*table)) {
                EmailConfig account;
                if (auto error = read_email_config(*value, account)) return error;
                account.name = std::string(name);
                out.accounts.insert_or_assign(account.name, std::move(account));
            }
            // Set for an empty table too, so the bare [accounts] header that serialize_config
            // writes can be read back.
            have_accounts = true;
        }
        // Every other top-level key is ignored, whatever its type.
    }
    if (!have_default) return missing_field("default_account", nullptr);
    if (!have_accounts) return missing_field("accounts", nullptr);
    return std::nullopt;
}

}  // namespace

Result<AppConfig> parse_config_text(std::string_view text) {
    toml::table document;
    if (auto error = parse_toml_document(text, document)) return make_error(render_toml_error(text, *error));
    AppConfig config;
    if (auto error = read_document(document, config)) return make_error(render_toml_error(text, *error));
    return config;
}

Result<AppConfig> read_config_file(const fs::path& path) {
    auto text = base::read_whole_file(path);
    if (!text) return make_error(fmt::format("Failed to read config file {}: {}", path.string(), text.error()));
    // Tested before parsing, so bad bytes are reported as a read failure and not as a TOML error.
    if (!base::is_valid_utf8(*text)) {
        return make_error(
            fmt::format("Failed to read config file {}: stream did not contain valid UTF-8", path.string()));
    }
    auto config = parse_config_text(*text);
    if (!config) {
        return make_error(fmt::format("Failed to parse TOML in config file {}: {}", path.string(), config.error()));
    }
    // Kept exactly as given: a relative "config.toml" is not made absolute, so write_config
    // resolves it against the working directory of that moment.
    config->config_path = path;
    if (platform::debug_log_enabled()) {
        platform::debug_log("config", fmt::format("loaded configuration from {}", path.string()));
    }
    return config;
}

Result<AppConfig, ConfigLoadError> load_config() {
    // Turns a read or parse error into Failed. A file that exists but cannot be used therefore
    // ends the search, instead of letting a later candidate or the first-run template take its
    // place.
    auto finish = [](const fs::path& path) -> Result<AppConfig, ConfigLoadError> {
        auto config = read_config_file(path);
        if (!config) return ConfigLoadError{ConfigLoadErrorKind::Failed, config.error()};
        return std::move(config).value();
    };

    // A missing explicit file is Failed, not NotFound: NotFound would make start-up write a
    // template to a place the variable does not name.
    if (auto explicit_path = platform::env_text("QEL_CONFIG")) {
        fs::path path(*explicit_path);
        if (path_exists(path)) return finish(path);
        return ConfigLoadError{ConfigLoadErrorKind::Failed,
                               fmt::format("Explicit configuration file not found: {}", *explicit_path)};
    }
    if (auto path = platform::config_file_path(); path && path_exists(*path)) return finish(*path);
    if (auto exe = platform::executable_path()) {
        fs::path beside = exe->parent_path() / config_file_name;
        if (path_exists(beside)) return finish(beside);
    }
    fs::path relative(config_file_name);
    if (path_exists(relative)) return finish(relative);
    return ConfigLoadError{ConfigLoadErrorKind::NotFound, std::string(not_found_message)};
}

Result<std::string> serialize_config(const AppConfig& config) {
    // TOML holds only UTF-8 text and signed 64-bit integers.
    if (!base::is_valid_utf8(config.default_account)) {
        return make_error("default_account is not valid UTF-8");
    }
    for (const auto& [name, account] : config.accounts) {
        // The name is tested before the fields, since the message about a bad field quotes it.
        if (!base::is_valid_utf8(name)) return make_error("an account name is not valid UTF-8");
        if (auto field = invalid_utf8_field(account)) {
            return make_error(fmt::format("{} of account {} is not valid UTF-8", *field, toml_quoted(name)));
        }
        // The limit is cast to unsigned so both sides compare alike: 9223372036854775807 passes,
        // one more is refused.
        if (account.timeout && *account.timeout > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return make_error("out-of-range value for u64 type");
        }
    }

    std::string out;
    // Has to precede the first table header, because in TOML a key after a header belongs to that
    // table.
    append_toml_string(out, "default_account", config.default_account);
    // The header is written even without accounts, since read_document refuses a file that has no
    // accounts key.
    if (config.accounts.empty()) {
        out += "\n[accounts]\n";
        return out;
    }
    for (const auto& [name, account] : config.accounts) {
        out += "\n[accounts.";
        // A bare a.b in a header would mean table b inside table a, so the name goes through
        // toml_key.
        out += toml_key(name);
        out += "]\n";
        append_email_config(out, account);
    }
    return out;
}

Status write_config(const AppConfig& config) {
    const fs::path& path = config.config_path;
    // Stops an AppConfig that came from parse_config_text alone, whose path is empty, and a bare
    // root such as "/", which names no file.
    if (path.empty() || !path.has_relative_path()) {
        return make_error(fmt::format("Invalid config path: {}", path.string()));
    }
    fs::path dir = path.parent_path();
    if (auto made = create_private_directories(dir); !made) {
        return make_error(fmt::format("Failed to create directory {}: {}", dir.string(), made.error()));
    }
    // Serialized before the file is touched, so a value TOML cannot hold leaves the old file in
    // place.
    auto text = serialize_config(config);
    if (!text) return make_error(fmt::format("Failed to serialize configuration to TOML: {}", text.error()));
    if (auto written = replace_file_contents(path, *text); !written) {
        return make_error(fmt::format("Failed to write configuration to {}: {}", path.string(), written.error()));
    }
    if (platform::debug_log_enabled()) {
        platform::debug_log("config", fmt::format("saved updated configuration to {}", path.string()));
    }
    return {};
}

}  // namespace qel::config
