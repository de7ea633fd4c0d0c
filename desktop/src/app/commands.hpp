// The 21 asynchronous IPC commands: each reads its arguments (in its own key order; the first bad
// one ends the command) and becomes one job on the blocking pool that calls one operation.
#pragma once

#include <functional>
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

}  // namespace nuvra::app
