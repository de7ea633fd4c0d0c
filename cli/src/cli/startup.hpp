#pragma once

namespace qel::cli {

// Runs one qel command line and returns the process exit status (0, 1 or 2).
int run_main(int argc, char** argv);

}  // namespace qel::cli
