// Nuvra's window: GTK 3 with a WebKitGTK web view that shows the embedded front-end under the
// nuvra:// scheme and carries IPC through the script-message handler "nuvra".
#pragma once

namespace nuvra::gui {

// Opens the window "main", installs the log, serves IPC until the window is closed, then ends
// the process (without waiting for qel runs still going).
[[noreturn]] void run_app(int argc, char** argv);

}  // namespace nuvra::gui
