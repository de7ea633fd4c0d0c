#include "base/clock.hpp"

#include <chrono>

namespace qel::base {

// Reads the adjustable system clock, so a later call may return less.
int64_t unix_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace qel::base
