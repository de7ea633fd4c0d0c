/*
 * Carries TLS client sessions over connected sockets through a custom OpenSSL BIO, which turns a
 * socket time-out into a retry condition. connect_tls_with_timeout connects TCP and calls
 * tls_handshake, which goes through TlsHandshake's begin, step and finish; finish hands the SSL
 * object and the socket to a TlsStream. One SSL_CTX may serve many connections, while an SSL
 * object has one owner at a time, who frees it. Failures are worded from OpenSSL's per-thread
 * error queue and errno, so both must be read before another call changes them.
 */
#include "mail/net/tls.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/openssl_init.hpp"

#include "base/errno_text.hpp"

namespace qel::net {

namespace {

// A TLS record carries up to 16 KiB of plaintext plus its header and tag, so 64 KiB hold three
// full records and most of a fourth.
constexpr size_t kReadAhead = 64 * 1024;
constexpr const char* kInterruptedText = "the handshake process was interrupted";

// A socket BIO that writes with MSG_NOSIGNAL, so a peer that went away gives an error instead of
// SIGPIPE. A socket time-out (EAGAIN) surfaces as "retry", which the callers read as timed out.
int bio_write(BIO* bio, const char* data, int length) {
    // The descriptor travels as an integer in the BIO's data pointer, put there by
    // TlsHandshake::begin. The BIO does not own it: the Socket closes it.
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    // A retry flag left from an earlier call would make SSL_get_error take a hard failure for a
    // wait.
    BIO_clear_retry_flags(bio);
    for (;;) {
        ssize_t n = ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
        // A short count is fine: OpenSSL keeps the rest of the record and calls again.
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
        return -1;
    }
}

// Set while a stream only looks whether a whole record has arrived: reads do not wait then.
thread_local bool reads_without_waiting = false;

int bio_read(BIO* bio, char* data, int length) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    for (;;) {
        // MSG_DONTWAIT affects this one call, so the socket itself stays in blocking mode; with
        // nothing there the answer is EAGAIN at once, passed on as a retry.
        ssize_t n = ::recv(fd, data, static_cast<size_t>(length), reads_without_waiting ? MSG_DONTWAIT : 0);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
        return -1;
    }
}

// The handshake flushes its output and fails unless the flush gives a positive result. Nothing is
// buffered here, so 1 is the whole answer; other commands, the end-of-file query included, get 0.
long bio_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// Built once, by whichever thread comes first, and kept for the life of the process because BIOs
// point to it. A failed allocation is kept as well: later calls return the same null.
BIO_METHOD* socket_bio_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qel socket");
        if (m != nullptr) {
            BIO_meth_set_write(m, bio_write);
            BIO_meth_set_read(m, bio_read);
            BIO_meth_set_ctrl(m, bio_ctrl);
        }
        return m;
    }();
    return method;
}

// The last failure on `ssl`: the TLS layer's description, of kind CertificateUntrusted when the
// peer's certificate did not verify and ConnectionLost otherwise, and the TLS library's reason
// code (0 when the failure came from elsewhere, the socket for one).
struct TlsFailure {
    ErrorText text;
    int reason = 0;
};

