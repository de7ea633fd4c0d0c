// The server search: one `qel search --json` run whose hits become the search reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// A search's hits and where qel took them from. qel prints the hits as a JSON array, or as an
// object {"source": "server" | "cache", "fallback": {"kind", "error"}, "emails": [...]} that says
// so (the fallback: the failure for which the cache stood in).
struct SearchAnswer {
    std::vector<SearchEmailItem> emails;
    std::optional<std::string> source;
    std::optional<std::string> fallback;  // the object's JSON text
};
Result<SearchAnswer> read_search_answer(std::string_view text);
// The reply: the list as it was, or {"emails", "source", "fallback"} when qel said where it came from.
std::string encode_search_answer(SearchAnswer answer);

Result<SearchAnswer> run_search_answer(const AppRef& app, const SearchRequest& request);
Result<std::vector<SearchEmailItem>> run_search(const AppRef& app, const SearchRequest& request);

}  // namespace nuvra::qel_cli
