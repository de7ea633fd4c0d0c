/*
 * Runs qel to list accounts, folders and senders, and turns its output into typed results and
 * reply texts. Each run builds a command line, starts the program at the cached path, makes the
 * output valid UTF-8 and parses it with the strict reader. The folder and sender calls, when asked
 * for offline data, first try a run with -O and fall through to a second run without it if that
 * gives nothing usable; only the second run's failure reaches the caller. The account call has no
 * error path and answers any failure with an empty list.
 */
#include "qel_cli/mailbox.hpp"

#include <fmt/format.h>

#include "qel_cli/bridge_log.hpp"
#include "qel_cli/cli_locator.hpp"
#include "qel_cli/json_reader.hpp"
#include "qel_cli/process.hpp"
#include "qel_cli/text.hpp"

namespace nuvra::qel_cli {
namespace {

Status read_account_item(JsonReader& reader, AccountItem& a) {
    return read_record(reader, "struct AccountItem",
                       {{"name", true, [&](JsonReader& v) { return v.read_string(a.name); }},
                        {"email", true, [&](JsonReader& v) { return v.read_string(a.email); }},
                        {"default", true, [&](JsonReader& v) { return v.read_bool(a.is_default); }}});
}

// The folders qel can open: each element a name, or an object for a folder that only holds
// others ({"name": ..., "selectable": false}), which the window leaves out.
Result<std::vector<std::string>> read_folder_list(std::string_view text) {
    // Each element is captured as text first because its shape is known only from its first
    // character. For example ["INBOX", {"name": "Labels", "selectable": false}] gives just INBOX.
    return read_whole<std::vector<std::string>>(text, [](JsonReader& reader, std::vector<std::string>& out) {
        return reader.read_array([&](JsonReader& r) -> Status {
            std::string_view value;
            if (auto captured = r.capture_value(value); !captured) return captured;
            JsonReader element(value);
            std::string name;
            // Everything that is not an object goes to read_string, so a number or null in the
            // list fails the whole read. The empty check must come first, since front() on an
            // empty view is undefined.
            if (value.empty() || value.front() != '{') {
                if (auto read = element.read_string(name); !read) return read;
                out.push_back(std::move(name));
                return {};
            }
            // Starts as true so that an object without the key counts as a folder that can be
            // opened.
            bool selectable = true;
            auto read = read_record(element, "struct FolderItem",
                                    {{"name", true, [&](JsonReader& v) { return v.read_string(name); }},
                                     {"selectable", false, [&](JsonReader& v) { return v.read_bool(selectable); }}});
            if (!read) return read;
            if (selectable) out.push_back(std::move(name));
            return {};
        });
    });
}

// Counts only `emails`, not `unread_emails`, so an email present in both is counted once. Used for
// the log line.
std::size_t email_total(const std::vector<SenderItem>& senders) {
    std::size_t total = 0;
    for (const auto& s : senders) total += s.emails.size();
    return total;
}

}  // namespace

Result<std::vector<AccountItem>> read_account_list(std::string_view text) {
    return read_whole<std::vector<AccountItem>>(
        text, [](JsonReader& r, std::vector<AccountItem>& out) { return read_list(r, out, read_account_item); });
}

OrderedJson to_json(const AccountItem& item) {
    OrderedJson j;
    j["name"] = item.name;
    j["email"] = item.email;
    j["default"] = item.is_default;
    return j;
}

std::string encode_accounts_reply(const std::vector<AccountItem>& list) {
    OrderedJson a = OrderedJson::array();
    for (const auto& item : list) a.push_back(to_json(item));
    return dump_compact(a);
}

std::string encode_folders_reply(const std::vector<std::string>& list) {
    OrderedJson a = OrderedJson::array();
    for (const auto& f : list) a.push_back(f);
    return dump_compact(a);
}

// Returns folder names, from the cache when offline is set and the cache has some, otherwise from
// an online run.
Result<std::vector<std::string>> run_list_folders(const AppRef& app, bool offline,
                                                  const std::optional<std::string>& account) {
    const std::string program = cached_cli_path();
    auto folders_run = [&](bool cache_only) {
        CommandLine line;
        line.account(account).word("folders");
        if (cache_only) line.word("-O");
        line.word("--json");
        return run_cli(app, program, line, CallType::Sync);
    };
    if (offline) {
        auto run = folders_run(true);
        if (!run) {
            // A failed cache run is only logged, as the online run below can still answer.
            if (log_enabled(LogLevel::Debug))
                log_line(LogLevel::Debug, module_mailbox,
                         fmt::format("Offline folders cache miss ({}) -> falling back to online fetch", run.error()));
        } else if (auto list = read_folder_list(utf8_lossy(run->stdout_bytes)); list && !list->empty()) {
            // An empty cached list is not taken as an answer: it falls through to the online run,
            // and so does output that does not parse. An empty list from the online run is
            // returned as it is.
            return list;
        }
    }
    auto run = folders_run(false);
    if (!run) return make_error(run.error());
    auto list = read_folder_list(utf8_lossy(run->stdout_bytes));
    if (!list) return make_error(fmt::format("Failed to parse folders JSON: {}", list.error()));
    return list;
}

// An empty folder or sort is treated like an unset one and adds no option, but scan and number are
// passed whenever they are set, zero included: scan 200 and number 0 add -s 200 -n 0.
CommandLine build_senders_args(const SendersRequest& r, bool offline_attempt) {
    CommandLine line;
    line.account(r.account).word("senders").word("--show-all");
    if (offline_attempt) line.word("-O");
    if (r.folder && !r.folder->empty()) line.option("folder", *r.folder);
    if (r.scan) line.word("-s").word(std::to_string(*r.scan));
    if (r.number) line.word("-n").word(std::to_string(*r.number));
    if (r.sort && !r.sort->empty()) line.option("sort", *r.sort);
    line.word("--json");
    return line;
}

// Unlike the folder call, an empty sender list from the cache is accepted and returned, so an
// offline request goes online only when the cache run fails or its output does not parse.
Result<std::vector<SenderItem>> run_list_senders(const AppRef& app, const SendersRequest& request) {
    const std::string program = cached_cli_path();
    // Used only in the log text; the command line takes the folder from the request and names none
    // when it is unset.
    const std::string folder_name = request.folder ? *request.folder : "INBOX";
    auto log_result = [](const std::string& display, const std::vector<SenderItem>& list) {
        // The check comes first so that the emails are not counted and the text not built when the
        // level is off. Two senders with 3 and 0 emails log as 2 sender(s), 3 email(s).
        if (log_enabled(LogLevel::Info))
            log_line(LogLevel::Info, module_mailbox,
                     fmt::format("{} -> {} sender(s), {} email(s)", display, list.size(), email_total(list)));
    };
    if (request.offline) {
        const CommandLine line = build_senders_args(request, true);
        auto run = run_cli(app, program, line, CallType::Sync);
        if (!run) {
            if (log_enabled(LogLevel::Debug))
                log_line(LogLevel::Debug, module_mailbox,
                         fmt::format("Cache miss for '{}' ({}) -> falling back to online fetch", folder_name,
                                     run.error()));
        } else if (auto list = read_sender_list(utf8_lossy(run->stdout_bytes))) {
            log_result(line.display(), *list);
            return list;
        }
    }
    const CommandLine line = build_senders_args(request, false);
    auto run = run_cli(app, program, line, CallType::Sync);
    if (!run) return make_error(run.error());
    // Kept in a variable because the error below quotes the full output beside the parse error.
    const std::string text = utf8_lossy(run->stdout_bytes);
    auto list = read_sender_list(text);
    if (!list) return make_error(fmt::format("Failed to parse JSON senders (error: {}): {}", list.error(), text));
    log_result(line.display(), *list);
    return list;
}

// An empty result can mean no accounts, no program, a failed run or unreadable output; the caller
// cannot tell these apart.
std::vector<AccountItem> run_list_accounts(const AppRef& app) {
    const std::string program = cached_cli_path();
    // Returns before trying to start a program that is not there.
    if (!cli_present(program)) return {};
    auto run = run_cli(app, ChildCommand{program, {"accounts", "--json"}, std::nullopt}, "qel accounts --json",
                       CallType::Sync);
    if (!run) return {};
    auto list = read_account_list(utf8_lossy(run->stdout_bytes));
    if (!list) return {};
    return std::move(list).value();
}

}  // namespace nuvra::qel_cli
