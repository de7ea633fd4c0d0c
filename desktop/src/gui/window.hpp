// Nuvra's window: GTK 3 with a WebKitGTK web view that shows the embedded front-end under the
// nuvra:// scheme and carries IPC through the script-message handler "nuvra".
#pragma once

namespace nuvra::gui {

// Opens the window "main", installs the log and serves IPC until the window is closed; then ends
// the runs of qel still going and joins every thread it started. The program's exit status: 0, or
// 1 when it could not start (the reason is on standard error).
int run_app(int argc, char** argv);

}  // namespace nuvra::gui
