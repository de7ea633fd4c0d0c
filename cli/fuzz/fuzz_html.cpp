// HTML bodies from mail: both converters, the link cleaner and the cid: inliner never crash or
// hang, and the sanitized HTML keeps every promise of html_promise.hpp, also when sanitized again
// and when it holds inlined images.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html/html_to_text.hpp"
#include "html/link_clean.hpp"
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
    (void)qel::html::html_to_text(html, true);
    (void)qel::html::html_to_text(html, false);
    const std::string clean = qel::html::sanitize_html(html, true);
    check(clean, html);
    check(qel::html::sanitize_html(clean, true), html);
    check(qel::html::sanitize_html(html, false), html);
    (void)qel::html::clean_link_url(html);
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
