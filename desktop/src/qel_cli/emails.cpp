/*
 * Runs qel to read a message or save its attachments, and turns what it prints into records and
 * JSON replies. Reading a parsed message and saving attachments first try the local copy with -O
 * and go online when that fails. A message answered from the local copy also starts a background
 * task that marks it read; since the reply no longer waits for that task, its failure reaches the
 * page as an event. Saved file names are recovered from the text qel prints.
 */
#include "qel_cli/emails.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qel_cli/actions.hpp"
#include "qel_cli/background_tasks.hpp"
#include "qel_cli/bridge_log.hpp"
#include "qel_cli/cli_locator.hpp"
#include "qel_cli/process.hpp"
#include "qel_cli/text.hpp"

namespace nuvra::qel_cli {

namespace fs = std::filesystem;

namespace {

Status read_attachment(JsonReader& reader, AttachmentItem& a) {
    return read_record(reader, "struct AttachmentItem",
                       {{"filename", true, [&](JsonReader& v) { return v.read_string(a.filename); }},
                        {"mime_type", true, [&](JsonReader& v) { return v.read_string(a.mime_type); }},
                        {"size", true, [&](JsonReader& v) { return v.read_u64(a.size); }}});
}

}  // namespace

// Each member is written straight into d as it is read, so a failed read can leave d partly
// filled.
Status read_email_detail(JsonReader& reader, EmailDetail& d) {
    return read_record(
        reader, "struct EmailDetail",
        {{"subject", true, [&](JsonReader& v) { return v.read_string(d.subject); }},
         {"sender", true, [&](JsonReader& v) { return v.read_string(d.sender); }},
         {"sender_email", true, [&](JsonReader& v) { return v.read_string(d.sender_email); }},
         {"to", false, [&](JsonReader& v) { return v.read_opt_string(d.to); }},
         {"cc", false, [&](JsonReader& v) { return v.read_opt_string(d.cc); }},
         {"bcc", false, [&](JsonReader& v) { return v.read_opt_string(d.bcc); }},
         {"date", false, [&](JsonReader& v) { return v.read_opt_string(d.date); }},
         {"timestamp", true, [&](JsonReader& v) { return v.read_i64(d.timestamp); }, "date_timestamp"},
         {"body", true, [&](JsonReader& v) { return v.read_string(d.body); }},
         {"body_type", false, [&](JsonReader& v) { return v.read_opt_string(d.body_type); }},
         {"message_id", false, [&](JsonReader& v) { return v.read_opt_string(d.message_id); }},
         {"references", false, [&](JsonReader& v) { return v.read_opt_string(d.references); }},
         {"reply_to", false, [&](JsonReader& v) { return v.read_opt_string(d.reply_to); }},
         {"list_unsubscribe", false, [&](JsonReader& v) { return v.read_opt_string(d.list_unsubscribe); }},
         {"is_newsletter", false, [&](JsonReader& v) { return v.read_bool(d.is_newsletter); }},
         {"attachments", false, [&](JsonReader& v) {
              // Emptied first, so that entries already in the record do not mix with those read
              // now.
              d.attachments.clear();
              return read_list(v, d.attachments, read_attachment);
          }},
         {"source", false, [&](JsonReader& v) { return v.read_opt_string(d.source); }},
         {"fallback", false, [&](JsonReader& v) {
              // The value is kept as raw JSON text and only parsed again in to_json. It is copied
              // into a string because the view owns nothing and the record outlives the reading.
              std::string_view text;
              if (auto st = v.capture_value(text); !st) return st;
              d.fallback = std::string(text);
              return Status{};
          }}});
}

Result<EmailDetail> read_email_detail_text(std::string_view text) {
    return read_whole<EmailDetail>(text, read_email_detail);
}

OrderedJson to_json(const EmailDetail& d) {
    OrderedJson j;
    j["subject"] = d.subject;
    j["sender"] = d.sender;
    j["sender_email"] = d.sender_email;
    j["to"] = optional_value(d.to);
    j["cc"] = optional_value(d.cc);
    j["bcc"] = optional_value(d.bcc);
    j["date"] = optional_value(d.date);
    j["timestamp"] = d.timestamp;
    j["body"] = d.body;
    j["body_type"] = optional_value(d.body_type);
    j["message_id"] = optional_value(d.message_id);
    j["references"] = optional_value(d.references);
    j["reply_to"] = optional_value(d.reply_to);
    j["list_unsubscribe"] = optional_value(d.list_unsubscribe);
    j["is_newsletter"] = d.is_newsletter;
    OrderedJson attachments = OrderedJson::array();
    for (const auto& a : d.attachments) {
        OrderedJson item;
        item["filename"] = a.filename;
        item["mime_type"] = a.mime_type;
        item["size"] = a.size;
        attachments.push_back(std::move(item));
    }
    j["attachments"] = std::move(attachments);
    // These last two keys are left out altogether when there is no value, while the optional
    // members above always have their key.
    if (d.source) j["source"] = *d.source;
    if (d.fallback) {
        // Parsed with exceptions off: broken text gives a discarded value, which is not an object.
        // Such text, and also an array, a string or null, leaves the key out.
        auto fallback = OrderedJson::parse(*d.fallback, nullptr, false);
        if (fallback.is_object()) j["fallback"] = std::move(fallback);
    }
    return j;
}

std::string encode_email_detail_reply(EmailDetail detail) { return dump_compact(to_json(detail)); }

// Account "work", UID 42, HTML, folder "INBOX" and offline give "qel --account=work read 42 -O
// --html --folder=INBOX --json". The account stands before the subcommand, and a missing or empty
// folder adds nothing.
CommandLine build_read_args(const std::optional<std::string>& account, std::uint32_t uid, bool html,
                            const std::optional<std::string>& folder, bool offline) {
    CommandLine line;
    line.account(account).word("read").word(std::to_string(uid));
    if (offline) line.word("-O");
    if (html) line.word("--html");
    if (folder && !folder->empty()) line.option("folder", *folder);
    line.word("--json");
    return line;
}

// Runs on a background task after run_get_email may have returned, so it takes its own copies of
// the arguments. Success is silent; a failure is logged and, when there is an app, sent to the
// page as an event.
void run_background_flag(AppRef app, std::uint32_t uid, std::string flag, std::optional<std::string> folder,
                         std::optional<std::string> account) {
    auto result = run_flag(app, uid, flag, folder, account);
    if (result) return;
    if (log_enabled(LogLevel::Warn))
        log_line(LogLevel::Warn, module_emails, fmt::format("Failed to flag UID {} as {}: {}", uid, flag, result.error()));
    // The page was answered already: it hears of the refusal (a message gone from the server, say)
    // and decides what it means.
    if (app) {
        nlohmann::ordered_json payload;
        payload["uid"] = uid;
        payload["flag"] = flag;
        payload["folder"] = folder ? nlohmann::ordered_json(*folder) : nlohmann::ordered_json(nullptr);
        payload["account"] = account ? nlohmann::ordered_json(*account) : nlohmann::ordered_json(nullptr);
        payload["error"] = static_cast<const std::string&>(result.error());
        // The kind qel gave the refusal (message_gone, ...), which the page decides on.
        const auto report = nlohmann::ordered_json::parse(failure_report(result.error()), nullptr, false);
        // A report that is missing or is not a JSON object leaves "kind" out of the event; the
        // error text is sent either way.
        if (report.is_object() && report.contains("kind")) payload["kind"] = report["kind"];
        forget_failure_reports();
        // Invalid UTF-8 in the folder, account or error text is replaced here, as the default
        // handler would throw inside the background task.
        app->emit(flag_failed_event_name, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

Result<EmailDetail> run_get_email(const AppRef& app, std::uint32_t uid, const std::optional<std::string>& folder,
                                  std::optional<bool> html, const std::optional<std::string>& account) {
    // Taken once, so the offline and the online run use the same program even if the stored path
    // changes in between.
    const std::string program = cached_cli_path();
    const bool want_html = html.value_or(true);

    const CommandLine offline = build_read_args(account, uid, want_html, folder, true);
    // There are three outcomes. A failed run is logged and goes on to the online run; output that
    // parses is returned from here; output that does not parse also goes on to the online run, but
    // without a log line.
    auto first = run_cli(app, program, offline, CallType::Sync);
    if (!first) {
        if (log_enabled(LogLevel::Debug))
            log_line(LogLevel::Debug, module_emails,
                     fmt::format("Email UID {} not in local cache ({}) -> fetching online", uid, first.error()));
    } else if (auto detail = read_email_detail_text(utf8_lossy(first->stdout_bytes))) {
        detail->body = strip_ansi(detail->body);
        // Mark it read on the server without making the reply wait.
        auto started = background_tasks().start(
            [app, uid, folder, account] { run_background_flag(app, uid, "read", folder, account); });
        if (!started) return make_error(fmt::format("Failed to start background mark-read: {}", started.error()));
        return std::move(detail).value();
    }

    // The online run is the last attempt, so its errors go back to the caller. No mark-read task
    // is started on this path.
    auto second = run_cli(app, program, build_read_args(account, uid, want_html, folder, false), CallType::Sync);
    if (!second) return make_error(second.error());
    const std::string text = utf8_lossy(second->stdout_bytes);
    auto detail = read_email_detail_text(text);
    if (!detail) return make_error(fmt::format("Failed to parse email JSON (error: {}): {}", detail.error(), text));
    detail->body = strip_ansi(detail->body);
    return std::move(detail).value();
}

// A single run without -O, so unlike run_get_email there is no separate local attempt and no
// mark-read task. The output is returned as text and not parsed.
Result<std::string> run_get_email_raw(const AppRef& app, std::uint32_t uid, const std::optional<std::string>& folder,
                                      const std::optional<std::string>& account) {
    CommandLine line;
    line.account(account).word("read").word(std::to_string(uid)).word("--raw");
    if (folder && !folder->empty()) line.option("folder", *folder);
    auto run = run_cli(app, cached_cli_path(), line, CallType::Sync);
    if (!run) return make_error(run.error());
    return utf8_lossy(run->stdout_bytes);
}

// With a target only that attachment is asked for; without one, all of them. UID 42, target
// "a.pdf", directory "/d" and offline give "qel read 42 -O --attachment=a.pdf --dir=/d".
CommandLine build_save_attachments_args(const std::optional<std::string>& account, std::uint32_t uid,
                                        const std::optional<std::string>& target, const std::string& directory,
                                        const std::optional<std::string>& folder, bool offline) {
    CommandLine line;
    line.account(account).word("read").word(std::to_string(uid));
    if (offline) line.word("-O");
    if (target) line.option("attachment", *target);
    else line.word("--save-attachments");
    line.option("dir", directory);
    if (folder && !folder->empty()) line.option("folder", *folder);
    return line;
}

namespace {

std::optional<std::string> home_directory() {
    // An unset, empty or non-UTF-8 HOME is passed over in favour of the user database.
    if (const char* home = std::getenv("HOME"); home && *home && is_valid_utf8(home)) return std::string(home);
    // The entry belongs to the C library and a later lookup may overwrite it, so the path is
    // copied out at once.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
    return std::nullopt;
}

// A value of user-dirs.dirs: "$HOME/..." or an absolute path, in double quotes, with
// backslash escapes; anything else is not a value.
std::optional<std::string> user_dirs_value(std::string_view raw, const std::string& home) {
    raw = trim(raw);
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
    std::string value;
    for (std::size_t k = 1; k + 1 < raw.size(); ++k) {
        // A backslash is dropped and the character after it taken as it is. The bound keeps the
        // step inside the quotes: in "a\" the backslash stands right before the closing quote, so
        // it is kept as an ordinary character.
        if (raw[k] == '\\' && k + 2 < raw.size()) ++k;
        value += raw[k];
    }
    // With home /home/u, "$HOME/Downloads" becomes /home/u/Downloads and "$HOME/" becomes /home/u.
    // "$HOMEWORK/x" is refused, because after the variable only the end or a slash may follow.
    if (value.starts_with("$HOME")) {
        const std::string rest = value.substr(5);
        if (!rest.empty() && rest.front() != '/') return std::nullopt;
        return home + (rest == "/" ? std::string() : rest);
    }
    if (value.starts_with('/')) return value;
    return std::nullopt;
}

}  // namespace

// The last usable line of user-dirs.dirs decides, then the environment's value, then Downloads in
// the home directory. Without a home directory it is the working directory, or "." when even that
// cannot be read. Nothing is created here; run_save_attachments does that.
std::string resolve_download_dir() {
    const auto home = home_directory();
    if (!home) {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        return ec ? std::string(".") : cwd.string();
    }
    std::optional<std::string> chosen;
    // The environment's value counts unless user-dirs.dirs sets one, as when xdg-user-dir reads it.
    if (const char* env = std::getenv("XDG_DOWNLOAD_DIR"); env && *env == '/' && is_valid_utf8(env)) chosen = env;
    fs::path config = fs::path(*home) / ".config";
    // A relative XDG_CONFIG_HOME is ignored, as the base directory specification asks, and .config
    // is used.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') config = xdg;
    // A missing file needs no check of its own: the stream fails to open and the loop below reads
    // no line.
    std::ifstream dirs(config / "user-dirs.dirs");
    for (std::string line; std::getline(dirs, line);) {
        const std::string_view l = trim(line);
        constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
        if (!l.starts_with(key)) continue;
        // A later valid line replaces an earlier one, while a malformed value leaves the earlier
        // choice standing. Commented lines never get here, since they begin with "#" and not with
        // the key.
        if (auto value = user_dirs_value(l.substr(key.size()), *home)) chosen = std::move(value);
    }
    return chosen ? *chosen : (fs::path(*home) / "Downloads").string();
}

Result<SaveAttachmentResult> run_save_attachments(const AppRef& app, std::uint32_t uid,
                                                  const std::optional<std::string>& target,
                                                  const std::optional<std::string>& folder,
                                                  const std::optional<std::string>& destination_dir,
                                                  const std::optional<std::string>& account) {
    const std::string program = cached_cli_path();
    const std::string directory = destination_dir ? *destination_dir : resolve_download_dir();
    if (!directory.empty()) {
        std::error_code ec;
        fs::create_directories(directory, ec);
        // An existing directory is no error for create_directories. The second test catches a path
        // that is something other than a directory while ec is clear, which is why that case
        // brings its own text.
        if (ec || !fs::is_directory(directory))
            return make_error(fmt::format("Failed to create download directory '{}': {}", directory,
                                          ec ? ec.message() : std::string("Not a directory")));
    }
    const std::string dir_text = utf8_lossy(directory);

    auto run = run_cli(app, program, build_save_attachments_args(account, uid, target, dir_text, folder, true),
                       CallType::Sync);
    if (!run) {
        if (log_enabled(LogLevel::Debug))
            log_line(LogLevel::Debug, module_emails,
                     fmt::format("Attachment download for UID {} not in cache -> fetching online", uid));
        // Any failure of the first run leads here, not just a message missing from the local copy.
        // Only the error of this second run is reported.
        run = run_cli(app, program, build_save_attachments_args(account, uid, target, dir_text, folder, false),
                      CallType::Sync);
        if (!run) return make_error(run.error());
    }
    SaveAttachmentResult result;
    result.success = true;
    result.destination_dir = dir_text;
    result.target = target;
    // Escape codes have to go before the names are read, because saved_file_names compares the
    // beginning and the end of each line.
    result.message = trimmed(strip_ansi(utf8_lossy(run->stdout_bytes)));
    // This is the same text that was passed as --dir, so it can be matched against the paths qel
    // prints.
    result.saved_files = saved_file_names(result.message, dir_text);
    return result;
}

std::vector<std::string> saved_file_names(std::string_view output, std::string_view directory) {
    std::string folder(directory);
    // The closing slash keeps /d from matching /data, and a directory already written as /d/ does
    // not get a second one.
    if (folder.empty() || folder.back() != '/') folder += '/';
    const std::string to = " to '" + folder;
    const std::string kept_suffix = " is already there and was kept)";
    const std::string kept_start = "' ('" + folder;
    constexpr std::string_view replaced_suffix = "', replacing the file that was there";
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = trim(output.substr(start, end - start));
        start = end + 1;
        if (!line.starts_with("Saved attachment '")) continue;
        const std::size_t at = line.find(to);
        if (at == std::string_view::npos) continue;
        std::string_view rest = line.substr(at + to.size());
        // The two longer endings are tested before the plain closing quote. The first begins with
        // the quote that closes the path, so removing it leaves the bare name.
        if (rest.ends_with(replaced_suffix)) {
            rest.remove_suffix(replaced_suffix.size());
        } else if (rest.ends_with(kept_suffix)) {
            // For "to '/d/a (1).pdf' ('/d/a.pdf' is already there and was kept)" the cut falls at
            // the quote after "a (1).pdf", which is the new file's name. Searching from the end
            // finds the remark itself even if the name contains similar text.
            const std::size_t cut = rest.rfind(kept_start);
            if (cut == std::string_view::npos) continue;
            rest = rest.substr(0, cut);
        } else if (rest.ends_with('\'')) {
            rest.remove_suffix(1);
        } else {
            continue;
        }
        // A name that still holds a slash does not lie directly in the directory, so it is left
        // out, as is an empty one.
        if (!rest.empty() && rest.find('/') == std::string_view::npos) names.emplace_back(rest);
    }
    return names;
}

std::string encode_save_attachment_reply(SaveAttachmentResult r) {
    OrderedJson j;
    j["success"] = r.success;
    j["destination_dir"] = r.destination_dir;
    // The key is written even when no single attachment was asked for.
    j["target"] = optional_value(r.target);
    j["message"] = r.message;
    j["saved_files"] = r.saved_files;
    return dump_compact(j);
}

}  // namespace nuvra::qel_cli
