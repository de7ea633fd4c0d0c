/*
 * Builds two lists side by side: the exact arguments for the child and the form that may be shown.
 * Each method that adds an argument appends one entry to both, and a new method must do the same,
 * masking free text, or display() no longer matches what is run.
 */
#include "qel_cli/command_line.hpp"

#include <fmt/format.h>

#include "qel_cli/text.hpp"

namespace nuvra::qel_cli {

std::string masked_text(std::string_view text) {
    std::size_t chars = 0;
    // Counts the bytes that do not continue a UTF-8 character (10xxxxxx). "é" is C3 A9, so only C3
    // counts.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++chars;
    return fmt::format("<{} chars>", chars);
}

CommandLine& CommandLine::word(std::string_view w) {
    args_.emplace_back(w);
    shown_.push_back(quote_display_arg(w));
    return *this;
}

CommandLine& CommandLine::option(std::string_view name, std::string_view value) {
    args_.push_back(fmt::format("--{}={}", name, value));
    shown_.push_back(fmt::format("--{}={}", name, quote_display_arg(value)));
    return *this;
}

CommandLine& CommandLine::text(std::string_view name, std::string_view value) {
    args_.push_back(fmt::format("--{}={}", name, value));
    shown_.push_back(fmt::format("--{}={}", name, masked_text(value)));
    return *this;
}

CommandLine& CommandLine::account(const std::optional<std::string>& name) {
    if (!name) return *this;
    const std::string clean = trimmed(*name);
    if (!clean.empty()) option("account", clean);
    return *this;
}

CommandLine& CommandLine::operands(const std::vector<std::string>& values, bool masked) {
    // The separator is added even when there are no values. Options have to be added before this
    // call, since whatever follows "--" is read as a positional.
    word("--");
    for (const auto& v : values) {
        args_.push_back(v);
        shown_.push_back(masked ? masked_text(v) : quote_display_arg(v));
    }
    return *this;
}

std::string CommandLine::display() const {
    std::string out = "qel";
    for (const auto& s : shown_) {
        out += ' ';
        out += s;
    }
    return out;
}

}  // namespace nuvra::qel_cli
