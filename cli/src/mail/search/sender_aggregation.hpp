#pragma once
// Who writes to the user: messages grouped by sender address (letter case ignored), each group
// counted (all, unread, newsletters), named, and ordered by recency, unread first or volume.
// `senders` and the demo mailbox both use it, so they give identical lists.

#include <cstdint>
#include <memory>
#include <vector>

#include "mail/sender_sort.hpp"
#include "mail/message_records.hpp"

namespace qel::mail {

// At most `number` senders in display order. Senders that tie on every key of the order come in
// no defined order.
std::vector<SenderSummary> aggregate_senders(const std::vector<EmailSummary>& emails, uint32_t number, SenderSort sort);

// The same, fed one message at a time (nothing else of the message is kept), then finished once.
class SenderAggregator {
public:
    SenderAggregator();
    ~SenderAggregator();
    void add(const EmailSummary& email);
    std::vector<SenderSummary> finish(uint32_t number, SenderSort sort);

private:
    struct Groups;
    std::unique_ptr<Groups> groups_;
};

}  // namespace qel::mail
