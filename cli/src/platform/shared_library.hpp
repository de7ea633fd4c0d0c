#pragma once
// Shared objects opened on first use (dlopen) instead of at start, so commands that never need
// them do not pay for loading and relocating them.

#include <string>
#include <string_view>

namespace qel::platform {

// Opens `soname` (RTLD_NOW | RTLD_LOCAL); nullptr and the loader's reason in `error` when it
// cannot be loaded.
void* open_library(const char* soname, std::string& error);

// "cannot load {soname}: {reason}", without the loader's own repetition of the name in `reason`:
// the one text for a library that cannot be loaded or lacks a function the program calls.
std::string load_failure_text(const char* soname, std::string_view reason);

// Fills a table of function pointers from one library; the first name the library lacks is kept
// for the caller's error text.
class SymbolBinder {
public:
    explicit SymbolBinder(void* library) : library_(library) {}

    template <class Function>
    void bind(Function& entry, const char* name) {
        entry = reinterpret_cast<Function>(lookup(name));
    }
    // The first name that was not found; nullptr when every one was.
    const char* missing() const { return missing_; }

private:
    void* lookup(const char* name);

    void* library_;
    const char* missing_ = nullptr;
};

}  // namespace qel::platform
