#pragma once
// TLS client connections on OpenSSL: TLS 1.2 at least, server name indication, the certificate
// chain checked against the system's trusted roots (SSL_CERT_FILE and SSL_CERT_DIR are honoured)
// and the host name (or IP address) checked against the certificate. There is no way to turn
// the checks off.

#include <chrono>
#include <memory>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "mail/net/socket_address.hpp"
#include "mail/net/stream.hpp"
#include "mail/net/tcp.hpp"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace qel::net {

struct DeferredTlsContext;

// The TLS client settings of one operation; copies share one OpenSSL context, which lives as
// long as the last copy (attempt threads hold their own copy). Deferred settings have no
// context until the first handshake builds it.
struct TlsClientConfig {
    std::shared_ptr<SSL_CTX> context;
    std::shared_ptr<DeferredTlsContext> deferred;
};

// Builds the settings with the defaults above; the error is the TLS layer's text.
Result<TlsClientConfig> make_tls_client_config();

// The same settings, built by the first handshake that uses them, once its TCP connection is
// up: a server that starts a process for each connection gets ready while OpenSSL is loaded
// and set up here. A failure to build them fails every handshake with make_tls_client_config's
// text.
TlsClientConfig deferred_tls_client_config();

// A connected TLS stream over its own socket. Reads and writes keep the socket's time-outs.
class TlsStream final : public ByteStream {
public:
    TlsStream(Socket socket, SSL* ssl, TlsClientConfig config, SocketAddress peer);
    TlsStream(TlsStream&&) noexcept;
    TlsStream& operator=(TlsStream&&) noexcept;
    ~TlsStream() override;

    Result<size_t> read_some(char* buffer, size_t size) override;
    Status write_all(std::string_view data) override;
    // False when no byte arrived to be read within `timeout`; true when one did (or the socket
    // reports an error, which the next read meets).
    bool readable_within(std::chrono::milliseconds timeout);
    // Sends close_notify (best effort) and closes the socket.
    void close();
    const SocketAddress& peer() const { return peer_; }

private:
    Socket socket_;
    SSL* ssl_ = nullptr;
    TlsClientConfig config_;
    SocketAddress peer_;
};

// A client handshake over a connected socket for `host`, driven one step at a time; on a
// non-blocking socket each step that would wait says for what (the connection race polls it).
class TlsHandshake {
public:
    enum class Wait { None, Read, Write };  // None: the handshake is complete

    // The TLS session set up for `host` (certificate names, server name indication); the errors
    // are tls_handshake's.
    static Result<TlsHandshake> begin(Socket socket, const SocketAddress& peer, const std::string& host,
                                      const TlsClientConfig& config);
    TlsHandshake(TlsHandshake&&) noexcept;
    TlsHandshake& operator=(TlsHandshake&&) = delete;
    ~TlsHandshake();

    // Runs the handshake as far as the socket allows: "TLS handshake failed: {}" as tls_handshake
    // words it.
    Result<Wait> step();
    const Socket& socket() const { return socket_; }
    // The stream of a complete handshake.
    TlsStream finish() &&;

private:
    TlsHandshake(Socket socket, SSL* ssl, std::shared_ptr<SSL_CTX> context, SocketAddress peer);

    Socket socket_;
    SSL* ssl_ = nullptr;
    std::shared_ptr<SSL_CTX> context_;
    SocketAddress peer_;
};

// Runs the client handshake over a connected socket for `host`. `started` is when the
// connection attempt began: an unfinished handshake gives "TLS handshake timed out after {T}s"
// when at least T minus 500 ms have passed since then, "TLS handshake interrupted: {}" before;
// any other failure "TLS handshake failed: {}" with the TLS layer's text.
Result<TlsStream> tls_handshake(Socket socket, const SocketAddress& peer, const std::string& host,
                                const TlsClientConfig& config, std::chrono::seconds timeout,
                                std::chrono::steady_clock::time_point started);

// What a failed handshake (OpenSSL's `reason` code, the certificate check's `verify_result`) adds
// for the user: how to trust a certificate authority the system does not know, or that `port`
// does not speak TLS at all. Empty for other failures.
std::string handshake_failure_advice(int reason, long verify_result, uint16_t port);

// The failure of a handshake that did not complete because a read or write would block (the
// socket's time-out): timed out (cause TlsTimedOut) when at least T minus 500 ms have passed
// since `started`, interrupted before that.
ErrorText describe_tls_handshake_error(std::chrono::seconds timeout, std::chrono::steady_clock::time_point started);

// The reason a CertificateUntrusted error gives for the peer certificate that did not verify
// ("hostname mismatch", "certificate has expired", ...): the check's own text, which the
// handshake's text carries after "certificate verify failed". None for any other failure.
std::optional<std::string> certificate_failure_reason(const ErrorText& error);

// TCP connect (connect_tcp_with_timeout) followed by the handshake.
Result<TlsStream> connect_tls_with_timeout(const SocketAddress& address, const std::string& host,
                                           std::chrono::seconds timeout, const TlsClientConfig& config);

}  // namespace qel::net
