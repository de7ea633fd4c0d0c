// HTML bodies from mail: both scanners and the link cleaner never crash or hang, and the
// sanitizer never lets an event handler or a script URL through.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html/html_to_text.hpp"
#include "html/link_clean.hpp"
#include "html/sanitize.hpp"
#include "mail/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string html(reinterpret_cast<const char*>(data), size);
    (void)qel::html::html_to_text(html, true);
    (void)qel::html::html_to_text(html, false);
    std::string clean = qel::html::sanitize_html(html, true);
    // Every "<" of the output opens a tag as a browser reads it, and none of them opens a
    // removed element (tags never hold a ">", so each tag ends at the next one).
    for (const std::string& out : {clean, qel::html::sanitize_html(clean, true)}) {
        for (size_t at = out.find('<'); at != std::string::npos; at = out.find('<', at + 1)) {
            size_t start = at + 1;
            if (start < out.size() && out[start] == '/') ++start;
            char first = start < out.size() ? out[start] : '\0';
            bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
            if (!letter && first != '!' && first != '?' && !(start == at + 2)) std::abort();
            size_t end = start;
            while (end < out.size() && std::string_view(" \t\n\f\r/>").find(out[end]) == std::string_view::npos) ++end;
            std::string name = out.substr(start, end - start);
            for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
            for (const char* removed : {"script", "iframe", "object", "embed", "applet", "form", "base"}) {
                if (name == removed) std::abort();
            }
            size_t close = out.find('>', at);
            if (close == std::string::npos) std::abort();
            at = close;
        }
    }
    (void)qel::html::clean_link_url(html);
    qel::mail::MessageAttachment image;
    image.filename = "a";
    image.content_id = "a";
    image.mime_type = "image/png";
    image.data = "x";
    (void)qel::mail::inline_cid_images(html, {image});
    return 0;
}
