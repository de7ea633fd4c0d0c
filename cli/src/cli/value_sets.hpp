#pragma once
// The closed value sets of the command line and the default texts of its numeric and word
// options.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_def.hpp"

namespace qel::cli {

// The order in which `senders` ranks senders (`--sort`).
enum class SenderSort { Recent, Unread, Count };

// The kind of a feedback message (the positional category of `feedback`).
enum class FeedbackCategory { Bug, Feature, Complaint, Praise, General };

// "recent", "unread", "count".
std::string fmt_sender_sort(SenderSort sort);
// "Bug Report", "Feature Request", "Complaint", "Praise", "General Feedback".
std::string fmt_feedback_category(FeedbackCategory category);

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
