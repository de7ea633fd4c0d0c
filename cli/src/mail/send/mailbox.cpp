#include "mail/send/mailbox.hpp"

#include <fmt/format.h>

#include "unicode/text.hpp"

namespace qel::mail::send {

namespace {

bool is_atext(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
        case '/': case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}':
        case '~':
            return true;
        default:
            return false;
    }
}

// The longest atom of a local part: a header line (998 octets) must carry it with the folding
// blank, the "<" or "." before it and the ">" and "," after it.
constexpr size_t kMaxAtom = 990;

// A dot-atom local part: atoms of atext separated by single dots.
bool valid_user(std::string_view user) {
    if (user.empty() || user.front() == '.' || user.back() == '.') return false;
    char previous = 0;
    size_t atom = 0;
    for (char ch : user) {
        atom = ch == '.' ? 0 : atom + 1;
        if (atom > kMaxAtom) return false;
        if (ch == '.') {
            if (previous == '.') return false;
        } else if (!is_atext(static_cast<unsigned char>(ch))) {
            return false;
        }
        previous = ch;
    }
    return true;
}

bool valid_label(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char ch : label) {
        auto c = static_cast<unsigned char>(ch);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A host name of letters, digits and hyphens, or an address literal such as [192.0.2.1].
bool valid_domain(std::string_view domain) {
    if (domain.empty() || domain.size() > 253) return false;
    if (domain.front() == '[') {
        if (domain.size() < 3 || domain.back() != ']') return false;
        for (char ch : domain.substr(1, domain.size() - 2)) {
            auto c = static_cast<unsigned char>(ch);
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' ||
                      c == ':' || c == 'v' || c == 'V';
            if (!ok) return false;
        }
        return true;
    }
    size_t start = 0;
    while (true) {
        size_t dot = domain.find('.', start);
        std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!valid_label(label)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

bool has_control(std::string_view text) {
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

Result<std::string> parse_bare_address(std::string_view text) {
    size_t at = text.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) {
        return make_error("Missing domain or user");
    }
    std::string_view user = text.substr(0, at);
    std::string_view domain = text.substr(at + 1);
    if (!valid_user(user)) return make_error("Invalid email user");
    if (!valid_domain(domain)) return make_error("Invalid email domain");
    return std::string(text);
}

// The display name as written: surrounding double quotes removed and \-escapes resolved.
std::string unquote_name(std::string_view name) {
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        std::string out;
        std::string_view inner = name.substr(1, name.size() - 2);
        for (size_t i = 0; i < inner.size(); ++i) {
            if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
            out.push_back(inner[i]);
        }
        return out;
    }
    return std::string(name);
}

}  // namespace

Result<Mailbox> parse_mailbox(std::string_view entry) {
    std::string trimmed = unicode::trim(entry);
    std::string_view text = trimmed;
    // Control characters (CR and LF above all) never reach a header line.
    if (text.empty() || has_control(text)) return make_error("Invalid input");
    size_t open = text.find('<');
    size_t close = text.find('>');
    if (open == std::string_view::npos && close == std::string_view::npos) {
        auto address = parse_bare_address(text);
        if (!address) return make_error(address.error());
        return Mailbox{std::nullopt, std::move(address.value())};
    }
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        text.find('<', open + 1) != std::string_view::npos || text.find('>', close + 1) != std::string_view::npos) {
        return make_error("Unbalanced angle bracket");
    }
    if (close + 1 != text.size()) return make_error("Invalid input");
    std::string inner = unicode::trim(text.substr(open + 1, close - open - 1));
    auto address = parse_bare_address(inner);
    if (!address) return make_error(address.error());
    std::string name = unicode::trim(text.substr(0, open));
    Mailbox mailbox{std::nullopt, std::move(address.value())};
    if (!name.empty()) {
        std::string unquoted = unquote_name(name);
        if (!unquoted.empty()) mailbox.name = std::move(unquoted);
    }
    return mailbox;
}

std::vector<std::string> split_address_entries(std::string_view text) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::string entry = unicode::trim(piece);
        if (!entry.empty()) entries.push_back(std::move(entry));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return entries;
}

std::string expected_format_hint() {
    return fmt::format(" (expected format: '{}' or 'Display Name <{}>')", example_address, example_address);
}

std::string invalid_address_text(std::string_view label, std::string_view entry, std::string_view reason) {
    return fmt::format("Invalid {} address '{}': {}{}", label, entry, reason, expected_format_hint());
}

Result<std::vector<Mailbox>> parse_mailbox_list(std::string_view label, std::string_view text) {
    std::vector<Mailbox> mailboxes;
    for (const std::string& entry : split_address_entries(text)) {
        auto mailbox = parse_mailbox(entry);
        if (!mailbox) return make_error(invalid_address_text(label, entry, mailbox.error()));
        mailboxes.push_back(std::move(mailbox.value()));
    }
    return mailboxes;
}

Status parse_address_list(std::string_view label, const std::optional<std::string>& text) {
    if (!text) return {};
    auto parsed = parse_mailbox_list(label, *text);
    if (!parsed) return make_error(parsed.error());
    return {};
}

}  // namespace qel::mail::send
