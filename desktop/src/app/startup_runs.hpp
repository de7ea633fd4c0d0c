// The page's first qel runs, started by the program as soon as it starts, while the web view is
// still starting its processes and loading the page.
//
// At start the page asks for the account list, then for the sender list of qel's default account
// from the cache (INBOX, the first 250 messages, 50 senders, unread first), and for the engine
// check (`qel --version`: at once on the demo account, whose first screen shows its banner; after
// the first list on a real account). The program starts the same runs, one after the other, the
// account list first and alone (on a first start that run writes qel's first configuration) and
// the engine check last. The page's first call of each with
// exactly these arguments gets that run's answer, at once or as soon as it comes, instead of
// starting a run of its own. Any other call, a second call of the same, and a call after the
// answers have gone stale run as usual.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ipc.hpp"

namespace nuvra::app {

class StartupRuns {
public:
    // The runs, in order: command name and its arguments as the page sends them (JSON text).
    struct Planned {
        const char* command;
        const char* args_json;
    };
    static const std::vector<Planned>& planned();

    // Starts the planned runs, one after the other, as one task on the context's pool. Answers
    // not asked for within `keep_for` are dropped.
    static std::shared_ptr<StartupRuns> start(const AppContext& context,
                                              std::chrono::milliseconds keep_for = std::chrono::seconds(60));

    // True when `call` is the first call of a planned run with the same arguments: its reply is
    // then that run's answer (sent when the run ends, if it has not yet). Otherwise false and the
    // call is left as it is.
    bool take(IpcCall& call);

private:
    struct Run {
        std::string command;
        nlohmann::json args;
        std::mutex mutex;
        bool taken = false;
        std::optional<IpcReply> reply;
        IpcResponder waiting;
    };
    static void finish(Run& run, IpcReply reply);

    std::vector<std::unique_ptr<Run>> runs_;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace nuvra::app
