#pragma once
// The libraries a command needs, loaded by start-up before the command runs. They are opened on
// demand (dlopen) so that commands that never need them start fast; loading them here, before
// anything happens, turns a missing library into one clear error instead of a failure half-way
// through (after a message was sent or a folder half synced).

#include <map>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "cli/parsed_options.hpp"
#include "config/email_config.hpp"

namespace qel::cli {

struct LibraryNeeds {
    bool openssl = false;  // a server connection, a password or a signature
    bool https = false;    // libcurl: OAuth2, autoconfiguration, update, feedback
    bool icu = false;      // mail text lower-cased or classified beyond ASCII

    bool operator==(const LibraryNeeds&) const = default;
};

// What `command` needs on `account` (the demo account needs none: it reads no server and its
// text is ASCII). Offline, listing messages, folders or senders loads nothing, to start fast: that
// shows the cached text as it is (a sender address beyond ASCII loads ICU when it is met). An
// offline command that reads or compares mail text (read, search, conversations) needs ICU, and
// so does every command given text beyond ASCII (`args_beyond_ascii`), whatever it is.
LibraryNeeds library_needs(const CliCommand& command, const config::EmailConfig& account, bool demo,
                           bool args_beyond_ascii);

// Some text of the command line is beyond ASCII.
bool any_beyond_ascii(const std::vector<std::string>& args);

// An account's name, user name or server is beyond ASCII: the cache directory names, made for
// every account at start, then need ICU.
bool accounts_need_icu(const std::map<std::string, config::EmailConfig>& accounts);

// Loads each needed library; the first that cannot be loaded gives the error
// ("cannot load libssl.so.3: {reason}").
Status load_libraries(const LibraryNeeds& needs);

}  // namespace qel::cli
