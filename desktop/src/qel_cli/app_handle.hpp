// The window side of the bridge, as the bridge sees it: something that can emit a named window
// event with a JSON payload to every window. The GUI layer implements it; tests record events.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace nuvra {

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Emits `event` with the JSON text `payload` to the whole application. Returns false when
    // the event could not be emitted; callers ignore that.
    virtual bool emit(std::string_view event, const std::string& payload) = 0;
};

// "The application handle or nothing": background threads keep their own copy.
using AppRef = std::shared_ptr<AppHandle>;

inline constexpr std::string_view telemetry_event_name = "qel-telemetry";
inline constexpr std::string_view oauth2_result_event_name = "oauth2-account-result";
// A flag set behind the page's back (marking an opened message read) that qel refused:
// {uid, flag, folder, account, error}.
inline constexpr std::string_view flag_failed_event_name = "flag-failed";

}  // namespace nuvra
