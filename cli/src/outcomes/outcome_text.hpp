#pragma once
// The texts of the outcomes another program acts on (a kept Sent copy, a message gone, an account
// no longer configured, ...) come from one table, cli/src/outcomes/outcome_texts.json, which
// Nuvra's window reads too: a text changed there changes what both programs say and recognise.
// Each text names its fields in braces ("{path}"), given here as fmt::arg("path", ...).

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "outcomes/outcome_texts.hpp"

namespace qel::outcomes {

template <class... Named>
std::string outcome_text(std::string_view text, Named&&... fields) {
    return fmt::format(fmt::runtime(text), std::forward<Named>(fields)...);
}

}  // namespace qel::outcomes
