// TEMPORARY: see pending_deps.hpp. Minimal behaviour so the commands build and run.

#include "commands/pending_deps.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>

#include "mail/cache/db.hpp"
#include "utils/styles.hpp"
#include "utils/terminal.hpp"

namespace qel::mail {

void append_json_string(std::string& out, std::string_view text) {
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void serialize_email_summary(const EmailSummary& r, std::string& out) {
    nlohmann::ordered_json j;
    j["uid"] = r.uid;
    j["subject"] = r.subject;
    j["sender"] = r.sender;
    j["sender_email"] = r.sender_email;
    j["timestamp"] = r.timestamp;
    j["read"] = r.read;
    j["starred"] = r.starred;
    if (r.folder) j["folder"] = *r.folder;
    out += j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void serialize_message_detail(const MessageDetail& r, std::string& out) {
    nlohmann::ordered_json j;
    j["subject"] = r.subject;
    j["sender"] = r.sender;
    j["body"] = r.body;
    if (r.body_html) j["body_html"] = *r.body_html;
    j["attachments"] = nlohmann::json::array();
    out += j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<MessageDetail> parse_message(std::string_view raw, bool) {
    MessageDetail d;
    size_t split = raw.find("\r\n\r\n");
    d.body = split == std::string_view::npos ? std::string(raw) : std::string(raw.substr(split + 4));
    return d;
}

EmailSummary parse_header_summary(const FetchedHeaders& item) {
    EmailSummary s;
    s.uid = item.uid.value_or(0);
    for (const auto& f : item.flags) {
        if (f == "\\Seen") s.read = true;
        if (f == "\\Flagged") s.starred = true;
    }
    return s;
}

std::string format_rfc2822_time(int64_t t) { return t == 0 ? "-" : fmt::format("@{}", t); }
std::string format_relative_time(int64_t t) { return t == 0 ? "-" : fmt::format("@{}", t); }
std::string format_compact_time(int64_t t) { return t == 0 ? "-" : fmt::format("@{}", t); }

}  // namespace qel::mail

namespace qel::utils {

Status try_page_output(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
    return {};
}
void page_output(std::string_view bytes) { (void)try_page_output(bytes); }

std::string sanitize_for_terminal(std::string_view text, TerminalSafeOptions options) {
    std::string out;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && !(options.keep_newline && c == '\n') && !(options.keep_tab && c == '\t')) || u == 0x7f) {
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace qel::utils

namespace qel::commands {

std::string account_line_text(bool color, std::string_view name, std::string_view address, bool demo, bool is_default) {
    (void)color;
    return fmt::format("Account: {} ({}){}{}", name, address, demo ? " [DEMO MODE]" : "", is_default ? " (default)" : "");
}
std::string list_filters_text(bool, std::string_view folder, bool is_default_folder,
                              const std::optional<std::string>& sender, const std::optional<std::string>& sort) {
    std::string out = fmt::format("Folder:  {}{}\n", folder, is_default_folder ? " (default)" : "");
    if (sender) out += fmt::format("Filter:  Sender matching '{}'\n", *sender);
    if (sort) out += fmt::format("Sort:    {}\n", *sort);
    return out;
}
std::string showing_line_text(bool color, std::string_view summary) {
    return color ? std::string("\n") : fmt::format("Showing: {}\n\n", summary);
}
std::string section_header_text(bool color, std::string_view title, std::string_view account, bool demo,
                                std::string_view detail, const std::optional<std::string>& second) {
    std::string text = fmt::format("\u256d\u2500 {} ({}){} \u00b7 {}", title, account, demo ? " [DEMO]" : "", detail);
    if (second) text += fmt::format(" \u00b7 {}", *second);
    return utils::style_grey(color, text);
}
std::string footer_text(bool color, std::string_view text) {
    return utils::style_grey(color, fmt::format("\u2570\u2500 {}", text));
}

void print_account_line(std::string_view name, std::string_view address, bool demo, bool is_default) {
    std::fputs(fmt::format("Account: {} ({}){}{}\n", name, address, demo ? " [DEMO MODE]" : "",
                           is_default ? " (default)" : "")
                   .c_str(),
               stdout);
}
void print_list_filters(std::string_view folder, bool is_default_folder, const std::optional<std::string>& sender,
                        const std::optional<std::string>& sort) {
    std::string out = fmt::format("Folder:  {}{}\n", folder, is_default_folder ? " (default)" : "");
    if (sender) out += fmt::format("Filter:  Sender matching '{}'\n", *sender);
    if (sort) out += fmt::format("Sort:    {}\n", *sort);
    std::fputs(out.c_str(), stdout);
}
void print_showing_line(std::string_view summary) {
    if (!utils::color_enabled()) std::fputs(fmt::format("Showing: {}\n", summary).c_str(), stdout);
    std::fputs("\n", stdout);
}
std::string format_section_header(std::string_view title, std::string_view account, bool demo, std::string_view detail,
                                  const std::optional<std::string>& second) {
    std::string text = fmt::format("\u256d\u2500 {} ({}){} \u00b7 {}", title, account, demo ? " [DEMO]" : "", detail);
    if (second) text += fmt::format(" \u00b7 {}", *second);
    return utils::style_grey(utils::color_enabled(), text);
}
void print_footer(std::string_view text) {
    std::fputs((utils::style_grey(utils::color_enabled(), fmt::format("\u2570\u2500 {}", text)) + "\n").c_str(), stdout);
}
std::string explain_not_found(std::string_view context, std::string_view error, uint32_t uid, std::string_view account,
                              std::string_view folder, bool folder_given, bool account_absent) {
    std::string lower(error);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string message = lower.find("not found") != std::string::npos
                              ? fmt::format("Email with UID {} not found in account '{}', folder '{}'", uid, account, folder)
                              : std::string(error);
    std::string text = context.empty() ? message : fmt::format("{}: {}", context, message);
    if (account_absent && !folder_given) {
        text += "\nHint: If the email is in another folder or account, specify them (e.g., -f Sent, or -a/--account <name>).";
    } else if (account_absent) {
        text += "\nHint: If the email is in another account, specify it with the -a/--account option.";
    } else if (!folder_given) {
        text += "\nHint: If the email is in another folder, specify it with the -f/--folder option (e.g., -f Sent).";
    }
    return text;
}

}  // namespace qel::commands

namespace qel::confirm {

namespace {
bool ask(const std::string& question) {
    std::fputs(question.c_str(), stdout);
    std::fflush(stdout);
    char line[256];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return false;
    std::string answer(line);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}
}  // namespace

bool confirm_flag_change(uint32_t, std::string_view, std::string_view, std::string_view, std::string_view,
                         std::optional<bool>, std::optional<bool>) {
    return ask("CONFIRM FLAG CHANGE\nAre you sure? [y/N]: ");
}
bool confirm_delete(uint32_t, std::string_view, std::string_view, std::string_view, std::string_view) {
    return ask("CONFIRM DELETION\nAre you sure you want to delete this email? [y/N]: ");
}

}  // namespace qel::confirm

namespace qel::sync {

Result<cache::CacheDb> sync_folder_for_listing(const config::EmailConfig& config, std::string_view, uint32_t, bool,
                                               bool) {
    return cache::open_account_cache(config::account_address(config));
}

}  // namespace qel::sync

namespace qel::imap {

Result<std::vector<std::string>> list_server_folders(const config::EmailConfig& config) {
    return make_error("Failed to connect: IMAP connections are not available in this build (" + config.imap_host + ")");
}

}  // namespace qel::imap
