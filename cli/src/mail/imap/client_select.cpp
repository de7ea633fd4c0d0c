// SELECT and EXAMINE of the IMAP client: the folder's status from the answer, and with QRESYNC
// (RFC 7162) the expunges and flag changes since the client's last sync.

#include "mail/imap/client.hpp"

#include "base/ascii.hpp"

namespace qel::imap {

namespace {

// Wrapping the text in an atom Value lets as_u32 decide what counts as a number; a result of none
// leaves the status field that takes it empty.
std::optional<uint32_t> parse_u32(std::string_view s) {
    Value v{Value::Type::Atom, std::string(s), {}};
    return v.as_u32();
}

// "* VANISHED (EARLIER) 41,43:116": the UIDs as ranges; none for a set that is not one.
std::optional<std::vector<UidRange>> vanished_ranges(std::string_view text) {
    constexpr std::string_view kEarlier = "(EARLIER) ";
    // The tag is optional and matched in any case, so "(EARLIER) 41,43:116" and "41,43:116" both
    // give the ranges 41-41 and 43-116.
    if (text.size() >= kEarlier.size() && base::equal_ignoring_ascii_case(text.substr(0, kEarlier.size()), kEarlier))
        text.remove_prefix(kEarlier.size());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
    return parse_uid_ranges(text);
}

}  // namespace

// Builds the command, then fills the status from untagged responses while run() reads the answer.
// The status is returned only on success, but `resync` is filled as responses arrive, so after an
// error it may hold part of an answer.
ImapResult<MailboxStatus> Client::select_or_examine(std::string_view verb, std::string_view mailbox, bool condstore,
                                                    Resync* resync) {
    MailboxStatus st;
    st.read_only = verb == "EXAMINE";
    Command c(verb);
    c.sp().astring(mailbox);
    // `resync` takes precedence over `condstore`. UIDVALIDITY 7, mod-sequence 90 and known UIDs
    // 1:5 give " (QRESYNC (7 90 1:5))"; an empty UID set is left out along with its space. The set
    // goes out as protocol text, unquoted, so it must already be a valid sequence set.
    if (resync != nullptr) {
        c.text(" (QRESYNC (" + std::to_string(resync->uidvalidity) + " " + std::to_string(resync->modseq));
        if (!resync->known_uids.empty()) c.text(" " + resync->known_uids);
        c.text("))");
    } else if (condstore) {
        c.text(" (CONDSTORE)");
    }
    // Applied only after the whole answer is read, so NOMODSEQ overrides a HIGHESTMODSEQ whichever
    // comes first.
    bool no_modseq = false;
    auto status = run(c, [&](Response& r) {
        if (r.keyword == "EXISTS" && r.number) st.exists = *r.number;
        if (r.keyword == "RECENT" && r.number) st.recent = *r.number;
        if (r.keyword == "FLAGS" && !r.data.empty() && r.data[0].is_list()) {
            for (const auto& f : r.data[0].items) st.flags.push_back(f.text);
        }
        if (resync != nullptr && r.keyword == "VANISHED") {
            auto ranges = vanished_ranges(r.text);
            // Ranges are appended, as the answer may hold several VANISHED responses. One
            // unreadable set clears `readable` for good, even if later ones parse.
            if (ranges) resync->vanished.insert(resync->vanished.end(), ranges->begin(), ranges->end());
            else resync->readable = false;
        }
        if (resync != nullptr && r.keyword == "FETCH") deliver_fetch(r, [&](FetchItem& item) {
            resync->changed.push_back(std::move(item));
        });
        if (r.status == "OK" && !r.code.empty()) {
            auto [key, arg] = split_code(r.code);
            if (key == "UIDVALIDITY") st.uid_validity = parse_u32(arg);
            if (key == "UIDNEXT") st.uid_next = parse_u32(arg);
            if (key == "UNSEEN") st.unseen = parse_u32(arg);
            if (key == "HIGHESTMODSEQ") {
                // A mod-sequence is 1 to 2^63 - 1; anything else is not one.
                Value v{Value::Type::Atom, arg, {}};
                auto modseq = v.as_u64();
                if (modseq && *modseq != 0 && *modseq <= static_cast<uint64_t>(INT64_MAX)) st.highest_modseq = modseq;
            }
            if (key == "NOMODSEQ") no_modseq = true;
        }
    });
    if (!status) return status.error();
    if (no_modseq) st.highest_modseq.reset();
    return st;
}

ImapResult<MailboxStatus> Client::select(std::string_view mailbox, bool condstore, Resync* resync) {
    return select_or_examine("SELECT", mailbox, condstore, resync);
}

// Passes neither CONDSTORE nor QRESYNC, so highest_modseq is set only if the server reports it
// unasked.
ImapResult<MailboxStatus> Client::examine(std::string_view mailbox) { return select_or_examine("EXAMINE", mailbox); }

}  // namespace qel::imap
