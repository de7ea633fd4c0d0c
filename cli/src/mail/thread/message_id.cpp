#include "mail/thread/message_id.hpp"

#include "base/utf8.hpp"
#include "unicode/text.hpp"

namespace qel::mail {

namespace {

// Start of the code point that ends at `end` (end > 0).
size_t code_point_start_before(std::string_view text, size_t end) {
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return start;
}

// The text without Unicode white space at either end. Looks only at the ends, so the long
// References values of deep threads cost no more than their length to scan for brackets.
std::string_view trim_view(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        if (!unicode::is_white_space(base::next_code_point(text, next))) break;
        begin = next;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = code_point_start_before(text, end);
        size_t pos = start;
        char32_t cp = base::next_code_point(text, pos);
        if (pos != end || !unicode::is_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// A bare word taken as an id: it holds an "@" and no quotation mark, apostrophe or comma
// ("kre@munnari.OZ.AU's" is the start of a phrase, not an id).
bool looks_like_bare_id(std::string_view word) {
    return word.find('@') != std::string_view::npos && word.find_first_of("\"',") == std::string_view::npos;
}

}  // namespace

std::string_view message_id_view(std::string_view value) {
    std::string_view id = trim_view(value);
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = trim_view(id.substr(1, id.size() - 2));
    return id;
}

std::string normalize_message_id(std::string_view value) { return std::string(message_id_view(value)); }

void reference_views(std::string_view value, std::vector<std::string_view>& ids) {
    ids.clear();
    // Bracketed ids. A '<' restarts the id being collected, so "<a <b>" yields "b"; an id still
    // open at the end is dropped.
    bool open = false;
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '<') {
            open = true;
            start = i + 1;
        } else if (value[i] == '>' && open) {
            std::string_view id = trim_view(value.substr(start, i - start));
            if (!id.empty()) ids.push_back(id);
            open = false;
        }
    }
    if (!ids.empty()) return;

    // No bracketed id at all: some mailers write bare ids separated by blanks, and old ones a
    // free-text phrase ("someone's message of \"Tue, 27 Aug 2002 ...\""). Only a word that looks
    // like an id counts, so that words such as "message" or "2002" never join unrelated threads.
    size_t pos = 0;
    size_t word_start = std::string_view::npos;
    auto end_word = [&](size_t word_end) {
        std::string_view id = message_id_view(value.substr(word_start, word_end - word_start));
        if (looks_like_bare_id(id)) ids.push_back(id);
        word_start = std::string_view::npos;
    };
    while (pos < value.size()) {
        size_t cp_start = pos;
        char32_t cp = base::next_code_point(value, pos);
        if (unicode::is_white_space(cp)) {
            if (word_start != std::string_view::npos) end_word(cp_start);
        } else if (word_start == std::string_view::npos) {
            word_start = cp_start;
        }
    }
    if (word_start != std::string_view::npos) end_word(value.size());
}

void in_reply_to_views(std::string_view value, std::vector<std::string_view>& ids) {
    reference_views(value, ids);
    if (ids.size() < 2) return;
    // Text outside the brackets: anything but white space met while no id is open.
    bool open = false;
    bool phrase = false;
    size_t pos = 0;
    while (pos < value.size() && !phrase) {
        char32_t cp = base::next_code_point(value, pos);
        if (cp == '<') open = true;
        else if (cp == '>') open = false;
        else if (!open && !unicode::is_white_space(cp)) phrase = true;
    }
    if (phrase) ids.erase(ids.begin(), ids.end() - 1);
}

std::vector<std::string> parse_references(std::string_view value) {
    std::vector<std::string_view> views;
    reference_views(value, views);
    return std::vector<std::string>(views.begin(), views.end());
}

}  // namespace qel::mail
