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

namespace qel::utils {
Status try_page_output(std::string_view bytes);
void page_output(std::string_view bytes);
class SlowNotice {
public:
    explicit SlowNotice(std::string) {}
    ~SlowNotice() {}  // NOLINT: non-trivial like the real guard
    SlowNotice(const SlowNotice&) = delete;
    SlowNotice& operator=(const SlowNotice&) = delete;
};
inline SlowNotice start_slow_notice(std::string message) { return SlowNotice(std::move(message)); }
struct TerminalSafeOptions {
    bool keep_tab = false;
    bool keep_newline = false;
};
std::string sanitize_for_terminal(std::string_view text, TerminalSafeOptions options = {});
}  // namespace qel::utils

namespace qel::commands {
std::string account_line_text(bool color, std::string_view name, std::string_view address, bool demo,
                              bool is_default);
std::string list_filters_text(bool color, std::string_view folder, bool is_default_folder,
                              const std::optional<std::string>& sender_pattern,
                              const std::optional<std::string>& sort_description);
std::string showing_line_text(bool color, std::string_view summary);
std::string section_header_text(bool color, std::string_view title, std::string_view account_name, bool demo,
                                std::string_view detail, const std::optional<std::string>& second_detail);
std::string footer_text(bool color, std::string_view text);
void print_account_line(std::string_view name, std::string_view address, bool demo, bool is_default);
void print_list_filters(std::string_view folder, bool is_default_folder, const std::optional<std::string>& sender_pattern,
                        const std::optional<std::string>& sort_description);
void print_showing_line(std::string_view summary);
std::string format_section_header(std::string_view title, std::string_view account_name, bool demo,
                                  std::string_view detail, const std::optional<std::string>& second_detail);
void print_footer(std::string_view text);
std::string explain_not_found(std::string_view context, std::string_view error, uint32_t uid,
                              std::string_view account_name, std::string_view folder, bool folder_given,
                              bool account_absent);
}  // namespace qel::commands

namespace qel::confirm {
bool confirm_flag_change(uint32_t uid, std::string_view folder, std::string_view sender, std::string_view subject,
                         std::string_view date, std::optional<bool> read, std::optional<bool> star);
bool confirm_delete(uint32_t uid, std::string_view folder, std::string_view sender, std::string_view subject,
                    std::string_view date);
}  // namespace qel::confirm

namespace qel::sync {
Result<cache::CacheDb> sync_folder_for_listing(const config::EmailConfig& config, std::string_view folder,
                                               uint32_t window, bool offline, bool refresh);
}  // namespace qel::sync

namespace qel::imap {
Result<std::vector<std::string>> list_server_folders(const config::EmailConfig& config);
}  // namespace qel::imap
