#pragma once
// The demo mailbox's first contents: a short guided tour of qel in five messages.

#include <string>
#include <string_view>

#include "demo/demo_state.hpp"

namespace qel::demo {

// The five seed messages, in stored order: three unread tutorial messages in INBOX that form one
// conversation, one read message in Sent and one junk message in Trash. The setup guide shows
// `config_path_text` as the place of the configuration file. Reads no file, cannot fail.
DemoState default_demo_state(std::string_view config_path_text);

// Where the configuration file is, as the setup guide shows it: its path with the home folder
// shown as "~/", or "~/.config/qel/config.toml" when it cannot be resolved.
std::string demo_config_path_text();

}  // namespace qel::demo
