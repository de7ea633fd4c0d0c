#pragma once
// The libraries a command needs, loaded by start-up before the command runs. They are opened on
// demand (dlopen) so that commands that never need them start fast; loading them here, before
// anything happens, turns a missing library into one clear error instead of a failure half-way
// through (after a message was sent or a folder half synced).

#include "base/result.hpp"
#include "cli/records.hpp"
#include "config/email_config.hpp"

namespace qel::cli {

struct LibraryNeeds {
    bool openssl = false;  // a server connection, a password or a signature
    bool https = false;    // libcurl: OAuth2, autoconfiguration, update, feedback
    bool icu = false;      // mail text lower-cased or classified beyond ASCII

    bool operator==(const LibraryNeeds&) const = default;
};

// What `command` needs on `account` (the demo account needs none: it reads no server and its
// text is ASCII). Offline reads (-O) load nothing here, to start fast: ICU is loaded with the
// first text that needs it.
LibraryNeeds library_needs(const CliCommand& command, const config::EmailConfig& account, bool demo);

// Loads each needed library; the first that cannot be loaded gives the error
// ("cannot load libssl.so.3: {reason}").
Status load_libraries(const LibraryNeeds& needs);

}  // namespace qel::cli
