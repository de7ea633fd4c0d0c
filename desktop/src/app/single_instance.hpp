// One window per profile. The profile is the program's directory (application_directory(): the
// web view's local storage with the drafts, the log): two windows on one profile would write one
// local storage from two web views. The first start holds an exclusive lock on a file there and
// listens on a Unix socket; a later start finds the lock taken, asks the running window through
// the socket to come to the front (with its startup-notification id) and ends. Profiles (another
// XDG_DATA_HOME or HOME) never see each other. No session bus is needed.
//
// The socket lives in the user's runtime directory ($XDG_RUNTIME_DIR/com.nuvra.desktop/, a 0700
// directory of this user, named after the profile directory's device and inode), or in the profile
// directory when there is no usable runtime directory. The holder of the lock writes the socket's
// path into the lock file, so a later start finds the window whatever its own environment says.
//
// Protocol, one line each way: "present <startup id>\n" (the id may be empty), answered "ok\n",
// or "closing\n" by a program whose window has closed and which is ending; a later start then
// waits for the lock to become free and opens its own window.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"
#include "qel_cli/result.hpp"

namespace nuvra::app {

inline constexpr const char* instance_lock_name = "instance.lock";
inline constexpr const char* instance_socket_name = "instance.sock";
inline constexpr const char* runtime_subdirectory = "com.nuvra.desktop";

// $XDG_RUNTIME_DIR when it is set to an absolute path; nothing otherwise.
std::optional<std::filesystem::path> runtime_directory();

// The profile held by this start: the lock, and the listening socket for later starts. The
// socket file is removed when this ends, before the lock is given up.
class PrimaryInstance {
public:
    PrimaryInstance(qel::base::UniqueFd socket_directory, std::string socket_name, qel::base::UniqueFd lock,
                    qel::base::UniqueFd listener);
    PrimaryInstance(PrimaryInstance&& other) noexcept = default;
    PrimaryInstance& operator=(PrimaryInstance&&) noexcept = default;
    PrimaryInstance(const PrimaryInstance&) = delete;
    PrimaryInstance& operator=(const PrimaryInstance&) = delete;
    ~PrimaryInstance();

    // Listening, non-blocking, close-on-exec; each accepted connection carries one request line.
    int listening_fd() const { return listener_.get(); }
    // Hands the listening socket over (to the window's main loop), which closes it from then on.
    int release_listener() { return listener_.release(); }
    // The socket's file name in its directory.
    const std::string& socket_name() const { return socket_name_; }

private:
    qel::base::UniqueFd socket_directory_;  // where the socket is (O_PATH), for removing its name
    std::string socket_name_;
    qel::base::UniqueFd lock_;
    qel::base::UniqueFd listener_;
};

// What a start found: the profile for itself (`primary`), or a running window of this profile
// that was asked to come to the front (`primary` empty).
struct InstanceClaim {
    std::optional<PrimaryInstance> primary;
};

// Claims the profile directory `dir` (made 0700 when missing). The socket goes into
// `runtime_dir`/com.nuvra.desktop when `runtime_dir` is a directory of this user that only this
// user can enter (0700) and that subdirectory is (or can be made) the same; otherwise into `dir`.
// A running window that does not answer, or that keeps ending without giving the lock free, is
// waited for up to `patience`; then the error says so. Errors name the directory and the
// system's reason.
Result<InstanceClaim> claim_profile(const std::filesystem::path& dir, std::string_view startup_id,
                                    std::chrono::milliseconds patience = std::chrono::seconds(15),
                                    const std::optional<std::filesystem::path>& runtime_dir = std::nullopt);

// The request line a start sends (the id is reduced to printable ASCII without blanks, at most
// 200 characters), and the startup id read back from one; nothing when the line is no request.
std::string present_request(std::string_view startup_id);
std::optional<std::string> read_present_request(std::string_view line);

inline constexpr std::string_view presented_answer = "ok\n";
inline constexpr std::string_view closing_answer = "closing\n";

}  // namespace nuvra::app
