/*
 * Works out which folder plays which role and answers questions about a listing from that. A role
 * comes from a special-use attribute through kAttributes, or else from the folder's name through
 * the ranked table behind mail::usual_folder_name_rank. listed_folders turns LIST entries into
 * MarkedFolder records and has assign_folder_roles complete them; folder_with_role, role_among,
 * all_folders_searched and spam_folders then read the stored role, so they need a listing that has
 * been through that step. find_marked_folder goes the other way, from what a user typed to a
 * listed name.
 */
#include "mail/imap/special_folders.hpp"

#include <algorithm>
#include <array>

#include "base/ascii.hpp"
#include "mail/imap/folders.hpp"
#include "unicode/imap_utf7.hpp"

namespace qel::imap {

namespace {

// The rank of a folder name (as listed or typed) among the usual names: the lower, the more
// usual. The name is tried as it stands and modified UTF-7 decoded.
std::optional<size_t> usual_name_rank(std::string_view name, const std::optional<std::string>& prefix) {
    // The decoded form is looked up only when it differs, as "Entw&APw-rfe" does from "Entwürfe";
    // a plain ASCII name costs one lookup.
    if (auto at = mail::usual_folder_name_rank(name, prefix)) return at;
    const std::string decoded = imap::decode_imap_utf7(name);
    if (decoded != name) return mail::usual_folder_name_rank(decoded, prefix);
    return std::nullopt;
}

}  // namespace

std::optional<FolderRole> role_by_name(std::string_view name, const std::optional<std::string>& prefix) {
    if (auto at = usual_name_rank(name, prefix)) return mail::usual_folder_name_role(*at);
    return std::nullopt;
}

std::optional<size_t> pick_role_name(const std::vector<std::string>& names, FolderRole role,
                                     const std::optional<std::string>& prefix) {
    // best_rank means nothing until best is set, so the test below asks for best first.
    std::optional<size_t> best;
    size_t best_rank = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        auto rank = usual_name_rank(names[i], prefix);
        if (!rank || mail::usual_folder_name_role(*rank) != role) continue;
        // The strict comparison keeps the earlier of two equal ranks. For "Sent Items", "Sent" and
        // the Sent role, index 0 is taken first and index 1 replaces it, because "Sent" has the
        // lower rank.
        if (!best || *rank < best_rank) {
            best = i;
            best_rank = *rank;
        }
    }
    return best;
}

// These tests see the name alone: a server's mark on the folder does not count here, and no
// personal prefix is passed on.
bool is_spam_folder(std::string_view name) { return role_by_name(name) == FolderRole::Junk; }
bool is_trash_folder(std::string_view name) { return role_by_name(name) == FolderRole::Trash; }
bool is_all_mail_folder(std::string_view name) { return role_by_name(name) == FolderRole::All; }
bool is_trash_or_spam_folder(std::string_view name) { return is_trash_folder(name) || is_spam_folder(name); }
bool is_sent_folder(std::string_view name) { return role_by_name(name) == FolderRole::Sent; }

void assign_folder_roles(std::vector<MarkedFolder>& folders, const std::optional<std::string>& prefix) {
    for (auto& folder : folders) {
        // Must be noted before the name fallback fills the role, or a role guessed from the name
        // would pass for a server mark. For the same reason a listing goes through here once: a
        // second run would mark the guessed roles too.
        folder.marked = folder.role.has_value();
        if (!folder.marked) folder.role = role_by_name(folder.name, prefix);
    }
}

bool lists_parent_only(const std::vector<std::string>& attributes) {
    return std::any_of(attributes.begin(), attributes.end(), [](const std::string& attribute) {
        return base::equal_ignoring_ascii_case(attribute, "\\Noselect") ||
               base::equal_ignoring_ascii_case(attribute, "\\NonExistent");
    });
}

// The comparison is exact and on the raw listed name, so a decoded name or one in another letter
// case is not found.
bool is_parent_only(const std::vector<MarkedFolder>& folders, std::string_view name) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const MarkedFolder& folder) { return !folder.selectable && folder.name == name; });
}

std::string parent_only_folder_text(std::string_view folder) {
    return "'" + decode_imap_utf7(folder) +
           "' only holds other folders; it has no messages of its own. Run 'qel folders' to view available folders.";
}

std::vector<MarkedFolder> listed_folders(const std::vector<ListEntry>& entries, const std::optional<std::string>& prefix) {
    std::vector<MarkedFolder> folders;
    folders.reserve(entries.size());
    for (const auto& entry : entries) {
        const bool selectable = !lists_parent_only(entry.attributes);
        // Folders that cannot be selected stay in the list, and may even have a role, which is why
        // later lookups test selectable themselves.
        folders.push_back({entry.name, special_use_role(entry.attributes), selectable});
    }
    assign_folder_roles(folders, prefix);
    return folders;
}

