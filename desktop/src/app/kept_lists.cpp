/*
 * Stores one JSON file per account in a private directory and reads it back. The file name is the
 * account name in hex, and the content wraps the list together with the account it belongs to,
 * which reading checks again. Writing reports its errors, while a read that fails for whatever
 * reason gives nothing, as if no list were kept. No state is held in memory: the directory is all
 * that the functions share.
 */
#include "app/kept_lists.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file_write.hpp"

namespace nuvra::app {

namespace fs = std::filesystem;

namespace {

// Two hex digits per byte plus ".json" make a file name of at most 205 characters, below the usual
// limit of 255.
constexpr std::size_t max_account_bytes = 100;

// Takes the cause from errno, so it must be called before another system call can overwrite it.
std::string system_error_text(const char* what, const fs::path& path) {
    return fmt::format("cannot {} {}: {}", what, path.string(), std::strerror(errno));
}

// `dir` exists as a directory of this user (not a link to one) with mode 0700.
Status private_directory(const fs::path& dir) {
    // EEXIST is let through because the path may already be the right directory; the lstat below
    // finds out what it really is. Only the last path component is created, so the parent must
    // exist.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return make_error(system_error_text("create", dir));
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return make_error(system_error_text("inspect", dir));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return make_error(fmt::format("{} is not a private directory", dir.string()));
    // An existing directory may be more open than 0700, and the umask can narrow a new one. The
    // mask 07777 includes the set-id and sticky bits, so 0755 and 02700 are both reset.
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return make_error(system_error_text("protect", dir));
    return {};
}

// The whole file, unless it is not a regular file (a link is not followed) or larger than the
// limit.
std::optional<std::string> read_small_file(const fs::path& file) {
    // O_NONBLOCK keeps the open from hanging on a named pipe, which fstat then rejects. Checking
    // the open descriptor, not the path, means the file checked is the file read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kept_list_max_bytes + 64) {
        std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // A file that shrank or failed midway comes up short and is dropped, so no partial text is
        // returned.
        if (got == bytes.size()) text = std::move(bytes);
    }
    ::close(fd);
    return text;
}

}  // namespace

std::optional<fs::path> kept_list_file(const fs::path& dir, std::string_view account) {
    if (account.empty() || account.size() > max_account_bytes) return std::nullopt;
    std::string name;
    name.reserve(account.size() * 2 + 5);
    // Hex keeps slashes and dots in an account name out of the path: "a/b" becomes "612f62.json".
    // The digits must stay lower-case, since forget_kept_lists_except recognises no others, and
    // the unsigned char makes each byte exactly two digits.
    for (unsigned char c : account) name += fmt::format("{:02x}", c);
    return dir / (name + ".json");
}

Status keep_list(const fs::path& dir, std::string_view account, std::string_view list_json) {
    const auto file = kept_list_file(dir, account);
    if (!file) return make_error("no list is kept for an account name that is empty or longer than 100 bytes");
    if (list_json.size() > kept_list_max_bytes) return make_error("the list is too large to keep");
    // With exceptions turned off, bad JSON yields a discarded value, which the object check below
    // refuses too.
    auto list = nlohmann::json::parse(list_json, nullptr, false);
    if (!list.is_object()) return make_error("the list to keep is not a JSON object");
    const std::string text = nlohmann::json{{"account", std::string(account)}, {"list", std::move(list)}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (auto st = private_directory(dir); !st) return st;

    // The list can always be asked of qel again: written whole, without waiting for the disk.
    const auto written = qel::base::replace_file(*file, text, {.mode = 0600, .sync = false});
    if (!written) {
        // Puts the write's error code back into errno, where system_error_text looks for the
        // cause.
        errno = written.error().code;
        return make_error(system_error_text("replace", *file));
    }
    return {};
}

std::optional<std::string> kept_list(const fs::path& dir, std::string_view account) {
    const auto file = kept_list_file(dir, account);
    if (!file) return std::nullopt;
    const auto text = read_small_file(*file);
    if (!text) return std::nullopt;
    const auto kept = nlohmann::json::parse(*text, nullptr, false);
    if (!kept.is_object()) return std::nullopt;
    const auto name = kept.find("account");
    const auto list = kept.find("list");
    if (name == kept.end() || !name->is_string() || name->get<std::string>() != account) return std::nullopt;
    if (list == kept.end() || !list->is_object()) return std::nullopt;
    // Returns the inner list without its wrapper. It is written out anew with keys in sorted
    // order, so {"b":1,"a":2} comes back as {"a":2,"b":1}.
    return list->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Having no file to remove is not an error; the result of unlink is ignored.
void forget_kept_list(const fs::path& dir, std::string_view account) {
    if (const auto file = kept_list_file(dir, account)) ::unlink(file->c_str());
}

void forget_kept_lists_except(const fs::path& dir, const std::vector<std::string>& accounts) {
    std::vector<fs::path> keep;
    // Names that can't have a file are skipped, as there is nothing to spare for them.
    for (const auto& account : accounts)
        if (auto file = kept_list_file(dir, account)) keep.push_back(file->filename());
    std::error_code ec;
    // A directory that is missing or can't be read sets `ec` and ends the loop quietly.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path name = it->path().filename();
        const std::string text = name.string();
        // One of this module's names: an even run of lower-case hex digits, then ".json".
        const auto stem = text.size() > 5 && text.ends_with(".json") ? std::string_view(text).substr(0, text.size() - 5) : std::string_view{};
        // Files with other names are left alone: "notes.json" is not hex, and "abc.json" has an
        // odd number of digits.
        const bool ours = !stem.empty() && stem.size() % 2 == 0 && stem.size() <= max_account_bytes * 2
            && stem.find_first_not_of("0123456789abcdef") == std::string_view::npos;
        if (ours && std::find(keep.begin(), keep.end(), name) == keep.end()) ::unlink(it->path().c_str());
    }
}

}  // namespace nuvra::app
