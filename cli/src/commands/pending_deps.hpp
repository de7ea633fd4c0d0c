#pragma once
// TEMPORARY: stand-ins for pieces being built on other branches (message model, terminal kit,
// listing refresh, server folder list). Same names and signatures as the real headers; this
// file and pending_deps.cpp are deleted when those land on main.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/email_config.hpp"
#include "mail/cache/sqlite_db.hpp"
#include "mail/records.hpp"
#include "utils/result.hpp"

namespace qel::mail {
void append_json_string(std::string& out, std::string_view text);
void serialize_email_summary(const EmailSummary& record, std::string& out);
void serialize_message_detail(const MessageDetail& record, std::string& out);
template <class Record, class Writer>
void serialize_list(const std::vector<Record>& records, std::string& out, Writer writer) {
    out += '[';
    for (size_t i = 0; i < records.size(); ++i) {
        if (i) out += ',';
        writer(records[i], out);
    }
    out += ']';
}
Result<MessageDetail> parse_message(std::string_view raw, bool keep_tracking);
struct FetchedHeaders {
    std::optional<uint32_t> uid;
    std::vector<std::string> flags;
    std::optional<std::string> header;
    std::optional<std::string> whole_body;
};
EmailSummary parse_header_summary(const FetchedHeaders& item);
std::string format_rfc2822_time(int64_t timestamp);
std::string format_relative_time(int64_t timestamp);
std::string format_compact_time(int64_t timestamp);
}  // namespace qel::mail




namespace qel::sync {
Result<cache::CacheDb> sync_folder_for_listing(const config::EmailConfig& config, std::string_view folder,
                                               uint32_t window, bool offline, bool refresh);
}  // namespace qel::sync

namespace qel::imap {
Result<std::vector<std::string>> list_server_folders(const config::EmailConfig& config);
}  // namespace qel::imap
