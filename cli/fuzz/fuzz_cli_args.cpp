// Fuzz target: any argument vector must give a command record, a help or version text, or a
// usage error, and never crash. The input is split at NUL bytes into arguments.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty() || size == 0) args.push_back(current);
    if (args.size() > 256) return 0;

    qel::cli::ParseOutcome outcome = qel::cli::parse_command_line(args);
    switch (outcome.kind) {
        case qel::cli::ParseOutcome::Kind::Command:
            break;
        case qel::cli::ParseOutcome::Kind::ShortHelp:
        case qel::cli::ParseOutcome::Kind::LongHelp:
        case qel::cli::ParseOutcome::Kind::Version:
        case qel::cli::ParseOutcome::Kind::UsageError:
            // Every non-command outcome carries a text ending in a line feed.
            if (outcome.text.empty() || outcome.text.back() != '\n') std::abort();
            break;
    }
    return 0;
}
