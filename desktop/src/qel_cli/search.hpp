// The server search: one `qel search --json` run whose hits become the search reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_cli/app_handle.hpp"
#include "qel_cli/command_line.hpp"
#include "qel_cli/list_records.hpp"
#include "qel_cli/result.hpp"

namespace nuvra::qel_cli {

struct SearchRequest {
    std::optional<std::string> query;
    std::optional<std::string> folder;
    bool offline = false;
    std::optional<std::string> account;
    std::optional<std::uint32_t> limit;
    std::optional<std::string> recipient;
    std::optional<std::string> sender;
    std::optional<std::string> participant;
};

CommandLine build_search_args(const SearchRequest& request);
Result<std::vector<SearchEmailItem>> run_search(const AppRef& app, const SearchRequest& request);

}  // namespace nuvra::qel_cli
