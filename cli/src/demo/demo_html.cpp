/*
 * Builds an HTML body from plain text in two passes, escaping first and then turning line feeds
 * into markup, so the tags added by the second pass are not escaped themselves.
 */
#include "demo/demo_html.hpp"

namespace qel::demo {

namespace {

std::string escape_html_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string demo_plain_text_html(std::string_view body) {
    std::string escaped = escape_html_text(body);
    std::string html = "<div style=\"font-family: sans-serif; line-height: 1.5;\"><p>";
    // "\n\n" first, left to right, then each remaining "\n".
    for (size_t i = 0; i < escaped.size(); ++i) {
        // Each pair is consumed whole, so three line feeds between "a" and "b" give
        // "a</p><p><br/>b". A carriage return is copied unchanged.
        if (escaped[i] == '\n' && i + 1 < escaped.size() && escaped[i + 1] == '\n') {
            html += "</p><p>";
            ++i;
        } else if (escaped[i] == '\n') {
            html += "<br/>";
        } else {
            html.push_back(escaped[i]);
        }
    }
    html += "</p></div>";
    return html;
}

}  // namespace qel::demo
