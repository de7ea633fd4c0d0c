/*
 * Runs a fixed list of commands ahead on the pool and hands each result to at most one later call.
 * Every run is a meeting point between finish, called by the pool's task, and take: whichever
 * comes first leaves its half, the reply or the responder, under the run's mutex, and the second
 * sends the answer. The list and the deadline are complete before the task is submitted and stay
 * unchanged, so both sides read them without a lock.
 */
#include "app/startup_runs.hpp"

#include <utility>

#include <fmt/format.h>

#include "app/commands.hpp"

namespace nuvra::app {

const std::vector<StartupRuns::Planned>& StartupRuns::planned() {
    // Must match what the page asks for first (its start-up account list, sender list and engine
    // check). The runs that feed the first list go first.
    static const std::vector<Planned> runs = {
        {"get_accounts", "{}"},
        {"get_senders", R"({"folder":"INBOX","scan":250,"number":50,"sort":"unread","offline":true,"account":null})"},
        {"check_cli", "{}"},
    };
    return runs;
}

std::shared_ptr<StartupRuns> StartupRuns::start(const AppContext& context, std::chrono::milliseconds keep_for) {
    auto self = std::make_shared<StartupRuns>();
    self->deadline_ = std::chrono::steady_clock::now() + keep_for;
    for (const auto& p : planned()) {
        auto run = std::make_unique<Run>();
        run->command = p.command;
        run->args = nlohmann::json::parse(p.args_json);
        self->runs_.push_back(std::move(run));
    }
    BlockingPool::Task task;
    // The task owns a reference to self, so the runs outlive a caller that drops its pointer.
    task.run = [self, context = job_context(context)](std::uint64_t id) {
        for (const auto& run : self->runs_) {
            const JobBuilder builder = find_async_command(run->command);
            finish(*run, run_async_command(run->command, run->args.dump(), builder, context, id));
        }
    };
    // Every run gets a failure, so a call already waiting in take is still answered.
    task.cancel = [self](std::uint64_t id) {
        for (const auto& run : self->runs_) finish(*run, IpcReply::failure(fmt::format("task {} was cancelled", id)));
    };
    context.pool->submit(std::move(task));
    return self;
}

void StartupRuns::finish(Run& run, IpcReply reply) {
    IpcResponder waiting;
    {
        std::lock_guard lock(run.mutex);
        if (run.waiting) waiting = std::move(run.waiting);
        else run.reply = std::move(reply);
    }
    // Called outside the lock; the reply is still whole here because only the other branch moved
    // it.
    if (waiting) waiting(std::move(reply));
}

bool StartupRuns::take(IpcCall& call) {
    if (!call.args_json || std::chrono::steady_clock::now() > deadline_) return false;
    for (const auto& run : runs_) {
        if (run->command != call.command) continue;
        // Unparsable text gives a discarded value, which equals no planned arguments.
        if (nlohmann::json::parse(*call.args_json, nullptr, false) != run->args) return false;
        std::optional<IpcReply> ready;
        {
            std::lock_guard lock(run->mutex);
            if (run->taken) return false;
            run->taken = true;
            if (run->reply) ready = std::move(run->reply);
            else run->waiting = std::move(call.respond);
        }
        if (ready) call.respond(std::move(*ready));
        return true;
    }
    return false;
}

}  // namespace nuvra::app
