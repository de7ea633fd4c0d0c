// Cache benchmark: fills one folder with N cached headers (one upsert call, one transaction) and
// times listing the newest 50, the unread listing and a sender-filtered listing on a warm cache.
// Usage: cache_bench [messages]   (default 100000; uses a fresh directory under /tmp)

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/cache/db.hpp"
#include "mail/cache/email_rows.hpp"

using namespace qel;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds as a double, so runs shorter than one millisecond keep their fraction.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Returns the fastest run in milliseconds, because scheduling and cache misses only ever add time.
// The start value of 1e18 lies above any real measurement, so the first run replaces it.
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

}  // namespace

int main(int argc, char** argv) {
    uint32_t count = argc > 1 ? static_cast<uint32_t>(std::stoul(argv[1])) : 100000;
    std::string root = "/tmp/qel-cache-bench-XXXXXX";
    // mkdtemp rewrites the XXXXXX inside root, so the setenv below and the final remove_all both
    // use the name actually created.
    if (::mkdtemp(root.data()) == nullptr) return 1;
    ::setenv("QEL_CACHE_DIR", root.c_str(), 1);
    const char* key = "bench@example.com";

    std::vector<mail::EmailSummary> emails;
    emails.reserve(count);
    uint64_t seed = 42;
    for (uint32_t uid = 1; uid <= count; ++uid) {
        // A linear congruential step that wraps modulo 2^64; with the fixed start of 42, every run
        // produces the same mailbox.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        mail::EmailSummary e;
        e.uid = uid;
        e.subject = "Message number " + std::to_string(uid);
        e.sender = "Sender " + std::to_string(seed % 500) + " <s" + std::to_string(seed % 500) + "@example.com>";
        e.sender_email = "s" + std::to_string(seed % 500) + "@example.com";
        // Messages lie 60 seconds apart plus a jitter of 0 to 599, so uid order is not date order:
        // uid 1 with jitter 599 gets 1600000659, while uid 2 with jitter 0 gets 1600000120.
        e.timestamp = 1600000000 + static_cast<int64_t>(uid) * 60 + static_cast<int64_t>(seed % 600);
        e.read = seed % 3 != 0;
        e.message_id = "<" + std::to_string(uid) + "@example.com>";
        emails.push_back(std::move(e));
    }

    auto db = cache::open_account_cache(key);
    // An in-memory database is refused, since its figures would not describe a cache on disk.
    if (!db || db->in_memory()) {
        std::fprintf(stderr, "cannot open the cache\n");
        return 1;
    }
    auto start = Clock::now();
    auto inserted = cache::upsert_cached_headers(*db, key, "INBOX", emails);
    double upsert_ms = ms_since(start);
    if (!inserted) {
        std::fprintf(stderr, "%s\n", inserted.error().c_str());
        return 1;
    }
    std::printf("upsert %u headers: %.1f ms (%.0f headers/s)\n", count, upsert_ms, count / (upsert_ms / 1000));

    // db stays open meanwhile, and the handle dies inside the lambda, so each figure covers
    // opening and closing.
    double open_ms = best_of(20, [&] { auto again = cache::open_account_cache(key); });
    std::printf("open up-to-date cache: %.3f ms\n", open_ms);
    double newest = best_of(50, [&] { (void)cache::list_cached_headers(*db, "INBOX", 50, false, std::nullopt); });
    std::printf("newest 50 of %u: %.3f ms\n", count, newest);
    double unread = best_of(50, [&] { (void)cache::list_cached_headers(*db, "INBOX", 50, true, std::nullopt); });
    std::printf("newest 50 unread: %.3f ms\n", unread);
    double sender =
        best_of(20, [&] { (void)cache::list_cached_headers(*db, "INBOX", 50, false, std::string("sender 7")); });
    std::printf("newest 50 with sender filter: %.3f ms\n", sender);

    std::filesystem::remove_all(root);
    return 0;
}
