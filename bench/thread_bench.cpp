// Threads a synthetic mailbox and reports how long threading and building the conversation
// summaries take. Built only with -DQEL_BENCH=ON:  build/thread_bench [messages]
//
// The mailbox is deterministic (fixed seed): conversations of 1 to 12 messages with realistic
// headers (In-Reply-To, growing References, Re: subjects, To and Cc lists), a tenth of the
// messages copied into a second folder, some replies to messages that are not in the input,
// handed over oldest first as the `conversations` command does.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "mail/conversation.hpp"
#include "mail/thread/thread_messages.hpp"

namespace {

std::vector<qel::mail::EmailSummary> make_mailbox(size_t count) {
    std::mt19937_64 rng(20261213);
    std::vector<qel::mail::EmailSummary> messages;
    messages.reserve(count + count / 10);
    uint32_t uid = 0;
    int64_t time = 1'700'000'000;
    size_t thread = 0;
    while (messages.size() < count) {
        size_t length = 1 + rng() % 12;
        std::string references;
        std::string parent;
        bool orphan = rng() % 20 == 0;  // the first message of the thread is missing
        for (size_t i = 0; i < length && messages.size() < count; ++i) {
            qel::mail::EmailSummary m;
            m.uid = ++uid;
            m.timestamp = time + static_cast<int64_t>(rng() % 5'000'000);
            m.subject = (i == 0 ? "" : "Re: ") + std::string("Quarterly planning round ") + std::to_string(thread);
            uint64_t person = rng() % 2000;  // a mailbox meets a limited set of correspondents
            m.sender = "Person " + std::to_string(person) + " <p" + std::to_string(person) + "@example.org>";
            m.sender_email = m.sender.substr(m.sender.find('<') + 1, m.sender.size() - m.sender.find('<') - 2);
            m.to = "Team <team@example.org>, Ann <ann" + std::to_string(rng() % 50) + "@example.org>";
            if (rng() % 3 == 0) m.cc = "boss@example.org, \"Doe, J\" <jdoe@example.org>";
            m.read = rng() % 4 != 0;
            m.starred = rng() % 30 == 0;
            m.folder = rng() % 8 == 0 ? "Sent" : "INBOX";
            m.is_newsletter = length == 1 && rng() % 3 == 0;
            if (m.is_newsletter) m.list_unsubscribe = "https://news.example.org/u";
            std::string id = "<t" + std::to_string(thread) + "." + std::to_string(i) + "@mail.example.org>";
            m.message_id = id;
            if (i > 0 || orphan) {
                std::string p = i > 0 ? parent : "<missing" + std::to_string(thread) + "@mail.example.org>";
                m.in_reply_to = p;
                references += (references.empty() ? "" : " ") + p;
                m.references = references;
            }
            parent = id;
            messages.push_back(m);
            if (rng() % 10 == 0) {
                qel::mail::EmailSummary copy = m;
                copy.folder = "Archive";
                copy.uid = 1'000'000 + uid;
                messages.push_back(copy);
            }
        }
        ++thread;
    }
    std::stable_sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) {
        return a.timestamp != b.timestamp ? a.timestamp < b.timestamp : a.uid < b.uid;
    });
    return messages;
}

}  // namespace

int main(int argc, char** argv) {
    size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
    auto mailbox = make_mailbox(count);
    using clock = std::chrono::steady_clock;
    for (int run = 0; run < 3; ++run) {
        auto input = mailbox;
        auto start = clock::now();
        auto threads = qel::mail::thread_messages(std::move(input));
        auto threaded = clock::now();
        auto summaries = qel::mail::build_conversation_summaries(threads, false);
        auto done = clock::now();
        auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        std::printf("%zu messages -> %zu threads: threading %.1f ms, summaries %.1f ms\n", mailbox.size(), threads.size(),
                    ms(threaded - start), ms(done - threaded));
    }
    return 0;
}
