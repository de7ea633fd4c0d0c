/*
 * Pulls server entries out of an XML document by substring search alone, so tags must match byte
 * for byte, case included. find_autoconfig_server walks from block to block, hands the chosen one
 * to extract_tag_text for its host name and port text, and the latter to parse_port_text. A
 * failure at any of these steps gives an empty optional.
 */
#include "mail/autodiscover/autoconfig_xml.hpp"

#include "unicode/text.hpp"

namespace qel::autodiscover {

std::optional<uint16_t> parse_port_text(std::string_view text) {
    const std::string trimmed = unicode::trim(text);
    std::string_view digits = trimmed;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Checked after each digit, so the value is at most 65535 before the next step and 65535 *
        // 10 + 9 still fits in 32 bits; "65536" fails at its last digit.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

std::optional<std::string> extract_tag_text(std::string_view text, std::string_view element) {
    const std::string open = "<" + std::string(element) + ">";
    const std::string close = "</" + std::string(element) + ">";
    const size_t start = text.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    const size_t body = start + open.size();
    const size_t end = text.find(close, body);
    if (end == std::string_view::npos) return std::nullopt;
    return unicode::trim(text.substr(body, end - body));
}

std::optional<AutoconfigServer> find_autoconfig_server(std::string_view document, std::string_view element,
                                                       std::string_view type) {
    // Left without the closing ">" because the start tag carries attributes, among them the type
    // searched for below.
    const std::string open = "<" + std::string(element);
    const std::string close = "</" + std::string(element) + ">";
    const std::string wanted = "type=\"" + std::string(type) + "\"";
    size_t from = 0;
    while (true) {
        const size_t start = document.find(open, from);
        if (start == std::string_view::npos) return std::nullopt;
        const size_t end = document.find(close, start + open.size());
        if (end == std::string_view::npos) return std::nullopt;
        const size_t block_end = end + close.size();
        const std::string_view block = document.substr(start, block_end - start);
        if (block.find(wanted) != std::string_view::npos) {
            auto hostname = extract_tag_text(block, "hostname");
            auto port_text = extract_tag_text(block, "port");
            // The first block of the wanted type decides: when it is incomplete, later blocks of
            // that type are not tried.
            if (!hostname || !port_text) return std::nullopt;
            auto port = parse_port_text(*port_text);
            if (!port) return std::nullopt;
            return AutoconfigServer{std::move(*hostname), *port};
        }
        from = block_end;
    }
}

bool autoconfig_mentions_oauth2(std::string_view document) {
    return document.find("<authentication>OAuth2</authentication>") != std::string_view::npos ||
           document.find("<authentication>oauth2</authentication>") != std::string_view::npos;
}

}  // namespace qel::autodiscover
