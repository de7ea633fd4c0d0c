#pragma once
// The kinds of a feedback message and the names the message gives them.

#include <string>

namespace qel::commands {

enum class FeedbackCategory { Bug, Feature, Complaint, Praise, General };

// "Bug Report", "Feature Request", "Complaint", "Praise", "General Feedback".
inline std::string fmt_feedback_category(FeedbackCategory category) {
    switch (category) {
        case FeedbackCategory::Bug: return "Bug Report";
        case FeedbackCategory::Feature: return "Feature Request";
        case FeedbackCategory::Complaint: return "Complaint";
        case FeedbackCategory::Praise: return "Praise";
        case FeedbackCategory::General: return "General Feedback";
    }
    return "General Feedback";
}

}  // namespace qel::commands
