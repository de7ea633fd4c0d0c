/*
 * Checks mail addresses as a user types them and turns them into mailboxes with an optional name.
 * A text is split into entries, the MIME parser takes each entry apart, and every address found
 * must then pass the user and domain rules here. Parser errors are reduced to a few fixed reasons,
 * and the list functions add the field label, the entry and a format hint. One entry point accepts
 * exactly one mailbox; the list form accepts many, groups included.
 */
#include "mail/send/mailbox.hpp"

#include <fmt/format.h>

#include "mail/mime/address_list.hpp"
#include "unicode/text.hpp"

namespace qel::mail::send {

namespace {

// The dot is left out because the caller treats it as a separator. Bytes from 0x80 up fail, so a
// local part must be ASCII.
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
        // Counts the characters since the last dot: "ab.cd" gives 1, 2, 0, 1, 2. The limit is on
        // each atom, not on the whole local part.
        atom = ch == '.' ? 0 : atom + 1;
        if (atom > kMaxAtom) return false;
        if (ch == '.') {
            // Two dots in a row, as in "a..b", would leave an empty atom between them.
            if (previous == '.') return false;
        } else if (!is_atext(static_cast<unsigned char>(ch))) {
            return false;
        }
        previous = ch;
    }
    return true;
}

bool valid_label(std::string_view label) {
    // 63 is the DNS limit for a label. Refusing an empty label is also what rejects "a..b" and a
    // domain that ends in a dot.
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
        // The brackets need at least one character between them, so "[]" fails.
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
        // "mail.example.org" is checked as "mail", "example" and "org". A name without a dot is
        // one label, so "localhost" passes.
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
        // Tab counts as a control character too. Bytes from 0x80 up pass, which lets UTF-8 display
        // names through.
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

// The reason, as the composer words it, why an entry is no mailbox list.
std::string reason_for(std::string_view parse_error) {
    // The parser's errors are told apart by comparing their texts with its constants; one that is
    // not listed becomes "Invalid input".
    if (parse_error == mime::kUnclosedAngle || parse_error == mime::kStrayAngle) return "Unbalanced angle bracket";
    if (parse_error == mime::kSpaceInLocalPart) return "Invalid email user";
    if (parse_error == mime::kSpaceInDomain) return "Invalid email domain";
    if (parse_error == mime::kNoDomain) return "Missing domain or user";
    return "Invalid input";
}

// The mailboxes of one entry as written (a mailbox or a group), each address checked.
Result<std::vector<Mailbox>> parse_entry(std::string_view entry) {
    // Control characters (CR and LF above all) never reach a header line.
    if (entry.empty() || has_control(entry)) return make_error("Invalid input");
    auto entries = mime::parse_address_list(entry);
    if (!entries) return make_error(reason_for(entries.error()));
    std::vector<Mailbox> mailboxes;
    // A group is replaced by its members, so one entry can give several mailboxes. The first bad
    // address fails the whole entry.
    for (auto& box : mime::flatten_mailboxes(std::move(*entries))) {
        auto address = parse_bare_address(box.address);
        if (!address) return make_error(address.error());
        Mailbox mailbox{std::nullopt, std::move(*address)};
        // An empty display name is stored as no name, so callers have one case to handle instead
        // of two.
        if (box.display_name && !box.display_name->empty()) mailbox.name = std::move(box.display_name);
        mailboxes.push_back(std::move(mailbox));
    }
    return mailboxes;
}

}  // namespace

Result<Mailbox> parse_mailbox(std::string_view entry) {
    std::string trimmed = unicode::trim(entry);
    // One entry of a list: a comma outside quotes would make it two.
    if (mime::split_address_entries(trimmed).size() > 1) return make_error("Invalid input");
    auto mailboxes = parse_entry(trimmed);
    if (!mailboxes) return make_error(mailboxes.error());
    // A group can get past the comma check above and still hold no mailbox or several; either is
    // an error here.
    if (mailboxes->size() != 1) return make_error(mailboxes->empty() ? "Missing domain or user" : "Invalid input");
    return std::move(mailboxes->front());
}

std::vector<std::string> split_address_entries(std::string_view text) { return mime::split_address_entries(text); }

std::string expected_format_hint() {
    return fmt::format(" (expected format: '{}' or 'Display Name <{}>')", example_address, example_address);
}

std::string invalid_address_text(std::string_view label, std::string_view entry, std::string_view reason) {
    // With the label "To", the entry "bob" and the reason "Missing domain or user" the text starts
    // "Invalid To address 'bob': Missing domain or user", followed by the hint.
    return fmt::format("Invalid {} address '{}': {}{}", label, entry, reason, expected_format_hint());
}

Result<std::vector<Mailbox>> parse_mailbox_list(std::string_view label, std::string_view text) {
    std::vector<Mailbox> mailboxes;
    for (const std::string& entry : split_address_entries(text)) {
        auto parsed = parse_entry(entry);
        // The first bad entry ends the parse, and the mailboxes gathered before it are dropped;
        // the error quotes only that entry.
        if (!parsed) return make_error(invalid_address_text(label, entry, parsed.error()));
        for (Mailbox& mailbox : *parsed) mailboxes.push_back(std::move(mailbox));
    }
    return mailboxes;
}

Status parse_address_list(std::string_view label, const std::optional<std::string>& text) {
    // An absent field is valid. Otherwise the text is parsed only for its errors and the mailboxes
    // are thrown away.
    if (!text) return {};
    auto parsed = parse_mailbox_list(label, *text);
    if (!parsed) return make_error(parsed.error());
    return {};
}

}  // namespace qel::mail::send
