#pragma once
// `qel list`: the newest messages of one folder, refreshed from the server first (or read from
// the cache with --offline), as a decorated table fitted to the terminal, an aligned plain table
// in a pipe, or a JSON array.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "mail/message_records.hpp"

namespace qel::commands {

Status run_list_command(const std::string& folder, uint32_t number, bool unread_only,
                        const std::optional<std::string>& sender_filter, bool demo, const config::EmailConfig& config,
                        const std::string& account_name, bool account_is_default, bool folder_is_default, bool json,
                        bool offline, bool refresh);

// What the listing shows around its rows.
struct ListView {
    std::string account_name;
    std::string account_address;  // the account's username
    std::string badge;            // the store's badge
    bool account_is_default = false;
    std::string folder;  // raw name; shown decoded
    bool folder_is_default = false;
    uint32_t number = 0;  // the -n the rows were asked with
};

// The whole text of each human layout. `width` is the terminal width: the decorated table's
// sender and subject are cut to fit it.
std::string render_list_decorated(const std::vector<mail::EmailSummary>& rows, const ListView& view, unsigned width,
                                  bool color);
std::string render_list_plain(const std::vector<mail::EmailSummary>& rows, const ListView& view);
// The JSON array, without a line end.
std::string render_list_json(const std::vector<mail::EmailSummary>& rows);

// The subject column width of the decorated table.
unsigned subject_column_width(const std::vector<mail::EmailSummary>& rows, unsigned width, unsigned uid_width);

}  // namespace qel::commands
