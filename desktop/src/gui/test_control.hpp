// A control channel for the real-window tests, and only for them: when the environment variable
// NUVRA_TEST_CONTROL names a socket path, the window listens there (a new 0600 Unix socket) and
// runs each request line in the page. Without the variable nothing listens.
//
// Protocol: one JSON object per line each way.
//   request  {"js": "<body of an async function>", "args": {...}}   (args optional)
//   reply    {"ok": true, "value": <the function's result as JSON>} or {"ok": false, "error": "<text>"}
// The body runs in the top frame, like
//   webkit_web_view_call_async_javascript_function; a returned promise is awaited.
#pragma once

#include <webkit2/webkit2.h>

namespace nuvra::gui {

inline constexpr const char* test_control_variable = "NUVRA_TEST_CONTROL";

// Starts listening when the variable is set; then SIGTERM and SIGINT call `close` (a test ends the
// program as closing its window would). Returns false (after printing why on standard error) when
// it is set but the socket cannot be made.
bool start_test_control(WebKitWebView* view, void (*close)());

// Removes the socket file; called when the main loop has ended.
void stop_test_control();

}  // namespace nuvra::gui
