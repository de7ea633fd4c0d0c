#include "platform/shared_library.hpp"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qel::platform {

void* open_library(const char* soname, std::string& error) {
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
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

void exit_library_missing(const char* reason) {
    std::fprintf(stderr, "%s: error while loading shared libraries: %s\n", program_invocation_short_name, reason);
    std::fflush(stderr);
    std::_Exit(127);
}

void* open_library_or_exit(const char* soname) {
    std::string error;
    void* library = open_library(soname, error);
    if (library == nullptr) exit_library_missing(error.c_str());
    return library;
}

void* symbol_or_exit(void* library, const char* name) {
    ::dlerror();
    void* address = ::dlsym(library, name);
    if (address == nullptr) {
        const char* reason = ::dlerror();
        exit_library_missing(reason != nullptr ? reason : name);
    }
    return address;
}

void* SymbolBinder::lookup(const char* name) {
    void* address = ::dlsym(library_, name);
    if (address == nullptr && missing_ == nullptr) missing_ = name;
    return address;
}

}  // namespace qel::platform
