#pragma once
// Conversations as `conversations` shows them: one summary per thread, its JSON form, and the
// filters that narrow a list of summaries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/message_records.hpp"
#include "mail/thread/participant.hpp"
#include "mail/thread/thread_messages.hpp"

namespace qel::mail {

struct ConversationSummary {
    std::string thread_id;
    std::string subject;                 // cleaned subject, or "No Subject"
    std::vector<Participant> participants;
    uint64_t message_count = 0;
    uint64_t unread_count = 0;
    uint64_t starred_count = 0;
    uint64_t newsletter_count = 0;
    bool has_attachments = false;
    bool has_starred = false;
    bool is_newsletter = false;
    std::vector<std::string> folders;
    int64_t latest_timestamp = 0;
    std::string latest_sender;
    std::string latest_snippet;          // the newest message's subject as it stands
    uint32_t latest_uid = 0;
    std::optional<std::vector<EmailSummary>> messages;  // oldest first; only when asked for

    bool operator==(const ConversationSummary&) const = default;
};

ConversationSummary build_conversation_summary(const ThreadGroup& thread, bool include_messages);
std::vector<ConversationSummary> build_conversation_summaries(const std::vector<ThreadGroup>& threads, bool include_messages);

// Keeps, in order, the conversations with a participant whose lower-cased address or name
// contains the query. The caller trims and lower-cases the query; an empty query keeps all.
void filter_conversations_by_participant(std::vector<ConversationSummary>& conversations, std::string_view query);

// Keep, in order, the conversations with unread messages / made only of newsletters / with a
// starred message; or drop those made only of newsletters.
void keep_only_unread(std::vector<ConversationSummary>& conversations);
void keep_only_newsletters(std::vector<ConversationSummary>& conversations);
void keep_only_starred(std::vector<ConversationSummary>& conversations);
void drop_newsletters(std::vector<ConversationSummary>& conversations);

// Compact JSON, keys in fixed order: append one record, or a whole list as an array.
void serialize_participant(const Participant& participant, std::string& out);
void serialize_conversation_summary(const ConversationSummary& conversation, std::string& out);
void serialize_conversation_summaries(const std::vector<ConversationSummary>& conversations, std::string& out);

}  // namespace qel::mail
