/*
 * Opens an IMAP connection for one account and logs in on it. connect_imap gets the credential
 * from resolve_credential, then open_imap_session looks up the host, races TLS connections over
 * its addresses, reads the greeting and authenticates with a token or a password. A broken
 * connection moves on to the remaining addresses, while a refusal ends the login at once. Resolved
 * credentials are shared through a map under resolved_mutex, filled only while a CredentialReuse
 * lives; a token taken from that map and refused with an error challenge is dropped and resolved
 * once more.
 */
#include "mail/imap/session.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/terminal_safe.hpp"
#include "config/oauth_access_token.hpp"
#include "config/password.hpp"
#include "config/timeout.hpp"
#include "mail/net/race.hpp"
#include "mail/net/resolve.hpp"
#include "mail/net/tls.hpp"
#include "mail/notices.hpp"
#include "platform/debug_log.hpp"
#include "unicode/text.hpp"

namespace qel::imap {

namespace {

constexpr size_t kSessionBufferSize = 8192;
constexpr std::string_view kPasswordMissing = "Password missing for account '";
constexpr int kMaxSessionAttempts = 3;

// The IMAP client's view of a raced TLS stream. Failures after the handshake are network I/O
// errors of the connection (time-outs, resets, broken records).
class TlsTransport final : public Transport {
public:
    // The stream must not be null: the methods and the destructor use it without a test.
    explicit TlsTransport(std::unique_ptr<net::TlsStream> stream) : stream_(std::move(stream)) {}
    ~TlsTransport() override { stream_->close(); }

