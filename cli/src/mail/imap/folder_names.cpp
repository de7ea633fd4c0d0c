/*
 * Takes folder names from what the user typed to a folder the account lists, or to an error that
 * explains why there is none. typed_folder_list splits the input, resolve_folder_name tries its
 * rules from the strictest to the loosest, and resolve_openable_folder adds the check that the
 * folder can be opened. The functions work on the list they are given and ask no server.
 */
#include "mail/imap/folder_names.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "unicode/imap_utf7.hpp"
#include "unicode/text.hpp"

namespace qel::imap {


std::vector<std::string> typed_folder_list(std::string_view text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string piece = unicode::trim(text.substr(start, comma - start));
        // "Sent, ,Archive" gives two names, as the blank piece is dropped; a name typed twice
        // stays twice.
        if (!piece.empty()) names.push_back(imap::imap_folder_wire_name(piece));
        start = comma + 1;
    }
    if (names.empty()) names.push_back("INBOX");
    return names;
}

FolderResolution resolve_folder_name(const std::vector<MarkedFolder>& known, const std::optional<std::string>& prefix,
                                     std::string_view requested) {
    const std::string decoded = imap::decode_imap_utf7(requested);
    auto same = [&](std::string_view name) {
        return base::equal_ignoring_ascii_case(name, requested) || base::equal_ignoring_ascii_case(name, decoded);
    };
    // A name listed exactly as typed wins over another that differs only in case (a server may
    // hold both "Archive" and "archive").
    for (const auto& folder : known) {
        if (folder.name == requested) return {folder.name, std::nullopt};
    }
    for (const auto& folder : known) {
        if (same(folder.name) || same(imap::decode_imap_utf7(folder.name))) return {folder.name, std::nullopt};
    }
    // Reached when no listed folder matched, so INBOX is returned even if the listing lacks it.
    if (base::equal_ignoring_ascii_case(requested, "inbox")) return {std::string("INBOX"), std::nullopt};
    if (auto found = find_marked_folder(known, prefix, requested)) return {std::move(found), std::nullopt};

    std::optional<FolderRole> role = requested_folder_role(requested);
    if (!role) return {};
    // The role is returned even when no folder has it, so a caller can tell "no such role here"
    // from an unknown name. Matches by name or mark above leave the role empty, whatever role the
    // folder has.
    return {folder_with_role(known, *role, prefix), role};
}

std::string missing_folder_text(std::string_view folder) {
    return fmt::format("Folder '{}' does not exist on this account. Run 'qel folders' to view available folders.",
                       imap::decode_imap_utf7(folder));
}

Result<std::string> resolve_openable_folder(const std::vector<MarkedFolder>& known,
                                            const std::optional<std::string>& prefix, std::string_view requested) {
    auto found = resolve_folder_name(known, prefix, requested).folder;
    if (!found) return make_error(missing_folder_text(requested), ErrorKind::FolderMissing);
    // Parent-only folders have an error kind of their own, apart from FolderMissing. The test uses
    // the resolved name, not the typed one.
    if (is_parent_only(known, *found)) return make_error(parent_only_folder_text(*found), ErrorKind::FolderParentOnly);
    return std::move(*found);
}

std::optional<std::string> usual_folder_name(FolderRole role) {
    switch (role) {
        case FolderRole::Sent: return "Sent";
        case FolderRole::Junk: return "Spam";
        case FolderRole::Trash: return "Trash";
        case FolderRole::All: return "All Mail";
        default: return std::nullopt;
    }
}

}  // namespace qel::imap
