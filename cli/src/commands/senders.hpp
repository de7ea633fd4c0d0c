#pragma once
// `qel senders`: the top senders of one folder's newest cached messages, as JSON, a decorated
// table with optional per-message trees (on a terminal), or a plain aligned table.

#include <cstdint>
#include <string>
#include <vector>

#include "mail/message_records.hpp"
#include "mail/sender_sort.hpp"
#include "terminal/output_look.hpp"

namespace qel::commands {

struct SendersView {
    std::string account_name;
    std::string username;
    std::string badge;  // the store's badge
    bool account_is_default = false;
    std::string folder;
    bool folder_is_default = false;
    mail::SenderSort sort = mail::SenderSort::Recent;
    bool show_unread = false;
    bool show_all = false;
    uint64_t scanned = 0;
};

// The decorated table fitted to the terminal, or the plain layout.
std::string render_senders(const std::vector<mail::SenderSummary>& senders, const SendersView& view,
                           const terminal::OutputLook& look);

}  // namespace qel::commands
