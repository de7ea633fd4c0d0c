/*
 * Answers a search over the demo messages held in memory. The folder options are first resolved to
 * a scope, then person criteria given as names are expanded to the addresses seen with those
 * names, and each message is tested against the scope, the criteria and those addresses. The
 * matches are summarised, sorted newest first and cut to the limit. Scope and expansion must both
 * be complete before the first message is tested, because a message may match through a name that
 * appears only on a later one.
 */
#include "demo/demo_search.hpp"

#include <algorithm>

#include "demo/demo_mailbox.hpp"
#include "mail/address.hpp"
#include "mail/dates.hpp"
#include "mail/search/imap_search.hpp"
#include "mail/imap/special_folders.hpp"
#include "unicode/text.hpp"

namespace qel::demo {

namespace {

using AddressSet = std::unordered_set<std::string>;

// An empty needle is found at the start of any text, so an empty subject or body criterion filters
// nothing.
bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

// Case-insensitive (Unicode) substring test; the criterion is not trimmed.
bool contains_text(std::string_view text, std::string_view criterion) {
    return contains(unicode::to_lower(text), unicode::to_lower(criterion));
}


// The pieces of a --folder list (folder names hold no quoting).
std::vector<std::string_view> split_commas(std::string_view list) {
    // The pieces are views into `list`, which must outlive them. Empty pieces are kept: "a,,b"
    // gives "a", "" and "b", and an empty list gives one empty piece. The caller drops the blanks.
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) {
            pieces.push_back(list.substr(start));
            return pieces;
        }
        pieces.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
}

bool holds_folder(const std::vector<std::string>& scope, std::string_view folder) {
    return std::any_of(scope.begin(), scope.end(), [&](const std::string& f) { return demo_folder_equals(f, folder); });
}

std::vector<std::string> known_folders(const DemoState& state) {
    // The fixed names come first, so a message stored under "inbox" is still reported as "INBOX".
    // Repeats are left in; search_scope() removes them.
    std::vector<std::string> known = {"INBOX", "Sent", "Trash", "Spam"};
    for (const auto& email : state.emails) known.push_back(email.folder);
    return known;
}

// Gives the folders to search, each once and in the mailbox's own spelling. With `all_folders`
// set, `folder` is not looked at and no name can be refused.
Result<std::vector<std::string>> search_scope(const DemoState& state, const std::optional<std::string>& folder,
                                              bool all_folders, bool include_spam) {
    const std::vector<std::string> known = known_folders(state);
    std::vector<std::string> scope;
    if (all_folders) {
        for (const auto& name : known) {
            if (imap::is_all_mail_folder(name) || imap::is_trash_folder(name)) continue;
            if (imap::is_spam_folder(name) && !include_spam) continue;
            if (!holds_folder(scope, name)) scope.push_back(name);
        }
        return scope;
    }
    std::vector<std::string> requested;
    if (folder) {
        for (std::string_view piece : split_commas(*folder)) {
            std::string name = unicode::trim(piece);
            if (!name.empty()) requested.push_back(std::move(name));
        }
        // A list of nothing but commas and blanks counts as no choice and falls back to INBOX.
        if (requested.empty()) requested.push_back("INBOX");
    } else {
        requested.push_back("INBOX");
        // Spam is added only when no folder was named; an explicit list is searched exactly as
        // given.
        if (include_spam) {
            for (const auto& name : known) {
                if (imap::is_spam_folder(name) && !holds_folder(requested, name)) requested.push_back(name);
            }
        }
    }
    for (const auto& name : requested) {
        // Taking the known spelling rather than the typed one makes "inbox, Sent,INBOX" come out
        // as "INBOX" and "Sent". A single unknown name fails the whole search.
        auto match = std::find_if(known.begin(), known.end(), [&](const std::string& k) { return demo_folder_equals(k, name); });
        if (match == known.end()) {
            return make_error("Folder '" + name + "' does not exist in demo mode. Run 'qel folders' to view available folders.");
        }
        if (!holds_folder(scope, *match)) scope.push_back(*match);
    }
    return scope;
}

// The addresses whose display names match a person criterion that is a name, not an address.
struct ExpandedAddresses {
    // Each criterion has its own set, so an address found for one does not let a message through
    // on another. The participant criterion needs two, as senders and list entries are collected
    // and checked separately.
    AddressSet sender;
    AddressSet recipient;
    AddressSet participant_sender;
    AddressSet participant_list;
};

// Only the display name is folded here; `query` must already be in lower case, as name_query()
// returns it.
bool names_match(std::string_view address_text, std::string_view query) {
    return contains(unicode::to_lower(mail::display_name_of(address_text)), query);
}

void collect_list(const std::optional<std::string>& list, std::string_view query, AddressSet& into) {
    if (!list) return;
    for (const std::string& entry : mail::mailbox_texts(*list)) {
        if (!names_match(entry, query)) continue;
        std::string address = mail::normalize_address(entry);
        // Entries whose normalized form has no "@" are left out, since the sets are compared with
        // addresses.
        if (contains(address, "@")) into.insert(std::move(address));
    }
}

void collect_lists(const DemoEmail& email, std::string_view query, AddressSet& into) {
    collect_list(email.to, query, into);
    collect_list(email.cc, query, into);
    collect_list(email.bcc, query, into);
}

void collect_sender(const DemoEmail& email, std::string_view query, AddressSet& into) {
    if (!names_match(email.sender, query)) return;
    std::string address = demo_sender_address(email);
    if (contains(address, "@")) into.insert(std::move(address));
}

// No value means there is nothing to expand: the criterion is absent, or reads as an address or
// domain and is matched directly. A name is trimmed and lower-cased here once for all messages.
std::optional<std::string> name_query(const std::optional<std::string>& criterion) {
    if (!criterion || mail::looks_like_address_or_domain(*criterion)) return std::nullopt;
    return unicode::to_lower(unicode::trim(*criterion));
}

ExpandedAddresses expand(const DemoState& state, const std::vector<std::string>& scope,
                         const mail::SearchCriteria& criteria) {
    ExpandedAddresses sets;
    const auto sender = name_query(criteria.sender);
    const auto recipient = name_query(criteria.recipient);
    const auto participant = name_query(criteria.participant);
    if (!sender && !recipient && !participant) return sets;
    for (const auto& email : state.emails) {
        if (!holds_folder(scope, email.folder)) continue;
        if (sender) collect_sender(email, *sender, sets.sender);
        if (recipient) collect_lists(email, *recipient, sets.recipient);
        if (participant) {
            collect_sender(email, *participant, sets.participant_sender);
            collect_lists(email, *participant, sets.participant_list);
        }
    }
    return sets;
}

bool any_list_matches(const DemoEmail& email, std::string_view term, const AddressSet& addresses) {
    return address_list_matches(email.to, term, addresses) || address_list_matches(email.cc, term, addresses) ||
           address_list_matches(email.bcc, term, addresses);
}

// The message's size as its raw form would have it: the headers the demo renders, the texts and
// the attachments as sent (Base64).
uint64_t demo_message_size(const DemoEmail& email) {
    uint64_t size = 160 + email.sender.size() + email.subject.size() + email.date.size() + email.body.size();
    if (email.to) size += email.to->size();
    if (email.cc) size += email.cc->size();
    if (email.body_html) size += email.body_html->size();
    for (const auto& attachment : email.attachments) size += attachment.content_base64.size();
    return size;
}

// Since, before and larger, as a server reads them: the message's date against the day's start
// (UTC), its size against the bytes. A value that does not read filters nothing (the command
// refuses such dates before any search).
bool within_dates_and_size(const DemoEmail& email, const mail::SearchCriteria& c) {
    // The summary is built only for its timestamp, so it is skipped when none of the three
    // criteria is given.
    if (!c.since && !c.before && !c.larger) return true;
    const int64_t timestamp = demo_email_summary(email).timestamp;
    if (c.since) {
        // The start is included and the end is not: since 1 June with before 2 June keeps exactly
        // the messages of 1 June, UTC.
        if (auto since = mail::parse_search_date(*c.since); since && timestamp < *since) return false;
    }
    if (c.before) {
        if (auto before = mail::parse_search_date(*c.before); before && timestamp >= *before) return false;
    }
    if (c.larger) {
        // A message of exactly the given size is dropped; it must be larger.
        if (auto larger = search::parse_larger_size(*c.larger); larger && demo_message_size(email) <= *larger) return false;
    }
    return true;
}

// The criteria are joined by "and": the first one that fails rejects the message, and with none
// given every message in scope matches.
bool matches(const DemoEmail& email, const std::vector<std::string>& scope, const mail::SearchCriteria& c,
             const ExpandedAddresses& sets) {
    // Passed for to, cc, bcc and query, which are matched on the entry itself and never through
    // expanded names.
    static const AddressSet none;
    if (!holds_folder(scope, email.folder)) return false;
    if (c.unread && email.read) return false;
    if (c.starred && !email.starred) return false;
    if (!within_dates_and_size(email, c)) return false;
    if (c.subject && !contains_text(email.subject, *c.subject)) return false;
    if (c.body && !contains_text(email.body, *c.body)) return false;
    // Either field may hold the text, but one of them must hold all of it; a phrase is not matched
    // across the two.
    if (c.content && !contains_text(email.subject, *c.content) && !contains_text(email.body, *c.content)) return false;
    const std::string sender_address = demo_sender_address(email);
    if (c.sender && !mail::participant_matches(email.sender, sender_address, *c.sender) &&
        !sets.sender.contains(sender_address)) {
        return false;
    }
    if (c.recipient && !any_list_matches(email, *c.recipient, sets.recipient)) return false;
    // Three ways in: the sender directly, the sender's address by expansion, or an entry of To, Cc
    // or Bcc.
    if (c.participant && !mail::participant_matches(email.sender, sender_address, *c.participant) &&
        !sets.participant_sender.contains(sender_address) && !any_list_matches(email, *c.participant, sets.participant_list)) {
        return false;
    }
    if (c.to && !address_list_matches(email.to, *c.to, none)) return false;
    if (c.cc && !address_list_matches(email.cc, *c.cc, none)) return false;
    if (c.bcc && !address_list_matches(email.bcc, *c.bcc, none)) return false;
    if (c.query && !contains_text(email.subject, *c.query) && !contains_text(email.body, *c.query) &&
        !mail::participant_matches(email.sender, sender_address, *c.query) && !any_list_matches(email, *c.query, none)) {
        return false;
    }
    return true;
}

}  // namespace

