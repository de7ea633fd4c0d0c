#pragma once
// ICU's case mapping and character properties, loaded with the first text that needs them: most
// commands meet only ASCII text, which the callers in unicode/text.hpp handle themselves. Without
// the library load() says why; start-up calls it before a command that needs it runs
// (cli/library_needs.hpp). A function below called when the library cannot be loaded all the same
// answers by ASCII rules alone (and White_Space by its fixed list) and records the failure, which
// start-up then reports: the command does not succeed.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qel::unicode::icu {

// Loads the library once and binds every function the program calls. The error reads
// "cannot load libicuuc.so.72: {reason}".
Status load();

// Full lower-casing of UTF-8 text by the root locale; invalid bytes become U+FFFD.
std::string lower(std::string_view text);

// White_Space, as ICU answers it. The program asks unicode::is_white_space, a fixed list that the
// unit tests hold against this.
bool white_space(char32_t cp);
bool alphabetic(char32_t cp);   // Alphabetic
bool number(char32_t cp);       // general category Nd, Nl or No

// The load error, once a function above was called without the library; none before.
std::optional<std::string> missed_load();

}  // namespace qel::unicode::icu
