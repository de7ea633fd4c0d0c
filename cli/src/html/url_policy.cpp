#include "html/url_policy.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "html/char_refs.hpp"
#include "html/link_clean.hpp"
#include "html/text_scan.hpp"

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
    if (colon >= url.size() || url[colon] != ':') return {};
    return base::ascii_lowered(url.substr(0, colon));
}

}  // namespace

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
    const std::string_view rest = url.substr(5);
    return raster_image_type(rest.substr(0, rest.find(','))).has_value();
}

bool is_url_attribute(std::string_view lower_name) {
    static constexpr std::string_view kNames[] = {
        "href",  "src",     "xlink:href", "action", "formaction", "srcset",  "imagesrcset", "poster",
        "background", "lowsrc", "dynsrc", "longdesc", "ping",     "cite",    "data",        "codebase",
        "classid", "archive", "manifest", "profile", "icon",      "altimg",  "datasrc",     "xml:base",
        "to",    "from",    "by",         "values",
    };
    for (std::string_view name : kNames) {
        if (lower_name == name) return true;
    }
    return false;
}

std::optional<std::string_view> raster_image_type(std::string_view media_type) {
    std::string type = base::ascii_lowered(trim_ascii_space(media_type.substr(0, media_type.find(';'))));
    static constexpr std::string_view kTypes[] = {"image/png", "image/gif", "image/jpeg", "image/webp"};
    for (std::string_view known : kTypes) {
        if (type == known) return known;
    }
    return std::nullopt;
}

bool is_refused_url(std::string_view url) {
    // Browsers drop tabs and line breaks anywhere in a URL and other control characters and
    // blanks around it; dropping every control character refuses at least as much.
    std::string cleaned;
    bool odd_controls = false;  // other than the tabs and line breaks a browser drops
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        for (char c : url) {
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) cleaned += c;
            else odd_controls = odd_controls || (c != '\t' && c != '\n' && c != '\r');
        }
        url = cleaned;
    }
    const std::string_view text = trim_space(url);
    size_t colon = 0;
    while (colon < text.size() && is_scheme_char(text[colon])) ++colon;
    if (colon == 0 || colon >= text.size() || text[colon] != ':') return false;  // no scheme: relative
    const std::string_view scheme = text.substr(0, colon);
    if (base::equal_ignoring_ascii_case(scheme, "javascript") || base::equal_ignoring_ascii_case(scheme, "vbscript")) {
        return true;
    }
    if (!base::equal_ignoring_ascii_case(scheme, "data")) return false;
    // An image may come as data only when it reads as one without the dropped characters too.
    if (odd_controls) return true;
    const std::string_view rest = text.substr(colon + 1);
    return !raster_image_type(rest.substr(0, rest.find(','))).has_value();
}

bool is_refused_attribute_url(std::string_view lower_name, std::string_view raw_value) {
    const bool has_references = raw_value.find('&') != std::string_view::npos;
    const std::string decoded = has_references ? decode_html_entities(raw_value, RefContext::Attribute) : std::string();
    const std::string_view value = has_references ? std::string_view(decoded) : raw_value;
    if (is_refused_url(value)) return true;
    char separator = '\0';
    if (lower_name == "srcset" || lower_name == "imagesrcset") separator = ',';
    else if (lower_name == "values") separator = ';';
    if (separator == '\0') return false;
    std::string_view rest = value;
    while (!rest.empty()) {
        const size_t end = rest.find(separator);
        if (is_refused_url(rest.substr(0, end))) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

LinkTarget link_target(std::string_view raw_href, bool strip_tracking) {
    const bool has_references = raw_href.find('&') != std::string_view::npos;
    const std::string decoded = has_references ? decode_html_entities(raw_href, RefContext::Attribute) : std::string();
    const std::string_view value = has_references ? std::string_view(decoded) : raw_href;
    std::string url = browser_url(value);
    if (strip_tracking && url.find('?') != std::string::npos) url = clean_link_url(url);
    const bool changed = url != value;
    return {std::move(url), changed};
}

}  // namespace qel::html
