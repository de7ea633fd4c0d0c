// Search, senders and conversations on a warm cache: fills INBOX (90%) and Archive (10%) with N
// cached headers and a body file for every 100th message, then times what `search -O`,
// `senders -O` and `conversations -O` do after start-up, best of several runs, each beside the
// same query run as plain SQL on the same connection (the floor).
// Usage: search_bench [messages]   (default 100000; uses a fresh directory under /tmp)

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "mail/cache/body_files.hpp"
#include "mail/cache/db.hpp"
#include "mail/cache/email_rows.hpp"
#include "mail/cache/search.hpp"
#include "mail/search/sender_aggregation.hpp"
#include "mail/store/cached_conversations.hpp"

using namespace qel;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Keeps the minimum, since interference from the system can only lengthen a run. A caller must ask
// for at least one run, or the 1e18 start value comes back.
template <class F>
double best_of(int runs, F&& f) {
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        f();
        best = std::min(best, ms_since(start));
    }
    return best;
}

// The plain-SQL floor: step through every row of the statement.
double sql_floor(cache::CacheDb& db, const char* sql) {
    // Each run prepares, steps and finalizes the statement, so the floor includes SQL compilation.
    // No column is read, which leaves out the cost of turning rows into C++ objects.
    return best_of(5, [&] {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db.handle(), sql, -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
        }
        sqlite3_finalize(stmt);
    });
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t count = argc > 1 ? static_cast<uint32_t>(std::stoul(argv[1])) : 100000;
    std::string root = "/tmp/qel-search-bench-XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) return 1;
    ::setenv("QEL_CACHE_DIR", root.c_str(), 1);
    const char* key = "bench@example.com";

    std::vector<mail::EmailSummary> inbox, archive;
    uint64_t seed = 42;
    for (uint32_t uid = 1; uid <= count; ++uid) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        mail::EmailSummary e;
        e.uid = uid;
        // Four consecutive uids share a topic: uids 4 to 7 all give thread 1. Uid 4 opens it as
        // "Topic 1", and 5, 6 and 7 are "Re: Topic 1".
        uint32_t thread = uid / 4;
        e.subject = (uid % 4 ? "Re: " : "") + std::string("Topic ") + std::to_string(thread);
        e.sender = "Sender " + std::to_string(seed % 500) + " <s" + std::to_string(seed % 500) + "@example.com>";
        e.sender_email = "s" + std::to_string(seed % 500) + "@example.com";
        e.to = "me@example.com";
        // The jitter of up to 599 seconds exceeds the 60-second spacing, so neighbouring messages
        // can swap places when sorted by date.
        e.timestamp = 1600000000 + static_cast<int64_t>(uid) * 60 + static_cast<int64_t>(seed % 600);
        e.read = seed % 3 != 0;
        if (seed % 7 == 0) e.list_unsubscribe = "<mailto:unsub@example.com>";
        e.message_id = "<" + std::to_string(uid) + "@example.com>";
        if (uid % 4) e.in_reply_to = "<" + std::to_string(uid - 1) + "@example.com>";
        if (uid % 100 == 0) {
            // This reads e.sender and e.subject, so it has to come before the push_back below,
            // which moves e away.
            std::string body = "From: " + e.sender + "\r\nSubject: " + e.subject + "\r\n\r\nBody of message " +
                               std::to_string(uid) + (uid % 1000 == 0 ? " with the rare word zanzibar" : "") + "\r\n";
            (void)cache::write_cached_body(key, uid % 10 ? "INBOX" : "Archive", uid, body);
        }
        (uid % 10 ? inbox : archive).push_back(std::move(e));
    }
    {
        // The inner scope destroys the filling connection before the timed one is opened, so the
        // queries do not run on the handle that did the inserts.
        auto db = cache::open_account_cache(key);
        if (!db || !cache::upsert_cached_headers(*db, key, "INBOX", inbox) ||
            !cache::upsert_cached_headers(*db, key, "Archive", archive)) {
            std::fprintf(stderr, "fill failed\n");
            return 1;
        }
    }
    inbox.clear();
    archive.clear();

    auto db = cache::open_account_cache(key);
    if (!db) return 1;
    // Archive receives the uids divisible by ten, which is count / 10 rounded down: 25 messages
    // split into 23 and 2.
    std::printf("messages: %u (INBOX %u, Archive %u)\n", count, count - count / 10, count / 10);

    // Prints the best of five runs. The number found comes from the last run, and a failed search
    // shows up as 0 found rather than stopping the benchmark.
    auto time_search = [&](const char* label, mail::SearchCriteria criteria, std::vector<std::string> folders) {
        size_t found = 0;
        double ms = best_of(5, [&] {
            auto result = cache::search_cache(*db, std::string(key), folders, criteria, 10);
            found = result ? result->size() : 0;
        });
        std::printf("%-44s %8.2f ms  (%zu found)\n", label, ms, found);
    };
    mail::SearchCriteria term;
    // With the default count, topic 4242 covers uids 16968 to 16971. Uid 16970 is divisible by ten
    // and sits in Archive, which leaves three such messages in INBOX.
    term.query = "topic 4242";
    time_search("search -O 'topic 4242' (INBOX)", term, {"INBOX"});
    mail::SearchCriteria rare;
    // No generated field holds this text, so a result limit can never cut the scan short, which
    // makes this the worst case.
    rare.query = "no such text anywhere";
    time_search("search -O with no match (INBOX, full scan)", rare, {"INBOX"});
    mail::SearchCriteria sender;
    sender.sender = "sender 17";
    time_search("search -O --sender 'sender 17' (2 folders)", sender, {"INBOX", "Archive"});
    mail::SearchCriteria body;
    body.body = "zanzibar";
    body.sender = "s1";
    time_search("search -O --body zanzibar --sender s1", body, {"INBOX"});
    // The leading % keeps SQLite from using an index for the text match, so every INBOX row is
    // tested against the five columns.
    std::printf("%-44s %8.2f ms\n", "  floor: sqlite LIKE scan of INBOX",
                sql_floor(*db,
                          "SELECT uid FROM emails WHERE folder_name = 'INBOX' AND (subject LIKE '%no such%' "
                          "OR sender LIKE '%no such%' OR sender_email LIKE '%no such%' OR "
                          "to_recipients LIKE '%no such%' OR cc_recipients LIKE '%no such%') "
                          "ORDER BY date_timestamp DESC, uid DESC LIMIT 10"));

    size_t senders = 0;
    // The aggregator is built anew in each run; a shared one would carry senders over from earlier
    // runs. Its construction and finish are part of the time.
    double senders_ms = best_of(5, [&] {
        mail::SenderAggregator aggregator;
        auto scanned = cache::for_each_sender_row(*db, "INBOX", 100,
                                                  [&](const mail::EmailSummary& email) { aggregator.add(email); });
        senders = scanned ? aggregator.finish(10, mail::SenderSort::Recent).size() : 0;
    });
    std::printf("%-44s %8.2f ms  (%zu senders)\n", "senders -O (scan 100)", senders_ms, senders);
    std::printf("%-44s %8.2f ms\n", "  floor: newest 100 of INBOX",
                sql_floor(*db, "SELECT * FROM emails WHERE folder_name = 'INBOX' ORDER BY date_timestamp DESC, uid "
                               "DESC LIMIT 100"));

    // Works like time_search: best of five, count from the last run, and a failed build shown as 0
    // conversations.
    auto time_conversations = [&](const char* label, store::ConversationQuery query) {
        size_t shown = 0;
        double ms = best_of(5, [&] {
            auto built = store::build_conversations(*db, query);
            shown = built ? built->conversations.size() : 0;
        });
        std::printf("%-44s %8.2f ms  (%zu conversations)\n", label, ms, shown);
    };
    time_conversations("conversations -O (all active, scan 100)", {});
    store::ConversationQuery inbox_only;
    inbox_only.folder = "INBOX";
    time_conversations("conversations -O -f INBOX (scan 100)", inbox_only);
    // The inner query picks the 100 newest rowids and the outer one fetches their full rows, so
    // the sort need not carry every column. The outer rows come in no promised order, which does
    // not matter for timing.
    std::printf("%-44s %8.2f ms\n", "  floor: newest 100 of all folders",
                sql_floor(*db, "SELECT * FROM emails WHERE rowid IN (SELECT rowid FROM emails ORDER BY "
                               "date_timestamp DESC, uid DESC LIMIT 100)"));

    // Only the presence of the variable counts, so even an empty value keeps the directory.
    if (::getenv("QEL_BENCH_KEEP") == nullptr) std::filesystem::remove_all(root);
    else std::printf("kept %s\n", root.c_str());
    return 0;
}
