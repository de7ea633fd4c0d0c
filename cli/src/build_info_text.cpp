/*
 * Joins the three build constants into the one-line version text.
 */
#include "build_info.hpp"

#include <fmt/format.h>

namespace qel::build {

std::string version_text() {
    return fmt::format("{} (git: {} build: {})", version, commit_hash, build_time);
}

}  // namespace qel::build
