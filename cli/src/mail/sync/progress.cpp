/*
 * Keeps a single process-wide sink that each scope swaps in and puts back on destruction, so
 * nested scopes must end in reverse order.
 */
#include "mail/sync/progress.hpp"

#include <utility>

namespace qel::sync {
namespace {

ProgressSink& current() {
    static ProgressSink sink;
    return sink;
}

}  // namespace

ProgressScope::ProgressScope(ProgressSink sink) : previous_(std::exchange(current(), std::move(sink))) {}

ProgressScope::~ProgressScope() { current() = std::move(previous_); }

void report_progress(std::string_view folder, uint64_t done, uint64_t total) {
    if (current()) current()(folder, done, total);
}

}  // namespace qel::sync
