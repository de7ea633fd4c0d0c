/*
 * Turns the words typed for a sender sort or a feedback category into enum values, and supplies
 * the default texts of options. Each parser looks its word up in a choice list and uses the
 * position found as an index into its own array of enum values, so list and array must agree in
 * order and length. The lists and texts are function-local statics, built on the first call and
 * returned by reference, so callers can keep the reference.
 */
#include "cli/value_sets.hpp"

#include <cstdint>

namespace qel::cli {

const std::vector<Choice>& sender_sort_choices() {
    static const std::vector<Choice> choices{
        {"recent", {}}, {"unread", {"unread-first", "unread_first"}}, {"count", {}}};
    return choices;
}

const std::vector<Choice>& feedback_category_choices() {
    static const std::vector<Choice> choices{
        {"bug", {}}, {"feature", {}}, {"complaint", {}}, {"praise", {}}, {"general", {}}};
    return choices;
}

namespace {

// An alias yields the position of the choice it belongs to: "unread_first" gives 1, just as
// "unread" does. An unknown word gives nullopt, which the parsers pass on.
std::optional<std::size_t> choice_index(const std::vector<Choice>& choices, std::string_view word) {
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].word == word) return i;
        for (const auto& alias : choices[i].aliases) {
            if (alias == word) return i;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<SenderSort> parse_sender_sort(std::string_view word) {
    // Parallel to sender_sort_choices(): "count" is found at 2, and values[2] is
    // SenderSort::Count. A choice added to the list alone would index past this array.
    static constexpr SenderSort values[] = {SenderSort::Recent, SenderSort::Unread, SenderSort::Count};
    auto index = choice_index(sender_sort_choices(), word);
    if (!index) return std::nullopt;
    return values[*index];
}

std::optional<FeedbackCategory> parse_feedback_category(std::string_view word) {
    // Same order as feedback_category_choices(); swapping two entries in one place only would
    // still compile but return the wrong category.
    static constexpr FeedbackCategory values[] = {FeedbackCategory::Bug, FeedbackCategory::Feature,
                                                  FeedbackCategory::Complaint, FeedbackCategory::Praise,
                                                  FeedbackCategory::General};
    auto index = choice_index(feedback_category_choices(), word);
    if (!index) return std::nullopt;
    return values[*index];
}

const std::string& default_list_number() {
    static const std::string text = std::to_string(std::uint32_t{10});
    return text;
}
const std::string& default_conversations_number() {
    static const std::string text = std::to_string(std::uint64_t{10});
    return text;
}
const std::string& default_conversations_scan() {
    static const std::string text = std::to_string(std::uint64_t{100});
    return text;
}
const std::string& default_search_number() {
    static const std::string text = std::to_string(std::uint32_t{10});
    return text;
}
const std::string& default_senders_number() {
    static const std::string text = std::to_string(std::uint32_t{10});
    return text;
}
const std::string& default_senders_scan() {
    static const std::string text = std::to_string(std::uint32_t{100});
    return text;
}
const std::string& default_senders_sort() {
    static const std::string text = fmt_sender_sort(SenderSort::Recent);
    return text;
}

}  // namespace qel::cli
