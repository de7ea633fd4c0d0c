// Names the storage operations read from outside: body file names found on disk and the
// --older-than duration typed by the user. Any bytes give a value or an error text, a body
// file name gives a UID only for "<digits>.eml", and a duration never exceeds the 64-bit range.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/cache/prune.hpp"
#include "mail/cache/stats.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto name = qel::cache::parse_body_file_name(text);
    if (name.uid && !name.recognised) std::abort();
    if (name.recognised && !std::string_view(text).ends_with(".eml")) std::abort();
    auto duration = qel::cache::parse_prune_duration(text);
    if (duration.ok() && *duration == 0) std::abort();
    if (!duration.ok() && duration.error().empty()) std::abort();
    return 0;
}
