/*
 * Turns address header text into lower-case addresses for comparing and names for showing. Each
 * reading tries the address list parser first and falls back to a loose one based on brackets and
 * quotes, so malformed values still give a result. normalize_address() supplies the form that the
 * domain lookup and the exclusion of an own address rely on.
 */
#include "mail/address.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "mail/mime/address_list.hpp"
#include "platform/env.hpp"
#include "unicode/text.hpp"

namespace qel::mail {

namespace {

// Removes whole runs of quotes at either end, paired or not; quotes inside stay. A text of nothing
// but quotes becomes empty.
std::string strip_quotes(std::string text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && text[begin] == '"') ++begin;
    while (end > begin && text[end - 1] == '"') --end;
    return text.substr(begin, end - begin);
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

// The first mailbox of a value that parses as an address list.
std::optional<mime::Mailbox> first_mailbox(std::string_view value) {
    // Gives nullopt both for a value that does not parse and for a list without mailboxes; the
    // callers use the loose reading in either case.
    auto entries = mime::parse_address_list(value);
    if (!entries) return std::nullopt;
    auto boxes = mime::flatten_mailboxes(std::move(*entries));
    if (boxes.empty()) return std::nullopt;
    return std::move(boxes.front());
}

// Reading of a value that is no address list ("Alice Smith", an unclosed quote): by its angle
// brackets and quotes alone.
std::string loose_normalize_address(std::string_view value) {
    std::string trimmed = unicode::trim(value);
    size_t lt = trimmed.find('<');
    if (lt != std::string::npos) {
        // This is the first ">" anywhere. When it is missing or stands before the "<", the whole
        // trimmed value in lower case is the address.
        size_t gt = trimmed.find('>');
        if (gt != std::string::npos && gt > lt) return unicode::to_lower(unicode::trim(std::string_view(trimmed).substr(lt + 1, gt - lt - 1)));
    }
    return unicode::to_lower(trimmed);
}

std::string loose_display_name_of(std::string_view value) {
    std::string trimmed = unicode::trim(value);
    size_t lt = trimmed.find('<');
    if (lt != std::string::npos) {
        std::string name = unicode::trim(strip_quotes(unicode::trim(std::string_view(trimmed).substr(0, lt))));
        if (name.empty() || base::equal_ignoring_ascii_case(name, normalize_address(value))) return {};
        return name;
    }
    std::string name = unicode::trim(strip_quotes(trimmed));
    // With no "<", a text holding "@" is taken for a bare address, which has no name.
    if (name.empty() || contains(name, "@")) return {};
    return name;
}

}  // namespace

std::string normalize_address(std::string_view value) {
    if (auto box = first_mailbox(value); box && !box->address.empty()) return unicode::to_lower(unicode::trim(box->address));
    return loose_normalize_address(value);
}

std::string display_name_of(std::string_view value) {
    auto box = first_mailbox(value);
    if (!box || !box->display_name) return loose_display_name_of(value);
    std::string name = unicode::trim(*box->display_name);
    // A name that only repeats the address, letter case aside, counts as none, so callers get an
    // empty string.
    if (name.empty() || base::equal_ignoring_ascii_case(name, box->address)) return {};
    return name;
}

std::vector<std::string> mailbox_texts(std::string_view list) {
    std::vector<std::string> texts;
    auto add_parsed = [&](std::vector<mime::AddressEntry> entries) {
        for (const auto& box : mime::flatten_mailboxes(std::move(entries))) texts.push_back(mime::format_mailbox_text(box));
    };
    if (auto entries = mime::parse_address_list(list)) {
        add_parsed(std::move(*entries));
        return texts;
    }
    // The list as a whole did not parse, so each entry is tried alone: one bad entry does not cost
    // the others, and is itself kept as the splitter gave it.
    for (const std::string& entry : mime::split_address_entries(list)) {
        if (auto entries = mime::parse_address_list(entry)) add_parsed(std::move(*entries));
        else texts.push_back(entry);
    }
    return texts;
}

std::string email_domain(std::string_view value) {
    std::string address = normalize_address(value);
    // The last "@" counts, since a quoted local part may hold one too. Without any "@" the whole
    // normalized value is returned.
    size_t at = address.rfind('@');
    if (at == std::string::npos) return address;
    return address.substr(at + 1);
}

std::vector<std::string> exclude_address(std::string_view list, std::string_view own_address) {
    // Only lower-cased, not parsed or trimmed: pass a bare address, as a form with a name would
    // match nothing.
    const std::string own = unicode::to_lower(own_address);
    std::vector<std::string> kept;
    for (std::string& text : mailbox_texts(list)) {
        if (normalize_address(text) != own) kept.push_back(std::move(text));
    }
    return kept;
}

bool looks_like_address_or_domain(std::string_view text) {
    std::string t = unicode::trim(text);
    if (t.empty()) return false;
    if (contains(t, "@")) return true;
    if (contains(t, " ")) return false;
    size_t dot = t.rfind('.');
    if (dot == std::string::npos) return false;
    // "example.com" passes with "com"; "v1.2" fails on length, "1.25" on its digits, and a text
    // ending in a dot on an empty last part.
    std::string_view last = std::string_view(t).substr(dot + 1);
    if (last.size() < 2) return false;
    size_t pos = 0;
    while (pos < last.size()) {
        if (!unicode::is_alphabetic(base::next_code_point(last, pos))) return false;
    }
    return true;
}

bool participant_matches(std::string_view display_name, std::string_view address, std::string_view query) {
    std::string q = unicode::to_lower(unicode::trim(query));
    // A blank query filters nothing out. Otherwise a substring of the name, the address or its
    // domain is enough, letter case aside.
    if (q.empty()) return true;
    return contains(unicode::to_lower(display_name), q) || contains(unicode::to_lower(address), q) || contains(email_domain(address), q);
}

}  // namespace qel::mail
