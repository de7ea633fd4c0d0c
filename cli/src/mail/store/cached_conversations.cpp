#include "mail/store/cached_conversations.hpp"

#include <chrono>
#include <map>
#include <utility>

#include "mail/cache/email_rows.hpp"
#include "mail/cache/search.hpp"
#include "mail/thread/thread_messages.hpp"
#include "unicode/text.hpp"

namespace qel::store {

Result<ConversationList> build_conversations(cache::CacheDb& db, const ConversationQuery& query) {
    const bool exclude = !query.folder && !query.all_folders;
    auto source = cache::load_newest_conversation_source(db, query.folder, exclude, query.scan);
    if (!source) return make_error(source.error());
    ConversationList list;
    list.scanned = source->size();
    // The ids as stored, to write only those that change: a listing that finds the threads as
    // they were stored leaves the database (and its write lock) alone.
    std::map<std::pair<std::string, uint32_t>, std::optional<std::string>> stored;
    for (const auto& m : *source) stored[{m.folder.value_or("INBOX"), m.uid}] = m.thread_id;
    auto threads = mail::thread_messages(std::move(*source));

    std::vector<cache::ThreadIdAssignment> assignments;
    for (const auto& thread : threads) {
        for (const auto& m : thread.messages) {
            std::pair<std::string, uint32_t> key{m.folder.value_or("INBOX"), m.uid};
            auto known = stored.find(key);
            if (known != stored.end() && known->second == thread.thread_id) continue;
            assignments.push_back({std::move(key.first), m.uid, thread.thread_id});
        }
    }
    // Stored only when no other connection (a running sync) holds the write lock; the listing
    // uses the threads found here either way, and a later listing stores them.
    if (!assignments.empty()) {
        auto held = cache::Transaction::begin_if_free(db, std::chrono::milliseconds(100));
        if (!held) return make_error(held.error());
        if (*held) {
            if (auto written = cache::update_thread_ids(db, assignments); !written) return make_error(written.error());
            if (auto committed = (*held)->commit(); !committed) return make_error(committed.error());
        }
    }

    auto conversations = mail::build_conversation_summaries(threads, query.show_all);
    if (query.participant) {
        std::string needle = unicode::to_lower(unicode::trim(*query.participant));
        if (!needle.empty()) mail::filter_conversations_by_participant(conversations, needle);
    }
    if (query.unread_only) mail::keep_only_unread(conversations);
    if (query.starred_only) mail::keep_only_starred(conversations);
    if (query.exclude_newsletters) mail::drop_newsletters(conversations);
    else if (query.newsletters_only) mail::keep_only_newsletters(conversations);
    if (query.number != 0 && conversations.size() > query.number) conversations.resize(query.number);
    list.conversations = std::move(conversations);
    return list;
}

}  // namespace qel::store