// The text comes from the newest queued error, then the certificate check's detail, and only
// without either from `saved_errno`. A wrong host name gives "certificate verify failed: hostname
// mismatch", the form certificate_failure_reason takes apart. Callers save errno right after the
// failing call, before SSL_get_error can change it.
TlsFailure tls_failure(SSL* ssl, int ssl_error, int saved_errno) {
    std::string text;
    unsigned long code = ERR_peek_last_error();
    // Reason numbers repeat between OpenSSL's libraries, so one from another library must not be
    // compared with the SSL_R_ constants.
    const int reason = code != 0 && ERR_GET_LIB(code) == ERR_LIB_SSL ? ERR_GET_REASON(code) : 0;
    if (code != 0) {
        const char* reason_text = ERR_reason_error_string(code);
        text = reason_text ? reason_text : "unknown TLS error";
    }
    if (ssl != nullptr) {
        // Still X509_V_OK when the handshake failed before a certificate was checked, so nothing
        // is added then.
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            std::string detail = X509_verify_cert_error_string(verify);
            text = text.empty() ? detail : text + ": " + detail;
        }
    }
    ERR_clear_error();
    const ErrorKind kind =
        reason == SSL_R_CERTIFICATE_VERIFY_FAILED ? ErrorKind::CertificateUntrusted : ErrorKind::ConnectionLost;
    if (text.empty()) {
        if (ssl_error == SSL_ERROR_SYSCALL && saved_errno != 0) text = base::errno_text(saved_errno);
        else if (ssl_error == SSL_ERROR_ZERO_RETURN || ssl_error == SSL_ERROR_SYSCALL) text = "unexpected end of file";
        else text = "unknown TLS error";
    }
    return {ErrorText(std::move(text), kind), reason};
}

// The text of a failure to set up a handshake (not the server's doing).
std::string setup_failure_text() { return tls_failure(nullptr, SSL_ERROR_SSL, 0).text; }

}  // namespace

// Shared by the copies of one deferred configuration. `context` or `error` is written inside
// call_once and read only after it returns, so no further lock is needed.
struct DeferredTlsContext {
    std::once_flag once;
    std::shared_ptr<SSL_CTX> context;
    std::string error;
};

Result<TlsClientConfig> make_tls_client_config() {
    if (auto loaded = platform::load_openssl(); !loaded) return make_error(loaded.error());
    ERR_clear_error();
    // shared_ptr runs its deleter for a null pointer too, which SSL_CTX_free ignores.
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    auto failed = [] {
        unsigned long code = ERR_get_error();
        ERR_clear_error();
        const char* reason = code ? ERR_reason_error_string(code) : nullptr;
        return make_error(reason ? reason : "could not set up TLS");
    };
    if (!context) return failed();
    if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) return failed();
    // Without SSL_VERIFY_PEER a client handshake completes even when the certificate check failed.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // The system's roots; OpenSSL reads SSL_CERT_FILE and SSL_CERT_DIR here.
    if (SSL_CTX_set_default_verify_paths(context.get()) != 1) return failed();
    // A record without application data, such as a session ticket, would otherwise end SSL_read
    // with WANT_READ, which read_some reports as a time-out.
    SSL_CTX_set_mode(context.get(), SSL_MODE_AUTO_RETRY);
    // Read ahead: each read of the socket takes whatever has arrived, up to 64 KiB, instead of one
    // TLS record header and then its body; a mail download is mostly full records back to back.
    SSL_CTX_set_read_ahead(context.get(), 1);
    SSL_CTX_set_default_read_buffer_len(context.get(), kReadAhead);
    // Checked here because begin passes the method to BIO_new without testing it.
    if (socket_bio_method() == nullptr) return failed();
    return TlsClientConfig{std::move(context), nullptr};
}

TlsClientConfig deferred_tls_client_config() { return TlsClientConfig{nullptr, std::make_shared<DeferredTlsContext>()}; }

TlsStream::TlsStream(Socket socket, SSL* ssl, TlsClientConfig config, SocketAddress peer)
    : socket_(std::move(socket)), ssl_(ssl), config_(std::move(config)), peer_(peer) {}

TlsStream::TlsStream(TlsStream&& other) noexcept
    : socket_(std::move(other.socket_)), ssl_(other.ssl_), config_(std::move(other.config_)), peer_(other.peer_) {
    // The moved-from stream must not free the session as well. The BIO knows the descriptor by
    // number, so it needs no change when the Socket moves.
    other.ssl_ = nullptr;
}

TlsStream& TlsStream::operator=(TlsStream&& other) noexcept {
    if (this != &other) {
        // The old session ends without close_notify; only close() sends one.
        if (ssl_ != nullptr) SSL_free(ssl_);
        socket_ = std::move(other.socket_);
        ssl_ = other.ssl_;
        other.ssl_ = nullptr;
        config_ = std::move(other.config_);
        peer_ = other.peer_;
    }
    return *this;
}

