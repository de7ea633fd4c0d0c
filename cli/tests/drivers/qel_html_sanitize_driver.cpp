// Sanitizes HTML for the black-box tests that judge the output with other readers (html5lib, a
// browser): reads a JSON array of HTML texts on standard input and writes the JSON array of
// their sanitized forms (tracking parameters removed) on standard output.

#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "html/sanitize.hpp"

int main() {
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
        out.push_back(qel::html::sanitize_html(text.get<std::string>(), true));
    }
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    return 0;
}
