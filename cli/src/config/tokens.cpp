/*
 * Turns the OAuth2 token file into a TokenStore and back, and judges whether an account's stored
 * tokens are still current. Loading sends the text through the strict parser, while saving reads
 * the file again entry by entry, merges in what the caller's store lacks and rewrites the result.
 * Both paths share read_entry, so they agree on what a valid entry is. No store is kept between
 * calls: oauth_token_status loads the file afresh each time and takes the current time once for
 * its verdict.
 */
#include "config/tokens.hpp"

#include "base/clock.hpp"
#include "base/errno_text.hpp"
#include "base/file_write.hpp"
#include "base/utf8.hpp"
#include "config/toml_reader.hpp"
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

#include "platform/dirs.hpp"
#include "platform/env.hpp"

namespace qel::config {

namespace {

// One entry: a table with access_token (string), optional refresh_token (string) and optional
// expires_at (integer), other keys ignored; or an array of exactly those three values.
std::optional<TokenCache> read_entry(const toml::node& node) {
    TokenCache cache;
    if (const auto* table = node.as_table()) {
        const auto* access = table->get("access_token");
        if (!access || !access->is_string()) return std::nullopt;
        cache.access_token = access->as_string()->get();
        if (const auto* refresh = table->get("refresh_token")) {
            // An optional field of the wrong type refuses the whole entry instead of counting as
            // absent.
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
        // Checked before the get calls, which return null past the end; the type tests below
        // dereference all three pointers.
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
    // TOML text must be UTF-8, so other bytes are treated like a file that could not be read.
    if (!base::is_valid_utf8(text)) return std::nullopt;
    return text;
}

// The entries of the file on disk that still read on their own, for a save to keep.
std::map<std::string, TokenCache> readable_entries(const std::filesystem::path& path) {
    std::map<std::string, TokenCache> entries;
    auto text = read_text_file(path);
    if (!text) return entries;
    toml::table root;
    // The parser returns an error or nothing, so a value here means failure. Text that is not
    // valid TOML as a whole yields no entries to keep.
    if (parse_toml_document(*text, root)) return entries;
    const auto* accounts = root.get_as<toml::table>("accounts");
    if (!accounts) return entries;
    for (const auto& [key, node] : *accounts) {
        // A bad entry is skipped on its own and its neighbours survive, unlike in
        // parse_token_store, where it fails the whole document.
        if (auto entry = read_entry(node)) entries.emplace(std::string(key.str()), std::move(*entry));
    }
    return entries;
}

// Replaces `path` by a file holding `text`, readable by the owner only.
Status write_private_file(const std::filesystem::path& path, std::string_view text) {
    if (auto written = base::replace_file(path, text, {0600, true}); !written) {
        return make_error(fmt::format("Failed to write tokens file {}: {}", path.string(),
                                      base::os_error_text(written.error().code)));
    }
    return {};
}

}  // namespace

std::string format_token_store(const TokenStore& store) {
    // The bare header is needed because parse_token_store demands an `accounts` table; an empty
    // text would not read back as an empty store.
    if (store.accounts.empty()) return "[accounts]\n";
    std::string out;
    for (const auto& [address, cache] : store.accounts) {
        if (!out.empty()) out.push_back('\n');
        out += "[accounts.";
        // The address must stand as one key component: a bare dot, as in example.org, would split
        // it into nested tables.
        out += toml_key(address);
        out += "]\naccess_token = ";
        out += toml_quoted(cache.access_token);
        out.push_back('\n');
        // An absent optional gets no line at all, so it reads back as absent and not as an empty
        // string or 0.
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
    if (auto error = parse_toml_document(text, root)) return make_error(std::move(error->message));
    const auto* accounts = root.get_as<toml::table>("accounts");
    if (!accounts) return make_error("missing table `accounts`");
    TokenStore store;
    for (const auto& [key, node] : *accounts) {
        auto entry = read_entry(node);
        // Only the key is named in the error, so token values stay out of the message.
        if (!entry) return make_error(fmt::format("invalid entry `{}`", key.str()));
        store.accounts.emplace(std::string(key.str()), std::move(*entry));
    }
    return store;
}

TokenStore load_token_store() {
    auto path = platform::tokens_file_path();
    if (!path) return {};
    auto text = read_text_file(*path);
    if (!text) return {};
    auto store = parse_token_store(*text);
    if (!store) return {};
    return std::move(*store);
}

Status save_token_store(const TokenStore& store) {
    auto path = platform::tokens_file_path();
    if (!path) return {};
    (void)base::create_private_directories(path->parent_path());  // a failure shows in the write
    TokenStore merged = store;
    // emplace leaves an existing key untouched, so the caller's entry wins over the one on disk.
    // Working on the copy `merged` keeps the caller's store unchanged.
    for (auto& [address, entry] : readable_entries(*path)) merged.accounts.emplace(address, std::move(entry));
    return write_private_file(*path, format_token_store(merged));
}

const TokenCache* find_account_tokens(const TokenStore& store, const EmailConfig& account) {
    // The order decides: an entry under the cache key hides one under the plain address. The
    // returned pointer refers into `store`, so it is valid only while that store lives and the
    // entry is not erased.
    for (const std::string& key : {account_cache_key(account), account_address(account)}) {
        if (auto it = store.accounts.find(key); it != store.accounts.end()) return &it->second;
    }
    return nullptr;
}

OAuthTokenStatus token_status_in(const TokenStore& store, const std::string& account_name, const EmailConfig& account,
                                 int64_t now) {
    OAuthTokenStatus status;
    status.account_name = account_name;
    const TokenCache* entry = find_account_tokens(store, account);
    // With no entry the defaults stand: not authenticated, expired, no refresh token.
    if (entry == nullptr) return status;
    // A missing expiry counts as 0, the start of the epoch, so for any present-day `now` the entry
    // reports expired even though it holds an access token.
    const int64_t expires_at = entry->expires_at.value_or(0);
    status.authenticated = expires_at > now;
    status.expired = !status.authenticated;
    // Set only while the token is current, so it is always positive. With expires_at 1000 and now
    // 940 it is 60; at now 1000 the strict comparison above already says expired.
    if (status.authenticated) status.expires_in = expires_at - now;
    status.has_refresh_token = entry->refresh_token.has_value();
    return status;
}

OAuthTokenStatus oauth_token_status(const std::string& account_name, const EmailConfig& account) {
    // The temporary store lives until the call returns, and the status holds its own values, so
    // nothing in the result points into it.
    return token_status_in(load_token_store(), account_name, account, base::unix_now());
}

std::string serialize_oauth_token_status(const OAuthTokenStatus& status) {
    // The ordered variant writes fields in the order they are assigned below; the plain json type
    // would sort them by name.
    nlohmann::ordered_json object;
    object["account_name"] = status.account_name;
    object["authenticated"] = status.authenticated;
    object["expired"] = status.expired;
    if (status.expires_in) object["expires_in"] = *status.expires_in;
    object["has_refresh_token"] = status.has_refresh_token;
    // An indent of -1 gives one line. The replace handler puts U+FFFD for invalid UTF-8, for
    // instance in the account name, where the default handler would throw.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qel::config