TlsStream::~TlsStream() {
    if (ssl_ != nullptr) SSL_free(ssl_);
}

void TlsStream::close() {
    if (ssl_ != nullptr) {
        // Called once, this sends close_notify and does not wait for the peer's. A closed socket
        // is skipped, since the BIO still holds the old number, which another file may have by
        // then.
        if (socket_.is_open()) SSL_shutdown(ssl_);
        ERR_clear_error();
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    socket_.close();
}

Result<size_t> TlsStream::read_some(char* buffer, size_t size) {
    if (ssl_ == nullptr) return make_error("connection closed", ErrorKind::ConnectionLost);
    if (size == 0) return size_t{0};
    ERR_clear_error();
    // The end-of-file test below relies on this: recv returning 0 leaves errno alone, so a value
    // still 0 means the peer closed rather than that the socket failed.
    errno = 0;
    // SSL_read takes an int: a 3 GiB buffer is offered as 1 GiB instead of a negative length, and
    // the caller reads on.
    int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<size_t>(size, 1 << 30)));
    if (n > 0) return static_cast<size_t>(n);
    const int saved = errno;
    const int error = SSL_get_error(ssl_, n);
    if (error == SSL_ERROR_ZERO_RETURN) return size_t{0};
    // On a blocking socket this means that the socket's time-out ran out inside bio_read or
    // bio_write.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        return make_error("read timed out", ErrorKind::ConnectionLost);
    }
    if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && saved == 0) return size_t{0};  // EOF without close_notify
    return make_error(tls_failure(ssl_, error, saved).text);
}

bool TlsStream::readable_within(std::chrono::milliseconds timeout) {
    // Without a session the answer is true, so that the next read reports "connection closed".
    if (ssl_ == nullptr || SSL_pending(ssl_) > 0) return true;
    // Read-ahead is on, so OpenSSL may hold bytes the socket no longer shows (SSL_has_pending):
    // whole records, or part of one whose rest has not come (a link that stalls in the middle of a
    // record), which a read would wait for. Only a record that can be decrypted now counts.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool arrived = SSL_has_pending(ssl_) == 1;
    for (;;) {
        if (arrived) {
            char byte = 0;
            // Must be off again straight after the peek: left on, it would make later reads on
            // this thread report a time-out whenever no data is waiting.
            reads_without_waiting = true;
            ERR_clear_error();
            // Peeking decrypts the record but leaves its bytes for the next read_some.
            const int n = SSL_peek(ssl_, &byte, 1);
            reads_without_waiting = false;
            if (n > 0) return true;
            const int error = SSL_get_error(ssl_, n);
            ERR_clear_error();
            if (error != SSL_ERROR_WANT_READ) return true;  // the end, or a failure: the read reports it
        }
        // Each round waits only for what remains: of 1000 ms, a partial record after 300 ms leaves
        // 700. With a `timeout` of 0 only bytes OpenSSL already holds are looked at, as poll is
        // not reached.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{socket_.fd(), POLLIN, 0};
        // A poll that fails, on a signal for one, also leads to a peek, which does not wait and
        // settles the matter.
        if (::poll(&p, 1, static_cast<int>(left.count())) == 0) return false;
        arrived = true;
    }
}

Status TlsStream::write_all(std::string_view data) {
    if (ssl_ == nullptr) return make_error("connection closed", ErrorKind::ConnectionLost);
    // Empty data succeeds without touching the session. Pieces are capped at 1 GiB, so 2.5 GiB
    // take three rounds. After an error the caller cannot tell how much was sent.
    while (!data.empty()) {
        ERR_clear_error();
        errno = 0;
        int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 30)));
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        const int saved = errno;
        const int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            ERR_clear_error();
            return make_error("write timed out", ErrorKind::ConnectionLost);
        }
        return make_error(tls_failure(ssl_, error, saved).text);
    }
    return {};
}

