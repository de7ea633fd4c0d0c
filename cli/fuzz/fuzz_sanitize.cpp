// HTML bodies from mail through the sanitizer: it never crashes or hangs, and its output keeps
// every promise of html_promise.hpp (read again by a tokenizer of the judge's own), sanitizing
// its output again changes nothing, and the promises hold without tracking removal and when it
// holds images inlined by Content-ID.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html/sanitize.hpp"
#include "html_promise.hpp"
#include "mail/parse.hpp"

namespace {

void check(const std::string& html, std::string_view input) {
    const std::string broken = qel::html_promise::broken_promise(html);
    if (broken.empty()) return;
    std::fprintf(stderr, "sanitized HTML breaks its promise: %s\ninput: %.*s\noutput: %s\n", broken.c_str(),
                 static_cast<int>(input.size()), input.data(), html.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string html(reinterpret_cast<const char*>(data), size);
    const std::string clean = qel::html::sanitize_html(html, true);
    check(clean, html);
    // Sanitizing what was sanitized changes nothing more.
    if (qel::html::sanitize_html(clean, true) != clean) {
        std::fprintf(stderr, "sanitizing twice differs from once\ninput: %s\noutput: %s\n", html.c_str(), clean.c_str());
        std::abort();
    }
    check(qel::html::sanitize_html(html, false), html);
    // Images inlined by Content-ID: only raster types become data: URLs.
    for (const char* type : {"image/png", "image/svg+xml", "text/html"}) {
        qel::mail::MessageAttachment image;
        image.filename = "a";
        image.content_id = "a";
        image.mime_type = type;
        image.data = "x";
        check(qel::html::sanitize_html(qel::mail::inline_cid_images(html, {image}), true), html);
    }
    return 0;
}
