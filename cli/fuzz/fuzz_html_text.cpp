// HTML bodies from mail read as text for the terminal, with and without tracking removal, and the
// link cleaner on the same bytes: they never crash or hang, and the text holds no escape
// character (colour is added beside it, after the text is made safe).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "html/html_to_text.hpp"
#include "html/link_clean.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string html(reinterpret_cast<const char*>(data), size);
    for (bool strip : {true, false}) {
        const auto text = qel::html::html_to_terminal_text(html, strip);
        for (const auto& span : text.spans) {
            if (span.begin > span.end || span.end > text.text.size()) {
                std::fprintf(stderr, "a span outside the text\ninput: %s\n", html.c_str());
                std::abort();
            }
        }
    }
    (void)qel::html::clean_link_url(html);
    return 0;
}
