#include "mail/imap/special_folders.hpp"

#include <algorithm>
#include <array>

#include "base/ascii.hpp"
#include "mail/imap/utf7.hpp"
#include "unicode/text.hpp"

namespace qel::imap {

namespace {

bool matches(std::string_view name, std::initializer_list<std::string_view> exact, std::initializer_list<std::string_view> suffixes) {
    std::string lower = unicode::to_lower(unicode::trim(name));
    if (lower.empty()) return false;
    for (auto e : exact) {
        if (lower == e) return true;
    }
    for (auto s : suffixes) {
        if (lower.size() >= s.size() && std::string_view(lower).substr(lower.size() - s.size()) == s) return true;
    }
    return false;
}


constexpr std::array<std::string_view, 20> sent_names = {
    "gesendet",         "gesendete elemente", "gesendete nachrichten", "sent",
    "sent items",       "sent messages",      "sent mail",             "el\xc3\xa9ments envoy\xc3\xa9s",
    "elements envoyes", "envoy\xc3\xa9s",     "envoyes",               "messages envoy\xc3\xa9s",
    "elementos enviados", "enviados",         "posta inviata",         "inviati",
    "verzonden",        "verzonden items",    "wys\xc5\x82" "ane",     "wyslane",
};

// The stems the usual translations of "sent" begin with.
constexpr std::array<std::string_view, 3> sent_stems = {"gesend", "envoy", "enviad"};

}  // namespace

bool is_spam_folder(std::string_view name) {
    return matches(name,
                   {"spam", "junk", "pourriel", "junk mail", "bulk mail", "junk email", "niechciane", "spamverdacht",
                    "unerw\xc3\xbcnscht", "unerwuenscht", "indesirables", "ind\xc3\xa9sirables", "[gmail]/spam",
                    "correo no deseado", "ongewenste e-mail", "posta indesiderata", "[google mail]/spam",
                    "courrier indesirable", "courrier ind\xc3\xa9sirable"},
                   {"/spam", "/junk", ".spam", ".junk"});
}

bool is_trash_folder(std::string_view name) {
    return matches(name,
                   {"bin", "trash", "deleted", "cestino", "papelera", "gel\xc3\xb6scht", "geloescht", "corbeille",
                    "papierkorb", "[gmail]/bin", "deleted items", "[gmail]/trash", "posta eliminata", "deleted messages",
                    "[google mail]/bin", "elements supprimes", "gel\xc3\xb6schte elemente", "geloeschte elemente",
                    "[google mail]/trash", "elementos eliminados", "\xc3\xa9l\xc3\xa9ments supprim\xc3\xa9s"},
                   {"/trash", "/bin", ".trash", ".bin"});
}

bool is_all_mail_folder(std::string_view name) {
    return matches(name, {"all mail", "[gmail]/all mail", "[google mail]/all mail"}, {"/all mail", ".all mail"});
}

bool is_trash_or_spam_folder(std::string_view name) { return is_trash_folder(name) || is_spam_folder(name); }

bool is_sent_folder(std::string_view name) {
    const std::string lower = unicode::to_lower(unicode::trim(name));
    if (lower.empty()) return false;
    if (std::find(sent_names.begin(), sent_names.end(), lower) != sent_names.end()) return true;
    return std::any_of(sent_stems.begin(), sent_stems.end(), [&](std::string_view stem) { return lower.starts_with(stem); });
}

std::optional<size_t> pick_sent_name(const std::vector<std::string>& names) {
    std::vector<std::string> lowered;
    lowered.reserve(names.size());
    for (const auto& name : names) lowered.push_back(unicode::to_lower(imap::decode_imap_utf7(name)));
    for (std::string_view entry : sent_names) {
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string& l = lowered[i];
            if (l == entry) return i;
            if (l.size() > entry.size() && std::string_view(l).substr(l.size() - entry.size()) == entry) {
                char sep = l[l.size() - entry.size() - 1];
                if (sep == '.' || sep == '/') return i;
            }
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (lowered[i].find("sent") != std::string::npos) return i;
        for (std::string_view stem : sent_stems)
            if (lowered[i].find(stem) != std::string::npos) return i;
    }
    return std::nullopt;
}

std::optional<std::string> pick_sent_folder(const std::vector<ListEntry>& folders) {
    for (const auto& f : folders) {
        for (const auto& a : f.attributes) {
            if (base::equal_ignoring_ascii_case(a, "\\Sent") || base::equal_ignoring_ascii_case(a, "Sent")) return f.name;
        }
    }
    std::vector<std::string> names;
    names.reserve(folders.size());
    for (const auto& f : folders) names.push_back(f.name);
    if (auto at = pick_sent_name(names)) return folders[*at].name;
    return std::nullopt;
}

std::optional<std::string> find_sent_folder(Client& session) {
    auto folders = session.list("", "*");
    if (!folders) return std::nullopt;
    return pick_sent_folder(*folders);
}

namespace {

constexpr std::pair<FolderRole, std::string_view> kAttributes[] = {
    {FolderRole::Sent, "\\Sent"},   {FolderRole::Drafts, "\\Drafts"},   {FolderRole::Trash, "\\Trash"},
    {FolderRole::Junk, "\\Junk"},   {FolderRole::Archive, "\\Archive"}, {FolderRole::All, "\\All"},
};

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && base::equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::optional<FolderRole> special_use_role(std::string_view attribute) {
    for (const auto& [role, text] : kAttributes)
        if (base::equal_ignoring_ascii_case(attribute, text)) return role;
    return std::nullopt;
}

std::optional<FolderRole> special_use_role(const std::vector<std::string>& attributes) {
    for (const auto& attribute : attributes)
        if (auto role = special_use_role(attribute)) return role;
    return std::nullopt;
}

std::string_view special_use_attribute(FolderRole role) {
    for (const auto& [r, text] : kAttributes)
        if (r == role) return text;
    return {};
}

std::optional<FolderRole> requested_folder_role(std::string_view name) {
    const std::string lower = unicode::to_lower(unicode::trim(name));
    if (is_sent_folder(name)) return FolderRole::Sent;
    if (is_spam_folder(name)) return FolderRole::Junk;
    if (is_trash_folder(name)) return FolderRole::Trash;
    if (lower == "all" || is_all_mail_folder(name)) return FolderRole::All;
    if (lower == "drafts") return FolderRole::Drafts;
    if (lower == "archive") return FolderRole::Archive;
    return std::nullopt;
}

std::string_view name_below_personal_prefix(std::string_view name, const std::optional<std::string>& prefix) {
    auto below = [&](std::string_view p) -> std::optional<std::string_view> {
        if (p.empty() || name.size() <= p.size() || !starts_with_ascii_ci(name, p)) return std::nullopt;
        return name.substr(p.size());
    };
    if (prefix) return below(*prefix).value_or(name);
    if (auto dotted = below("INBOX.")) return *dotted;
    return below("INBOX/").value_or(name);
}

std::optional<std::string> find_marked_folder(const std::vector<MarkedFolder>& folders,
                                              const std::optional<std::string>& prefix, std::string_view requested) {
    const std::string decoded = imap::decode_imap_utf7(requested);
    const std::string wanted(name_below_personal_prefix(decoded, prefix));
    // A role is asked for by a plain name ("Trash", "Sent Items"); a path such as
    // "Projects.Trash" names that folder, not the account's trash.
    const bool plain = wanted.find_first_of("./") == std::string::npos;
    if (auto role = plain ? requested_folder_role(decoded) : std::nullopt) {
        for (const auto& folder : folders)
            if (folder.selectable && folder.role == role) return folder.name;
    }
    for (const auto& folder : folders) {
        if (!folder.selectable) continue;
        const std::string name = imap::decode_imap_utf7(folder.name);
        if (base::equal_ignoring_ascii_case(name_below_personal_prefix(name, prefix), wanted)) return folder.name;
    }
    return std::nullopt;
}

}  // namespace qel::imap
