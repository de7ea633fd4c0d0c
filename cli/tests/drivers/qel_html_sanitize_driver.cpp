// Sanitizes HTML for the black-box tests that judge the output with other readers (html5lib, a
// browser): reads a JSON array of HTML texts on standard input and writes the JSON array of
// their sanitized forms (tracking parameters removed) on standard output. With --text, each item
// is an object: {"html": the sanitized HTML, "text": the text view of it}.

#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "html/html_to_text.hpp"
#include "html/sanitize.hpp"

int main(int argc, char** argv) {
    const bool with_text = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const auto texts = nlohmann::json::parse(input, nullptr, false);
    if (!texts.is_array()) {
        std::cerr << "expected a JSON array of strings\n";
        return 2;
    }
    nlohmann::json out = nlohmann::json::array();
    for (const auto& text : texts) {
        if (!text.is_string()) {
            std::cerr << "expected a JSON array of strings\n";
            return 2;
        }
        std::string sanitized = qel::html::sanitize_html(text.get<std::string>(), true);
        if (!with_text) {
            out.push_back(std::move(sanitized));
            continue;
        }
        std::string shown = qel::html::sanitized_html_to_terminal_text(sanitized, true).text;
        out.push_back({{"html", std::move(sanitized)}, {"text", std::move(shown)}});
    }
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    return 0;
}
