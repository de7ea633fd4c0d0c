#pragma once
// Version facts fixed when the program is built.

#include <string>

namespace qel::build {

extern const char* const version;      // "0.6.2"
extern const char* const commit_hash;  // seven hex digits, or "none" outside a git checkout
extern const char* const build_time;   // "YYYY-MM-DD HH:MM:SS +00:00", UTC

// "0.6.2 (git: 5c7aea7 build: 2026-11-14 09:52:27 +00:00)"
std::string version_text();

}  // namespace qel::build
