/*
 * Builds TOML text by appending to a string the caller owns: an append function writes one
 * finished line, so keys come out in call order. Keys go through toml_key, which falls back to
 * toml_quoted, and string values go straight to toml_quoted. Repeated keys are not detected.
 */
#include "config/toml_writer.hpp"

#include <fmt/format.h>

namespace qel::config {

std::string toml_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
        // The range test below needs the unsigned value: where char is signed, a UTF-8 byte such
        // as 0xC3 is negative and would count as below 0x20.
        unsigned char c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", c);
                else out += ch;
        }
    }
    out += '"';
    return out;
}

std::string toml_key(std::string_view key) {
    bool bare = !key.empty();
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) {
            bare = false;
            break;
        }
    }
    return bare ? std::string(key) : toml_quoted(key);
}

void append_toml_string(std::string& out, std::string_view key, std::string_view value) {
    out += toml_key(key);
    out += " = ";
    out += toml_quoted(value);
    out += '\n';
}

void append_toml_integer(std::string& out, std::string_view key, uint64_t value) {
    out += fmt::format("{} = {}\n", toml_key(key), value);
}

void append_toml_bool(std::string& out, std::string_view key, bool value) {
    out += fmt::format("{} = {}\n", toml_key(key), value ? "true" : "false");
}

}  // namespace qel::config
