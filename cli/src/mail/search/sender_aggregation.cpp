/*
 * Folds messages one at a time into a group per sender, then turns the groups into a sorted and
 * cut list of summaries. Each added message finds its group through the lower-cased address and
 * updates the counts, names and latest subject there. Finishing moves the groups out, summarizes
 * each, sorts the summaries and leaves the aggregator empty.
 */
#include "mail/search/sender_aggregation.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "mail/address.hpp"
#include "unicode/text.hpp"

namespace qel::mail {

namespace {

struct SenderAccumulator {
    std::string sender_email;
    std::string latest_subject;
    int64_t latest_timestamp = 0;
    std::vector<SenderEmailItem> items;
    std::set<std::string> display_names;
    // The sender texts already taken: a sender writes with the same text again and again, and
    // the name in a text is found once.
    std::set<std::string, std::less<>> sender_texts;
    uint32_t email_count = 0;
    uint32_t unread_count = 0;
    uint32_t newsletter_count = 0;
};

SenderSummary summarize(SenderAccumulator&& group) {
    SenderSummary s;
    // A single distinct display name labels the sender; with none, or with several such as "Ann"
    // and "Ann B.", the address does. This must run before the next line moves the address out of
    // the group.
    s.sender = group.display_names.size() == 1 ? *group.display_names.begin() : group.sender_email;
    s.sender_email = std::move(group.sender_email);
    s.organization = mail::email_domain(s.sender_email);
    s.email_count = group.email_count;
    s.unread_count = group.unread_count;
    s.newsletter_count = group.newsletter_count;
    // With 3 messages, 3 newsletters set is_newsletter, 1 or 2 set is_mixed, and 0 sets neither.
    s.is_newsletter = s.email_count != 0 && s.newsletter_count == s.email_count;
    s.is_mixed = s.newsletter_count != 0 && s.newsletter_count < s.email_count;
    s.latest_timestamp = group.latest_timestamp;
    s.latest_subject = std::move(group.latest_subject);
    s.emails = std::move(group.items);
    std::stable_sort(s.emails.begin(), s.emails.end(),
                     [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
    return s;
}

}  // namespace

struct SenderAggregator::Groups {
    // Groups in order of first appearance; the map only finds a key's group.
    std::vector<SenderAccumulator> groups;
    // Holds positions, not pointers, because the vector moves its elements when it grows.
    std::unordered_map<std::string, size_t> index;
};

SenderAggregator::SenderAggregator() : groups_(std::make_unique<Groups>()) {}
// Defined here because unique_ptr can only destroy Groups where the type is complete.
SenderAggregator::~SenderAggregator() = default;

void SenderAggregator::add(const EmailSummary& email) {
    auto& groups = groups_->groups;
    // The current size is the position a new group will get; for a known address try_emplace keeps
    // the old position.
    auto [it, inserted] = groups_->index.try_emplace(unicode::to_lower(email.sender_email), groups.size());
    if (inserted) {
        // The first message seeds the latest subject and time, so a group whose timestamps are all
        // 0 still has a subject.
        SenderAccumulator group;
        group.sender_email = email.sender_email;
        group.latest_subject = email.subject;
        group.latest_timestamp = email.timestamp;
        groups.push_back(std::move(group));
    }
    auto& group = groups[it->second];
    ++group.email_count;
    if (!email.read) ++group.unread_count;
    if (email.is_newsletter) ++group.newsletter_count;
    group.items.push_back({email.uid, email.timestamp, email.subject, email.read, email.is_newsletter});
    if (group.sender_texts.insert(email.sender).second) {
        if (std::string name = mail::display_name_of(email.sender); !name.empty()) group.display_names.insert(name);
    }
    // Strictly later only: on equal timestamps the subject of the message added first stays.
    if (email.timestamp > group.latest_timestamp) {
        group.latest_timestamp = email.timestamp;
        group.latest_subject = email.subject;
    }
}

std::vector<SenderSummary> SenderAggregator::finish(uint32_t number, SenderSort sort) {
    std::vector<SenderSummary> senders;
    senders.reserve(groups_->groups.size());
    for (auto& group : groups_->groups) senders.push_back(summarize(std::move(group)));
    // The old groups are moved-from shells now; a fresh set lets later calls to add start from
    // nothing.
    groups_ = std::make_unique<Groups>();

    auto by_recent = [](const SenderSummary& a, const SenderSummary& b) { return a.latest_timestamp > b.latest_timestamp; };
    switch (sort) {
    case SenderSort::Recent:
        std::stable_sort(senders.begin(), senders.end(), by_recent);
        break;
    case SenderSort::Unread:
        std::stable_sort(senders.begin(), senders.end(), [&](const auto& a, const auto& b) {
            // Only whether there is unread mail counts, not how much: a sender with 1 unread
            // message from today comes before one with 50 from last week.
            bool a_unread = a.unread_count > 0, b_unread = b.unread_count > 0;
            if (a_unread != b_unread) return a_unread;
            return by_recent(a, b);
        });
        break;
    case SenderSort::Count:
        std::stable_sort(senders.begin(), senders.end(), [&](const auto& a, const auto& b) {
            if (a.email_count != b.email_count) return a.email_count > b.email_count;
            return by_recent(a, b);
        });
        break;
    }
    // The cut comes after the sort, so it drops the last in display order; a number of 0 gives an
    // empty list.
    if (senders.size() > number) senders.resize(number);
    return senders;
}

std::vector<SenderSummary> aggregate_senders(const std::vector<EmailSummary>& emails, uint32_t number, SenderSort sort) {
    SenderAggregator aggregator;
    for (const auto& email : emails) aggregator.add(email);
    return aggregator.finish(number, sort);
}

}  // namespace qel::mail
