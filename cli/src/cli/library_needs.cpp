#include "cli/library_needs.hpp"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/https_client.hpp"
#include "platform/openssl_init.hpp"
#include "unicode/icu.hpp"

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

bool beyond_ascii(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

bool any_beyond_ascii(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return beyond_ascii(arg); });
}

bool accounts_need_icu(const std::map<std::string, config::EmailConfig>& accounts) {
    return std::any_of(accounts.begin(), accounts.end(), [](const auto& entry) {
        const config::EmailConfig& account = entry.second;
        return beyond_ascii(entry.first) || beyond_ascii(account.name) || beyond_ascii(account.username) ||
               beyond_ascii(account.imap_host);
    });
}

LibraryNeeds library_needs(const CliCommand& command, const config::EmailConfig& account, bool demo,
                           bool args_beyond_ascii) {
    LibraryNeeds needs = std::visit(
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
                // Online, an OAuth2 account refreshes its access token over HTTPS.
                if (!offline) return {true, account.oauth2, true};
                // Offline, only the commands that read or compare mail text need ICU: listing
                // messages, folders or senders keeps its fast start. The sender list lower-cases
                // addresses, which are ASCII but for a rare few: those load ICU when met.
                constexpr bool reads_text = is_one_of<T, ReadOptions, SearchOptions, ConversationsOptions>;
                return {false, false, reads_text};
            }
        },
        command);
    needs.icu = needs.icu || args_beyond_ascii;
    return needs;
}

Status load_libraries(const LibraryNeeds& needs) {
    if (needs.openssl) {
        if (auto loaded = platform::load_openssl(); !loaded) return loaded;
    }
    if (needs.https) {
        if (auto loaded = platform::load_https_client(); !loaded) return loaded;
    }
    if (needs.icu) {
        if (auto loaded = unicode::icu::load(); !loaded) return loaded;
    }
    return {};
}

}  // namespace qel::cli
