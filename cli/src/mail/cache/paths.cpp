#include "mail/cache/paths.hpp"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "base/sha256.hpp"
#include "base/utf8.hpp"
#include "platform/dirs.hpp"
#include "unicode/text.hpp"

namespace qel::cache {
namespace {

// Longest name kept before the digest suffix; leaves room for "~" and 16 hex digits.
constexpr size_t kMaxKeptBytes = 200;
constexpr size_t kMaxComponentBytes = 255;

// The first 8 bytes of the text's SHA-256, in hex.
std::string short_digest(std::string_view text) {
    const base::Sha256Digest digest = base::sha256(text);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < 8; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0xF]);
    }
    return out;
}

// Cuts a text to at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string with_digest(std::string_view mapped, std::string_view original) {
    return std::string(utf8_prefix(mapped, kMaxKeptBytes)) + "~" + short_digest(original);
}

// True when the name ends as every digest form does: "~" and 16 lower-case hex digits. A folder
// named like that is kept apart from the folder whose digest form it spells.
bool ends_like_digest_form(std::string_view name) {
    constexpr size_t kSuffix = 17;
    if (name.size() < kSuffix || name[name.size() - kSuffix] != '~') return false;
    for (char ch : name.substr(name.size() - kSuffix + 1)) {
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
    }
    return true;
}

// Earlier versions kept a name ending like a digest form (`keep_digest_shaped`).
std::string folder_dir_name_from(std::string_view folder, bool keep_digest_shaped) {
    if (folder.empty()) return "INBOX";
    std::string mapped = sanitize_path_component(folder);
    if (mapped != folder || !is_safe_path_component(mapped) || (!keep_digest_shaped && ends_like_digest_form(mapped)))
        return with_digest(mapped, folder);
    return mapped;
}

bool is_key_character(char32_t cp) {
    if (cp == U'-' || cp == U'.' || cp == U'@' || cp == U'_') return true;
    return unicode::is_alphabetic(cp) || unicode::is_number(cp);
}

}  // namespace

std::string sanitize_account_key(std::string_view key) {
    std::string out;
    size_t pos = 0;
    while (pos < key.size()) {
        size_t start = pos;
        char32_t cp = base::next_code_point(key, pos);
        // An invalid byte decodes as U+FFFD; only a real U+FFFD sequence is three bytes long.
        bool valid = cp != 0xFFFD || pos - start == 3;
        if (valid && is_key_character(cp)) out.append(key.substr(start, pos - start));
        else out.push_back('_');
    }
    return out;
}

std::string sanitize_path_component(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        switch (c) {
            case ' ': case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\':
            case '|': case '\0': c = '_'; break;
            default: break;
        }
    }
    return out;
}

bool is_safe_path_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= kMaxComponentBytes &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string cache_key_dir_name(std::string_view key) {
    std::string mapped = sanitize_account_key(key);
    if (mapped.empty()) return "default";
    // Two keys that map to one text ("a+b" and "a b") keep apart by the digest of the key.
    if (mapped != key || !is_safe_path_component(mapped)) return with_digest(mapped, key);
    return mapped;
}

std::string legacy_cache_key_dir_name(std::string_view key) {
    std::string mapped = sanitize_account_key(key);
    if (mapped.empty()) return "default";
    if (!is_safe_path_component(mapped)) return with_digest(mapped, key);
    return mapped;
}

std::string folder_dir_name(std::string_view folder) { return folder_dir_name_from(folder, false); }

std::string previous_folder_dir_name(std::string_view folder) { return folder_dir_name_from(folder, true); }

std::filesystem::path cache_root() {
    if (auto dir = platform::cache_dir()) return *dir;
    return std::filesystem::path(".cache") / "qel";
}

std::filesystem::path account_cache_dir(std::string_view key) { return cache_root() / cache_key_dir_name(key); }

std::filesystem::path account_messages_dir(std::string_view key) { return account_cache_dir(key) / "messages"; }

std::filesystem::path folder_body_dir(std::string_view key, std::string_view folder) {
    return account_messages_dir(key) / folder_dir_name(folder);
}

std::filesystem::path cached_body_path(std::string_view key, std::string_view folder, uint32_t uid) {
    return folder_body_dir(key, folder) / (std::to_string(uid) + ".eml");
}

}  // namespace qel::cache
