// Real-world sample messages (written by other projects) against what Python's email package
// reads from them: decoded subject, sender address, plain body and attachment names. Every
// message must parse without crashing; known, deliberate differences are listed below.
//
// By default the committed enmime samples are used; QEL_REAL_MAIL_DIR and
// QEL_REAL_MAIL_REFERENCE point the test at another set (tests/test_real_mail.py does so with
// the sets it downloads from Debian packages).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mail/parse.hpp"
#include "platform/env.hpp"

namespace m = qel::mail;
namespace fs = std::filesystem;

namespace {

struct KnownDifference {
    const char* file;   // path relative to the sample folder (suffix match)
    const char* field;  // subject, sender_email, body, attachments
    const char* reason;
};

// Where this parser deliberately reads a message differently from Python's email package.
const KnownDifference kKnownDifferences[] = {
    {"low-quality/bad-header-start.raw", "rejected",
     "a message whose first header line starts with a space is rejected with the parser's text"},
    {"parts/chardet-success-big-5.raw", "body",
     "text without a charset that is not UTF-8 reads as windows-1252; Python shows U+FFFD for every such byte"},
    {"parts/chardet-success-iso-8859-1.raw", "body", "as above"},
    {"low-quality/incorrect-charset.raw", "body",
     "UTF-8 text labelled us-ascii reads as windows-1252 (the label rule); Python shows U+FFFD"},
    // The Debian sets that tests/test_real_mail.py downloads.
    {"mime-explode/multi-2evil.msg", "attachments",
     "encoded words inside a file name parameter are decoded (as mail programs write them); Python keeps them"},
    {"python/msg_43.txt", "sender_email", "an empty address <> reads as empty; Python gives the text \"<>\""},
};

bool is_known_difference(const std::string& file, const std::string& field) {
    for (const auto& known : kKnownDifferences) {
        std::string_view suffix = known.file;
        if (suffix.empty()) continue;
        if (file.size() >= suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            field == known.field) {
            return true;
        }
    }
    return false;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// White space runs as one space, trimmed.
std::string collapse_space(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// Line breaks as LF, trailing blanks of each line dropped, blank lines at both ends dropped.
std::string normalise_body(std::string_view text) {
    std::string lines;
    std::string line;
    auto flush = [&] {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        lines += line;
        lines += '\n';
        line.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            flush();
        } else if (text[i] == '\n') {
            flush();
        } else {
            line += text[i];
        }
    }
    flush();
    size_t begin = lines.find_first_not_of('\n');
    size_t end = lines.find_last_not_of('\n');
    return begin == std::string::npos ? std::string() : lines.substr(begin, end - begin + 1);
}

fs::path sample_dir() {
    if (auto dir = qel::platform::env_text("QEL_REAL_MAIL_DIR")) return *dir;
    auto fixtures = qel::platform::env_text("QEL_TEST_FIXTURES");
    return fs::path(fixtures.value_or("tests/fixtures")) / "mail" / "enmime";
}

fs::path reference_file() {
    if (auto file = qel::platform::env_text("QEL_REAL_MAIL_REFERENCE")) return *file;
    return sample_dir() / "reference.json";
}

}  // namespace

namespace {

// A short, printable excerpt of a text for failure reports.
std::string excerpt(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 120)) out += (c == '\n') ? std::string("\\n") : std::string(1, c);
    return out;
}

}  // namespace

TEST(RealMail, MatchesPythonEmailPackage) {
    std::ifstream in(reference_file());
    ASSERT_TRUE(in.good()) << "no reference at " << reference_file();
    nlohmann::json reference = nlohmann::json::parse(in);
    ASSERT_FALSE(reference.empty());
    std::vector<std::string> mismatches;
    auto differ = [&](const std::string& file, const std::string& field, std::string_view ours, std::string_view theirs) {
        mismatches.push_back(file + " " + field + ": ours [" + excerpt(ours) + "] python [" + excerpt(theirs) + "]");
    };
    size_t compared = 0;
    for (const auto& [file, expected] : reference.items()) {
        std::string raw = read_file(sample_dir() / file);
        auto parsed = m::parse_message(raw, false);
        if (!parsed.ok()) {
            // Python reads every message; only the two header faults may reject one.
            if (!is_known_difference(file, "rejected")) differ(file, "rejected", parsed.error(), "");
            continue;
        }
        const m::MessageDetail& detail = *parsed;
        ++compared;
        if (expected["subject"].is_string() && !is_known_difference(file, "subject")) {
            std::string theirs = collapse_space(expected["subject"].get<std::string>());
            if (collapse_space(detail.subject) != theirs) differ(file, "subject", collapse_space(detail.subject), theirs);
        }
        if (expected["sender_email"].is_string() && !is_known_difference(file, "sender_email")) {
            std::string theirs = expected["sender_email"].get<std::string>();
            if (detail.sender_email != theirs) differ(file, "sender_email", detail.sender_email, theirs);
        }
        if (expected["body"].is_string() && !detail.body_html && !is_known_difference(file, "body")) {
            std::string ours = normalise_body(detail.body);
            std::string theirs = normalise_body(expected["body"].get<std::string>());
            // A blank plain body is shown as "(Empty Body)".
            if (ours == "(Empty Body)" && theirs.empty()) ours.clear();
            if (ours != theirs) {
                size_t at = 0;
                while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
                differ(file, "body", std::string_view(ours).substr(at > 20 ? at - 20 : 0),
                       std::string_view(theirs).substr(at > 20 ? at - 20 : 0));
            }
        }
        if (!is_known_difference(file, "attachments")) {
            // Every name Python finds is ours too, in the same order (we also name unnamed parts).
            std::vector<std::string> ours;
            std::string ours_text;
            for (const auto& attachment : detail.attachments) {
                ours.push_back(attachment.filename);
                ours_text += attachment.filename + "|";
            }
            size_t at = 0;
            for (const auto& name : expected["attachments"]) {
                while (at < ours.size() && ours[at] != name.get<std::string>()) ++at;
                if (at >= ours.size()) {
                    differ(file, "attachments", ours_text, name.get<std::string>());
                    break;
                }
                ++at;
            }
        }
    }
    EXPECT_GT(compared, 0u);
    std::string report;
    for (const auto& line : mismatches) report += line + "\n";
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " differences from Python's email package:\n" << report;
}