std::optional<std::string> folder_with_role(const std::vector<MarkedFolder>& folders, FolderRole role,
                                            const std::optional<std::string>& prefix) {
    std::vector<std::string> named;
    for (const auto& folder : folders) {
        if (!folder.selectable || folder.role != role) continue;
        // A mark wins at once, even over usual names met earlier: with an unmarked "Sent" before a
        // marked "Sent Items", the answer is "Sent Items".
        if (folder.marked) return folder.name;
        named.push_back(folder.name);
    }
    // Ranks are worked out again from the names, so the prefix must be the one the roles were
    // assigned with; under another one a name may have no rank and be passed over.
    if (auto at = pick_role_name(named, role, prefix)) return named[*at];
    return std::nullopt;
}

std::optional<FolderRole> role_among(const std::vector<MarkedFolder>& folders, std::string_view name) {
    for (const auto& folder : folders)
        if (folder.name == name) return folder.role;
    return std::nullopt;
}

std::vector<std::string> all_folders_searched(const std::vector<MarkedFolder>& folders, bool include_spam) {
    std::vector<std::string> searched;
    for (const auto& folder : folders) {
        // A folder without a role passes these tests, since an empty optional equals none of the
        // roles.
        if (!folder.selectable || folder.role == FolderRole::All || folder.role == FolderRole::Trash ||
            (!include_spam && folder.role == FolderRole::Junk))
            continue;
        // Names that differ only in ASCII case are searched once, under the spelling listed first.
        const bool seen = std::any_of(searched.begin(), searched.end(), [&](const std::string& name) {
            return base::equal_ignoring_ascii_case(name, folder.name);
        });
        if (!seen) searched.push_back(folder.name);
    }
    // Also covers an empty listing, so the caller always has a folder to search.
    if (searched.empty()) searched.push_back("INBOX");
    return searched;
}

std::vector<std::string> spam_folders(const std::vector<MarkedFolder>& folders) {
    std::vector<std::string> spam;
    for (const auto& folder : folders)
        if (folder.selectable && folder.role == FolderRole::Junk) spam.push_back(folder.name);
    return spam;
}

namespace {

// Read in both directions, attribute to role and role to attribute; one row for each role keeps
// the way back unambiguous.
constexpr std::pair<FolderRole, std::string_view> kAttributes[] = {
    {FolderRole::Sent, "\\Sent"},   {FolderRole::Drafts, "\\Drafts"},   {FolderRole::Trash, "\\Trash"},
    {FolderRole::Junk, "\\Junk"},   {FolderRole::Archive, "\\Archive"}, {FolderRole::All, "\\All"},
};

}  // namespace

std::optional<FolderRole> special_use_role(std::string_view attribute) {
    for (const auto& [role, text] : kAttributes)
        if (base::equal_ignoring_ascii_case(attribute, text)) return role;
    return std::nullopt;
}

// The order of the attributes decides, not that of the table: "\Archive" before "\All" gives
// Archive. Attributes without a role are passed over.
std::optional<FolderRole> special_use_role(const std::vector<std::string>& attributes) {
    for (const auto& attribute : attributes)
        if (auto role = special_use_role(attribute)) return role;
    return std::nullopt;
}

// A role without a row gives an empty view; the others point into string literals and stay valid.
std::string_view special_use_attribute(FolderRole role) {
    for (const auto& [r, text] : kAttributes)
        if (r == role) return text;
    return {};
}

std::optional<FolderRole> requested_folder_role(std::string_view name) {
    if (auto role = mail::role_of_role_word(name)) return role;
    return mail::role_of_role_word(imap::decode_imap_utf7(name));
}

std::optional<std::string> find_marked_folder(const std::vector<MarkedFolder>& folders,
                                              const std::optional<std::string>& prefix, std::string_view requested) {
    const std::string decoded = imap::decode_imap_utf7(requested);
    // The prefix is taken off for the name comparison only. The role test below gets the whole
    // request, so "INBOX.Trash" is not cut down to the role word "Trash" and keeps naming that one
    // folder.
    const std::string wanted(name_below_personal_prefix(decoded, prefix));
    // A role is asked for by a role word ("Trash", "gesendet"); a folder's name ("Sent Items",
    // "INBOX.Trash", "Projects.Trash") names that folder, not the account's folder of a role.
    if (auto role = requested_folder_role(decoded)) {
        // Roles derived from names do not count here; when no selectable folder carries the mark,
        // the role word is tried as a plain name below.
        for (const auto& folder : folders)
            if (folder.selectable && folder.marked && folder.role == role) return folder.name;
    }
    for (const auto& folder : folders) {
        if (!folder.selectable) continue;
        const std::string name = imap::decode_imap_utf7(folder.name);
        // Only ASCII letters are compared without case, so "É" and "é" remain different; the
        // result is the raw listed name, not the decoded one.
        if (base::equal_ignoring_ascii_case(name_below_personal_prefix(name, prefix), wanted)) return folder.name;
    }
    return std::nullopt;
}

}  // namespace qel::imap
