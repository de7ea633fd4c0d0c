// The front-end's files, compiled into the program (generated at build time from
// the built front-end, desktop/frontend/dist unless NUVRA_FRONTEND_DIR names another).
#pragma once

#include <cstddef>
#include <string_view>

namespace nuvra::gui {

struct EmbeddedFile {
    const char* path;  // "/index.html", "/assets/app-1a2b.js"
    const unsigned char* data;
    std::size_t size;
    const char* mime;
};

// The table, ended by an entry whose path is null.
const EmbeddedFile* embedded_files();

// The file for a request path ("/" means "/index.html"), or null.
inline const EmbeddedFile* find_embedded_file(std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    for (const EmbeddedFile* f = embedded_files(); f->path; ++f)
        if (path == f->path) return f;
    return nullptr;
}

// The page-side IPC script (window.__NUVRA_IPC__), injected before page scripts.
extern const char* const ipc_bridge_script;

}  // namespace nuvra::gui
