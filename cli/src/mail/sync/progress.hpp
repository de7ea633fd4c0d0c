#pragma once
// How far a sync got, for a display on a terminal: the folder under way and how many of the
// messages it downloads are done. The sync reports from the thread that writes the cache; the
// display (the sync command's notice) is set up around the run.

#include <cstdint>
#include <functional>
#include <string_view>

namespace qel::sync {

using ProgressSink = std::function<void(std::string_view folder, uint64_t done, uint64_t total)>;

// Sends the reports of the run to `sink` while it lives.
class ProgressScope {
public:
    explicit ProgressScope(ProgressSink sink);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    ProgressSink previous_;
};

// `done` of `total` messages of `folder`; nothing happens without a ProgressScope.
void report_progress(std::string_view folder, uint64_t done, uint64_t total);

}  // namespace qel::sync
