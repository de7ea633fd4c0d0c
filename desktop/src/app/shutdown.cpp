#include "app/shutdown.hpp"

#include "app/app_log.hpp"
#include "qel_cli/background_tasks.hpp"

namespace nuvra::app {

void end_running_work(const AppContext& context, std::chrono::milliseconds grace) {
    // The registry stays closed until every thread has been joined: a task that would start
    // another run of qel meanwhile (a fallback, the next start-up run) is refused.
    const auto closing = qel_cli::running_children().close(grace);
    if (!closing.all_ended())
        log_system(LogLevel::Warn, module_system, "A qel run was still being collected when the program closed");
    if (context.pool) context.pool->shutdown();
    qel_cli::background_tasks().join_all();
}

}  // namespace nuvra::app
