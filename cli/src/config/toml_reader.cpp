#include "config/toml_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel::config {

namespace {

// toml++ builds one nested table per component of a dotted key and tears them down
// recursively, so a key of many thousand components overflows the stack. No real
// configuration comes near this many components in one key or table header.
constexpr size_t max_key_dots = 32;

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Scans the text outside comments and strings for a dotted chain (a.b.c, "a".b) with too many
// components. Returns the place where the offending chain passes the limit.
std::optional<toml::source_position> find_overdeep_key(std::string_view text) {
    uint32_t line = 1;
    uint32_t column = 1;
    size_t dots = 0;
    size_t i = 0;
    auto advance = [&](size_t count) {
        for (size_t k = 0; k < count && i < text.size(); ++k, ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '\n') {
                ++line;
                column = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++column;
            }
        }
    };
    auto skip_until = [&](std::string_view end, bool escapes, bool stop_at_newline) {
        while (i < text.size()) {
            if (stop_at_newline && text[i] == '\n') return;
            if (escapes && text[i] == '\\') {
                advance(2);
                continue;
            }
            if (text.substr(i, end.size()) == end) {
                advance(end.size());
                return;
            }
            advance(1);
        }
    };
    while (i < text.size()) {
        char c = text[i];
        if (c == '#') {
            skip_until("\n", false, true);
        } else if (c == '"' || c == '\'') {
            bool basic = c == '"';
            std::string_view triple = basic ? "\"\"\"" : "'''";
            if (text.substr(i, 3) == triple) {
                advance(3);
                skip_until(triple, basic, false);
            } else {
                advance(1);
                skip_until(basic ? "\"" : "'", basic, true);
            }
        } else if (c == '.') {
            if (++dots > max_key_dots) return toml::source_position{line, column};
            advance(1);
        } else {
            if (!is_bare_key_char(c) && c != ' ' && c != '\t') dots = 0;
            advance(1);
        }
    }
    return std::nullopt;
}

// toml++ reaches undefined behaviour on some text it should refuse: a character outside ASCII
// where it tests for white space (outside strings and comments, or after a backslash in a
// multi-line basic string; its white-space table has holes), and a table header whose key starts
// with a character no key starts with ("[$]", "[\n]"). This scan refuses such text first, at its
// place, with an error in the parser's own manner.
class UnsafeTextScan {
public:
    explicit UnsafeTextScan(std::string_view text) : text_(text) {}

    std::optional<TomlReadError> run() {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;  // a byte-order mark, which the parser skips
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (in_value_word_) {
                // A number, date or word value: the parser reads on to white space, ']', '}', ','
                // or '#'; a quote, '=' or bracket before that is part of it.
                if (!ends_word(c) && static_cast<unsigned char>(c) < 0x80) {
                    advance();
                    continue;
                }
                in_value_word_ = false;
            }
            const bool at_start = token_start_;
            if (at_start && !in_key_ && !in_header_ && !ends_word(c) && c != '"' && c != '\'' && c != '[' &&
                c != '{' && c != '\r' && static_cast<unsigned char>(c) < 0x80) {
                in_value_word_ = true;
                token_start_ = false;
                line_start_ = false;
                advance();
                continue;
            }
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '#') token_start_ = false;
            if (c == '#') {
                while (i_ < text_.size() && text_[i_] != '\n') advance();
            } else if ((c == '"' || c == '\'') && at_start) {
                // Only where a key or value starts does the parser read a string; a quote anywhere
                // else is part of a token it reads on, character by character.
                if (auto error = skip_string()) return error;
            } else if (static_cast<unsigned char>(c) >= 0x80) {
                return fail("Error while parsing document: unexpected character '{}'; text outside ASCII must be "
                            "inside a quoted string",
                            character_here());
            } else if (c == '\n') {
                if (brackets_.empty()) {
                    line_start_ = true;
                    in_header_ = false;
                    in_key_ = true;
                    token_start_ = true;
                } else {
                    token_start_ = at_start;  // an array goes on over lines
                }
                advance();
            } else if (c == '[' && line_start_ && brackets_.empty()) {
                if (auto error = check_table_header()) return error;
                in_key_ = true;
                token_start_ = true;
            } else {
                if (c == ' ' || c == '\t' || c == '\r') {
                    token_start_ = at_start;
                } else {
                    line_start_ = false;
                    next_token(c);
                }
                advance();
            }
        }
        return std::nullopt;
    }

