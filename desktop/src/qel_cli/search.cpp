/*
 * Turns a search request into one qel run, and its output into hits plus where they came from.
 * build_search_args makes the command line, run_cli runs it, and read_search_answer accepts either
 * a bare array or an object with the hits under emails. run_search_answer joins these steps, and
 * run_search wraps it for callers that want the hits alone. encode_search_answer writes the JSON
 * reply and keeps the plain list form when neither a source nor a fallback is known.
 */
#include "qel_cli/search.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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
        // A folder of spaces only counts as none, so no folder option is added.
        if (std::string f = trimmed(*r.folder); !f.empty()) line.option("folder", f);
    }
    line.word("-n").word(std::to_string(r.limit.value_or(50)));
    // Filters and search words are what the user typed: masked in what is shown.
    for (const auto& [name, value] : {std::pair{"recipient", &r.recipient}, std::pair{"sender", &r.sender},
                                      std::pair{"participant", &r.participant}}) {
        // value points at the request's own optional, hence the double dereference below; the
        // strings are not copied into the loop's list.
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

Result<SearchAnswer> read_search_answer(std::string_view text) {
    const std::string_view body = trim(text);
    if (body.empty() || body.front() != '{') {
        // Anything that does not begin with a brace goes to the list reader, so an empty output
        // gets that reader's verdict.
        auto list = read_search_list(text);
        if (!list) return make_error(list.error());
        SearchAnswer answer{std::move(list.value()), std::nullopt, std::nullopt};
        // qel's records each end with where the answer came from; one answer has one source, so
        // the first record tells it (an empty answer tells none).
        if (!answer.emails.empty()) {
            // Parsed once more because the source is read from the raw record and not from the
            // hits. An unexpected shape leaves source and fallback unset instead of failing the
            // search.
            const auto records = nlohmann::ordered_json::parse(body, nullptr, false);
            if (records.is_array() && !records.empty() && records.front().is_object()) {
                const auto& first = records.front();
                if (const auto source = first.find("source"); source != first.end() && source->is_string())
                    answer.source = source->get<std::string>();
                if (const auto fallback = first.find("fallback"); fallback != first.end() && fallback->is_object())
                    answer.fallback = dump_compact(*fallback);
            }
        }
        return answer;
    }
    const auto object = nlohmann::ordered_json::parse(body, nullptr, false);
    if (!object.is_object()) return make_error("expected a JSON array or object of search results");
    const auto emails = object.find("emails");
    if (emails == object.end() || !emails->is_array()) return make_error("missing field `emails`");
    // The array is written out again so that both forms go through the same reader and its checks.
    auto list = read_search_list(dump_compact(*emails));
    if (!list) return make_error(list.error());
    SearchAnswer answer{std::move(list.value()), std::nullopt, std::nullopt};
    if (const auto source = object.find("source"); source != object.end() && source->is_string())
        answer.source = source->get<std::string>();
    if (const auto fallback = object.find("fallback"); fallback != object.end() && fallback->is_object())
        answer.fallback = dump_compact(*fallback);
    return answer;
}

std::string encode_search_answer(SearchAnswer answer) {
    if (!answer.source && !answer.fallback) return encode_search_reply(std::move(answer.emails));
    OrderedJson j;
    OrderedJson list = OrderedJson::array();
    for (const auto& e : answer.emails) list.push_back(to_json(e));
    j["emails"] = std::move(list);
    if (answer.source) j["source"] = *answer.source;
    // The fallback is held as JSON text; parsing it here makes it a nested object in the reply and
    // not a quoted string.
    if (answer.fallback) j["fallback"] = OrderedJson::parse(*answer.fallback, nullptr, false);
    return dump_compact(j);
}

Result<SearchAnswer> run_search_answer(const AppRef& app, const SearchRequest& request) {
    const CommandLine line = build_search_args(request);
    auto run = run_cli(app, cached_cli_path(), line, CallType::Search);
    if (!run) return make_error(run.error());
    const std::string text = utf8_lossy(run->stdout_bytes);
    auto answer = read_search_answer(text);
    // The whole output goes into the error, to show what could not be read.
    if (!answer) return make_error(fmt::format("Failed to parse search results JSON: {}. Output: {}", answer.error(), text));
    if (log_enabled(LogLevel::Info))
        log_line(LogLevel::Info, module_search,
                 fmt::format("{} -> {} matching email(s)", line.display(), answer->emails.size()));
    return answer;
}

Result<std::vector<SearchEmailItem>> run_search(const AppRef& app, const SearchRequest& request) {
    auto answer = run_search_answer(app, request);
    if (!answer) return make_error(answer.error());
    return std::move(answer->emails);
}

}  // namespace nuvra::qel_cli
