#pragma once
// TEMPORARY stand-ins for pieces of other subsystems that the demo mailbox uses and that are
// still being built: sender aggregation. Each is replaced by the real function or record when it
// lands, and this file and its .cpp are deleted.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/value_sets.hpp"
#include "mail/records.hpp"

namespace qel::demo::pending {

std::vector<mail::SenderSummary> aggregate_senders(const std::vector<mail::EmailSummary>& emails, uint32_t number,
                                                   cli::SenderSort sort);

}  // namespace qel::demo::pending