private:
    // What a punctuation character outside strings opens or closes.
    void next_token(char c) {
        if (in_header_) {
            token_start_ = c == '.';
            return;
        }
        switch (c) {
            case '=':
                in_key_ = false;
                token_start_ = true;
                break;
            case '[':
            case '{':
                brackets_.push_back(c);
                in_key_ = c == '{';
                token_start_ = true;
                break;
            case ']':
            case '}':
                if (!brackets_.empty()) brackets_.pop_back();
                break;
            case ',':
                in_key_ = !brackets_.empty() && brackets_.back() == '{';
                token_start_ = true;
                break;
            case '.':
                token_start_ = in_key_;  // a dotted key's next part; in a value, part of a number
                break;
            default:
                break;
        }
    }

    static bool ends_word(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == ']' || c == '}' || c == ',' || c == '#';
    }

    static bool starts_key(char c) {
        return is_bare_key_char(c) || c == '"' || c == '\'' || c == ']';
    }

    void advance() {
        const auto c = static_cast<unsigned char>(text_[i_++]);
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column_;
        }
    }

    void skip_blanks() {
        while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\t')) advance();
    }

    std::string character_here() const {
        size_t length = 1;
        const auto lead = static_cast<unsigned char>(text_[i_]);
        if (lead >= 0xF0) length = 4;
        else if (lead >= 0xE0) length = 3;
        else if (lead >= 0xC0) length = 2;
        std::string shown(text_.substr(i_, length));
        if (shown == "\n") return "\\n";
        if (shown == "\r") return "\\r";
        return shown;
    }

    template <class... Args>
    TomlReadError fail(fmt::format_string<Args...> format, Args&&... args) const {
        const toml::source_position here{line_, column_};
        return TomlReadError{fmt::format(format, std::forward<Args>(args)...), toml::source_region{here, here, nullptr}};
    }

    // "[" or "[[", blanks, then a key's first character (or "]", which the parser refuses well).
    std::optional<TomlReadError> check_table_header() {
        in_header_ = true;
        line_start_ = false;
        advance();
        const bool array = i_ < text_.size() && text_[i_] == '[';
        if (array) advance();
        skip_blanks();
        // "[ [" is refused well by the parser; "[[[" is not.
        if (i_ >= text_.size() || starts_key(text_[i_]) || (!array && text_[i_] == '[')) return std::nullopt;
        return fail("Error while parsing table header: expected bare key starting character or string delimiter, "
                    "saw '{}'",
                    character_here());
    }

    std::optional<TomlReadError> skip_string() {
        const char quote = text_[i_];
        const bool basic = quote == '"';
        const bool multi_line = text_.substr(i_, 3) == std::string_view(basic ? "\"\"\"" : "'''");
        const std::string_view end = multi_line ? text_.substr(i_, 3) : text_.substr(i_, 1);
        for (size_t k = 0; k < end.size(); ++k) advance();
        line_start_ = false;
        while (i_ < text_.size()) {
            if (text_.substr(i_, end.size()) == end) {
                for (size_t k = 0; k < end.size(); ++k) advance();
                // A multi-line string may end in up to two more quotes of its own.
                while (multi_line && i_ < text_.size() && text_[i_] == quote) advance();
                return std::nullopt;
            }
            if (!multi_line && text_[i_] == '\n') return std::nullopt;  // unterminated: the parser says so
            if (basic && text_[i_] == '\\') {
                advance();
                if (i_ >= text_.size()) return std::nullopt;
                const char next = text_[i_];
                if (multi_line && (next == ' ' || next == '\t' || next == '\r' || next == '\n' ||
                                   static_cast<unsigned char>(next) >= 0x80)) {
                    // A line-ending backslash: the parser trims white space up to the next character.
                    while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\t' || text_[i_] == '\r' ||
                                                 text_[i_] == '\n'))
                        advance();
                    if (i_ < text_.size() && static_cast<unsigned char>(text_[i_]) >= 0x80)
                        return fail("Error while parsing string: unsupported character '{}' after a backslash; "
                                    "start the line with an ASCII character or write it as an escape (\\u...)",
                                    character_here());
                    continue;
                }
                advance();  // the escaped character
                continue;
            }
            advance();
        }
        return std::nullopt;
    }

    std::string_view text_;
    size_t i_ = 0;
    uint32_t line_ = 1;
    uint32_t column_ = 1;
    bool line_start_ = true;    // only blanks so far on this line
    bool token_start_ = true;   // the next character starts a key or a value
    bool in_key_ = true;        // keys, not values, are read here
    bool in_header_ = false;
    bool in_value_word_ = false;  // inside a value that is no string, array or table
    std::vector<char> brackets_;  // open arrays and inline tables
};

// Rust-style debug quoting of a string, as used in value descriptions.
std::string quote_for_message(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
                else out += ch;
        }
    }
    out += '"';
    return out;
}

std::string format_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

