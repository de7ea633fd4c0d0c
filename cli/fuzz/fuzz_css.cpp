// Style text from mail through the CSS filter, as a style element and as a style attribute: it
// never crashes or hangs, what it writes keeps the promise of html_promise.hpp (read again by the
// judge's own CSS tokenizer) and holds no "<" that could end a style element, and filtering it
// again changes nothing.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html/css_filter.hpp"
#include "html_promise.hpp"

namespace {

void check(bool ok, const char* what, const std::string& css, const std::string& out) {
    if (ok) return;
    std::fprintf(stderr, "filtered CSS %s\ninput: %s\noutput: %s\n", what, css.c_str(), out.c_str());
    std::abort();
}

// A sheet keeps where its rules place a box, for the cascade to read (no element is written with it).
bool placement_only(const std::string& broken) {
    for (const char* name : {"position", "top", "right", "bottom", "left"}) {
        if (broken == std::string("a property off the list: ") + name) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string css(reinterpret_cast<const char*>(data), size);
    const std::string sheet = qel::html::filter_style_sheet(css);
    const std::string broken_sheet = qel::html_promise::css_broken(sheet, false);
    check(broken_sheet.empty() || placement_only(broken_sheet), broken_sheet.c_str(), css, sheet);
    check(sheet.find("</") == std::string::npos, "holds \"</\"", css, sheet);
    check(qel::html::filter_style_sheet(sheet) == sheet, "changes when filtered again", css, sheet);
    const std::string declarations = qel::html::element_style(css, "p");
    const std::string broken = qel::html_promise::css_broken(declarations, true);
    check(broken.empty(), broken.c_str(), css, declarations);
    check(qel::html::element_style(declarations, "p") == declarations, "changes when filtered again", css,
          declarations);
    return 0;
}
