/*
 * Tells the role of a special folder from its name, and a role from a word the user typed, both by
 * one table of usual names. A folder name is trimmed, tried whole and without its namespace or
 * Gmail prefix, lowered and compared for equality with each row. The index of the matching row is
 * its rank, which can be turned back into a role. The order of the rows is therefore behaviour:
 * moving one changes the ranks that callers compare.
 */
#include "mail/folder_roles.hpp"

#include <iterator>

#include "base/ascii.hpp"
#include "unicode/text.hpp"

namespace qel::mail {

namespace {

// One row of the table. Candidates are lowered and then compared byte by byte, so a row holding a
// capital letter would never match.
struct UsualName {
    FolderRole role;
    std::string_view lower;  // lower-case UTF-8, NFC
};

// The names mail systems give the special folders when they create them, in the usual
// languages, most usual first within each role (a Sent folder is picked by this order). Matched
// whole, in any letter case, below the personal namespace prefix or Gmail's "[Gmail]/".
constexpr UsualName kUsualNames[] = {
    {FolderRole::Sent, "sent"},
    {FolderRole::Sent, "sent items"},
    {FolderRole::Sent, "sent messages"},
    {FolderRole::Sent, "sent mail"},
    {FolderRole::Sent, "sent-mail"},
    {FolderRole::Sent, "gesendet"},
    {FolderRole::Sent, "gesendete objekte"},
    {FolderRole::Sent, "gesendete elemente"},
    {FolderRole::Sent, "gesendete nachrichten"},
    {FolderRole::Sent, "\xc3\xa9l\xc3\xa9ments envoy\xc3\xa9s"},
    {FolderRole::Sent, "elements envoyes"},
    {FolderRole::Sent, "messages envoy\xc3\xa9s"},
    {FolderRole::Sent, "messages envoyes"},
    {FolderRole::Sent, "envoy\xc3\xa9s"},
    {FolderRole::Sent, "envoyes"},
    {FolderRole::Sent, "elementos enviados"},
    {FolderRole::Sent, "mensajes enviados"},
    {FolderRole::Sent, "enviados"},
    {FolderRole::Sent, "posta inviata"},
    {FolderRole::Sent, "elementi inviati"},
    {FolderRole::Sent, "inviati"},
    {FolderRole::Sent, "verzonden items"},
    {FolderRole::Sent, "verzonden berichten"},
    {FolderRole::Sent, "verzonden"},
    {FolderRole::Sent, "itens enviados"},
    {FolderRole::Sent, "mensagens enviadas"},
    {FolderRole::Sent, "enviadas"},
    {FolderRole::Sent, "wys\xc5\x82" "ane"},
    {FolderRole::Sent, "wyslane"},
    {FolderRole::Sent, "elementy wys\xc5\x82" "ane"},
    {FolderRole::Sent, "skickat"},
    {FolderRole::Sent, "skickade objekt"},
    {FolderRole::Sent, "sendt"},
    {FolderRole::Sent, "sendte elementer"},
    {FolderRole::Trash, "trash"},
    {FolderRole::Trash, "deleted items"},
    {FolderRole::Trash, "deleted messages"},
    {FolderRole::Trash, "deleted"},
    {FolderRole::Trash, "bin"},
    {FolderRole::Trash, "papierkorb"},
    {FolderRole::Trash, "gel\xc3\xb6schte elemente"},
    {FolderRole::Trash, "geloeschte elemente"},
    {FolderRole::Trash, "gel\xc3\xb6schte objekte"},
    {FolderRole::Trash, "geloeschte objekte"},
    {FolderRole::Trash, "gel\xc3\xb6scht"},
    {FolderRole::Trash, "geloescht"},
    {FolderRole::Trash, "corbeille"},
    {FolderRole::Trash, "\xc3\xa9l\xc3\xa9ments supprim\xc3\xa9s"},
    {FolderRole::Trash, "elements supprimes"},
    {FolderRole::Trash, "papelera"},
    {FolderRole::Trash, "elementos eliminados"},
    {FolderRole::Trash, "elementos borrados"},
    {FolderRole::Trash, "cestino"},
    {FolderRole::Trash, "posta eliminata"},
    {FolderRole::Trash, "elementi eliminati"},
    {FolderRole::Trash, "prullenbak"},
    {FolderRole::Trash, "verwijderde items"},
    {FolderRole::Trash, "lixeira"},
    {FolderRole::Trash, "lixo"},
    {FolderRole::Trash, "itens exclu\xc3\xad" "dos"},
    {FolderRole::Trash, "itens eliminados"},
    {FolderRole::Trash, "kosz"},
    {FolderRole::Trash, "elementy usuni\xc4\x99te"},
    {FolderRole::Trash, "papperskorgen"},
    {FolderRole::Junk, "spam"},
    {FolderRole::Junk, "junk"},
    {FolderRole::Junk, "junk e-mail"},
    {FolderRole::Junk, "junk email"},
    {FolderRole::Junk, "junk mail"},
    {FolderRole::Junk, "bulk mail"},
    {FolderRole::Junk, "spamverdacht"},
    {FolderRole::Junk, "junk-e-mail"},
    {FolderRole::Junk, "unerw\xc3\xbcnscht"},
    {FolderRole::Junk, "unerwuenscht"},
    {FolderRole::Junk, "courrier ind\xc3\xa9sirable"},
    {FolderRole::Junk, "courrier indesirable"},
    {FolderRole::Junk, "ind\xc3\xa9sirables"},
    {FolderRole::Junk, "indesirables"},
    {FolderRole::Junk, "pourriel"},
    {FolderRole::Junk, "correo no deseado"},
    {FolderRole::Junk, "no deseado"},
    {FolderRole::Junk, "posta indesiderata"},
    {FolderRole::Junk, "ongewenste e-mail"},
    {FolderRole::Junk, "lixo eletr\xc3\xb4nico"},
    {FolderRole::Junk, "lixo eletr\xc3\xb3nico"},
    {FolderRole::Junk, "niechciane"},
    {FolderRole::Junk, "skr\xc3\xa4ppost"},
    {FolderRole::Drafts, "drafts"},
    {FolderRole::Drafts, "draft"},
    {FolderRole::Drafts, "entw\xc3\xbcrfe"},
    {FolderRole::Drafts, "entwuerfe"},
    {FolderRole::Drafts, "brouillons"},
    {FolderRole::Drafts, "borradores"},
    {FolderRole::Drafts, "bozze"},
    {FolderRole::Drafts, "concepten"},
    {FolderRole::Drafts, "rascunhos"},
    {FolderRole::Drafts, "kopie robocze"},
    {FolderRole::Drafts, "utkast"},
    {FolderRole::All, "all mail"},
    {FolderRole::All, "alle nachrichten"},
    {FolderRole::All, "tous les messages"},
    {FolderRole::All, "tutti i messaggi"},
    {FolderRole::All, "alle berichten"},
    {FolderRole::Archive, "archive"},
    {FolderRole::Archive, "archives"},
    {FolderRole::Archive, "archiv"},
    {FolderRole::Archive, "archivo"},
    {FolderRole::Archive, "archivio"},
    {FolderRole::Archive, "archief"},
    {FolderRole::Archive, "arquivo"},
    {FolderRole::Archive, "archiwum"},
};

// The length is checked first so that the slice covers the whole prefix; a shorter text simply
// fails. Bytes outside ASCII must be equal as they stand.
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && base::equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// The first reading of the name that is in the table wins, even if a later reading would have a
// lower rank. With no known prefix, "INBOX.Sent Items" is not found whole, but below "INBOX." it
// is "sent items", rank 1.
std::optional<size_t> usual_folder_name_rank(std::string_view text, const std::optional<std::string>& prefix) {
    const std::string trimmed = unicode::trim(text);
    // The candidates are views into trimmed, which has to stay alive and unchanged through the
    // loop. When no prefix applies the second candidate equals the first, which costs a repeated
    // search and changes nothing.
    std::string_view candidates[3] = {trimmed, name_below_personal_prefix(trimmed, prefix), {}};
    for (std::string_view gmail : {"[Gmail]/", "[Google Mail]/"}) {
        // A bare "[Gmail]/" has nothing below it, so the third slot stays empty and is skipped.
        // "[Gmail]/Sent Mail" leaves "Sent Mail", which is rank 3.
        if (trimmed.size() > gmail.size() && starts_with_ascii_ci(trimmed, gmail)) candidates[2] = std::string_view(trimmed).substr(gmail.size());
    }
    for (std::string_view candidate : candidates) {
        if (candidate.empty()) continue;
        // Lowering covers letters outside ASCII as well; with ASCII folding alone "ENTWÜRFE" would
        // not meet its row.
        const std::string lower = unicode::to_lower(candidate);
        for (size_t i = 0; i < std::size(kUsualNames); ++i) {
            if (kUsualNames[i].lower == lower) return i;
        }
    }
    return std::nullopt;
}

// There is no range check, so the rank must be one that usual_folder_name_rank returned. Ranks
// depend on the order of the table and should not be stored beyond the running program.
FolderRole usual_folder_name_role(size_t rank) { return kUsualNames[rank].role; }

std::optional<FolderRole> role_of_role_word(std::string_view typed) {
    const std::string word = unicode::to_lower(unicode::trim(typed));
    // "all" is answered ahead of the search because the table has no such row: its names for that
    // role are longer, such as "all mail".
    if (word == "all") return FolderRole::All;
    // Blanks, hyphens and hierarchy separators make a name of a folder, not a word.
    if (word.empty() || word.find_first_of(" \t-./") != std::string::npos) return std::nullopt;
    // Only rows made of a single word can still match here. "sent" gives Sent, while "sent-mail"
    // was turned away above although the table has it.
    for (const auto& usual : kUsualNames)
        if (usual.lower == word) return usual.role;
    return std::nullopt;
}

// The result is a view into name, so the caller must keep that text alive for as long as it uses
// the result.
std::string_view name_below_personal_prefix(std::string_view name, const std::optional<std::string>& prefix) {
    // Something must follow the prefix. "INBOX." alone gives none and is later returned whole, so
    // no folder ends up with an empty name.
    auto below = [&](std::string_view p) -> std::optional<std::string_view> {
        if (p.empty() || name.size() <= p.size() || !starts_with_ascii_ci(name, p)) return std::nullopt;
        return name.substr(p.size());
    };
    // A known prefix is final, even an empty one. If the server said its prefix is empty,
    // "INBOX.Sent" stays whole and the guesses below are not tried.
    if (prefix) return below(*prefix).value_or(name);
    // Only an unknown prefix leads to guessing. "inbox.Trash" gives "Trash" here, since the
    // comparison ignores ASCII case.
    if (auto dotted = below("INBOX.")) return *dotted;
    return below("INBOX/").value_or(name);
}

// Drops the rank, for callers that need the role but do not choose between several folders of the
// same role.
std::optional<FolderRole> role_by_folder_name(std::string_view name, const std::optional<std::string>& prefix) {
    if (auto rank = usual_folder_name_rank(name, prefix)) return usual_folder_name_role(*rank);
    return std::nullopt;
}

}  // namespace qel::mail
