#pragma once
// Helpers for the command-line tests: split a line into words and parse it in-process.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"

namespace qel::cli::test {

// Splits at blanks; a word in double quotes may hold blanks (no escapes).
inline std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        std::string word;
        if (line[i] == '"') {
            std::size_t end = line.find('"', i + 1);
            word = std::string(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            std::size_t end = line.find(' ', i);
            if (end == std::string_view::npos) end = line.size();
            word = std::string(line.substr(i, end - i));
            i = end;
        }
        out.push_back(word);
    }
    return out;
}

inline ParseOutcome parse_line(std::string_view line) { return parse_command_line(words(line)); }

// The record of `line`'s subcommand, or a test failure when the line does not parse to T.
template <class T>
T record_of(std::string_view line) {
    ParseOutcome outcome = parse_line(line);
    EXPECT_EQ(outcome.kind, ParseOutcome::Kind::Command) << line << "\n" << outcome.text;
    if (outcome.kind != ParseOutcome::Kind::Command || !outcome.parsed.command) {
        ADD_FAILURE() << "no command record for: " << line;
        return T{};
    }
    const T* record = std::get_if<T>(&*outcome.parsed.command);
    if (record == nullptr) {
        ADD_FAILURE() << "wrong record type for: " << line;
        return T{};
    }
    return *record;
}

}  // namespace qel::cli::test
