#include "qel_cli/search.hpp"

#include <fmt/format.h>

#include "qel_cli/bridge_log.hpp"
#include "qel_cli/cli_locator.hpp"
#include "qel_cli/process.hpp"
#include "qel_cli/text.hpp"

namespace nuvra::qel_cli {
namespace {

// The option and the trimmed value, when the value is present and not blank.
void push_trimmed(std::vector<std::string>& args, const char* option, const std::optional<std::string>& value) {
    if (!value) return;
    std::string v = trimmed(*value);
    if (v.empty()) return;
    args.push_back(option);
    args.push_back(std::move(v));
}

}  // namespace

std::vector<std::string> build_search_args(const SearchRequest& r) {
    std::vector<std::string> args;
    push_trimmed(args, "-a", r.account);
    args.push_back("search");
    if (r.offline) args.push_back("-O");
    push_trimmed(args, "-f", r.folder);
    args.push_back("-n");
    args.push_back(std::to_string(r.limit.value_or(50)));
    push_trimmed(args, "-r", r.recipient);
    push_trimmed(args, "--sender", r.sender);
    push_trimmed(args, "-p", r.participant);
    args.push_back("--json");
    if (r.query) {
        // After "--": a query that begins with "-" is searched for, not read as an option.
        if (std::string q = trimmed(*r.query); !q.empty()) args.insert(args.end(), {"--", std::move(q)});
    }
    return args;
}

Result<std::vector<SearchEmailItem>> run_search(const AppRef& app, const SearchRequest& request) {
    std::vector<std::string> args = build_search_args(request);
    const std::string display = display_with_quoting(args);
    auto run = run_cli(app, ChildCommand{cached_cli_path(), std::move(args), std::nullopt}, display, CallType::Search);
    if (!run) return make_error(run.error());
    const std::string text = utf8_lossy(run->stdout_bytes);
    auto list = read_search_list(text);
    if (!list) return make_error(fmt::format("Failed to parse search results JSON: {}. Output: {}", list.error(), text));
    if (log_enabled(LogLevel::Info))
        log_line(LogLevel::Info, module_search, fmt::format("{} -> {} matching email(s)", display, list->size()));
    return list;
}

}  // namespace nuvra::qel_cli
