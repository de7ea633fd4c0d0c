#include "html/url_policy.hpp"

#include "base/ascii.hpp"

namespace qel::html {

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_ascii_space(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// The scheme of a URL in ASCII lower case, or empty when it has none.
std::string scheme_of(std::string_view url) {
    if (url.empty() || !((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) return {};
    size_t colon = 1;
    while (colon < url.size() && is_scheme_char(url[colon])) ++colon;
    // The colon must directly follow the scheme characters: "a/b:c" stops at "/" and has no
    // scheme.
    if (colon >= url.size() || url[colon] != ':') return {};
    return base::ascii_lowered(url.substr(0, colon));
}

}  // namespace

// Blanks inside the URL stay; only tabs and line breaks are dropped there. The unsigned casts keep
// UTF-8 bytes from comparing as negative and being trimmed.
std::string browser_url(std::string_view decoded) {
    while (!decoded.empty() && static_cast<unsigned char>(decoded.front()) <= 0x20) decoded.remove_prefix(1);
    while (!decoded.empty() && static_cast<unsigned char>(decoded.back()) <= 0x20) decoded.remove_suffix(1);
    std::string url;
    url.reserve(decoded.size());
    for (char c : decoded) {
        if (c != '\t' && c != '\n' && c != '\r') url += c;
    }
    return url;
}

bool is_allowed_link_url(std::string_view url) {
    if (!url.empty() && url.front() == '#') return true;
    const std::string scheme = scheme_of(url);
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool is_allowed_image_url(std::string_view url) {
    const std::string scheme = scheme_of(url);
    if (scheme == "http" || scheme == "https" || scheme == "cid") return true;
    if (scheme != "data") return false;
    // 5 is the length of "data:", which the scheme test has just proved is there.
    // "data:image/PNG;base64,AA" leaves "image/PNG;base64", read as image/png.
    const std::string_view rest = url.substr(5);
    return raster_image_type(rest.substr(0, rest.find(','))).has_value();
}

std::optional<std::string_view> raster_image_type(std::string_view media_type) {
    std::string type = base::ascii_lowered(trim_ascii_space(media_type.substr(0, media_type.find(';'))));
    static constexpr std::string_view kTypes[] = {"image/png", "image/gif", "image/jpeg", "image/webp"};
    for (std::string_view known : kTypes) {
        // Returns the constant, not `type`, whose buffer dies with this call.
        if (type == known) return known;
    }
    return std::nullopt;
}

std::string link_url(std::string_view decoded) {
    std::string url = browser_url(decoded);
    auto slash = [&](size_t at) { return at < url.size() && (url[at] == '/' || url[at] == '\\'); };
    if (!slash(0) || !slash(1)) return url;
    size_t host = 2;
    while (slash(host)) ++host;
    return "https://" + url.substr(host);
}

}  // namespace qel::html
