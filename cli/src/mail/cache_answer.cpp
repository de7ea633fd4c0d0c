/*
 * Keeps one process-wide record, guarded by a mutex, of whether the cache gave an answer and which
 * failure led to it. A plain note never replaces an existing record, while a failure replaces a
 * plain note.
 */
#include "mail/cache_answer.hpp"

#include <mutex>

#include "config/password.hpp"
#include "mail/net/offline_notice.hpp"
#include "mail/notices.hpp"

namespace qel::mail {

namespace {

std::mutex answer_mutex;
std::optional<CacheAnswer> recorded;

}  // namespace

void note_cache_answer() {
    std::lock_guard lock(answer_mutex);
    if (!recorded) recorded.emplace();
}

void answer_from_cache(const config::EmailConfig& account, const ErrorText& failure, std::string_view shown) {
    {
        std::lock_guard lock(answer_mutex);
        if (recorded && recorded->fallback) return;  // the cause is named once
        recorded = CacheAnswer{failure};
    }
    // Built and printed after the lock is released, so other threads do not wait for the output.
    std::string said = net::offline_notice(account.imap_host, account.imap_port, failure, shown) + "\n";
    if (failure.is(ErrorKind::LoginRefused)) {
        std::string advice = config::credential_fix_hint(account);
        // Leading line breaks are cut so the advice follows the notice directly.
        const auto start = advice.find_first_not_of('\n');
        said += (start == std::string::npos ? std::string() : advice.substr(start)) + "\n";
    }
    say_err(said);
}

std::optional<CacheAnswer> cache_answer() {
    std::lock_guard lock(answer_mutex);
    return recorded;
}

}  // namespace qel::mail