bool address_list_matches(const std::optional<std::string>& list, std::string_view term, const AddressSet& addresses) {
    if (!list) return false;
    std::vector<std::string> pieces = mail::mailbox_texts(*list);
    if (pieces.empty()) pieces.push_back(*list);  // an empty list still matches an empty term
    // Entries are tested one at a time, so a term cannot match across the boundary between two
    // neighbours.
    for (const std::string& piece : pieces) {
        const std::string address = mail::normalize_address(piece);
        if (mail::participant_matches(piece, address, term)) return true;
        if (!addresses.empty() && addresses.contains(address)) return true;
    }
    return false;
}

Result<DemoSearchResult> search_demo_mailbox(const DemoState& state, const std::optional<std::string>& folder,
                                             bool all_folders, bool include_spam,
                                             const mail::SearchCriteria& criteria, uint32_t limit) {
    auto scope = search_scope(state, folder, all_folders, include_spam);
    // An unknown folder ends the search here, before any message is read.
    if (!scope) return make_error(scope.error());
    const ExpandedAddresses sets = expand(state, *scope, criteria);

    DemoSearchResult result;
    for (const auto& email : state.emails) {
        if (matches(email, *scope, criteria, sets)) result.emails.push_back(demo_email_summary(email));
    }
    std::stable_sort(result.emails.begin(), result.emails.end(), [](const auto& a, const auto& b) {
        // The UID settles equal timestamps, so the order does not depend on how the messages are
        // stored.
        if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
        return a.uid > b.uid;
    });
    // Cutting after the sort keeps the newest matches; a limit of 0 leaves no messages but still
    // reports the folders.
    if (result.emails.size() > limit) result.emails.resize(limit);
    // The scope is moved out only now, as the loop above reads it for each message.
    result.folders = std::move(*scope);
    return result;
}

// Loading may write the seed file when no valid state is stored, so even a search can create it.
Result<DemoSearchResult> search_demo_mailbox(const std::optional<std::string>& folder, bool all_folders,
                                             bool include_spam, const mail::SearchCriteria& criteria,
                                             uint32_t limit) {
    return search_demo_mailbox(load_demo_state(), folder, all_folders, include_spam, criteria, limit);
}

}  // namespace qel::demo
