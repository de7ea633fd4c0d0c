// The read-only views fed by qel: folders, senders and the account list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_cli/app_handle.hpp"
#include "qel_cli/command_line.hpp"
#include "qel_cli/emails.hpp"
#include "qel_cli/json_writer.hpp"
#include "qel_cli/list_records.hpp"
#include "qel_cli/result.hpp"

namespace nuvra::qel_cli {

struct AccountItem {
    std::string name;
    std::string email;
    bool is_default = false;
};

// The Result keeps a failed read apart from a list that is merely empty, so check it before taking
// the value.
Result<std::vector<AccountItem>> read_account_list(std::string_view text);
OrderedJson to_json(const AccountItem& item);
std::string encode_accounts_reply(const std::vector<AccountItem>& list);
std::string encode_folders_reply(const std::vector<std::string>& list);

struct SendersRequest {
    // An unset optional differs from an empty string or 0: it tells that no choice was made.
    std::optional<std::string> folder;
    std::optional<std::uint32_t> scan;
    std::optional<std::uint32_t> number;
    std::optional<std::string> sort;
    bool offline = false;
    std::optional<std::string> account;
};


Result<std::vector<std::string>> run_list_folders(const AppRef& app, bool offline,
                                                  const std::optional<std::string>& account);
// The offline flag comes beside the request, so one unchanged request can give both an online and
// an offline command line.
CommandLine build_senders_args(const SendersRequest& request, bool offline_attempt);
Result<std::vector<SenderItem>> run_list_senders(const AppRef& app, const SendersRequest& request);
// Returns a bare vector, so unlike the two runs above it has no error to hand over.
std::vector<AccountItem> run_list_accounts(const AppRef& app);

}  // namespace nuvra::qel_cli
