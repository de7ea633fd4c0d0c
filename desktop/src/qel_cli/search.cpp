#include "qel_cli/search.hpp"

#include <fmt/format.h>

#include "qel_cli/bridge_log.hpp"
#include "qel_cli/cli_locator.hpp"
#include "qel_cli/process.hpp"
#include "qel_cli/text.hpp"

namespace nuvra::qel_cli {
CommandLine build_search_args(const SearchRequest& r) {
    CommandLine line;
    line.account(r.account).word("search");
    if (r.offline) line.word("-O");
    if (r.folder) {
        if (std::string f = trimmed(*r.folder); !f.empty()) line.option("folder", f);
    }
    line.word("-n").word(std::to_string(r.limit.value_or(50)));
    // Filters and search words are what the user typed: masked in what is shown.
    for (const auto& [name, value] : {std::pair{"recipient", &r.recipient}, std::pair{"sender", &r.sender},
                                      std::pair{"participant", &r.participant}}) {
        if (!*value) continue;
        if (std::string v = trimmed(**value); !v.empty()) line.text(name, v);
    }
    line.word("--json");
    if (r.query) {
        // After "--": a query that begins with "-" is searched for, not read as an option.
        if (std::string q = trimmed(*r.query); !q.empty()) line.operands({q}, true);
    }
    return line;
}

Result<std::vector<SearchEmailItem>> run_search(const AppRef& app, const SearchRequest& request) {
    const CommandLine line = build_search_args(request);
    auto run = run_cli(app, cached_cli_path(), line, CallType::Search);
    if (!run) return make_error(run.error());
    const std::string text = utf8_lossy(run->stdout_bytes);
    auto list = read_search_list(text);
    if (!list) return make_error(fmt::format("Failed to parse search results JSON: {}. Output: {}", list.error(), text));
    if (log_enabled(LogLevel::Info))
        log_line(LogLevel::Info, module_search, fmt::format("{} -> {} matching email(s)", line.display(), list->size()));
    return list;
}

}  // namespace nuvra::qel_cli
