/*
 * Opens libraries with dlopen, looks up their functions with dlsym and words the load errors.
 */
#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace qel::platform {

void* open_library(const char* soname, std::string& error) {
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror clears its message when read, so it is called once and kept.
        const char* reason = ::dlerror();
        error = reason != nullptr ? reason : soname;
    }
    return library;
}

std::string load_failure_text(const char* soname, std::string_view reason) {
    const std::string own_name = std::string(soname) + ": ";
    if (reason.starts_with(own_name)) reason.remove_prefix(own_name.size());
    return "cannot load " + std::string(soname) + ": " + std::string(reason);
}

void* SymbolBinder::lookup(const char* name) {
    void* address = ::dlsym(library_, name);
    // A miss does not stop later lookups, so callers check missing() after the last bind.
    if (address == nullptr && missing_ == nullptr) missing_ = name;
    return address;
}

}  // namespace qel::platform