// The line'th line (1-based) of the text, without its line ending; empty past the end.
std::string_view nth_line(std::string_view text, uint32_t line) {
    size_t start = 0;
    for (uint32_t n = 1; n < line; ++n) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
    size_t end = text.find('\n', start);
    std::string_view content = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    return content;
}

size_t count_code_points(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

template <class T>
std::optional<TomlReadError> read_unsigned(const toml::node& node, T& out, std::string_view wanted) {
    const auto* integer = node.as_integer();
    if (integer == nullptr) return invalid_type(node, wanted);
    int64_t value = integer->get();
    if (value < 0 || static_cast<uint64_t>(value) > std::numeric_limits<T>::max()) {
        return TomlReadError{fmt::format("invalid value: integer `{}`, expected {}", value, wanted), node.source()};
    }
    out = static_cast<T>(value);
    return std::nullopt;
}

}  // namespace

std::optional<TomlReadError> parse_toml_document(std::string_view text, toml::table& out) {
    if (auto where = find_overdeep_key(text)) {
        return TomlReadError{fmt::format("dotted key has more than {} components", max_key_dots + 1),
                             toml::source_region{*where, *where, nullptr}};
    }
    if (auto unsafe = UnsafeTextScan(text).run()) return unsafe;
    try {
        out = toml::parse(text);
    } catch (const toml::parse_error& error) {
        return TomlReadError{std::string(error.description()), error.source()};
    } catch (const std::exception& error) {
        return TomlReadError{error.what(), std::nullopt};
    }
    return std::nullopt;
}

std::string render_toml_error(std::string_view text, const TomlReadError& error) {
    if (!error.where || error.where->begin.line == 0) return error.message;
    const toml::source_region& where = *error.where;
    uint32_t line = where.begin.line;
    size_t column = where.begin.column == 0 ? 1 : where.begin.column;
    std::string_view content = nth_line(text, line);
    size_t line_chars = count_code_points(content);
    size_t rest = line_chars >= column ? line_chars - (column - 1) : 0;
    size_t highlight = rest;
    if (where.end.line == line && where.end.column > column) highlight = std::min(rest, where.end.column - column);
    highlight = std::max<size_t>(highlight, 1);

    std::string gutter(fmt::formatted_size("{}", line) + 1, ' ');
    std::string out = fmt::format("TOML parse error at line {}, column {}\n", line, column);
    out += gutter + "|\n";
    out += fmt::format("{} | {}\n", line, content);
    out += gutter + "|" + std::string(column, ' ') + std::string(highlight, '^') + "\n";
    out += error.message;
    return out;
}

std::string describe_toml_value(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "string " + quote_for_message(node.as_string()->get());
        case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
        case toml::node_type::floating_point: return fmt::format("floating point `{}`", format_float(node.as_floating_point()->get()));
        case toml::node_type::boolean: return fmt::format("boolean `{}`", node.as_boolean()->get());
        case toml::node_type::array: return "sequence";
        case toml::node_type::table: return "map";
        case toml::node_type::date: return "date";
        case toml::node_type::time: return "time";
        case toml::node_type::date_time: return "datetime";
        default: return "value";
    }
}

TomlReadError invalid_type(const toml::node& node, std::string_view wanted) {
    return TomlReadError{fmt::format("invalid type: {}, expected {}", describe_toml_value(node), wanted), node.source()};
}

TomlReadError missing_field(std::string_view key, const toml::node* table) {
    TomlReadError error{fmt::format("missing field `{}`", key), std::nullopt};
    if (table != nullptr) error.where = table->source();
    return error;
}

std::optional<TomlReadError> read_string(const toml::node& node, std::string& out) {
    const auto* text = node.as_string();
    if (text == nullptr) return invalid_type(node, "a string");
    out = text->get();
    return std::nullopt;
}

std::optional<TomlReadError> read_bool(const toml::node& node, bool& out) {
    const auto* flag = node.as_boolean();
    if (flag == nullptr) return invalid_type(node, "a boolean");
    out = flag->get();
    return std::nullopt;
}

std::optional<TomlReadError> read_u16(const toml::node& node, uint16_t& out) { return read_unsigned(node, out, "u16"); }

std::optional<TomlReadError> read_u64(const toml::node& node, uint64_t& out) { return read_unsigned(node, out, "u64"); }

std::vector<std::pair<std::string_view, const toml::node*>> entries_in_file_order(const toml::table& table) {
    std::vector<std::pair<std::string_view, const toml::node*>> entries;
    entries.reserve(table.size());
    for (const auto& [key, node] : table) entries.emplace_back(key.str(), &node);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.second->source().begin;
        const auto& pb = b.second->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return entries;
}

}  // namespace qel::config
