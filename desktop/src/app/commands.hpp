// The 21 asynchronous IPC commands: each reads its arguments (in its own key order; the first bad
// one ends the command) and becomes one job on the blocking pool that calls one operation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/ipc.hpp"
#include "app/ipc_args.hpp"
#include "qel_cli/result.hpp"

namespace nuvra::app {

// A job returns the JSON text of its result, or the operation's error text.
using Job = std::function<Result<std::string>()>;
using JobBuilder = Result<Job> (*)(const IpcArgs& args, const AppContext& context);

// The builder of an asynchronous command, or null for any other name.
JobBuilder find_async_command(std::string_view name);

// Hands the call to the pool: the task reads the arguments, runs the job and sends exactly one
// reply; a job that throws or is cancelled is answered with the pool's failure text.
void start_async_command(const AppContext& context, IpcCall call, JobBuilder builder);

// What the pool's task does: reads the arguments (raw bytes when `args_json` is empty), runs the
// job and turns its outcome, or what it threw, into the reply. `id` is the task's number.
IpcReply run_async_command(const std::string& command, const std::optional<std::string>& args_json,
                           JobBuilder builder, const AppContext& context, std::uint64_t id);

// The context a task runs with: without the pool it runs on and without the start-up runs.
AppContext job_context(const AppContext& context);

}  // namespace nuvra::app
