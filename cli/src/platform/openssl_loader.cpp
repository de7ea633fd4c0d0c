// OpenSSL loaded with its first use instead of at every start: libcrypto and libssl are large and
// bound at load time, and most commands read only the local cache. The program is not linked
// against them; this file defines each OpenSSL function it calls, with the header's own
// signature, as a forwarder to the library's function, which the first call of any of them
// looks up. Loading also initialises OpenSSL (platform/openssl_init.hpp): no caller has to. Start-up
// loads the libraries before a command that needs them runs, so a missing one is an error before
// anything happens, and every function that uses OpenSSL outside such a command calls
// load_openssl() first and returns its error. Should a forwarder still be called without the
// libraries, it returns what its function returns on failure (0 or a null pointer).
//
// The list is what the program imports, macros included (SSL_set_tlsext_host_name and the like
// expand to SSL_ctrl): a function missing here fails the link, a signature that differs from the
// header fails the compilation. libcurl, loaded later, needs the same sonames, so it meets these
// same library instances.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <dlfcn.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/openssl_init.hpp"
#include "platform/shared_library.hpp"

#define QEL_OPENSSL_TEXT2(x) #x
#define QEL_OPENSSL_TEXT(x) QEL_OPENSSL_TEXT2(x)

namespace {

// (library, function) for every forwarder below.
#define QEL_OPENSSL_FUNCTIONS(X) \
    X(crypto, BIO_clear_flags) \
    X(crypto, BIO_free) \
    X(crypto, BIO_get_data) \
    X(crypto, BIO_get_new_index) \
    X(crypto, BIO_meth_new) \
    X(crypto, BIO_meth_set_ctrl) \
    X(crypto, BIO_meth_set_read) \
    X(crypto, BIO_meth_set_write) \
    X(crypto, BIO_new) \
    X(crypto, BIO_new_mem_buf) \
    X(crypto, BIO_set_data) \
    X(crypto, BIO_set_flags) \
    X(crypto, BIO_set_init) \
    X(crypto, ERR_clear_error) \
    X(crypto, ERR_error_string_n) \
    X(crypto, ERR_get_error) \
    X(crypto, ERR_peek_error) \
    X(crypto, ERR_peek_last_error) \
    X(crypto, ERR_reason_error_string) \
    X(crypto, EVP_CIPHER_CTX_ctrl) \
    X(crypto, EVP_CIPHER_CTX_free) \
    X(crypto, EVP_CIPHER_CTX_new) \
    X(crypto, EVP_DecryptFinal_ex) \
    X(crypto, EVP_DecryptInit_ex) \
    X(crypto, EVP_DecryptUpdate) \
    X(crypto, EVP_Digest) \
    X(crypto, EVP_DigestVerify) \
    X(crypto, EVP_DigestVerifyInit) \
    X(crypto, EVP_EncodeBlock) \
    X(crypto, EVP_EncryptFinal_ex) \
    X(crypto, EVP_EncryptInit_ex) \
    X(crypto, EVP_EncryptUpdate) \
    X(crypto, EVP_MD_CTX_free) \
    X(crypto, EVP_MD_CTX_new) \
    X(crypto, EVP_PKEY_free) \
    X(crypto, EVP_PKEY_get_id) \
    X(crypto, EVP_PKEY_new_raw_public_key) \
    X(crypto, EVP_aes_256_gcm) \
    X(crypto, EVP_sha256) \
    X(ssl, OPENSSL_init_ssl) \
    X(crypto, PEM_read_bio_PUBKEY) \
    X(crypto, RAND_bytes) \
    X(crypto, SHA256) \
    X(ssl, SSL_CTX_ctrl) \
    X(ssl, SSL_CTX_free) \
    X(ssl, SSL_CTX_new) \
    X(ssl, SSL_CTX_set_default_read_buffer_len) \
    X(ssl, SSL_CTX_set_default_verify_paths) \
    X(ssl, SSL_CTX_set_verify) \
    X(ssl, SSL_connect) \
    X(ssl, SSL_ctrl) \
    X(ssl, SSL_free) \
    X(ssl, SSL_get0_param) \
    X(ssl, SSL_get_error) \
    X(ssl, SSL_get_verify_result) \
    X(ssl, SSL_new) \
    X(ssl, SSL_has_pending) \
    X(ssl, SSL_peek) \
    X(ssl, SSL_pending) \
    X(ssl, SSL_read) \
    X(ssl, SSL_set1_host) \
    X(ssl, SSL_set_bio) \
    X(ssl, SSL_set_hostflags) \
    X(ssl, SSL_shutdown) \
    X(ssl, SSL_write) \
    X(ssl, TLS_client_method) \
    X(crypto, X509_VERIFY_PARAM_set1_ip_asc) \
    X(crypto, X509_verify_cert_error_string) \
    X(crypto, d2i_PUBKEY)

enum class Library { crypto, ssl };

enum Function : size_t {
#define QEL_OPENSSL_ENUM(library, name) k_##name,
    QEL_OPENSSL_FUNCTIONS(QEL_OPENSSL_ENUM)
#undef QEL_OPENSSL_ENUM
        kFunctionCount
};

struct Entry {
    Library library;
    const char* name;
};

constexpr Entry kEntries[] = {
#define QEL_OPENSSL_ENTRY(library, name) {Library::library, #name},
    QEL_OPENSSL_FUNCTIONS(QEL_OPENSSL_ENTRY)
#undef QEL_OPENSSL_ENTRY
};
static_assert(std::size(kEntries) == kFunctionCount);

constexpr const char* kCryptoLibrary = "libcrypto.so." QEL_OPENSSL_TEXT(OPENSSL_VERSION_MAJOR);
constexpr const char* kSslLibrary = "libssl.so." QEL_OPENSSL_TEXT(OPENSSL_VERSION_MAJOR);

struct Loaded {
    std::array<void*, kFunctionCount> addresses{};
    std::string error;  // empty when every function was found and OpenSSL initialised
};

// The addresses of every function, looked up once (thread-safe) by the first call of any, and
// OpenSSL's initialisation.
const Loaded& loaded() {
    static const Loaded result = [] {
        Loaded out;
        std::string reason;
        void* crypto = qel::platform::open_library(kCryptoLibrary, reason);
        if (crypto == nullptr) {
            out.error = qel::platform::load_failure_text(kCryptoLibrary, reason);
            return out;
        }
        void* ssl = qel::platform::open_library(kSslLibrary, reason);
        if (ssl == nullptr) {
            out.error = qel::platform::load_failure_text(kSslLibrary, reason);
            return out;
        }
        for (size_t i = 0; i < kFunctionCount; ++i) {
            const bool in_ssl = kEntries[i].library == Library::ssl;
            out.addresses[i] = ::dlsym(in_ssl ? ssl : crypto, kEntries[i].name);
            if (out.addresses[i] == nullptr) {
                out.error = qel::platform::load_failure_text(in_ssl ? kSslLibrary : kCryptoLibrary,
                                                             std::string("undefined symbol: ") + kEntries[i].name);
                return out;
            }
        }
        auto init = reinterpret_cast<decltype(&::OPENSSL_init_ssl)>(out.addresses[k_OPENSSL_init_ssl]);
        // Both programs join every thread they start before main returns, so OpenSSL may free
        // its state at exit.
        if (init(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
            out.error = qel::platform::load_failure_text(kSslLibrary, "its initialisation failed");
        }
        return out;
    }();
    return result;
}

// Calls the function at `index` of the table; without the libraries, returns the failure value of
// its result type (0, a null pointer) instead.
template <size_t index, class Function, class... Args>
auto forward(Args... args) {
    const Loaded& l = loaded();
    using Returned = decltype(std::declval<Function>()(args...));
    if (!l.error.empty()) {
        if constexpr (std::is_void_v<Returned>) return;
        else return Returned{};
    }
    return reinterpret_cast<Function>(l.addresses[index])(args...);
}

}  // namespace

#define QEL_BOUND(name) forward<k_##name, decltype(&::name)>

// Hidden: the forwarders serve this program's own calls only. A library that calls OpenSSL itself
// (one of the desktop program's, or libcrypto in a test program that links it) binds to the real
// functions, not to these.
#define QEL_FORWARDER __attribute__((visibility("hidden")))

extern "C" {

QEL_FORWARDER void BIO_clear_flags(BIO* b, int flags) { QEL_BOUND(BIO_clear_flags)(b, flags); }
QEL_FORWARDER int BIO_free(BIO* a) { return QEL_BOUND(BIO_free)(a); }
QEL_FORWARDER void* BIO_get_data(BIO* a) { return QEL_BOUND(BIO_get_data)(a); }
QEL_FORWARDER int BIO_get_new_index() { return QEL_BOUND(BIO_get_new_index)(); }
QEL_FORWARDER BIO_METHOD* BIO_meth_new(int type, const char* name) { return QEL_BOUND(BIO_meth_new)(type, name); }
QEL_FORWARDER int BIO_meth_set_ctrl(BIO_METHOD* biom, long (*ctrl_fn)(BIO*, int, long, void*)) {
    return QEL_BOUND(BIO_meth_set_ctrl)(biom, ctrl_fn);
}
QEL_FORWARDER int BIO_meth_set_read(BIO_METHOD* biom, int (*read_fn)(BIO*, char*, int)) {
    return QEL_BOUND(BIO_meth_set_read)(biom, read_fn);
}
QEL_FORWARDER int BIO_meth_set_write(BIO_METHOD* biom, int (*write_fn)(BIO*, const char*, int)) {
    return QEL_BOUND(BIO_meth_set_write)(biom, write_fn);
}
QEL_FORWARDER BIO* BIO_new(const BIO_METHOD* type) { return QEL_BOUND(BIO_new)(type); }
QEL_FORWARDER BIO* BIO_new_mem_buf(const void* buf, int len) { return QEL_BOUND(BIO_new_mem_buf)(buf, len); }
QEL_FORWARDER void BIO_set_data(BIO* a, void* ptr) { QEL_BOUND(BIO_set_data)(a, ptr); }
QEL_FORWARDER void BIO_set_flags(BIO* b, int flags) { QEL_BOUND(BIO_set_flags)(b, flags); }
QEL_FORWARDER void BIO_set_init(BIO* a, int init) { QEL_BOUND(BIO_set_init)(a, init); }
QEL_FORWARDER void ERR_clear_error() { QEL_BOUND(ERR_clear_error)(); }
QEL_FORWARDER void ERR_error_string_n(unsigned long e, char* buf, size_t len) {
    QEL_BOUND(ERR_error_string_n)(e, buf, len);
}
QEL_FORWARDER unsigned long ERR_get_error() { return QEL_BOUND(ERR_get_error)(); }
QEL_FORWARDER unsigned long ERR_peek_error() { return QEL_BOUND(ERR_peek_error)(); }
QEL_FORWARDER unsigned long ERR_peek_last_error() { return QEL_BOUND(ERR_peek_last_error)(); }
QEL_FORWARDER const char* ERR_reason_error_string(unsigned long e) { return QEL_BOUND(ERR_reason_error_string)(e); }
QEL_FORWARDER int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
    return QEL_BOUND(EVP_CIPHER_CTX_ctrl)(ctx, type, arg, ptr);
}
QEL_FORWARDER void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* c) { QEL_BOUND(EVP_CIPHER_CTX_free)(c); }
QEL_FORWARDER EVP_CIPHER_CTX* EVP_CIPHER_CTX_new() { return QEL_BOUND(EVP_CIPHER_CTX_new)(); }
QEL_FORWARDER int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* outm, int* outl) {
    return QEL_BOUND(EVP_DecryptFinal_ex)(ctx, outm, outl);
}
QEL_FORWARDER int EVP_DecryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl,
                                     const unsigned char* key, const unsigned char* iv) {
    return QEL_BOUND(EVP_DecryptInit_ex)(ctx, cipher, impl, key, iv);
}
QEL_FORWARDER int EVP_DecryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in,
                                    int inl) {
    return QEL_BOUND(EVP_DecryptUpdate)(ctx, out, outl, in, inl);
}
QEL_FORWARDER int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                             ENGINE* impl) {
    return QEL_BOUND(EVP_Digest)(data, count, md, size, type, impl);
}
QEL_FORWARDER int EVP_DigestVerify(EVP_MD_CTX* ctx, const unsigned char* sigret, size_t siglen,
                                   const unsigned char* tbs, size_t tbslen) {
    return QEL_BOUND(EVP_DigestVerify)(ctx, sigret, siglen, tbs, tbslen);
}
QEL_FORWARDER int EVP_DigestVerifyInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e,
                                       EVP_PKEY* pkey) {
    return QEL_BOUND(EVP_DigestVerifyInit)(ctx, pctx, type, e, pkey);
}
QEL_FORWARDER int EVP_EncodeBlock(unsigned char* t, const unsigned char* f, int n) {
    return QEL_BOUND(EVP_EncodeBlock)(t, f, n);
}
QEL_FORWARDER int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
    return QEL_BOUND(EVP_EncryptFinal_ex)(ctx, out, outl);
}
QEL_FORWARDER int EVP_EncryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl,
                                     const unsigned char* key, const unsigned char* iv) {
    return QEL_BOUND(EVP_EncryptInit_ex)(ctx, cipher, impl, key, iv);
}
QEL_FORWARDER int EVP_EncryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in,
                                    int inl) {
    return QEL_BOUND(EVP_EncryptUpdate)(ctx, out, outl, in, inl);
}
QEL_FORWARDER void EVP_MD_CTX_free(EVP_MD_CTX* ctx) { QEL_BOUND(EVP_MD_CTX_free)(ctx); }
QEL_FORWARDER EVP_MD_CTX* EVP_MD_CTX_new() { return QEL_BOUND(EVP_MD_CTX_new)(); }
QEL_FORWARDER void EVP_PKEY_free(EVP_PKEY* pkey) { QEL_BOUND(EVP_PKEY_free)(pkey); }
QEL_FORWARDER int EVP_PKEY_get_id(const EVP_PKEY* pkey) { return QEL_BOUND(EVP_PKEY_get_id)(pkey); }
QEL_FORWARDER EVP_PKEY* EVP_PKEY_new_raw_public_key(int type, ENGINE* e, const unsigned char* pub, size_t len) {
    return QEL_BOUND(EVP_PKEY_new_raw_public_key)(type, e, pub, len);
}
QEL_FORWARDER const EVP_CIPHER* EVP_aes_256_gcm() { return QEL_BOUND(EVP_aes_256_gcm)(); }
QEL_FORWARDER const EVP_MD* EVP_sha256() { return QEL_BOUND(EVP_sha256)(); }
QEL_FORWARDER int OPENSSL_init_ssl(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings) {
    return QEL_BOUND(OPENSSL_init_ssl)(opts, settings);
}
QEL_FORWARDER EVP_PKEY* PEM_read_bio_PUBKEY(BIO* out, EVP_PKEY** x, pem_password_cb* cb, void* u) {
    return QEL_BOUND(PEM_read_bio_PUBKEY)(out, x, cb, u);
}
QEL_FORWARDER int RAND_bytes(unsigned char* buf, int num) { return QEL_BOUND(RAND_bytes)(buf, num); }
QEL_FORWARDER unsigned char* SHA256(const unsigned char* d, size_t n, unsigned char* md) {
    return QEL_BOUND(SHA256)(d, n, md);
}
QEL_FORWARDER long SSL_CTX_ctrl(SSL_CTX* ctx, int cmd, long larg, void* parg) {
    return QEL_BOUND(SSL_CTX_ctrl)(ctx, cmd, larg, parg);
}
QEL_FORWARDER void SSL_CTX_free(SSL_CTX* ctx) { QEL_BOUND(SSL_CTX_free)(ctx); }
QEL_FORWARDER SSL_CTX* SSL_CTX_new(const SSL_METHOD* meth) { return QEL_BOUND(SSL_CTX_new)(meth); }
QEL_FORWARDER void SSL_CTX_set_default_read_buffer_len(SSL_CTX* ctx, size_t len) {
    QEL_BOUND(SSL_CTX_set_default_read_buffer_len)(ctx, len);
}
QEL_FORWARDER int SSL_CTX_set_default_verify_paths(SSL_CTX* ctx) {
    return QEL_BOUND(SSL_CTX_set_default_verify_paths)(ctx);
}
QEL_FORWARDER void SSL_CTX_set_verify(SSL_CTX* ctx, int mode, SSL_verify_cb callback) {
    QEL_BOUND(SSL_CTX_set_verify)(ctx, mode, callback);
}
QEL_FORWARDER int SSL_connect(SSL* ssl) { return QEL_BOUND(SSL_connect)(ssl); }
QEL_FORWARDER long SSL_ctrl(SSL* ssl, int cmd, long larg, void* parg) {
    return QEL_BOUND(SSL_ctrl)(ssl, cmd, larg, parg);
}
QEL_FORWARDER void SSL_free(SSL* ssl) { QEL_BOUND(SSL_free)(ssl); }
QEL_FORWARDER X509_VERIFY_PARAM* SSL_get0_param(SSL* ssl) { return QEL_BOUND(SSL_get0_param)(ssl); }
QEL_FORWARDER int SSL_get_error(const SSL* s, int ret_code) { return QEL_BOUND(SSL_get_error)(s, ret_code); }
QEL_FORWARDER long SSL_get_verify_result(const SSL* ssl) { return QEL_BOUND(SSL_get_verify_result)(ssl); }
QEL_FORWARDER SSL* SSL_new(SSL_CTX* ctx) { return QEL_BOUND(SSL_new)(ctx); }
QEL_FORWARDER int SSL_has_pending(const SSL* s) { return QEL_BOUND(SSL_has_pending)(s); }
QEL_FORWARDER int SSL_peek(SSL* ssl, void* buf, int num) { return QEL_BOUND(SSL_peek)(ssl, buf, num); }
QEL_FORWARDER int SSL_pending(const SSL* s) { return QEL_BOUND(SSL_pending)(s); }
QEL_FORWARDER int SSL_read(SSL* ssl, void* buf, int num) { return QEL_BOUND(SSL_read)(ssl, buf, num); }
QEL_FORWARDER int SSL_set1_host(SSL* s, const char* hostname) { return QEL_BOUND(SSL_set1_host)(s, hostname); }
QEL_FORWARDER void SSL_set_bio(SSL* s, BIO* rbio, BIO* wbio) { QEL_BOUND(SSL_set_bio)(s, rbio, wbio); }
QEL_FORWARDER void SSL_set_hostflags(SSL* s, unsigned int flags) { QEL_BOUND(SSL_set_hostflags)(s, flags); }
QEL_FORWARDER int SSL_shutdown(SSL* s) { return QEL_BOUND(SSL_shutdown)(s); }
QEL_FORWARDER int SSL_write(SSL* ssl, const void* buf, int num) { return QEL_BOUND(SSL_write)(ssl, buf, num); }
QEL_FORWARDER const SSL_METHOD* TLS_client_method() { return QEL_BOUND(TLS_client_method)(); }
QEL_FORWARDER int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM* param, const char* ipasc) {
    return QEL_BOUND(X509_VERIFY_PARAM_set1_ip_asc)(param, ipasc);
}
QEL_FORWARDER const char* X509_verify_cert_error_string(long n) { return QEL_BOUND(X509_verify_cert_error_string)(n); }
QEL_FORWARDER EVP_PKEY* d2i_PUBKEY(EVP_PKEY** a, const unsigned char** in, long len) {
    return QEL_BOUND(d2i_PUBKEY)(a, in, len);
}

}  // extern "C"

namespace qel::platform {

Status load_openssl() {
    const Loaded& l = loaded();
    if (!l.error.empty()) return make_error(l.error);
    return {};
}

}  // namespace qel::platform
