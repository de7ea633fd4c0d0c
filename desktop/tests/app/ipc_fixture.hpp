// Calls IPC commands as the window would and waits for their replies; the launcher, file dialog
// and updater are recording fakes.
#pragma once

#include <chrono>
#include <future>
#include <mutex>

#include "app/ipc.hpp"
#include "bridge_fixture.hpp"

namespace nuvra::test {

// Stands in for starting programs: it keeps each call as one list, program first and arguments
// after it, so a test can compare whole command lines.
class RecordingLauncher : public app::Launcher {
public:
    Status spawn_detached(const std::string& program, const std::vector<std::string>& args) override {
        std::lock_guard lock(mutex);
        std::vector<std::string> call{program};
        call.insert(call.end(), args.begin(), args.end());
        // Recorded before `fail` is looked at, so failed launches count in `calls` too.
        calls.push_back(call);
        if (fail) return make_error("No such file or directory");
        return {};
    }
    std::mutex mutex;
    std::vector<std::vector<std::string>> calls;
    bool fail = false;
};

// Returns whatever `answer` holds and remembers the title of the latest call. An unset `answer`
// stands for a dialog closed without a choice.
class FakeDialog : public qel_cli::FileDialog {
public:
    std::optional<std::vector<std::string>> pick_files(const std::optional<std::string>& t) override {
        title = t;
        return answer;
    }
    std::optional<std::string> title;
    std::optional<std::vector<std::string>> answer;
};

// Scripted outcomes for the updater. In `run` a set `throw_text` comes first, then `error`, then
// `result`, so a test that wants a success must leave the first two unset. Throwing and returning
// an error are separate because a command has to turn both into a reply.
class FakeUpdater : public app::Updater {
public:
    qel_cli::AppUpdateInfo check() override { return info; }
    Result<qel_cli::AppUpdateResult> run() override {
        if (throw_text) throw std::runtime_error(*throw_text);
        if (error) return make_error(*error);
        return result;
    }
    qel_cli::AppUpdateInfo info;
    qel_cli::AppUpdateResult result;
    std::optional<std::string> error;
    std::optional<std::string> throw_text;
};

// Puts the fakes into the context that commands receive. Test and context share ownership, so a
// field changed on `updater` or `launcher` during a test is seen by the next command.
class IpcTest : public BridgeTest {
protected:
    IpcTest() {
        context.app = app;
        context.dialog = dialog;
        context.launcher = launcher;
        context.updater = updater;
        // Each test gets a pool of its own, so work from one test does not queue behind another's.
        context.pool = std::make_shared<app::BlockingPool>();
    }

    // Dispatches the call and waits for its reply; nothing when the name was not recognised.
    std::optional<app::IpcReply> call(const std::string& command, std::optional<std::string> args = "{}") {
        // Shared with the reply callback, because a reply that comes after the time limit still
        // needs a live promise to write to.
        auto promise = std::make_shared<std::promise<app::IpcReply>>();
        auto future = promise->get_future();
        app::IpcCall c{command, std::move(args), [promise](app::IpcReply r) { promise->set_value(std::move(r)); }};
        if (!app::dispatch_ipc_command(context, std::move(c))) return std::nullopt;
        // A command that never replies becomes a recorded failure after 20 seconds instead of
        // blocking the whole run.
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no reply to " << command;
            return std::nullopt;
        }
        return future.get();
    }
    // The reply's JSON value; fails the test when the reply is an error.
    nlohmann::ordered_json ok(const std::string& command, const std::string& args = "{}") {
        auto reply = call(command, args);
        if (!reply) return {};
        EXPECT_TRUE(reply->ok) << command << " " << args << " -> " << reply->json;
        return nlohmann::ordered_json::parse(reply->json);
    }
    // The error text; fails the test when the reply is a success.
    std::string err(const std::string& command, std::optional<std::string> args = "{}") {
        auto reply = call(command, args);
        // Also what a timed-out call gives, since `call` returns nothing in both cases. As a text
        // it makes the caller's comparison fail with a readable message.
        if (!reply) return "<not dispatched>";
        EXPECT_FALSE(reply->ok) << command << " " << args.value_or("<bytes>") << " -> " << reply->json;
        // Expects the error to be a JSON string. A failure that arrives as an object with a kind
        // would throw here, so such replies are read through `call`.
        return nlohmann::json::parse(reply->json).get<std::string>();
    }

    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::shared_ptr<FakeDialog> dialog = std::make_shared<FakeDialog>();
    std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
    app::AppContext context;
};

}  // namespace nuvra::test
