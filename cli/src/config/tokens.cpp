#include "config/tokens.hpp"

#include "config/toml_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "platform/env.hpp"
#include "utils/dirs.hpp"

namespace qel::config {

namespace {

std::string os_error_text(int code) {
    const char* text = ::strerrordesc_np(code);
    return fmt::format("{} (os error {})", text ? text : "Unknown error", code);
}

// One entry: a table with access_token (string), optional refresh_token (string) and optional
// expires_at (integer), other keys ignored; or an array of exactly those three values.
std::optional<TokenCache> read_entry(const toml::node& node) {
    TokenCache cache;
    if (const auto* table = node.as_table()) {
        const auto* access = table->get("access_token");
        if (!access || !access->is_string()) return std::nullopt;
        cache.access_token = access->as_string()->get();
        if (const auto* refresh = table->get("refresh_token")) {
            if (!refresh->is_string()) return std::nullopt;
            cache.refresh_token = refresh->as_string()->get();
        }
        if (const auto* expires = table->get("expires_at")) {
            if (!expires->is_integer()) return std::nullopt;
            cache.expires_at = expires->as_integer()->get();
        }
        return cache;
    }
    if (const auto* array = node.as_array()) {
        if (array->size() != 3) return std::nullopt;
        const auto* access = array->get(0);
        const auto* refresh = array->get(1);
        const auto* expires = array->get(2);
        if (!access->is_string() || !refresh->is_string() || !expires->is_integer()) return std::nullopt;
        cache.access_token = access->as_string()->get();
        cache.refresh_token = refresh->as_string()->get();
        cache.expires_at = expires->as_integer()->get();
        return cache;
    }
    return std::nullopt;
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string text = buffer.str();
    if (!platform::is_valid_utf8(text)) return std::nullopt;
    return text;
}

// The entries of the file on disk that still read on their own, for a save to keep.
std::map<std::string, TokenCache> readable_entries(const std::filesystem::path& path) {
    std::map<std::string, TokenCache> entries;
    auto text = read_text_file(path);
    if (!text) return entries;
    try {
        toml::table root = toml::parse(*text);
        const auto* accounts = root.get_as<toml::table>("accounts");
        if (!accounts) return entries;
        for (const auto& [key, node] : *accounts) {
            if (auto entry = read_entry(node)) entries.emplace(std::string(key.str()), std::move(*entry));
        }
    } catch (const toml::parse_error&) {
    }
    return entries;
}

// Creates the missing directories of `dir` as 0700. Failures are left for the write to report.
void create_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return;
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        ::mkdir(partial.c_str(), 0700);
    }
}

// Replaces `path` by a file holding `text`, readable by the owner only.
Status write_private_file(const std::filesystem::path& path, std::string_view text) {
    auto fail = [&](int code) {
        return make_error(fmt::format("Failed to write tokens file {}: {}", path.string(), os_error_text(code)));
    };
    std::filesystem::path dir = path.parent_path();
    std::string temp = (dir.empty() ? std::filesystem::path(".") : dir).string() + "/.tokens.toml.XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(errno);
    auto discard = [&](int code) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(code);
    };
    if (::fchmod(fd, 0600) != 0) return discard(errno);
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return discard(errno);
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    if (::fsync(fd) != 0) return discard(errno);
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return fail(code);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return fail(code);
    }
    // Make the rename itself durable.
    int dir_fd = ::open((dir.empty() ? std::filesystem::path(".") : dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

}  // namespace

int64_t unix_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string format_token_store(const TokenStore& store) {
    if (store.accounts.empty()) return "[accounts]\n";
    std::string out;
    for (const auto& [address, cache] : store.accounts) {
        if (!out.empty()) out.push_back('\n');
        out += "[accounts.";
        out += toml_key(address);
        out += "]\naccess_token = ";
        out += toml_quoted(cache.access_token);
        out.push_back('\n');
        if (cache.refresh_token) {
            out += "refresh_token = ";
            out += toml_quoted(*cache.refresh_token);
            out.push_back('\n');
        }
        if (cache.expires_at) out += fmt::format("expires_at = {}\n", *cache.expires_at);
    }
    return out;
}

Result<TokenStore> parse_token_store(std::string_view text) {
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& error) {
        return make_error(std::string(error.description()));
    }
    const auto* accounts = root.get_as<toml::table>("accounts");
    if (!accounts) return make_error("missing table `accounts`");
    TokenStore store;
    for (const auto& [key, node] : *accounts) {
        auto entry = read_entry(node);
        if (!entry) return make_error(fmt::format("invalid entry `{}`", key.str()));
        store.accounts.emplace(std::string(key.str()), std::move(*entry));
    }
    return store;
}

TokenStore load_token_store() {
    auto path = utils::tokens_file_path();
    if (!path) return {};
    auto text = read_text_file(*path);
    if (!text) return {};
    auto store = parse_token_store(*text);
    if (!store) return {};
    return std::move(*store);
}

Status save_token_store(const TokenStore& store) {
    auto path = utils::tokens_file_path();
    if (!path) return {};
    create_private_dirs(path->parent_path());
    TokenStore merged = store;
    for (auto& [address, entry] : readable_entries(*path)) merged.accounts.emplace(address, std::move(entry));
    return write_private_file(*path, format_token_store(merged));
}

OAuthTokenStatus token_status_in(const TokenStore& store, const std::string& account_name, const EmailConfig& account,
                                 int64_t now) {
    OAuthTokenStatus status;
    status.account_name = account_name;
    auto it = store.accounts.find(account_address(account));
    if (it == store.accounts.end()) return status;
    const int64_t expires_at = it->second.expires_at.value_or(0);
    status.authenticated = expires_at > now;
    status.expired = !status.authenticated;
    if (status.authenticated) status.expires_in = expires_at - now;
    status.has_refresh_token = it->second.refresh_token.has_value();
    return status;
}

OAuthTokenStatus oauth_token_status(const std::string& account_name, const EmailConfig& account) {
    return token_status_in(load_token_store(), account_name, account, unix_now());
}

std::string serialize_oauth_token_status(const OAuthTokenStatus& status) {
    nlohmann::ordered_json object;
    object["account_name"] = status.account_name;
    object["authenticated"] = status.authenticated;
    object["expired"] = status.expired;
    if (status.expires_in) object["expires_in"] = *status.expires_in;
    object["has_refresh_token"] = status.has_refresh_token;
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qel::config
