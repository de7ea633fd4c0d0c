#include "cli/startup.hpp"

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "build_info.hpp"

namespace qel::cli {

int run_main(int argc, char** argv) {
    // A reader that goes away (a pager that quits, `| head`) must end us quietly, not by signal.
    std::signal(SIGPIPE, SIG_IGN);

    if (argc >= 2) {
        std::string_view first = argv[1];
        if (first == "-V") {
            std::printf("qel %s\n", build::version_text().c_str());
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    std::fprintf(stderr, "qel: no command line parser yet\n");
    return 2;
}

}  // namespace qel::cli
