#pragma once
// The closed value sets of the command line and the default texts of its numeric and word
// options.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_def.hpp"
#include "commands/feedback_category.hpp"
#include "mail/sender_sort.hpp"

namespace qel::cli {

// The order in which `senders` ranks senders (`--sort`), and the kind of a feedback message (the
// positional category of `feedback`): defined by the code that acts on them.
using mail::SenderSort;
using mail::fmt_sender_sort;
using commands::FeedbackCategory;
using commands::fmt_feedback_category;

// Exact, case-sensitive matches of an accepted word or alias; nothing otherwise.
std::optional<SenderSort> parse_sender_sort(std::string_view word);
std::optional<FeedbackCategory> parse_feedback_category(std::string_view word);

// The words the parser accepts, in declaration order, with their hidden aliases.
const std::vector<Choice>& sender_sort_choices();
const std::vector<Choice>& feedback_category_choices();

// Default texts of the options that have one; made once and kept for the process.
const std::string& default_list_number();           // "10"
const std::string& default_conversations_number();  // "10"
const std::string& default_conversations_scan();    // "100"
const std::string& default_search_number();         // "10"
const std::string& default_senders_number();        // "10"
const std::string& default_senders_scan();          // "100"
const std::string& default_senders_sort();          // "recent"

}  // namespace qel::cli
