/*
 * Finds a handful of ICU functions in a shared library at run time and wraps them for UTF-8 text
 * and single code points. The table of function pointers is built on first use and kept for the
 * life of the process, together with the error text when loading failed. Lower-casing goes from
 * UTF-8 to UTF-16, through ICU and back, while the property tests pass a code point straight on.
 * Without a usable table these calls fall back to built-in rules and set a shared flag, which
 * missed_load() turns into the stored error.
 */
#include "unicode/icu.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/ascii.hpp"
#include "platform/shared_library.hpp"
#include "unicode/text.hpp"

// The exported names carry the library's version (u_strToLower_72); the headers' renaming
// macros give them.
#define QEL_ICU_TEXT2(x) #x
// The second level is needed because # does not expand its argument: here u_strToLower first
// becomes its versioned name and only then a string. With one level the lookup would use the plain
// name.
#define QEL_ICU_TEXT(x) QEL_ICU_TEXT2(x)

namespace qel::unicode::icu {

namespace {

constexpr const char* kLibrary = "libicuuc.so." QEL_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM);

// decltype only reads the types from ICU's headers and never evaluates the names, so the program
// needs no link-time reference to these functions.
struct Api {
    decltype(&::u_strFromUTF8WithSub) from_utf8 = nullptr;
    decltype(&::u_strToUTF8WithSub) to_utf8 = nullptr;
    decltype(&::u_strToLower) to_lower = nullptr;
    decltype(&::u_isUWhiteSpace) is_white_space = nullptr;
    decltype(&::u_hasBinaryProperty) has_binary_property = nullptr;
    decltype(&::u_charType) char_type = nullptr;
};

struct LoadedApi {
    Api api;
    std::string error;  // empty when every function was found
};

// The local static is initialised once, even when several threads arrive together. A failure is
// kept just like a success, so a later call does not try again.
const LoadedApi& loaded() {
    static const LoadedApi result = [] {
        LoadedApi out;
        std::string reason;
        void* library = platform::open_library(kLibrary, reason);
        if (library == nullptr) {
            out.error = platform::load_failure_text(kLibrary, reason);
            return out;
        }
        platform::SymbolBinder binder(library);
        Api& a = out.api;
        binder.bind(a.from_utf8, QEL_ICU_TEXT(u_strFromUTF8WithSub));
        binder.bind(a.to_utf8, QEL_ICU_TEXT(u_strToUTF8WithSub));
        binder.bind(a.to_lower, QEL_ICU_TEXT(u_strToLower));
        binder.bind(a.is_white_space, QEL_ICU_TEXT(u_isUWhiteSpace));
        binder.bind(a.has_binary_property, QEL_ICU_TEXT(u_hasBinaryProperty));
        binder.bind(a.char_type, QEL_ICU_TEXT(u_charType));
        // One missing function makes the whole table unusable: api() looks only at the error text,
        // so callers need not test single pointers.
        if (binder.missing() != nullptr) {
            out.error = platform::load_failure_text(kLibrary, std::string("undefined symbol: ") + binder.missing());
        }
        return out;
    }();
    return result;
}

// Set by api() alone and never cleared. load() goes to loaded() directly, so a failed load() by
// itself does not count as a miss.
std::atomic<bool> missed{false};

// The functions, or none (the failure recorded) when the library cannot be loaded.
const Api* api() {
    const LoadedApi& l = loaded();
    if (l.error.empty()) return &l.api;
    missed.store(true);
    return nullptr;
}

// Runs `step(buffer, capacity, error)` once with a guess and again with the size it reports when
// the guess was short; returns the length written.
template <class Char, class Step>
int32_t fill(std::vector<Char>& buffer, Step step) {
    UErrorCode error = U_ZERO_ERROR;
    int32_t length = step(buffer.data(), static_cast<int32_t>(buffer.size()), error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
        // On overflow ICU returns the full length it needs, without the closing NUL, hence the
        // extra unit. The error has to be reset before the second call, since ICU functions return
        // at once when handed a failure code.
        buffer.resize(static_cast<size_t>(length) + 1);
        error = U_ZERO_ERROR;
        length = step(buffer.data(), static_cast<int32_t>(buffer.size()), error);
    }
    return U_SUCCESS(error) ? length : -1;
}

}  // namespace

Status load() {
    const LoadedApi& l = loaded();
    if (!l.error.empty()) return make_error(l.error);
    return {};
}

std::optional<std::string> missed_load() {
    if (!missed.load()) return std::nullopt;
    return loaded().error;
}

std::string lower(std::string_view text) {
    const Api* found = api();
    if (found == nullptr) return base::ascii_lowered(text);
    const Api& a = *found;
    const auto size = static_cast<int32_t>(text.size());
    // No UTF-8 byte yields more than one UTF-16 unit (four bytes make two), so this first guess is
    // large enough, with one unit left for the NUL.
    std::vector<UChar> utf16(text.size() + 1);
    int32_t length16 = fill(utf16, [&](UChar* out, int32_t capacity, UErrorCode& error) {
        int32_t written = 0;
        a.from_utf8(out, capacity, &written, text.data(), size, 0xFFFD, nullptr, &error);
        return written;
    });
    if (length16 < 0) return {};
    // Lower-casing can lengthen a text (U+0130 becomes two code units).
    std::vector<UChar> lowered(static_cast<size_t>(length16) + 8);
    int32_t lowered_length = fill(lowered, [&](UChar* out, int32_t capacity, UErrorCode& error) {
        return a.to_lower(out, capacity, utf16.data(), length16, "", &error);
    });
    if (lowered_length < 0) return {};
    // A UTF-16 unit takes at most three UTF-8 bytes, and a surrogate pair takes four for its two
    // units, so three per unit plus the NUL is enough.
    std::vector<char> utf8(static_cast<size_t>(lowered_length) * 3 + 1);
    int32_t length8 = fill(utf8, [&](char* out, int32_t capacity, UErrorCode& error) {
        int32_t written = 0;
        a.to_utf8(out, capacity, &written, lowered.data(), lowered_length, 0xFFFD, nullptr, &error);
        return written;
    });
    if (length8 < 0) return {};
    return std::string(utf8.data(), static_cast<size_t>(length8));
}

bool white_space(char32_t cp) {
    const Api* a = api();
    return a != nullptr ? a->is_white_space(static_cast<UChar32>(cp)) != 0 : unicode::is_white_space(cp);
}

bool alphabetic(char32_t cp) {
    const Api* a = api();
    if (a == nullptr) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return a->has_binary_property(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) != 0;
}

bool number(char32_t cp) {
    const Api* a = api();
    if (a == nullptr) return cp >= '0' && cp <= '9';
    // U_MASK turns the category number into a single bit, so one AND tests all three categories.
    return (U_MASK(a->char_type(static_cast<UChar32>(cp))) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

}  // namespace qel::unicode::icu
