// How the web view is set up before the window opens: a web context whose data and cache live in
// private directories under the program's own application directory, the renderer that paints
// fastest on the machine, and the script engine's tiers.
#pragma once

#include <webkit2/webkit2.h>

namespace nuvra::gui {

// Makes the process's files private (umask 077), so the web processes, which inherit it, create
// their storage (drafts in local storage, their journals) 0600 in 0700 directories. Programs the
// opener starts get the user's own umask back.
void use_private_file_modes();

// Without a GPU (no /dev/dri render node), WebKitGTK's DMA-BUF renderer only adds copies: it is
// turned off unless the user set WEBKIT_DISABLE_DMABUF_RENDERER themselves.
void choose_renderer();

// The web view's script engine (JavaScriptCore) runs without its last optimizing tier, the FTL,
// unless the user set JSC_useFTLJIT themselves. The page runs in short bursts (a click, a key,
// an answer of qel); the FTL's compiles of the code a burst made hot held back the bursts after
// it: the first switch back to a list after another was shown ran 2 ms longer with it (11 against
// 9 ms of script); the switches after it ran as fast without it.
void choose_script_tiers();

// A web context with its own data and cache directories (created 0700) under the application
// directory. Null after printing why on standard error when a directory cannot be made.
WebKitWebContext* make_private_web_context();

}  // namespace nuvra::gui
