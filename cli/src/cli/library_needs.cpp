#include "cli/library_needs.hpp"

#include <type_traits>
#include <variant>

#include "platform/https_client.hpp"
#include "platform/openssl_init.hpp"
#include "utils/icu.hpp"

namespace qel::cli {

namespace {

template <class T, class... Options>
constexpr bool is_one_of = (std::is_same_v<T, Options> || ...);

LibraryNeeds account_command_needs(const AccountOptions& options) {
    if (!options.command) return {};
    using Command = commands::AccountCommand;
    return std::visit(
        [](const auto& sub) -> LibraryNeeds {
            using T = std::decay_t<decltype(sub)>;
            // These reach servers (IMAP, SMTP, the sign-in and autoconfiguration sites) and
            // encrypt or decrypt stored passwords.
            if constexpr (is_one_of<T, Command::Add, Command::Verify, Command::Edit, Command::Autodiscover,
                                    Command::Auth>) {
                return {true, true, false};
            } else if constexpr (std::is_same_v<T, Command::Show>) {
                return {true, false, false};  // the stored password is decrypted
            } else {
                return {};
            }
        },
        options.command->value);
}

}  // namespace

LibraryNeeds library_needs(const CliCommand& command, const config::EmailConfig& account, bool demo) {
    return std::visit(
        [&](const auto& options) -> LibraryNeeds {
            using T = std::decay_t<decltype(options)>;
            if constexpr (std::is_same_v<T, AccountOptions>) {
                return account_command_needs(options);
            } else if constexpr (is_one_of<T, UpdateOptions, FeedbackOptions>) {
                return {true, true, false};  // HTTPS requests; the installer's signature
            } else if constexpr (is_one_of<T, WelcomeOptions, StorageOptions>) {
                return {};
            } else {
                if (demo) return {};
                bool offline = false;
                if constexpr (requires { options.offline; }) offline = static_cast<bool>(options.offline);
                // Online, an OAuth2 account refreshes its access token over HTTPS. Offline reads
                // keep their fast start: ICU comes with the first text that needs it.
                return {!offline, !offline && account.oauth2, !offline};
            }
        },
        command);
}

Status load_libraries(const LibraryNeeds& needs) {
    if (needs.openssl) {
        if (auto loaded = platform::load_openssl(); !loaded) return loaded;
    }
    if (needs.https) {
        if (auto loaded = platform::load_https_client(); !loaded) return loaded;
    }
    if (needs.icu) {
        if (auto loaded = utils::icu::load(); !loaded) return loaded;
    }
    return {};
}

}  // namespace qel::cli
