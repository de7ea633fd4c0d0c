#pragma once
// The demo mailbox: the simulated messages behind the built-in `demo` account, kept whole in
// `demo_state.toml` in the configuration directory. Every demo operation loads the whole state,
// works on its own copy and, when it changed messages, saves the whole state back.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qel::demo {

struct DemoAttachment {
    std::string filename;
    std::string mime_type;
    std::optional<std::string> content_id;  // without angle brackets; body_html names it as cid:
    std::string content_base64;             // standard padded Base64

    bool operator==(const DemoAttachment&) const = default;
};

struct DemoEmail {
    uint32_t uid = 0;
    std::string folder;
    std::string subject;
    std::string sender;  // "Name <addr>" or a bare address
    std::optional<std::string> to;
    std::optional<std::string> cc;
    std::optional<std::string> bcc;
    std::string date;    // an RFC 2822 Date header value, kept as text
    bool read = false;
    bool starred = false;
    std::string body;
    std::optional<std::string> body_html;
    std::optional<std::string> message_id;
    std::optional<std::string> in_reply_to;
    std::optional<std::string> references;
    std::optional<std::string> list_unsubscribe;
    std::vector<DemoAttachment> attachments;

    bool operator==(const DemoEmail&) const = default;
};

struct DemoState {
    std::vector<DemoEmail> emails;  // stored order: the file's order

    bool operator==(const DemoState&) const = default;
};

// `demo_state.toml` in the configuration directory; none when there is no configuration directory.
std::optional<std::filesystem::path> demo_state_path();

// The mailbox from the file. Never fails: a missing, unreadable, non-UTF-8 or invalid file is
// replaced by the seed, which is saved (a failed save is ignored) and returned.
DemoState load_demo_state();

// Writes the whole state: a temporary file in the same directory, flushed to disk and renamed
// over the old one, so a reader never sees half a file. Without a configuration directory
// nothing is written and the call succeeds.
Status save_demo_state(const DemoState& state);

// Index of the first message, in stored order, in that folder (ASCII letters compared without
// case, nothing else folded) with that UID; else "Email with UID {} not found in folder {}".
Result<size_t> find_demo_email_index(const DemoState& state, std::string_view folder, uint32_t uid);

// The demo's folder equality: same length, equal after folding ASCII A-Z to lower case.
bool demo_folder_equals(std::string_view a, std::string_view b);

// The TOML text of a state, and a state read from TOML text. Reading rejects anything the file's
// layout does not allow (a missing required key, a value of the wrong type, a UID out of range).
Result<std::string> demo_state_to_toml(const DemoState& state);
Result<DemoState> demo_state_from_toml(std::string_view text);

}  // namespace qel::demo
