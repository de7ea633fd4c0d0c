/*
 * Routes one IPC call by its command name. Six short commands are answered on the calling thread:
 * their arguments are read, the work is done and the reply goes out before the dispatcher returns.
 * Another name is looked up among the asynchronous commands, where a start-up run may take the
 * call before it goes to the pool. Replies to the short commands are built by the helpers here,
 * which stop at the first argument that can't be read and return its error text.
 */
#include <fmt/format.h>

#include "app/app_log.hpp"
#include "app/commands.hpp"
#include "app/ipc.hpp"
#include "app/ipc_args.hpp"
#include "app/kept_lists.hpp"
#include "app/startup_runs.hpp"

namespace nuvra::app {

namespace {

// Presence decides, not content: an empty JSON text still goes to from_json and gives arguments
// with no keys, while an absent one makes each key refused as a bytes payload.
IpcArgs args_of(const IpcCall& call) {
    return call.args_json ? IpcArgs::from_json(call.command, *call.args_json) : IpcArgs::from_bytes(call.command);
}

IpcReply status_reply(const Status& status) {
    return status ? IpcReply::success("null") : IpcReply::failure(status.error());
}

IpcReply log_ui(const IpcArgs& args) {
    auto category = args.optional_text("category");
    if (!category) return IpcReply::failure(category.error());
    auto message = args.text("message");
    if (!message) return IpcReply::failure(message.error());
    // A missing or null category falls back to "ui", so {"message":"hi"} logs "[ui] hi"; an empty
    // category is kept and gives "[] hi".
    write_log(LogLevel::Info, target_ui, module_commands,
              fmt::format("[{}] {}", category->value_or("ui"), *message));
    return IpcReply::success("null");
}

IpcReply open_external_url(const IpcArgs& args, Launcher& launcher) {
    auto url = args.text("url");
    if (!url) return IpcReply::failure(url.error());
    log_system(LogLevel::Info, module_commands, fmt::format("IPC open_external_url: {}", *url));
    auto st = open_url(launcher, *url);
    if (st)
        log_system(LogLevel::Info, module_commands, fmt::format("Browser launch dispatched for: {}", *url));
    else
        log_system(LogLevel::Error, module_commands, fmt::format("Failed to launch browser for {}: {}", *url, st.error()));
    return status_reply(st);
}

IpcReply open_folder(const IpcArgs& args, Launcher& launcher) {
    auto path = args.text("path");
    if (!path) return IpcReply::failure(path.error());
    return status_reply(open_directory(launcher, *path));
}

// {account, list}: keeps `list` (an object) as the account's last Inbox list, written whole
// before the reply. Without a place for lists nothing is kept and the call succeeds.
IpcReply keep_list_call(const IpcArgs& args, const std::filesystem::path& dir) {
    auto account = args.text("account");
    if (!account) return IpcReply::failure(account.error());
    auto list = args.raw("list");
    if (!list) return IpcReply::failure(list.error());
    // raw() gives nothing for both a missing key and null, so a null list is refused here as
    // missing. Whether the value is an object is checked later, by keep_list.
    if (!*list) return IpcReply::failure(args.refuse("list", fmt::format("command {} missing required key list", args.command())).error);
    if (dir.empty()) return IpcReply::success("null");
    return status_reply(keep_list(dir, *account, **list));
}

// {account}: the account's kept list, or null when none is kept (or the file is not sound).
IpcReply kept_list_call(const IpcArgs& args, const std::filesystem::path& dir) {
    auto account = args.text("account");
    if (!account) return IpcReply::failure(account.error());
    auto list = dir.empty() ? std::nullopt : kept_list(dir, *account);
    return IpcReply::success(list ? std::move(*list) : "null");
}

// {accounts}: forgets the kept list of every account not named (the accounts qel lists).
IpcReply forget_other_lists_call(const IpcArgs& args, const std::filesystem::path& dir) {
    auto accounts = args.optional_text_list("accounts");
    if (!accounts) return IpcReply::failure(accounts.error());
    // An absent or null list has to be refused: read as an empty one, it would name no account to
    // spare and delete each kept list. An explicit [] does exactly that.
    if (!*accounts) return IpcReply::failure(args.refuse("accounts", fmt::format("command {} missing required key accounts", args.command())).error);
    if (!dir.empty()) forget_kept_lists_except(dir, **accounts);
    return IpcReply::success("null");
}

}  // namespace

std::string command_not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

bool dispatch_ipc_command(const AppContext& context, IpcCall call) {
    if (call.command == "log_ui") {
        call.respond(log_ui(args_of(call)));
        return true;
    }
    if (call.command == "open_external_url") {
        call.respond(open_external_url(args_of(call), *context.launcher));
        return true;
    }
    if (call.command == "open_folder") {
        call.respond(open_folder(args_of(call), *context.launcher));
        return true;
    }
    // A kept list is a small file read or written at once: the page draws it before anything else.
    if (call.command == "kept_list") {
        call.respond(kept_list_call(args_of(call), context.kept_lists));
        return true;
    }
    if (call.command == "keep_list") {
        call.respond(keep_list_call(args_of(call), context.kept_lists));
        return true;
    }
    if (call.command == "forget_other_lists") {
        call.respond(forget_other_lists_call(args_of(call), context.kept_lists));
        return true;
    }
    if (JobBuilder builder = find_async_command(call.command)) {
        // take() gets the call itself, not a moved-from one, so when it declines the call is still
        // whole for the pool. When it accepts, nothing more may be done with the call here.
        if (context.startup && context.startup->take(call)) return true;
        start_async_command(context, std::move(call), builder);
        return true;
    }
    // The responder has not been called at this point, and the call was passed by value, so a
    // caller that wants to reject it needs its own copy of the responder.
    return false;
}

}  // namespace nuvra::app
