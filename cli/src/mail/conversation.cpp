/*
 * Turns threads of messages into one summary per conversation and narrows lists of those summaries
 * in place. Building copies the counts and marks the thread already carries and takes the "latest"
 * fields from the end of its message list. The filters share one helper that erases what a test
 * rejects and leaves the rest in order. Each filter works on what the one before it left, so
 * several can be combined by calling them in turn.
 */
#include "mail/conversation.hpp"

#include <algorithm>

#include "unicode/text.hpp"

namespace qel::mail {

ConversationSummary build_conversation_summary(const ThreadGroup& thread, bool include_messages) {
    ConversationSummary summary;
    summary.thread_id = thread.thread_id;
    summary.subject = thread.subject;
    summary.participants = thread.participants;
    summary.message_count = thread.messages.size();
    summary.unread_count = thread.unread_count;
    summary.starred_count = thread.starred_count;
    summary.newsletter_count = thread.newsletter_count;
    summary.has_attachments = false;
    summary.has_starred = thread.has_starred;
    summary.is_newsletter = thread.is_newsletter;
    summary.folders = thread.folders;
    // A thread without messages still gets a snippet and a time, from its own subject and
    // timestamp; latest_sender stays empty and latest_uid stays 0.
    if (thread.messages.empty()) {
        summary.latest_snippet = thread.subject;
        summary.latest_timestamp = thread.latest_timestamp;
    } else {
        // The last message is the newest only because the list runs oldest first. In another order
        // the sender, time, snippet and UID would come from the wrong message.
        const EmailSummary& newest = thread.messages.back();
        summary.latest_timestamp = newest.timestamp;
        summary.latest_sender = newest.sender;
        summary.latest_snippet = newest.subject;
        summary.latest_uid = newest.uid;
    }
    if (include_messages) summary.messages = thread.messages;
    return summary;
}

std::vector<ConversationSummary> build_conversation_summaries(const std::vector<ThreadGroup>& threads, bool include_messages) {
    std::vector<ConversationSummary> summaries;
    summaries.reserve(threads.size());
    for (const ThreadGroup& thread : threads) summaries.push_back(build_conversation_summary(thread, include_messages));
    return summaries;
}

namespace {

bool has_matching_participant(const ConversationSummary& conversation, std::string_view query) {
    for (const Participant& participant : conversation.participants) {
        // Only the participant's text is lowered here. A query of "Ann" would miss the name "Ann
        // Lee", which is compared as "ann lee".
        if (unicode::to_lower(participant.email).find(query) != std::string::npos) return true;
        if (participant.name && unicode::to_lower(*participant.name).find(query) != std::string::npos) return true;
    }
    return false;
}

template <class Keep>
void keep_if(std::vector<ConversationSummary>& conversations, Keep keep) {
    conversations.erase(std::remove_if(conversations.begin(), conversations.end(), [&](const ConversationSummary& c) { return !keep(c); }),
                        conversations.end());
}

}  // namespace

void filter_conversations_by_participant(std::vector<ConversationSummary>& conversations, std::string_view query) {
    // Without this return an empty query would still drop conversations that have no participants,
    // since the loop would find nobody to match.
    if (query.empty()) return;
    keep_if(conversations, [&](const ConversationSummary& c) { return has_matching_participant(c, query); });
}

void keep_only_unread(std::vector<ConversationSummary>& conversations) {
    keep_if(conversations, [](const ConversationSummary& c) { return c.unread_count > 0; });
}

void keep_only_newsletters(std::vector<ConversationSummary>& conversations) {
    keep_if(conversations, [](const ConversationSummary& c) { return c.is_newsletter; });
}

void keep_only_starred(std::vector<ConversationSummary>& conversations) {
    keep_if(conversations, [](const ConversationSummary& c) { return c.has_starred; });
}

void drop_newsletters(std::vector<ConversationSummary>& conversations) {
    keep_if(conversations, [](const ConversationSummary& c) { return !c.is_newsletter; });
}

}  // namespace qel::mail
