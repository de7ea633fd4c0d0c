#pragma once
// How every layer reports an outcome: a value or an error. The error is a text by default (the
// caller may prefix it with the step that failed; start-up prints it once) with a kind beside it
// for the few failures a caller decides on; nobody decides by reading the text. A layer whose
// callers need more (the IMAP error kind, the SMTP reply code, a process's errno) names its own
// payload type: Result<T, ImapError>.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qel {

// The error side of a Result, tagged so that a text error is never taken for a text value.
template <class E>
struct Failure {
    E error;
};

// The failures a caller takes another path for. The text stays what the user reads; the kind is
// set where the failure is made and kept by whoever passes the error on (ErrorText::reworded).
enum class ErrorKind {
    Other,
    DiskFull,              // no room left on the disk, in the quota or under the file size limit
    SyncBusy,              // another process is syncing the account
    FolderMissing,         // the server has no folder of the name asked for
    CertificateUntrusted,  // the server's certificate failed verification
    ConnectionLost,        // the server could not be reached or the connection broke
    SmtpAuthDisabled,      // the SMTP server turned authenticated submission off for the account
    SmtpAuthFailed,        // the SMTP server refused the credentials, or offers no way to present them
    FolderReplaced,        // the folder's UIDVALIDITY changed: cached UIDs name other messages now
    MessageGone,           // the server no longer has a cached message (another client removed it)
    LoginRefused,          // the IMAP server answered, and refused the login
    FolderParentOnly,      // the server lists the folder only as the parent of others: it holds no messages
    AccountNotConfigured,  // the account asked for is not in the configuration
    SendRefused,           // the SMTP server refused the message or one of its recipients
    ConfirmationRequired,  // a question no terminal can answer, and no -y
    CacheUnreadable,       // the cache's database is damaged or is not a database
    Usage,                 // the command line or an option's value could not be read
    MessageNotFound,       // neither the server nor the cache has a message of that UID in the folder
};

// What kept a server out of reach (a ConnectionLost failure of connecting), for the texts that
// name it: a command that answers from the cache says which of these happened.
enum class NetCause {
    Unknown,
    Refused,          // nothing listens on the port
    TimedOut,         // the TCP connection was not answered in time
    TlsTimedOut,      // connected, but the TLS handshake did not finish in time
    NameNotResolved,  // the host name has no address
    Unreachable,      // no route to the network or host
};

// The default error payload: the text users read, with its kind. It is a string, so a caller
// that prints or prefixes the error goes on doing so; one that decides reads kind().
class ErrorText : public std::string {
public:
    ErrorText() = default;
    // From a std::string only explicitly: a text becomes an error by make_error.
    explicit ErrorText(std::string text, ErrorKind kind = ErrorKind::Other, NetCause cause = NetCause::Unknown)
        : std::string(std::move(text)), kind_(kind), cause_(cause) {}
    ErrorText(const char* text) : std::string(text) {}  // NOLINT: implicit, as std::string's

    ErrorKind kind() const { return kind_; }
    bool is(ErrorKind kind) const { return kind_ == kind; }
    NetCause cause() const { return cause_; }
    // Another text (the step that failed in front, a translation) for the same failure.
    ErrorText reworded(std::string text) const { return ErrorText(std::move(text), kind_, cause_); }

private:
    ErrorKind kind_ = ErrorKind::Other;
    NetCause cause_ = NetCause::Unknown;
};

using Error = Failure<ErrorText>;

// make_error(text) is a failure of no particular kind; passing on another Result's error keeps its kind.
inline Error make_error(std::string message, ErrorKind kind = ErrorKind::Other) {
    return Error{ErrorText(std::move(message), kind)};
}
// A failure to reach a server, with what happened.
inline Error make_error(std::string message, NetCause cause) {
    return Error{ErrorText(std::move(message), ErrorKind::ConnectionLost, cause)};
}
inline Error make_error(const char* message) { return Error{ErrorText(message)}; }
inline Error make_error(ErrorText error) { return Error{std::move(error)}; }

template <class E>
Failure<std::decay_t<E>> make_failure(E&& error) {
    return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

namespace detail {
// A typed payload (a class other than text) converts to a failed Result on its own; text and
// numbers need make_error / make_failure, so that they are never mistaken for a value.
template <class E, class T>
inline constexpr bool implicit_payload_v =
    std::is_class_v<E> && !std::is_base_of_v<std::string, E> && !std::is_convertible_v<E, T>;
}  // namespace detail

template <class T, class E = ErrorText>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(Failure<E> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}  // NOLINT
    template <class P = E, std::enable_if_t<detail::implicit_payload_v<P, T>, int> = 0>
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Non-const too: `ok ? std::string(...) : result.error()` then takes the text of an ErrorText.
    E& error() & { return std::get<1>(state_); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(Failure<E> failure) : error_(std::move(failure.error)), failed_(true) {}  // NOLINT
    template <class P = E, std::enable_if_t<detail::implicit_payload_v<P, void>, int> = 0>
    Result(E error) : error_(std::move(error)), failed_(true) {}  // NOLINT

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    // An empty payload when the operation succeeded.
    E& error() & { return error_; }
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_{};
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace qel