Result<TlsHandshake> TlsHandshake::begin(Socket socket, const SocketAddress& peer, const std::string& host,
                                         const TlsClientConfig& config) {
    if (auto loaded = platform::load_openssl(); !loaded) return make_error(loaded.error());
    std::shared_ptr<SSL_CTX> context = config.context;
    if (!context && config.deferred) {
        DeferredTlsContext& deferred = *config.deferred;
        // Handshakes that arrive together wait for the first to build the context. A failure is
        // stored, not thrown, so the flag counts as done and the build is not tried again.
        std::call_once(deferred.once, [&] {
            if (auto built = make_tls_client_config()) deferred.context = std::move(built->context);
            else deferred.error = built.error();
        });
        if (!deferred.context) return make_error(deferred.error);
        context = deferred.context;
    }
    if (!context) return make_error("TLS handshake failed: no TLS configuration");
    ERR_clear_error();
    SSL* ssl = SSL_new(context.get());
    if (ssl == nullptr) return make_error("TLS handshake failed: " + setup_failure_text());
    // From here on the handshake owns `ssl` and the socket, so the early returns below release
    // both.
    TlsHandshake handshake(std::move(socket), ssl, std::move(context), peer);
    BIO* bio = BIO_new(socket_bio_method());
    if (bio == nullptr) return make_error("TLS handshake failed: " + setup_failure_text());
    // Taken from the handshake because the `socket` parameter has been moved from.
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(handshake.socket_.fd())));
    // OpenSSL refuses to read or write through a BIO that is not marked initialised.
    BIO_set_init(bio, 1);
    // With one BIO for both directions the session takes over its single reference; SSL_free
    // releases it.
    SSL_set_bio(ssl, bio, bio);

    // The certificate must name the host; an IP literal is matched as an address (and is never
    // sent as server name indication, which carries names only).
    const bool literal = is_ip_literal(host);
    bool names_set = literal ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1
                             : SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
    if (!names_set) return make_error("TLS handshake failed: " + setup_failure_text());
    // A certificate for "mail*.example.org" is refused; "*.example.org" still matches one whole
    // label.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return handshake;
}

TlsHandshake::TlsHandshake(Socket socket, SSL* ssl, std::shared_ptr<SSL_CTX> context, SocketAddress peer)
    : socket_(std::move(socket)), ssl_(ssl), context_(std::move(context)), peer_(peer) {}

TlsHandshake::TlsHandshake(TlsHandshake&& other) noexcept
    : socket_(std::move(other.socket_)), ssl_(other.ssl_), context_(std::move(other.context_)), peer_(other.peer_) {
    other.ssl_ = nullptr;
}

TlsHandshake::~TlsHandshake() {
    if (ssl_ != nullptr) SSL_free(ssl_);
}

// Call again once the socket is ready, until it gives None. On a blocking socket an answer of Read
// or Write means that the time-out has run out.
Result<TlsHandshake::Wait> TlsHandshake::step() {
    errno = 0;
    int rc = SSL_connect(ssl_);
    if (rc == 1) return Wait::None;
    const int saved = errno;
    const int error = SSL_get_error(ssl_, rc);
    if (error == SSL_ERROR_WANT_WRITE) return Wait::Write;
    if (error == SSL_ERROR_WANT_READ || (error == SSL_ERROR_SYSCALL && (saved == EAGAIN || saved == EWOULDBLOCK))) {
        return Wait::Read;
    }
    const TlsFailure failure = tls_failure(ssl_, error, saved);
    return make_error(failure.text.reworded("TLS handshake failed: " + failure.text +
                                            handshake_failure_advice(failure.reason, SSL_get_verify_result(ssl_),
                                                                     peer_.port())));
}

// Valid only after step gave None. The socket's mode is left as it is: a non-blocking one must be
// set to blocking first, or the stream reports every wait as a time-out.
TlsStream TlsHandshake::finish() && {
    SSL* ssl = ssl_;
    ssl_ = nullptr;
    return TlsStream(std::move(socket_), ssl, TlsClientConfig{std::move(context_), nullptr}, peer_);
}

