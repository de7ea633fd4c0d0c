// Real-world sample messages (written by other projects) against what Python's email package
// reads from them: decoded subject, sender address, plain body and attachment names. Every
// message must parse without crashing; known, deliberate differences are listed below.
//
// Messages with nested messages (forwards, digests, bounce reports) also compare each nested
// message, which is one of our attachments, with Python's reading of it, and, when the message
// has no text of its own, that the body shows the nested messages.
//
// By default the committed samples are used (enmime's and our own nested-message samples);
// QEL_REAL_MAIL_DIR and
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
    const char* file;   // path relative to the sample folder (suffix match), " > n" for its n-th nested message
    const char* field;  // subject, sender_email, body, attachments, nested, rejected, shown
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
     "UTF-8 text labelled us-ascii reads as UTF-8 (8-bit text under an ASCII label); Python shows U+FFFD"},
    // The Debian sets that tests/test_real_mail.py downloads.
    {"mime-explode/multi-2evil.msg", "attachments",
     "encoded words inside a file name parameter are decoded (as mail programs write them); Python keeps them"},
    {"python/msg_43.txt", "sender_email", "an empty address <> reads as empty; Python gives the text \"<>\""},
    {"mime-explode/qprint-evil.msg > 1 > 1 > 1", "body",
     "the returned original at the bottom of three bounces: its invalid quoted-printable (lines of \"=\") is kept "
     "as written where Python drops characters, and its unlabelled 8-bit text reads as windows-1252 where Python "
     "shows U+FFFD"},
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

struct SampleSet {
    fs::path dir;
    fs::path reference;
};

// QEL_REAL_MAIL_DIR (with QEL_REAL_MAIL_REFERENCE) names one set; by default the committed
// sets are used: enmime's samples and our own nested-message samples.
std::vector<SampleSet> sample_sets() {
    if (auto dir = qel::platform::env_text("QEL_REAL_MAIL_DIR")) {
        auto reference = qel::platform::env_text("QEL_REAL_MAIL_REFERENCE");
        return {{*dir, reference ? fs::path(*reference) : fs::path(*dir) / "reference.json"}};
    }
    auto fixtures = fs::path(qel::platform::env_text("QEL_TEST_FIXTURES").value_or("tests/fixtures")) / "mail";
    std::vector<SampleSet> sets;
    for (const char* name : {"enmime", "nested"}) sets.push_back({fixtures / name, fixtures / name / "reference.json"});
    return sets;
}

// A short, printable excerpt of a text for failure reports.
std::string excerpt(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 120)) out += (c == '\n') ? std::string("\\n") : std::string(1, c);
    return out;
}

bool is_nested_type(const std::string& type) {
    return type == "message/rfc822" || type == "message/global" || type == "text/rfc822-headers" ||
           type == "message/global-headers";
}

// A field of a reference record; null when Python could not read it or the record lacks it.
const nlohmann::json& field(const nlohmann::json& record, const char* name) {
    static const nlohmann::json kNull;
    auto it = record.find(name);
    return it == record.end() ? kNull : *it;
}

class Comparison {
public:
    std::vector<std::string> mismatches;

    // `label` is the file, with " > n" for the n-th nested message inside it.
    void compare(const std::string& label, const m::MessageDetail& detail, const nlohmann::json& expected) {
        const auto& subject = field(expected, "subject");
        if (subject.is_string() && !is_known_difference(label, "subject")) {
            std::string theirs = collapse_space(subject.get<std::string>());
            if (collapse_space(detail.subject) != theirs) differ(label, "subject", collapse_space(detail.subject), theirs);
        }
        const auto& sender = field(expected, "sender_email");
        if (sender.is_string() && !is_known_difference(label, "sender_email")) {
            std::string theirs = sender.get<std::string>();
            if (detail.sender_email != theirs) differ(label, "sender_email", detail.sender_email, theirs);
        }
        const auto& nested = field(expected, "nested");
        // Without text of its own a message shows its nested messages' texts instead.
        const bool shows_nested = nested.is_array() && !nested.empty() && field(expected, "own_text") == false;
        const auto& body = field(expected, "body");
        if (body.is_string() && !shows_nested && !detail.body_html && !is_known_difference(label, "body")) {
            compare_body(label, detail.body, body.get<std::string>());
        }
        if (!is_known_difference(label, "attachments")) compare_attachment_names(label, detail, field(expected, "attachments"));
        if (nested.is_array()) compare_nested(label, detail, nested, shows_nested);
    }

private:
    void differ(const std::string& label, const std::string& what, std::string_view ours, std::string_view theirs) {
        mismatches.push_back(label + " " + what + ": ours [" + excerpt(ours) + "] python [" + excerpt(theirs) + "]");
    }

