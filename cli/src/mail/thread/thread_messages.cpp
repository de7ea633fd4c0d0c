#include "mail/thread/thread_messages.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/ascii.hpp"
#include "mail/address.hpp"
#include "mail/folder_roles.hpp"
#include "mail/thread/message_id.hpp"
#include "mail/thread/thread_forest.hpp"
#include "unicode/text.hpp"

namespace qel::mail {

namespace {

// One distinct message: the input record that represents it (changed in place as further copies
// are met) and every folder that holds a copy.
struct Entry {
    size_t record;                     // index into the input list
    ThreadForest::Node node;           // its Message-ID's node, or an anonymous one
    std::vector<std::string> folders;  // may repeat; sorted and made unique per thread
};

std::string_view folder_or_inbox(const EmailSummary& message) {
    return message.folder ? std::string_view(*message.folder) : std::string_view("INBOX");
}

// A copy in the inbox or the Sent folder names the message better than one in an archive. The
// records carry no special-use marks, so the Sent folder is known by its usual names.
bool is_preferred_copy_folder(std::string_view folder) {
    return base::equal_ignoring_ascii_case(folder, "INBOX") || role_by_folder_name(folder) == FolderRole::Sent;
}

// Merges the copies of one message (same normalized Message-ID, whatever the folder) into one
// entry, entries in order of first appearance. Records without a usable Message-ID never merge:
// each gets an anonymous node that no header can name.
std::vector<Entry> merge_copies(std::vector<EmailSummary>& messages, ThreadForest& forest) {
    constexpr size_t no_entry = static_cast<size_t>(-1);
    std::vector<Entry> entries;
    entries.reserve(messages.size());
    std::vector<size_t> entry_of_node;
    entry_of_node.reserve(messages.size());
    for (size_t index = 0; index < messages.size(); ++index) {
        const EmailSummary& copy = messages[index];
        std::string_view id = copy.message_id ? message_id_view(*copy.message_id) : std::string_view();
        ThreadForest::Node node = id.empty() ? forest.add_anonymous_node() : forest.node_for_key(id);
        if (entry_of_node.size() <= node) entry_of_node.resize(node + 1, no_entry);
        if (entry_of_node[node] == no_entry) {
            entry_of_node[node] = entries.size();
            entries.push_back({index, node, {std::string(folder_or_inbox(copy))}});
            continue;
        }
        // A further copy: flags add up; an inbox or sent copy names the message from now on.
        Entry& entry = entries[entry_of_node[node]];
        EmailSummary& representative = messages[entry.record];
        representative.read = representative.read || copy.read;
        representative.starred = representative.starred || copy.starred;
        std::string_view folder = folder_or_inbox(copy);
        if (is_preferred_copy_folder(folder)) {
            representative.folder = copy.folder;
            representative.uid = copy.uid;
        }
        entry.folders.emplace_back(folder);
    }
    return entries;
}

// Links every entry with each id its In-Reply-To and References name. Ids named only in a
// reference take part as nodes too, so two replies to a message not in the list still join.
void link_entries(const std::vector<EmailSummary>& messages, const std::vector<Entry>& entries, ThreadForest& forest) {
    std::vector<std::string_view> ids;
    for (const Entry& entry : entries) {
        const EmailSummary& message = messages[entry.record];
        if (message.in_reply_to) {
            in_reply_to_views(*message.in_reply_to, ids);
            for (std::string_view id : ids) forest.link(entry.node, forest.node_for_key(id));
        }
        if (message.references) {
            reference_views(*message.references, ids);
            for (std::string_view id : ids) forest.link(entry.node, forest.node_for_key(id));
        }
    }
}

// Entry positions per thread, ascending; threads in order of their first entry.
std::vector<std::vector<size_t>> group_entries(const std::vector<Entry>& entries, ThreadForest& forest) {
    std::vector<std::vector<size_t>> groups;
    std::vector<int64_t> group_of_root(forest.size(), -1);
    for (size_t position = 0; position < entries.size(); ++position) {
        ThreadForest::Node root = forest.find_root(entries[position].node);
        if (group_of_root[root] < 0) {
            group_of_root[root] = static_cast<int64_t>(groups.size());
            groups.emplace_back();
        }
        groups[static_cast<size_t>(group_of_root[root])].push_back(position);
    }
    return groups;
}

// Participants of one thread, each address once, the first occurrence winning with its name.
class ParticipantCollector {
public:
    explicit ParticipantCollector(ParticipantMemo& memo) : memo_(memo) {}

    void add(std::string_view text) {
        const Participant& participant = memo_.read(text);
        if (participant.email.empty() || !seen_.insert(participant.email).second) return;
        participants_.push_back(participant);
    }

    // Each mailbox of an address list: a quoted "Doe, John" is one participant.
    void add_list(const std::optional<std::string>& list) {
        if (!list) return;
        for (const std::string& text : mailbox_texts(*list)) add(text);
    }

