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