    void compare_body(const std::string& label, const std::string& body, const std::string& expected) {
        std::string ours = normalise_body(body);
        std::string theirs = normalise_body(expected);
        // A blank plain body is shown as "(Empty Body)".
        if (ours == "(Empty Body)" && theirs.empty()) ours.clear();
        if (ours == theirs) return;
        size_t at = 0;
        while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
        differ(label, "body", std::string_view(ours).substr(at > 20 ? at - 20 : 0),
               std::string_view(theirs).substr(at > 20 ? at - 20 : 0));
    }

    // Every name Python finds is ours too, in the same order (we also name unnamed parts).
    void compare_attachment_names(const std::string& label, const m::MessageDetail& detail, const nlohmann::json& names) {
        if (!names.is_array()) return;
        std::string ours_text;
        for (const auto& attachment : detail.attachments) ours_text += attachment.filename + "|";
        size_t at = 0;
        for (const auto& name : names) {
            while (at < detail.attachments.size() && detail.attachments[at].filename != name.get<std::string>()) ++at;
            if (at >= detail.attachments.size()) {
                differ(label, "attachments", ours_text, name.get<std::string>());
                return;
            }
            ++at;
        }
    }

    // Each nested message Python finds is one of our attachments, in the same order, and reads
    // as Python reads it; when the message shows them, its body holds each one's Subject line
    // and text.
    void compare_nested(const std::string& label, const m::MessageDetail& detail, const nlohmann::json& nested,
                        bool shows_nested) {
        std::vector<const m::MessageAttachment*> ours;
        for (const auto& attachment : detail.attachments) {
            if (is_nested_type(attachment.mime_type)) ours.push_back(&attachment);
        }
        if (ours.size() != nested.size()) {
            differ(label, "nested", std::to_string(ours.size()) + " nested messages", std::to_string(nested.size()));
            return;
        }
        const std::string shown_body = collapse_space(detail.body);
        for (size_t i = 0; i < ours.size(); ++i) {
            const std::string inner_label = label + " > " + std::to_string(i + 1);
            auto inner = m::parse_message(ours[i]->data, false);
            if (!inner.ok()) {
                if (!is_known_difference(inner_label, "rejected")) differ(inner_label, "rejected", inner.error(), "");
                continue;
            }
            compare(inner_label, *inner, nested[i]);
            if (!shows_nested || is_known_difference(inner_label, "shown")) continue;
            const auto& subject = field(nested[i], "subject");
            if (subject.is_string() && !subject.get<std::string>().empty()) {
                std::string line = collapse_space("Subject: " + subject.get<std::string>());
                if (shown_body.find(line) == std::string::npos) differ(inner_label, "shown subject", shown_body, line);
            }
            const auto& text = field(nested[i], "body");
            if (text.is_string() && !inner->body_html) {
                std::string wanted = collapse_space(text.get<std::string>());
                if (shown_body.find(wanted) == std::string::npos) differ(inner_label, "shown body", shown_body, wanted);
            }
        }
    }
};

}  // namespace

TEST(RealMail, MatchesPythonEmailPackage) {
    Comparison comparison;
    size_t compared = 0;
    for (const SampleSet& set : sample_sets()) {
        std::ifstream in(set.reference);
        ASSERT_TRUE(in.good()) << "no reference at " << set.reference;
        nlohmann::json reference = nlohmann::json::parse(in);
        ASSERT_FALSE(reference.empty()) << set.reference;
        for (const auto& [file, expected] : reference.items()) {
            std::string raw = read_file(set.dir / file);
            auto parsed = m::parse_message(raw, false);
            if (!parsed.ok()) {
                // Python reads every message; only the two header faults may reject one.
                if (!is_known_difference(file, "rejected")) comparison.mismatches.push_back(file + " rejected: " + parsed.error());
                continue;
            }
            ++compared;
            comparison.compare(file, *parsed, expected);
        }
    }
    EXPECT_GT(compared, 0u);
    std::string report;
    for (const auto& line : comparison.mismatches) report += line + "\n";
    EXPECT_TRUE(comparison.mismatches.empty()) << comparison.mismatches.size() << " differences from Python's email package:\n"
                                               << report;
}
