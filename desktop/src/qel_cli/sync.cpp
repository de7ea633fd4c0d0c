/*
 * Runs qel sync, turns its JSON into a SyncResult, and writes that back as JSON for the reply.
 * run_sync_request settles the options, then calls run_sync once, or run_sync_with_flag_refresh,
 * which runs two passes and joins them with merge_sync_results. run_sync builds the command with
 * build_sync_args, repeats it while another sync holds the account, and reads the output through
 * parse_sync_output. The record readers each map one JSON object to one struct, and to_json writes
 * the same field names.
 */
#include "qel_cli/sync.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "qel_cli/cli_locator.hpp"
#include "qel_cli/json_reader.hpp"
#include "qel_cli/process.hpp"
#include "qel_cli/text.hpp"

namespace nuvra::qel_cli {
namespace {

// A JSON null clears the value and counts as a good read. A bad number returns before out is
// touched.
Status read_opt_u32(JsonReader& v, std::optional<std::uint32_t>& out) {
    if (v.take_null()) {
        out.reset();
        return {};
    }
    std::uint32_t n = 0;
    if (auto st = v.read_u32(n); !st) return st;
    out = n;
    return {};
}

Status read_opt_u32_list(JsonReader& v, std::optional<std::vector<std::uint32_t>>& out) {
    if (v.take_null()) {
        out.reset();
        return {};
    }
    // Fills a local list and moves it over only when the whole read went well, so a failure
    // halfway leaves out unchanged. null and [] stay apart: the first is unset, the second a set
    // but empty list.
    std::vector<std::uint32_t> list;
    if (auto st = read_list(v, list, [](JsonReader& r, std::uint32_t& n) { return r.read_u32(n); }); !st) return st;
    out = std::move(list);
    return {};
}

Status read_folder_metric(JsonReader& reader, FolderSyncMetric& m) {
    return read_record(
        reader, "struct FolderSyncMetric",
        {{"folder", true, [&](JsonReader& v) { return v.read_string(m.folder); }},
         {"new_headers", false, [&](JsonReader& v) { return v.read_u32(m.new_headers); }},
         {"arrived_headers", false, [&](JsonReader& v) { return v.read_u32(m.arrived_headers); }},
         {"backfilled_headers", false, [&](JsonReader& v) { return v.read_u32(m.backfilled_headers); }},
         {"flags_updated", false, [&](JsonReader& v) { return v.read_u32(m.flags_updated); }},
         {"bodies_downloaded", false, [&](JsonReader& v) { return v.read_u32(m.bodies_downloaded); }},
         {"total_messages", false, [&](JsonReader& v) { return v.read_u32(m.total_messages); }},
         {"unread_messages", false, [&](JsonReader& v) { return v.read_u32(m.unread_messages); }},
         {"requested_deficit", false, [&](JsonReader& v) { return read_opt_u32(v, m.requested_deficit); }},
         {"traversed_span", false, [&](JsonReader& v) { return v.read_opt_string(m.traversed_span); }},
         {"flags_verified", false, [&](JsonReader& v) { return read_opt_u32(v, m.flags_verified); }},
         {"cached_count", false, [&](JsonReader& v) { return read_opt_u32(v, m.cached_count); }},
         {"targeted_uids", false, [&](JsonReader& v) { return read_opt_u32_list(v, m.targeted_uids); }},
         {"removed_uids", false, [&](JsonReader& v) {
              // Emptied first, so entries already in m do not mix with the ones read here.
              m.removed_uids.clear();
              return read_list(v, m.removed_uids, [](JsonReader& r, std::uint32_t& n) { return r.read_u32(n); });
          }}});
}

Status read_folder_error(JsonReader& reader, FolderSyncError& e) {
    return read_record(reader, "struct FolderSyncError",
                       {{"folder", true, [&](JsonReader& v) { return v.read_string(e.folder); }},
                        {"error", true, [&](JsonReader& v) { return v.read_string(e.error); }},
                        {"kind", false, [&](JsonReader& v) { return v.read_opt_string(e.kind); }}});
}

Status read_sync_result_record(JsonReader& reader, SyncResult& r) {
    return read_record(reader, "struct SyncResult",
                       {{"account", false, [&](JsonReader& v) { return v.read_opt_string(r.account); }},
                        {"folders", false,
                         [&](JsonReader& v) {
                             r.folders.clear();
                             return read_list(v, r.folders, read_folder_metric);
                         }},
                        {"total_new_headers", false, [&](JsonReader& v) { return v.read_u32(r.total_new_headers); }},
                        {"total_arrived_headers", false,
                         [&](JsonReader& v) { return v.read_u32(r.total_arrived_headers); }},
                        {"total_backfilled_headers", false,
                         [&](JsonReader& v) { return v.read_u32(r.total_backfilled_headers); }},
                        {"total_flags_updated", false, [&](JsonReader& v) { return v.read_u32(r.total_flags_updated); }},
                        {"total_bodies_downloaded", false,
                         [&](JsonReader& v) { return v.read_u32(r.total_bodies_downloaded); }},
                        {"duration_ms", false, [&](JsonReader& v) { return v.read_u64(r.duration_ms); }},
                        {"errors", false,
                         [&](JsonReader& v) {
                             r.errors.clear();
                             return read_list(v, r.errors, read_folder_error);
                         }},
                        {"notices", false,
                         [&](JsonReader& v) {
                             r.notices.clear();
                             return read_string_list(v, r.notices);
                         }},
                        {"notice_kinds", false,
                         [&](JsonReader& v) {
                             r.notice_kinds.clear();
                             return read_string_list(v, r.notice_kinds);
                         }}});
}

// A new option needs an entry here, its argument in build_sync_args and a copy in
// run_sync_request, or it gets lost on the way to qel.
Status read_sync_options_record(JsonReader& reader, SyncOptions& o) {
    return read_record(reader, "struct SyncOptions",
                       {{"folder", false, [&](JsonReader& v) { return v.read_opt_string(o.folder); }},
                        {"number", false, [&](JsonReader& v) { return read_opt_u32(v, o.number); }},
                        {"incremental", false, [&](JsonReader& v) { return v.read_bool(o.incremental); }},
                        {"refresh_flags", false, [&](JsonReader& v) { return v.read_bool(o.refresh_flags); }},
                        {"headers_only", false, [&](JsonReader& v) { return v.read_bool(o.headers_only); }},
                        {"uids", false, [&](JsonReader& v) { return read_opt_u32_list(v, o.uids); }},
                        {"account", false, [&](JsonReader& v) { return v.read_opt_string(o.account); }}});
}

// The JSON object in the output of `qel sync --json`.
Result<SyncResult> parse_sync_output(const std::string& text) {
    // Cuts from the first { to the last }, so that text around the object does not spoil the
    // parse: in note {"a":1} done these stand at 5 and 11, which gives 7 characters.
    const auto open = text.find('{');
    if (open == std::string::npos)
        return make_error(fmt::format("Failed to find JSON object in qel sync output: {}", text));
    const auto close = text.rfind('}');
    if (close == std::string::npos)
        return make_error(fmt::format("Failed to find JSON end in qel sync output: {}", text));
    // Guards the subtraction below: positions are unsigned, so a } that stands before the first {
    // would make the length wrap around.
    if (close < open)
        return make_error(fmt::format("Failed to find JSON end after its start in qel sync output: {}", text));
    const std::string json = text.substr(open, close - open + 1);
    auto result = read_sync_result(json);
    if (!result) return make_error(fmt::format("Failed to parse sync JSON (error: {}): {}", result.error(), json));
    return result;
}

// The line qel prints instead of its result when another sync of the account holds the lock.
bool is_skip_line(const std::string& text) {
    // The same cut as in parse_sync_output, but a text without a readable object just means no
    // here, and the caller goes on to treat it as a normal result.
    const auto open = text.find('{');
    const auto close = text.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    auto status = read_whole<std::string>(text.substr(open, close - open + 1), [](JsonReader& r, std::string& out) {
        return read_record(r, "struct SyncStatus", {{"status", false, [&](JsonReader& v) { return v.read_string(out); }}});
    });
    return status && *status == "skipped";
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    // Adds in 64 bits, where two 32-bit values cannot overflow: 4000000000 + 1000000000 is
    // 5000000000, above 4294967295, so the result is held at 4294967295 instead of wrapping to
    // 705032704.
    const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
    return sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
}

}  // namespace

Result<std::optional<SyncOptions>> read_sync_options(std::string_view json_text) {
    return read_whole<std::optional<SyncOptions>>(json_text, [](JsonReader& r, std::optional<SyncOptions>& out) -> Status {
        // null gives a successful Result with an empty optional; run_sync_request then goes by its
        // loose arguments alone.
        if (r.take_null()) {
            out.reset();
            return {};
        }
        SyncOptions o;
        if (auto st = read_sync_options_record(r, o); !st) return st;
        out = std::move(o);
        return {};
    });
}

Result<SyncResult> read_sync_result(std::string_view json_text) {
    return read_whole<SyncResult>(json_text, read_sync_result_record);
}

// Writes the keys that the readers above take, in the order of insertion. The optional folder
// fields are written whether set or not, while removed_uids, errors, notices and notice_kinds are
// left out when empty.
OrderedJson to_json(const SyncResult& r) {
    OrderedJson j;
    j["account"] = optional_value(r.account);
    OrderedJson folders = OrderedJson::array();
    for (const auto& f : r.folders) {
        OrderedJson m;
        m["folder"] = f.folder;
        m["new_headers"] = f.new_headers;
        m["arrived_headers"] = f.arrived_headers;
        m["backfilled_headers"] = f.backfilled_headers;
        m["flags_updated"] = f.flags_updated;
        m["bodies_downloaded"] = f.bodies_downloaded;
        m["total_messages"] = f.total_messages;
        m["unread_messages"] = f.unread_messages;
        m["requested_deficit"] = optional_value(f.requested_deficit);
        m["traversed_span"] = optional_value(f.traversed_span);
        m["flags_verified"] = optional_value(f.flags_verified);
        m["cached_count"] = optional_value(f.cached_count);
        m["targeted_uids"] = optional_value(f.targeted_uids);
        if (!f.removed_uids.empty()) m["removed_uids"] = f.removed_uids;
        folders.push_back(std::move(m));
    }
    j["folders"] = std::move(folders);
    j["total_new_headers"] = r.total_new_headers;
    j["total_arrived_headers"] = r.total_arrived_headers;
    j["total_backfilled_headers"] = r.total_backfilled_headers;
    j["total_flags_updated"] = r.total_flags_updated;
    j["total_bodies_downloaded"] = r.total_bodies_downloaded;
    j["duration_ms"] = r.duration_ms;
    if (!r.errors.empty()) {  // present only when a folder failed, as in qel's own result
        OrderedJson errors = OrderedJson::array();
        for (const auto& e : r.errors) {
            OrderedJson entry;
            entry["folder"] = e.folder;
            entry["error"] = e.error;
            if (e.kind) entry["kind"] = *e.kind;
            errors.push_back(std::move(entry));
        }
        j["errors"] = std::move(errors);
    }
    if (!r.notices.empty()) j["notices"] = r.notices;  // as in qel's own result
    if (!r.notice_kinds.empty()) j["notice_kinds"] = r.notice_kinds;
    return j;
}

std::string encode_sync_result(const SyncResult& result) { return dump_compact(to_json(result)); }

// The three ways to choose messages exclude each other, and the order of the tests decides: a UID
// list beats refresh_flags, which beats a plain sync by count. headers_only and folder apply to
// all three.
CommandLine build_sync_args(const SyncOptions& o) {
    CommandLine line;
    line.account(o.account).word("sync");
    if (o.uids) {
        // A list that is set but empty still takes this branch, so neither a uid option nor -n is
        // added.
        if (!o.uids->empty()) {
            std::string list;
            for (std::size_t k = 0; k < o.uids->size(); ++k) {
                if (k) list += ',';
                list += std::to_string((*o.uids)[k]);
            }
            line.option("uid", list);
        }
    } else if (o.refresh_flags) {
        line.word("--refresh-flags");
        // No default here: without a number no -n is sent, unlike the plain sync below, which
        // falls back to 10.
        if (o.number) line.word("-n").word(std::to_string(*o.number));
    } else {
        if (o.incremental) line.word("--incremental");
        line.word("-n").word(std::to_string(o.number.value_or(10)));
    }
    if (o.headers_only) line.word("--headers-only");
    if (o.folder && !o.folder->empty()) line.option("folder", *o.folder);
    line.word("--json");
    return line;
}

// Blocks the calling thread through each run and pause. A sync with failed folders comes back as a
// good Result, so callers must look at errors too.
Result<SyncResult> run_sync(const AppRef& app, const SyncOptions& options, const BusyWait& busy_wait) {
    // Another sync of the account (the window's own body fetch, say, or a sync in a terminal)
    // makes qel skip this one. The skip is asked again for a while, so that a deeper sync or a
    // body fetch is not lost to a short run beside it; when the other run outlasts the wait, the
    // skip stands and is an empty result.
    const auto deadline = busy_wait.now() + busy_wait.limit;
    // Doubles up to 2 seconds: 150, 300, 600, 1200, 2000, 2000 ms. With a limit of 1000 ms and
    // runs that take no time, the pauses 150 and 300 fit, but 450 + 600 is past the deadline, so
    // qel runs three times in all.
    auto pause = std::chrono::milliseconds(150);
    const auto once = [&] { return run_cli_any_exit(app, cached_cli_path(), build_sync_args(options), CallType::Async); };
    auto run = once();
    // Only exit code 0 can be a skip. The coming pause is added to the clock before the
    // comparison, so no pause is begun that would reach past the deadline.
    while (run && run->exit_code == 0 && is_skip_line(utf8_lossy(run->stdout_bytes)) &&
           busy_wait.now() + pause <= deadline) {
        busy_wait.pause(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(2000));
        run = once();
    }
    // A sync in which some folder failed exits 1 after printing its result, which names the
    // failed folders: that result is the answer. Any other failure is the command's error.
    if (!run) return make_error(run.error());
    const std::string text = utf8_lossy(run->stdout_bytes);
    // Parsed before the exit code is looked at, because a nonzero exit may still come with a
    // usable result.
    auto result = parse_sync_output(text);
    if (run->exit_code != 0) {
        // A readable result that names no failed folder does not explain a nonzero exit, so
        // cli_failure words the error from the JSON error object or standard error.
        if (result && !result->errors.empty()) return result;
        return make_error(cli_failure(*run).error());
    }
    return result;
}

// first must be the earlier run: counts of work done add up, while figures that describe a
// folder's state come from second or keep the larger value. Both are taken by value so that their
// strings and lists can be moved.
SyncResult merge_sync_results(SyncResult first, SyncResult second) {
    first.total_new_headers = saturating_add(first.total_new_headers, second.total_new_headers);
    first.total_arrived_headers = saturating_add(first.total_arrived_headers, second.total_arrived_headers);
    first.total_backfilled_headers = saturating_add(first.total_backfilled_headers, second.total_backfilled_headers);
    first.total_flags_updated = saturating_add(first.total_flags_updated, second.total_flags_updated);
    first.total_bodies_downloaded = saturating_add(first.total_bodies_downloaded, second.total_bodies_downloaded);
    first.duration_ms += second.duration_ms;
    if (!first.account) first.account = std::move(second.account);
    for (auto& error : second.errors) first.errors.push_back(std::move(error));
    // The kinds stay beside their notices (a qel that gives none: an empty kind each).
    first.notice_kinds.resize(first.notices.size());
    // Both sides are padded before anything is appended, so index k of one list still matches
    // index k of the other. Two notices without kinds, joined with one of kind "x", give the kinds
    // "", "", "x".
    second.notice_kinds.resize(second.notices.size());
    for (auto& notice : second.notices) first.notices.push_back(std::move(notice));
    for (auto& kind : second.notice_kinds) first.notice_kinds.push_back(std::move(kind));
    // If no notice has a kind the padding is taken out again, and to_json then leaves the key out.
    if (std::all_of(first.notice_kinds.begin(), first.notice_kinds.end(), [](const auto& k) { return k.empty(); }))
        first.notice_kinds.clear();
    for (auto& entry : second.folders) {
        // Folders are matched by exact name; those only second has are appended in their order,
        // and those only first has stay as they are.
        auto it = std::find_if(first.folders.begin(), first.folders.end(),
                               [&](const FolderSyncMetric& f) { return f.folder == entry.folder; });
        if (it == first.folders.end()) {
            first.folders.push_back(std::move(entry));
            continue;
        }
        it->new_headers = saturating_add(it->new_headers, entry.new_headers);
        it->arrived_headers = saturating_add(it->arrived_headers, entry.arrived_headers);
        it->backfilled_headers = saturating_add(it->backfilled_headers, entry.backfilled_headers);
        it->flags_updated = saturating_add(it->flags_updated, entry.flags_updated);
        it->bodies_downloaded = saturating_add(it->bodies_downloaded, entry.bodies_downloaded);
        // Totals are not added, since both runs looked at the same folder: 120 and 118 give 120.
        // The unread count is second's, even when that is 0.
        it->total_messages = std::max(it->total_messages, entry.total_messages);
        it->unread_messages = entry.unread_messages;
        // A value unset in second must not wipe out what first reported, so these are replaced
        // only when second has one.
        if (entry.requested_deficit) it->requested_deficit = entry.requested_deficit;
        if (entry.traversed_span) it->traversed_span = std::move(entry.traversed_span);
        if (entry.flags_verified) it->flags_verified = entry.flags_verified;
        if (entry.cached_count) it->cached_count = entry.cached_count;
        it->removed_uids.insert(it->removed_uids.end(), entry.removed_uids.begin(), entry.removed_uids.end());
    }
    return first;
}

// Fetches first, then refreshes flags for the same folder and account, because build_sync_args
// lets one command line ask for only one of the two.
Result<SyncResult> run_sync_with_flag_refresh(const AppRef& app, const std::optional<std::string>& folder,
                                              std::optional<std::uint32_t> number, bool incremental,
                                              const std::optional<std::string>& account) {
    SyncOptions pass1;
    pass1.folder = folder;
    pass1.account = account;
    // Always set, so the default of 10 in build_sync_args does not come into play.
    pass1.number = number.value_or(20);
    pass1.incremental = incremental;
    auto first = run_sync(app, pass1);
    // Only an error ends it here. Failed folders come inside a good result, so the second pass
    // still runs and merge_sync_results joins the errors of both.
    if (!first) return first;

    SyncOptions pass2;
    pass2.folder = folder;
    pass2.account = account;
    pass2.refresh_flags = true;
    auto second = run_sync(app, pass2);
    // An error here is the answer for both passes; the first result is not returned.
    if (!second) return second;
    return merge_sync_results(std::move(first).value(), std::move(second).value());
}

// A field set in options wins over the matching loose argument, one by one: options with number 5
// and no folder, beside folder "Work" and fetch_bodies 50, give folder "Work" and number 5.
Result<SyncResult> run_sync_request(const AppRef& app, const std::optional<SyncOptions>& options,
                                    const std::optional<std::string>& folder, std::optional<std::uint32_t> fetch_bodies,
                                    const std::optional<std::string>& account) {
    SyncOptions chosen;
    if (!options) {
        chosen.folder = folder;
        chosen.account = account;
        chosen.number = fetch_bodies;
    } else {
        chosen.folder = options->folder ? options->folder : folder;
        chosen.number = options->number ? options->number : fetch_bodies;
        chosen.account = options->account ? options->account : account;
        chosen.uids = options->uids;
        chosen.incremental = options->incremental;
        chosen.refresh_flags = options->refresh_flags;
        chosen.headers_only = options->headers_only;
        // Must come before the plain run: run_sync with refresh_flags set would send only the
        // refresh command, without the fetching pass.
        if (chosen.refresh_flags)
            return run_sync_with_flag_refresh(app, chosen.folder, chosen.number, chosen.incremental, chosen.account);
    }
    return run_sync(app, chosen);
}

}  // namespace nuvra::qel_cli