    std::vector<Participant> take() { return std::move(participants_); }

private:
    ParticipantMemo& memo_;
    std::unordered_set<std::string_view> seen_;  // views into the memo's readings
    std::vector<Participant> participants_;
};

std::vector<Participant> collect_participants(const std::vector<EmailSummary>& messages, ParticipantMemo& memo) {
    ParticipantCollector collector(memo);
    for (const EmailSummary& message : messages) {
        if (!message.sender.empty()) collector.add(message.sender);
        else if (!message.sender_email.empty()) collector.add(message.sender_email);
    }
    for (const EmailSummary& message : messages) {
        collector.add_list(message.to);
        collector.add_list(message.cc);
    }
    return collector.take();
}

std::string thread_subject(const std::vector<EmailSummary>& messages) {
    for (const EmailSummary& message : messages) {
        std::string subject = strip_subject_prefixes(message.subject);
        if (!subject.empty()) return subject;
    }
    return "No Subject";
}

// The oldest usable Message-ID, else the oldest message's folder (empty when it has none) and UID.
std::string thread_seed(const std::vector<EmailSummary>& messages) {
    for (const EmailSummary& message : messages) {
        if (!message.message_id) continue;
        std::string_view id = message_id_view(*message.message_id);
        if (!id.empty()) return std::string(id);
    }
    const EmailSummary& first = messages.front();
    return (first.folder ? *first.folder : std::string()) + "_" + std::to_string(first.uid);
}

// One thread from its entries: moves their records out of `messages`.
ThreadGroup build_thread(std::vector<EmailSummary>& messages, std::vector<Entry>& entries, std::vector<size_t>& positions,
                         ParticipantMemo& memo) {
    // Oldest first by (timestamp, uid); equal ones keep their order of first appearance.
    std::stable_sort(positions.begin(), positions.end(), [&](size_t a, size_t b) {
        const EmailSummary& x = messages[entries[a].record];
        const EmailSummary& y = messages[entries[b].record];
        if (x.timestamp != y.timestamp) return x.timestamp < y.timestamp;
        return x.uid < y.uid;
    });
    ThreadGroup thread;
    thread.messages.reserve(positions.size());
    for (size_t position : positions) {
        thread.messages.push_back(std::move(messages[entries[position].record]));
        for (std::string& folder : entries[position].folders) thread.folders.push_back(std::move(folder));
    }
    std::sort(thread.folders.begin(), thread.folders.end());
    thread.folders.erase(std::unique(thread.folders.begin(), thread.folders.end()), thread.folders.end());

    thread.thread_id = thread_id_from_seed(thread_seed(thread.messages));
    for (EmailSummary& message : thread.messages) {
        message.thread_id = thread.thread_id;
        if (!message.read) ++thread.unread_count;
        if (message.starred) ++thread.starred_count;
        if (message.is_newsletter) ++thread.newsletter_count;
    }
    thread.subject = thread_subject(thread.messages);
    thread.participants = collect_participants(thread.messages, memo);
    thread.latest_timestamp = thread.messages.back().timestamp;
    thread.has_starred = thread.starred_count > 0;
    thread.is_newsletter = thread.newsletter_count == thread.messages.size();
    return thread;
}

}  // namespace

std::string thread_id_from_seed(std::string_view seed) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : seed) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    hash &= 0xFFFFFFFFFFFFULL;
    static constexpr char digits[] = "0123456789abcdef";
    std::string id = "th_";
    for (int shift = 44; shift >= 0; shift -= 4) id.push_back(digits[(hash >> shift) & 0xF]);
    return id;
}

std::string strip_subject_prefixes(std::string_view subject) {
    // The prefixes are ASCII and no non-ASCII letter lower-cases to one of their letters, so an
    // ASCII case-insensitive match on the original text is the same as matching its lower-cased
    // form, and the rest keeps its case.
    static constexpr std::string_view prefixes[] = {"re:", "re :", "fwd:", "fwd :", "fw:", "fw :", "[external]"};
    std::string text = unicode::trim(subject);
    while (true) {
        bool stripped = false;
        for (std::string_view prefix : prefixes) {
            if (base::starts_with_ignoring_ascii_case(text, prefix)) {
                text = unicode::trim(std::string_view(text).substr(prefix.size()));
                stripped = true;
                break;
            }
        }
        if (!stripped) return text;
    }
}

std::vector<ThreadGroup> thread_messages(std::vector<EmailSummary> messages) {
    ThreadForest forest;
    forest.reserve(messages.size() * 2);
    std::vector<Entry> entries = merge_copies(messages, forest);
    link_entries(messages, entries, forest);
    std::vector<std::vector<size_t>> groups = group_entries(entries, forest);

    struct Built {
        ThreadGroup thread;
        size_t newest_position;  // where the thread's newest message first appeared
    };
    std::vector<Built> built;
    built.reserve(groups.size());
    ParticipantMemo memo;
    for (std::vector<size_t>& positions : groups) {
        ThreadGroup thread = build_thread(messages, entries, positions, memo);
        built.push_back({std::move(thread), positions.back()});  // positions are sorted oldest first now
    }
    // Newest first. Equal times: the thread whose newest message appeared later in the input comes
    // first (for the command's oldest-first input, the higher UID), so every run gives one order.
    std::sort(built.begin(), built.end(), [](const Built& a, const Built& b) {
        if (a.thread.latest_timestamp != b.thread.latest_timestamp) return a.thread.latest_timestamp > b.thread.latest_timestamp;
        return a.newest_position > b.newest_position;
    });

    std::vector<ThreadGroup> threads;
    threads.reserve(built.size());
    for (Built& b : built) threads.push_back(std::move(b.thread));
    return threads;
}

}  // namespace qel::mail