Result<TlsStream> tls_handshake(Socket socket, const SocketAddress& peer, const std::string& host,
                                const TlsClientConfig& config, std::chrono::seconds timeout,
                                std::chrono::steady_clock::time_point started) {
    auto handshake = TlsHandshake::begin(std::move(socket), peer, host, config);
    if (!handshake) return make_error(handshake.error());
    // The socket blocks within its time-outs: a handshake that would still wait has timed out or
    // was interrupted.
    auto stepped = handshake->step();
    if (!stepped) return make_error(stepped.error());
    if (*stepped != TlsHandshake::Wait::None) {
        ERR_clear_error();
        return make_error(describe_tls_handshake_error(timeout, started));
    }
    return std::move(*handshake).finish();
}

std::string handshake_failure_advice(int reason, long verify_result, uint16_t port) {
    switch (verify_result) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            // The leading newline matters: certificate_failure_reason cuts the text there.
            return "\nThe server's certificate is not signed by an authority this system trusts. If you trust it, "
                   "add the authority's certificate to the system's trusted certificates, or name a file that holds "
                   "it in SSL_CERT_FILE.";
        default:
            break;
    }
    // What OpenSSL makes of a plain-text greeting ("* OK", "220 ...") read as a TLS record.
    if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG) {
        // Read as a record header, the five bytes "* OK " put 0x4B20 in the length field: 19232
        // bytes, more than a record may hold.
        return fmt::format(" (the server on port {} does not speak TLS: it may be a plain-text or STARTTLS port; "
                           "check the port number)",
                           port);
    }
    return {};
}

ErrorText describe_tls_handshake_error(std::chrono::seconds timeout, std::chrono::steady_clock::time_point started) {
    // With a `timeout` of 10 s the limit is 9.5 s: stopping after 9.7 s is a time-out, after 3 s
    // an interruption. A `timeout` of 0 makes the limit negative and always counts as timed out.
    const auto limit = timeout - std::chrono::milliseconds(500);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (limit.count() <= 0 || elapsed >= limit) {
        return ErrorText("TLS handshake timed out after " + std::to_string(timeout.count()) + "s",
                         ErrorKind::ConnectionLost, NetCause::TlsTimedOut);
    }
    return ErrorText(std::string("TLS handshake interrupted: ") + kInterruptedText, ErrorKind::ConnectionLost);
}

// "TLS handshake failed: certificate verify failed: certificate has expired" gives "certificate
// has expired". When the phrase is missing or nothing follows it, the phrase itself is the answer.
std::optional<std::string> certificate_failure_reason(const ErrorText& error) {
    if (!error.is(ErrorKind::CertificateUntrusted)) return std::nullopt;
    // The handshake's text names the check's own reason after OpenSSL's.
    constexpr std::string_view kVerifyFailed = "certificate verify failed";
    const std::string_view error_text = error;
    const size_t at = error_text.find(kVerifyFailed);
    if (at == std::string_view::npos) return std::string(kVerifyFailed);
    std::string_view reason = error_text.substr(at + kVerifyFailed.size());
    if (reason.starts_with(": ")) reason.remove_prefix(2);
    if (const size_t end = reason.find('\n'); end != std::string_view::npos) reason = reason.substr(0, end);
    return std::string(reason.empty() ? kVerifyFailed : reason);
}

Result<TlsStream> connect_tls_with_timeout(const SocketAddress& address, const std::string& host,
                                           std::chrono::seconds timeout, const TlsClientConfig& config) {
    // Taken before the TCP connect, so time spent there counts when the handshake's failure is
    // worded. It does not bound the total: each socket read or write may wait the full `timeout`.
    const auto started = std::chrono::steady_clock::now();
    auto socket = connect_tcp_with_timeout(address, host, timeout);
    if (!socket) return make_error(socket.error());
    return tls_handshake(std::move(*socket), address, host, config, timeout, started);
}

}  // namespace qel::net
