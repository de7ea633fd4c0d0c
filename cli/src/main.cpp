// qel: the console mail client. Start-up lives in the library so it can be tested in-process.

#include "cli/startup.hpp"

int main(int argc, char** argv) { return qel::cli::run_main(argc, argv); }
