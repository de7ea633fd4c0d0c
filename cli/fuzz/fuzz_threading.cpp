// Feeds hostile threading headers to conversation threading: one message per line, its fields
// separated by tabs (Message-ID, In-Reply-To, References, subject, folder, sender, To, Cc).
// Threading must never crash, recurse without bound or loop, and must keep every message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mail/conversation.hpp"
#include "mail/thread/thread_messages.hpp"

namespace {

// The parts are views into text, which must outlive them. There is at least one part: empty text
// gives one empty part, and "a\n" split at line breaks gives "a" and "".
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<qel::mail::EmailSummary> messages;
    uint32_t uid = 0;
    for (std::string_view line : split(input, '\n')) {
        std::vector<std::string_view> fields = split(line, '\t');
        // Pads a short line with empty views and drops fields past the eighth, so the fixed
        // indexes below stay in range.
        fields.resize(8);
        qel::mail::EmailSummary m;
        m.uid = ++uid;
        // Times run from 0 to 6 only, so many messages tie or run backwards: a line of 16 bytes
        // gets 2.
        m.timestamp = static_cast<int64_t>(line.size() % 7);
        // An empty field leaves the member as constructed instead of assigning an empty string.
        if (!fields[0].empty()) m.message_id = std::string(fields[0]);
        if (!fields[1].empty()) m.in_reply_to = std::string(fields[1]);
        if (!fields[2].empty()) m.references = std::string(fields[2]);
        m.subject = std::string(fields[3]);
        if (!fields[4].empty()) m.folder = std::string(fields[4]);
        m.sender = std::string(fields[5]);
        if (!fields[6].empty()) m.to = std::string(fields[6]);
        if (!fields[7].empty()) m.cc = std::string(fields[7]);
        messages.push_back(std::move(m));
    }
    auto threads = qel::mail::thread_messages(messages);
    auto summaries = qel::mail::build_conversation_summaries(threads, true);
    std::string json;
    qel::mail::serialize_conversation_summaries(summaries, json);
    size_t kept = 0;
    for (const auto& thread : threads) {
        // A thread must hold a message and have an id of 15 characters, which its messages repeat.
        if (thread.messages.empty() || thread.thread_id.size() != 15) std::abort();
        for (const auto& m : thread.messages) {
            if (m.thread_id != thread.thread_id) std::abort();
        }
        kept += thread.messages.size();
    }
    // Catches a message placed in more than one thread once the total passes the input count.
    if (kept > messages.size()) std::abort();
    return 0;
}
