// What the program does with its work when the window has closed: nothing is left running or
// unreaped behind it, and nothing makes it wait for long.
#pragma once

#include <chrono>

#include "app/ipc.hpp"
#include "qel_cli/running_children.hpp"

namespace nuvra::app {

// Ends every run of qel still going (SIGTERM; SIGKILL after `grace`) and refuses new ones, cancels
// the pool's queued tasks, and returns once the pool's threads and the background tasks have all
// been joined. Programs the launcher opened (a browser, a file manager) go on.
void end_running_work(const AppContext& context, std::chrono::milliseconds grace = qel_cli::stop_grace);

}  // namespace nuvra::app