    std::optional<size_t> read(char* buffer, size_t size, ImapError& error) override {
        // A count of 0, the end of the stream, is passed on as a success; only a failed read gives
        // none.
        auto n = stream_->read_some(buffer, size);
        if (!n) {
            error = imap_error(ImapErrorKind::Io, n.error());
            return std::nullopt;
        }
        return *n;
    }
    bool readable_within(std::chrono::milliseconds timeout) override { return stream_->readable_within(timeout); }
    bool write(std::string_view data, ImapError& error) override {
        auto st = stream_->write_all(data);
        if (!st) {
            error = imap_error(ImapErrorKind::Io, st.error());
            return false;
        }
        return true;
    }

private:
    std::unique_ptr<net::TlsStream> stream_;
};

struct Xoauth2Authenticator {
    std::string user;
    std::string access_token;
    // Must point to a string that outlives the login: connect_imap reads it after the session is
    // gone.
    std::string* error_report;  // where the server's error challenge goes
};

// The SASL step of AUTHENTICATE XOAUTH2: the initial response for an empty challenge; a
// non-empty challenge is the server's error report, kept for the caller (it is shown only when
// the login finally fails) and answered empty.
std::string xoauth2_response(const Xoauth2Authenticator& auth, std::string_view challenge) {
    if (challenge.empty()) {
        std::string response = "user=" + auth.user;
        // This separator is appended on its own: inside one literal, "\x01auth" would be read as
        // the hex escape \x01a followed by "uth".
        response += '\x01';
        response += "auth=Bearer " + auth.access_token;
        response += "\x01\x01";
        return response;
    }
    *auth.error_report = base::utf8_lossy(challenge);
    // The empty answer ends the exchange, so that the server can send its tagged result.
    return {};
}

// The text comes from the server, so its control sequences must not reach the terminal as they
// are.
void print_error_challenge(const std::string& challenge) {
    mail::say_err("\nOAuth2 Error Challenge from server: " + base::sanitize_for_terminal(challenge) + "\n");
}

// resolve_credential fills exactly one of the two values; a token, when present, selects XOAUTH2
// instead of LOGIN.
struct Credential {
    std::optional<std::string> access_token;
    std::optional<std::string> password;
    bool reused = false;  // resolved earlier in this run (CredentialReuse)
};

// One session per attempt, over the remaining addresses; a connection-level login failure moves
// on to the next address, at most three sessions in all.
Result<std::unique_ptr<ImapSession>> open_imap_session(const std::string& host, uint16_t port, std::chrono::seconds timeout,
                                                       const net::TlsClientConfig& tls,
                                                       const config::EmailConfig& account, const Credential& credential,
                                                       std::string& error_challenge) {
    auto resolved = net::resolve_host_addresses(host, port);
    if (!resolved) return make_error(resolved.error().reworded("Failed to resolve hostname: " + resolved.error()));
    std::vector<net::SocketAddress> addresses = net::interleave_address_families(*resolved);
    // The ConnectionLost kind lets may_answer_from_cache accept this failure.
    if (addresses.empty()) return make_error("Failed to connect: No addresses found", qel::ErrorKind::ConnectionLost);

    // Each round returns or goes on with a shorter list, since the address just used is taken out.
    // With one address a broken session is final after attempt 1; with five, the third broken
    // session ends the loop with two addresses untried.
    for (int attempt = 1;; ++attempt) {
        auto winner = net::race_tls_connect(host, port, timeout, addresses, tls);
        // The race was given every remaining address, so its failure is final and no further
        // attempt follows.
        if (!winner) return make_error(winner.error());
        if (platform::debug_log_enabled()) platform::debug_log("imap:connect", "TLS handshake established with " + account.imap_host);
        const net::SocketAddress won = winner->address;

        auto client = std::make_unique<ImapSession>(std::make_unique<TlsTransport>(std::move(winner->stream)),
                                                    kSessionBufferSize);
        ImapStatus login = client->read_greeting();
        // Remembered because login is overwritten by the next step: a refusal is blamed on the
        // credential only after a good greeting.
        const bool greeted = login.ok();
        if (login) {
            if (credential.access_token) {
                Xoauth2Authenticator auth{account.username, *credential.access_token, &error_challenge};
                if (platform::debug_log_enabled()) platform::debug_log("imap:auth", "authenticating " + account.username + " with XOAUTH2");
                auto notice = mail::start_slow_step("Authenticating " + account.username + " with OAuth2 token");
                login = client->authenticate("XOAUTH2", [&](std::string_view challenge) { return xoauth2_response(auth, challenge); });
                if (login && platform::debug_log_enabled()) {
                    platform::debug_log("imap:auth", "XOAUTH2 authentication successful for " + account.username);
                }
            } else {
                if (platform::debug_log_enabled()) platform::debug_log("imap:auth", "authenticating " + account.username + " with password");
                auto notice = mail::start_slow_step("Logging in to IMAP server as " + account.username);
                login = client->login(account.username, credential.password.value_or(""));
                if (login && platform::debug_log_enabled()) {
                    platform::debug_log("imap:auth", "password authentication successful for " + account.username);
                }
            }
        }
        if (login) return client;

        client.reset();  // closes the connection without LOGOUT
        const ImapError& error = login.error();
        ErrorText text = describe_imap_error(error);
        if (!error.is_connection_level()) {
            // The server refused the login: say which command stores what it wants.
            const bool refused = error.kind == ImapErrorKind::No || error.kind == ImapErrorKind::Bad;
            if (greeted && refused) {
                text += config::credential_fix_hint(account);
                return make_error(ErrorText(std::move(text), ErrorKind::LoginRefused));
            }
            return make_error(text);
        }

        // Addresses that did not win the race stay in the list; only the one whose session broke
        // is dropped.
        std::vector<net::SocketAddress> rest;
        for (const auto& a : addresses) {
            if (!(a == won)) rest.push_back(a);
        }
        // After a broken IPv6 session the IPv4 addresses move to the front, each family keeping
        // its order: v4a, v6b, v4b becomes v4a, v4b, v6b. With fewer than two left there is
        // nothing to reorder.
        if (won.is_ipv6() && rest.size() >= 2) {
            std::stable_partition(rest.begin(), rest.end(), [](const net::SocketAddress& a) { return !a.is_ipv6(); });
        }
        // The caller gets the error of the last session; those before it appear only in the debug
        // log.
        if (attempt == kMaxSessionAttempts || rest.empty()) return make_error(text);
        if (platform::debug_log_enabled()) {
            platform::debug_log("net:tls", "session via " + won.to_string() + " failed with connection error (" + text +
                                            "); continuing Happy Eyeballs with next IP...");
        }
        addresses = std::move(rest);
    }
}

// The credentials resolved while a CredentialReuse lives, by account name.
std::mutex resolved_mutex;
// Number of living CredentialReuse objects, guarded by resolved_mutex like the map.
int reuse_scopes = 0;
std::map<std::string, Credential> resolved_credentials;

Result<Credential> resolve_credential(const config::EmailConfig& account) {
    {
        // The lock covers only the lookup; the password or token is resolved below without it, so
        // a slow step does not hold up other threads.
        std::lock_guard lock(resolved_mutex);
        if (auto known = resolved_credentials.find(account.name); known != resolved_credentials.end()) {
            // The mark is set on the copy: the stored entry keeps reused false, and only callers
            // served from the map see it true.
            Credential reused = known->second;
            reused.reused = true;
            return reused;
        }
    }
    Credential credential;
    if (account.oauth2) {
        std::optional<mail::SlowStep> notice = mail::start_slow_step("Retrieving OAuth2 access token for " + account.username);
        auto token = config::get_oauth_access_token(account.name, account);
        notice.reset();
        if (!token) return make_error(token.error());
        credential.access_token = std::move(*token);
    } else {
        auto password = config::resolve_password(account);
        if (!password) return make_error(password.error());
        // There are two levels: the outer result fails when resolving went wrong, the inner
        // optional is empty when no password was found. An empty string still counts as a password
        // and is sent to the server.
        if (!*password) {
            return make_error(std::string(kPasswordMissing) + account.name + "'. Set " +
                              config::password_env_var(account) +
                              ", password_enc, password_cmd, or password in configuration.");
        }
        credential.password = std::move(**password);
    }
    std::lock_guard lock(resolved_mutex);
    // Without a living scope nothing would clear the map again, so the credential then goes to
    // this caller alone.
    if (reuse_scopes > 0) resolved_credentials[account.name] = credential;
    return credential;
}

}  // namespace

CredentialReuse::CredentialReuse() {
    std::lock_guard lock(resolved_mutex);
    ++reuse_scopes;
}

// Scopes may overlap: with two alive, the first to end brings the count to 1 and keeps the map,
// the second brings it to 0 and clears it.
CredentialReuse::~CredentialReuse() {
    std::lock_guard lock(resolved_mutex);
    if (--reuse_scopes == 0) resolved_credentials.clear();
}

bool may_answer_from_cache(const ErrorText& failure) {
    return failure.is(qel::ErrorKind::ConnectionLost) || failure.is(qel::ErrorKind::CertificateUntrusted) ||
           failure.is(qel::ErrorKind::LoginRefused);
}

// The credential comes first, so that an account without one fails before a connection to the mail
// server is opened.
Result<std::unique_ptr<ImapSession>> connect_imap(const config::EmailConfig& account) {
    auto credential = resolve_credential(account);
    if (!credential) return make_error(credential.error());

    // OpenSSL is set up once the TCP connection is up, while the server prepares its side.
    const net::TlsClientConfig tls = net::deferred_tls_client_config();

    if (platform::debug_log_enabled()) {
        platform::debug_log("imap:connect", "connecting to " + account.imap_host + ":" + std::to_string(account.imap_port));
    }
    auto notice = mail::start_slow_step("Establishing secure connection to IMAP server " + account.imap_host + ":" +
                                        std::to_string(account.imap_port));
    const auto timeout = config::resolve_timeout(account);
    std::string error_challenge;
    auto session = open_imap_session(account.imap_host, account.imap_port, timeout, tls, account, *credential,
                                     error_challenge);
    // A password login leaves no challenge and so is never repeated, nor is a token that this very
    // call resolved.
    if (!session && !error_challenge.empty() && credential->reused) {
        // The token this run resolved earlier was refused (it may have expired since): one more
        // login with the token as it stands now.
        {
            // The entry must go, or resolve_credential would hand back the refused token. The
            // inner block also has to release the mutex before that call, which locks it again:
            // std::mutex is not recursive.
            std::lock_guard lock(resolved_mutex);
            resolved_credentials.erase(account.name);
        }
        if (platform::debug_log_enabled()) {
            platform::debug_log("imap:auth", "XOAUTH2 token refused for " + account.username + "; retrying with a fresh token");
        }
        auto fresh = resolve_credential(account);
        if (!fresh) return make_error(fresh.error());
        // Otherwise a second failure of another kind, such as a lost connection, would print the
        // first login's challenge.
        error_challenge.clear();
        session = open_imap_session(account.imap_host, account.imap_port, timeout, tls, account, *fresh, error_challenge);
    }
    // Printed only at this point, so a refusal cured by the second login stays silent.
    if (!session && !error_challenge.empty()) print_error_challenge(error_challenge);
    return session;
}

}  // namespace qel::imap
