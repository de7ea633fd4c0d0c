// TEMPORARY: see demo_pending.hpp.

#include "demo/demo_pending.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "utils/address.hpp"
#include "utils/text.hpp"

namespace qel::demo::pending {

// Groups messages by sender address without regard to case and turns each group into one summary.
// The first loop counts and tracks the latest message; the second fills what depends on a whole
// group, such as the display name and the newsletter flags. The groups are then sorted and cut to
// `number`.
std::vector<mail::SenderSummary> aggregate_senders(const std::vector<mail::EmailSummary>& emails, uint32_t number,
                                                   cli::SenderSort sort) {
    struct Acc {
        mail::SenderSummary summary;
        std::unordered_set<std::string> names;
    };
    std::vector<Acc> groups;
    std::unordered_map<std::string, size_t> index;
    for (const auto& e : emails) {
        std::string key = utils::to_lower(e.sender_email);
        // The position is taken before the push, so a new key gets the slot its group is about to
        // fill; a known key keeps its old one.
        auto [it, fresh] = index.emplace(key, groups.size());
        if (fresh) {
            Acc acc;
            acc.summary.sender_email = e.sender_email;
            acc.summary.latest_subject = e.subject;
            acc.summary.latest_timestamp = e.timestamp;
            groups.push_back(std::move(acc));
        }
        Acc& acc = groups[it->second];
        acc.summary.email_count++;
        if (!e.read) acc.summary.unread_count++;
        if (e.is_newsletter) acc.summary.newsletter_count++;
        acc.summary.emails.push_back({e.uid, e.timestamp, e.subject, e.read, e.is_newsletter});
        std::string name = utils::display_name_of(e.sender);
        if (!name.empty()) acc.names.insert(name);
        // On equal timestamps the message met first keeps its subject.
        if (e.timestamp > acc.summary.latest_timestamp) {
            acc.summary.latest_timestamp = e.timestamp;
            acc.summary.latest_subject = e.subject;
        }
    }
    std::vector<mail::SenderSummary> out;
    for (auto& acc : groups) {
        auto& s = acc.summary;
        // A name is shown only when the named messages agree: "Ann" and "Ann B." give the address
        // instead.
        s.sender = acc.names.size() == 1 ? *acc.names.begin() : s.sender_email;
        s.organization = utils::email_domain(s.sender_email);
        // With three messages, 3 newsletters set is_newsletter, 1 or 2 set is_mixed, 0 sets
        // neither.
        s.is_newsletter = s.email_count != 0 && s.newsletter_count == s.email_count;
        s.is_mixed = s.newsletter_count != 0 && s.newsletter_count < s.email_count;
        std::stable_sort(s.emails.begin(), s.emails.end(),
                         [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
        out.push_back(std::move(s));
    }
    std::stable_sort(out.begin(), out.end(), [sort](const auto& a, const auto& b) {
        switch (sort) {
            case cli::SenderSort::Unread:
                // One unread message ranks the same as nine; the latest timestamp then decides.
                if ((a.unread_count > 0) != (b.unread_count > 0)) return a.unread_count > 0;
                return a.latest_timestamp > b.latest_timestamp;
            case cli::SenderSort::Count:
                if (a.email_count != b.email_count) return a.email_count > b.email_count;
                return a.latest_timestamp > b.latest_timestamp;
            case cli::SenderSort::Recent: break;
        }
        return a.latest_timestamp > b.latest_timestamp;
    });
    if (out.size() > number) out.resize(number);
    return out;
}

}  // namespace qel::demo::pending
