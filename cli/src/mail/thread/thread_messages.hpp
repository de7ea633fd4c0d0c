#pragma once
// Conversation threading: turns a list of message summaries into threads. Copies of one message
// in several folders merge by Message-ID; messages link through In-Reply-To and References;
// each thread gets an id that depends only on its content, so it is the same on every run and
// every machine.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/message_records.hpp"
#include "mail/thread/participant.hpp"

namespace qel::mail {

struct ThreadGroup {
    std::string thread_id;                // "th_" and 12 lower-case hex digits
    std::string subject;                  // cleaned subject, or "No Subject"
    std::vector<EmailSummary> messages;   // one per distinct message, oldest first
    std::vector<Participant> participants;
    std::vector<std::string> folders;     // sorted by bytes, no repeats
    uint64_t unread_count = 0;
    uint64_t starred_count = 0;
    uint64_t newsletter_count = 0;
    int64_t latest_timestamp = 0;
    bool has_starred = false;
    bool is_newsletter = false;           // every message is a newsletter

    bool operator==(const ThreadGroup&) const = default;
};

// Threads the messages. The caller's order decides which copy of a message is met first (the
// `conversations` command passes them oldest first). Threads come newest first; threads whose
// newest messages share a timestamp come in reverse order of where those newest messages first
// appear in the input, so the result is the same for the same input on every run. Never fails.
std::vector<ThreadGroup> thread_messages(std::vector<EmailSummary> messages);

// "th_" and the low 48 bits of the 64-bit FNV-1a hash of the seed, as 12 lower-case hex digits.
std::string thread_id_from_seed(std::string_view seed);

// A subject without its reply and forward prefixes ("Re:", "RE :", "Fwd:", "Fw:", "[EXTERNAL]",
// repeated, any case), trimmed. Empty when nothing else is left.
std::string strip_subject_prefixes(std::string_view subject);

}  // namespace qel::mail
