/*
 * Passes notices to the one sink installed for the whole process, and returns empty displays when
 * there is none.
 */
#include "mail/notices.hpp"

#include <atomic>

namespace qel::mail {
namespace {

std::atomic<NoticeSink*>& current() {
    static std::atomic<NoticeSink*> sink{nullptr};
    return sink;
}

}  // namespace

NoticeScope::NoticeScope(NoticeSink& sink) : previous_(current().exchange(&sink)) {}

// Nested scopes must end in reverse order, or a sink that is already gone could be put back.
NoticeScope::~NoticeScope() { current().store(previous_); }

void say(NoticeStream stream, std::string_view text) {
    if (NoticeSink* sink = current().load()) sink->write(stream, text);
}

SlowStep start_slow_step(std::string message) {
    NoticeSink* sink = current().load();
    return sink ? SlowStep(sink->slow_step(std::move(message))) : SlowStep();
}

FolderBar start_folder_bar(uint64_t total) {
    NoticeSink* sink = current().load();
    return sink ? FolderBar(sink->folder_bar(total)) : FolderBar();
}

}  // namespace qel::mail
