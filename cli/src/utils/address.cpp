/*
 * Takes apart mail addresses and names, compares them with queries, and prepares file paths and
 * parser messages for display. The address functions build on one normal form, the lower-cased
 * text between angle brackets or else the whole text, so that differently written forms of one
 * address compare equal. The path functions work in opposite directions, one shortening the home
 * folder to a tilde and the other expanding it.
 */
#include "utils/address.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "platform/env.hpp"
#include "utils/text.hpp"

namespace qel::utils {

namespace {

// Removes whole runs of quotes, independently at both ends, so an unpaired quote goes too. The
// second loop stops at begin, which keeps text made of nothing but quotes from underflowing the
// length.
std::string strip_quotes(std::string text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && text[begin] == '"') ++begin;
    while (end > begin && text[end - 1] == '"') --end;
    return text.substr(begin, end - begin);
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

}  // namespace

std::string normalize_address(std::string_view value) {
    std::string trimmed = trim(value);
    size_t lt = trimmed.find('<');
    if (lt != std::string::npos) {
        size_t gt = trimmed.find('>');
        if (gt != std::string::npos && gt > lt) return to_lower(trim(std::string_view(trimmed).substr(lt + 1, gt - lt - 1)));
    }
    return to_lower(trimmed);
}

std::string display_name_of(std::string_view value) {
    std::string trimmed = trim(value);
    size_t lt = trimmed.find('<');
    if (lt != std::string::npos) {
        // Trimmed before and after the quotes come off, since spaces may stand on both sides of
        // them.
        std::string name = trim(strip_quotes(trim(std::string_view(trimmed).substr(0, lt))));
        if (name.empty() || base::equal_ignoring_ascii_case(name, normalize_address(value))) return {};
        return name;
    }
    std::string name = trim(strip_quotes(trimmed));
    // Without brackets the text is either a bare address, told by its '@', or a name.
    if (name.empty() || contains(name, "@")) return {};
    return name;
}

std::string email_domain(std::string_view value) {
    std::string address = normalize_address(value);
    // The last '@' counts, because a quoted local part may contain one itself. Text without '@'
    // comes back whole, so a bare domain passes through.
    size_t at = address.rfind('@');
    if (at == std::string::npos) return address;
    return address.substr(at + 1);
}

std::vector<std::string> exclude_address(std::string_view list, std::string_view own_address) {
    // Lower-cased but not taken out of brackets, so the caller must pass a bare address without
    // spaces around it; otherwise nothing matches and nothing is excluded.
    const std::string own = to_lower(own_address);
    std::vector<std::string> kept;
    size_t start = 0;
    // Start may equal the size, after a trailing comma or for an empty list; that gives one empty
    // piece, which is dropped. The next start is size + 1 and ends the loop.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        std::string piece = trim(list.substr(start, comma - start));
        if (!piece.empty() && normalize_address(piece) != own) kept.push_back(std::move(piece));
        start = comma + 1;
    }
    return kept;
}

bool looks_like_address_or_domain(std::string_view text) {
    std::string t = trim(text);
    if (t.empty()) return false;
    if (contains(t, "@")) return true;
    if (contains(t, " ")) return false;
    size_t dot = t.rfind('.');
    if (dot == std::string::npos) return false;
    std::string_view last = std::string_view(t).substr(dot + 1);
    // The ending must look like a top-level domain: "example.org" passes, while "v1.2" and
    // "notes." fail here.
    if (last.size() < 2) return false;
    size_t pos = 0;
    while (pos < last.size()) {
        // next_code_point moves pos forward, so letters outside ASCII are tested whole and not
        // byte by byte.
        if (!is_alphabetic(base::next_code_point(last, pos))) return false;
    }
    return true;
}

bool participant_matches(std::string_view display_name, std::string_view address, std::string_view query) {
    std::string q = to_lower(trim(query));
    // An empty query places no restriction, so it matches every participant.
    if (q.empty()) return true;
    return contains(to_lower(display_name), q) || contains(to_lower(address), q) || contains(email_domain(address), q);
}

std::string display_path(const std::filesystem::path& path) {
    if (auto home = platform::home_dir()) {
        auto p = path.begin();
        auto h = home->begin();
        for (; h != home->end() && p != path.end(); ++h, ++p) {
            if (h->empty()) continue;  // a trailing '/' of the home folder
            if (*h != *p) break;
        }
        while (h != home->end() && h->empty()) ++h;
        // Comparing by component keeps /home/annex from matching the home folder /home/ann, while
        // /home/ann/notes/a.txt becomes ~/notes/a.txt. The home folder itself has nothing left
        // over and is shown in full.
        if (h == home->end() && p != path.end()) {
            std::filesystem::path rest;
            for (; p != path.end(); ++p) rest /= *p;
            return base::utf8_lossy("~/" + rest.string());
        }
    }
    return base::utf8_lossy(path.string());
}

std::string absolute_path_string(std::string_view path_text) {
    std::filesystem::path path{std::string(path_text)};
    // Other tilde forms, such as "~ann/x", are treated as ordinary relative paths.
    if (path_text == "~" || path_text.starts_with("~/")) {
        if (auto home = platform::home_dir()) {
            path = path_text == "~" ? *home : *home / std::string(path_text.substr(2));
        }
    }
    std::error_code ec;
    // Works for existing paths and resolves links and ".." parts. For a missing one the fallbacks
    // below just make the path absolute, leaving such parts in place.
    auto canonical = std::filesystem::canonical(path, ec);
    if (!ec) return base::utf8_lossy(canonical.string());
    if (path.is_absolute()) return base::utf8_lossy(path.string());
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return base::utf8_lossy(path.string());
    return base::utf8_lossy((cwd / path).string());
}

std::string compact_error_text(std::string_view text) {
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view raw = text.substr(start, nl - start);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::string line = trim(raw);
        // Advanced before the tests below, since a continue would otherwise read the same line
        // forever.
        start = nl + 1;
        if (line.empty() || line[0] == '^' || line[0] == '|') continue;
        // Drops numbered source lines such as "3 | a =", but keeps a message that merely starts
        // with a digit. From the lines "parse error", "|", "3 | a =", "^" and "expected value" the
        // result is "parse error: expected value".
        if (line[0] >= '0' && line[0] <= '9' && contains(line, "|")) continue;
        if (!out.empty()) out += ": ";
        out += line;
    }
    return out;
}

}  // namespace qel::utils
