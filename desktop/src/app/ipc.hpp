// One IPC call from the front-end and its reply, independent of the window toolkit.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/blocking_pool.hpp"
#include "app/system.hpp"
#include "app/updater.hpp"
#include "qel_cli/actions.hpp"
#include "qel_cli/app_handle.hpp"

namespace nuvra::app {

// A success carries the JSON text of the result; an error carries the error text as a JSON
// string, or, when qel reported the failure with its kind (qel_cli::failure_report), the object
// {"error": <text>, "kind": <kind>, and the folder, account, uid and path qel named}.
struct IpcReply {
    bool ok = false;
    std::string json;

    static IpcReply success(std::string json_text) { return {true, std::move(json_text)}; }
    static IpcReply failure(std::string_view text);
    static IpcReply failure(const qel::ErrorText& error);
};

using IpcResponder = std::function<void(IpcReply)>;

struct IpcCall {
    std::string command;
    // The JSON text of the arguments object; nothing when the call's body was raw bytes.
    std::optional<std::string> args_json;
    IpcResponder respond;
};

// What the commands use of the running program.
class StartupRuns;

struct AppContext {
    AppRef app;
    std::shared_ptr<qel_cli::FileDialog> dialog;
    std::shared_ptr<Launcher> launcher;
    std::shared_ptr<Updater> updater;
    std::shared_ptr<BlockingPool> pool;
    // The page's first runs, started with the program (null when none were started).
    std::shared_ptr<StartupRuns> startup;
    // Where each account's last Inbox list is kept (app/kept_lists.hpp); empty: none is kept.
    std::filesystem::path kept_lists;
};

// Recognises the 26 command names (exactly, case-sensitively). For a known name it answers at
// once or starts the command's task, and returns true; for any other name it does nothing and
// returns false (the caller then rejects the call with "Command {} not found").
bool dispatch_ipc_command(const AppContext& context, IpcCall call);

// The rejection text for an unknown command.
std::string command_not_found(std::string_view command);

}  // namespace nuvra::app
