/*
 * Turns the text of an address header into mailboxes and groups, and turns those back into display
 * text. Parsing has two passes: tokenize cuts the text into quoted strings, comments, atoms and
 * single special characters, then Parser walks these tokens with one cursor and builds the
 * entries. An error in either pass fails the whole list. split_address_entries shares none of
 * this: it scans characters with its own small state, so it can also cut up text that the parser
 * rejects.
 */
#include "mail/mime/address_list.hpp"

#include "mail/mime/header_block.hpp"

namespace qel::mail::mime {

namespace {

enum class TokenKind { kAtom, kQuoted, kComment, kSpecial };

// The text is the content without its delimiters: quotes and the outer parentheses are gone and
// escapes are resolved. Only `kind` still tells a quoted "," from a separating one.
struct Token {
    TokenKind kind;
    std::string text;
    // White space gives no token of its own, so this flag is the sole trace of it for phrase_text
    // and check_addr_spec_spacing.
    bool space_before = false;
};

// These are the characters the parser acts on. "." is not among them, so "john.doe" stays one
// atom; quotes and "(" have their own branches in tokenize.
bool is_special(char c) { return c == ',' || c == ';' || c == ':' || c == '<' || c == '>' || c == '@'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Example: `Ann <a@x>` gives the atom "Ann", the special "<" with space_before set, then "a", "@",
// "x" and ">" without it.
Result<std::vector<Token>> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    size_t pos = 0;
    bool space = false;
    while (pos < text.size()) {
        char c = text[pos];
        if (is_space(c)) {
            space = true;
            ++pos;
            continue;
        }
        // The flag moves into the token and is cleared at once, so it describes just the gap
        // directly before that token.
        Token token{TokenKind::kAtom, {}, space};
        space = false;
        if (c == '"') {
            token.kind = TokenKind::kQuoted;
            ++pos;
            bool closed = false;
            while (pos < text.size()) {
                // The character after a backslash is taken literally, so an escaped quote does not
                // close the string. A backslash at the very end of the text has nothing to escape
                // and is kept as text; the string then counts as unclosed.
                if (text[pos] == '\\' && pos + 1 < text.size()) {
                    token.text += text[pos + 1];
                    pos += 2;
                    continue;
                }
                if (text[pos] == '"') {
                    closed = true;
                    ++pos;
                    break;
                }
                token.text += text[pos++];
            }
            if (!closed) return make_error("unclosed quoted string");
        } else if (c == '(') {
            token.kind = TokenKind::kComment;
            // `pos` still stands on the opening "(", so the loop counts that one too. The
            // outermost pair is dropped and nested ones stay in the text: "(a (b) c)" gives "a (b)
            // c".
            int depth = 0;
            while (pos < text.size()) {
                char d = text[pos];
                if (d == '\\' && pos + 1 < text.size()) {
                    token.text += text[pos + 1];
                    pos += 2;
                    continue;
                }
                ++pos;
                if (d == '(') {
                    if (depth++ == 0) continue;
                } else if (d == ')') {
                    if (--depth == 0) break;
                }
                token.text += d;
            }
            if (depth != 0) return make_error("unclosed comment");
        } else if (is_special(c)) {
            token.kind = TokenKind::kSpecial;
            token.text = std::string(1, c);
            ++pos;
        } else {
            // The first character is already known to be no white space, special, quote or "(", so
            // this loop takes at least one character and the outer loop moves on.
            while (pos < text.size() && !is_space(text[pos]) && !is_special(text[pos]) && text[pos] != '"' &&
                   text[pos] != '(') {
                token.text += text[pos++];
            }
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// The kind is tested first: it keeps a quoted "," from acting as a separator, and it guards
// text[0], since the text of a quoted string may be empty while a special holds exactly one
// character.
bool is_special_token(const Token& token, char c) { return token.kind == TokenKind::kSpecial && token.text[0] == c; }

// Display-name text: its tokens with a single space wherever the header had white space;
// quoted strings unquoted; encoded words decoded (white space between adjacent ones dropped).
std::string phrase_text(const std::vector<Token>& words) {
    // The words are joined before decoding, because decode_encoded_words must see neighbouring
    // encoded words together to drop the space between them and to rebuild a character split
    // across two of them.
    std::string raw;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i && words[i].space_before) raw += ' ';
        raw += words[i].text;
    }
    return decode_encoded_words(raw);
}

// White space between two words of an addr-spec ("b ob@example.org") is no address: written
// without it, it would name another mailbox. Around "." and "@" it is allowed (the obsolete
// syntax that old mailers write).
Status check_addr_spec_spacing(const std::vector<Token>& tokens) {
    // The last non-empty word since the latest special character. It is null when white space
    // before the next word is harmless, as at the start or right after "@".
    const Token* previous = nullptr;
    bool after_at = false;
    for (const auto& token : tokens) {
        if (token.kind == TokenKind::kComment) continue;
        if (token.kind == TokenKind::kSpecial) {
            after_at = after_at || token.text[0] == '@';
            previous = nullptr;
            continue;
        }
        // "b ob@x" fails because "ob" follows a space and neither side of the gap is a dot. "john
        // . doe@x" passes: the gap before "." has a dot on its right, the gap before "doe" one on
        // its left.
        if (previous && token.space_before && !token.text.empty() && previous->text.back() != '.' &&
            token.text.front() != '.') {
            return make_error(std::string(after_at ? kSpaceInDomain : kSpaceInLocalPart));
        }
        // An empty quoted string must not become `previous`, since back() on an empty string is
        // undefined.
        previous = token.text.empty() ? nullptr : &token;
    }
    return {};
}

// The address of an addr-spec: its tokens written without the white space between them.
std::string addr_spec_text(const std::vector<Token>& tokens) {
    std::string out;
    for (const auto& token : tokens) {
        if (token.kind == TokenKind::kComment) continue;
        // The quotes that tokenize removed are put back, so `"a b"@x` keeps its quoted local part
        // with the blank inside.
        if (token.kind == TokenKind::kQuoted) {
            out += '"';
            out += token.text;
            out += '"';
        } else {
            out += token.text;
        }
    }
    return out;
}

// Serves for one parse: i_ only goes back to the start of the current entry and ends behind the
// last token. mailbox() advances the same cursor by reference, which is how parse() knows where an
// entry ended.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    // Looks ahead to the first ",", ":" or "<" to tell the kind of entry. "Team: a@x, b@y;" stops
    // at ":" and is a group; "Ann <a@x>" stops at "<" and is a mailbox.
    Result<std::vector<AddressEntry>> parse() {
        std::vector<AddressEntry> entries;
        while (i_ < tokens_.size()) {
            // Skips separators, so empty entries as in "a@x,,b@y" leave nothing behind.
            if (is_special_token(tokens_[i_], ',')) {
                ++i_;
                continue;
            }
            size_t start = i_;
            // Stopping at "<" matters for source routes: the colon in "<@a:b@c>" must not turn the
            // entry into a group.
            while (i_ < tokens_.size() && !is_special_token(tokens_[i_], ',') && !is_special_token(tokens_[i_], ':') &&
                   !is_special_token(tokens_[i_], '<')) {
                ++i_;
            }
            if (i_ < tokens_.size() && is_special_token(tokens_[i_], ':')) {
                AddressEntry group;
                group.is_group = true;
                group.group_name = phrase_text(words(start, i_));
                ++i_;
                // mailbox() stops at "," or ";" without consuming it, so both are handled here. A
                // group whose ";" is missing ends with the tokens and is still accepted.
                while (i_ < tokens_.size() && !is_special_token(tokens_[i_], ';')) {
                    if (is_special_token(tokens_[i_], ',')) {
                        ++i_;
                        continue;
                    }
                    auto member = mailbox(i_, true);
                    if (!member) return make_error(member.error());
                    if (*member) group.members.push_back(std::move(**member));
                }
                if (i_ < tokens_.size()) ++i_;  // the ";"
                entries.push_back(std::move(group));
                continue;
            }
            // The look-ahead only chose the branch; mailbox() has to read the entry again from its
            // first token.
            i_ = start;
            auto box = mailbox(i_, false);
            if (!box) return make_error(box.error());
            if (*box) {
                AddressEntry entry;
                entry.mailbox = std::move(**box);
                entries.push_back(std::move(entry));
            }
        }
        return entries;
    }

private:
    std::vector<Token> words(size_t from, size_t to) const {
        std::vector<Token> out;
        for (size_t k = from; k < to; ++k) {
            if (tokens_[k].kind != TokenKind::kComment) out.push_back(tokens_[k]);
        }
        return out;
    }

    // One mailbox from `i`, up to "," (or ";" inside a group). Nothing for an empty entry.
    Result<std::optional<Mailbox>> mailbox(size_t& i, bool in_group) {
        size_t start = i;
        auto at_end = [&](size_t k) {
            // A ";" ends a mailbox only inside a group. Outside one it is reported as stray by the
            // scan below.
            return k >= tokens_.size() || is_special_token(tokens_[k], ',') || (in_group && is_special_token(tokens_[k], ';'));
        };
        while (!at_end(i) && !is_special_token(tokens_[i], '<')) {
            if (is_special_token(tokens_[i], '>')) return make_error(std::string(kStrayAngle));
            if (!in_group && is_special_token(tokens_[i], ';')) return make_error("stray ';'");
            ++i;
        }
        Mailbox box;
        if (!at_end(i)) {  // "<"
            std::vector<Token> phrase = words(start, i);
            ++i;
            size_t addr_start = i;
            while (i < tokens_.size() && !is_special_token(tokens_[i], '>')) ++i;
            if (i >= tokens_.size()) return make_error(std::string(kUnclosedAngle));
            std::vector<Token> inner(tokens_.begin() + static_cast<long>(addr_start), tokens_.begin() + static_cast<long>(i));
            ++i;
            // A source route ("@a,@b:user@host") keeps only the part after its colon.
            for (size_t k = 0; k < inner.size(); ++k) {
                if (is_special_token(inner[k], ':')) inner.erase(inner.begin(), inner.begin() + static_cast<long>(k + 1));
            }
            // This has to come before addr_spec_text, which drops the gaps: "b ob@x" would turn
            // into "bob@x". The source route is already gone, so its spacing is not judged.
            if (auto spacing = check_addr_spec_spacing(inner); !spacing) return make_error(spacing.error());
            box.address = addr_spec_text(inner);
            // With no words before "<" the name stays unset. `"" <a@x>` sets it to an empty
            // string, which format_mailbox_text treats the same way.
            if (!phrase.empty()) box.display_name = phrase_text(phrase);
            // Only comments may stand between ">" and the end of the entry, and their text is not
            // used.
            while (!at_end(i)) {
                if (tokens_[i].kind != TokenKind::kComment) return make_error("unexpected text after address");
                ++i;
            }
            return std::optional<Mailbox>(std::move(box));
        }
        std::vector<Token> addr_tokens(tokens_.begin() + static_cast<long>(start), tokens_.begin() + static_cast<long>(i));
        if (addr_tokens.empty()) return std::optional<Mailbox>();
        std::string comment;
        // Counts atoms and quoted strings; "@" and comments do not count.
        size_t words_count = 0;
        bool has_at = false;
        for (const auto& token : addr_tokens) {
            if (token.kind == TokenKind::kComment) {
                // In the form without angle brackets the first non-empty comment serves as the
                // name: "a@x (Ann Lee)" gives the display name "Ann Lee".
                if (comment.empty()) comment = token.text;
            } else if (is_special_token(token, '@')) {
                has_at = true;
            } else if (token.kind == TokenKind::kSpecial) {
                return make_error("unexpected special character");
            } else {
                ++words_count;
            }
        }
        if (words_count == 0) return std::optional<Mailbox>();
        // One word without "@", such as "root", is accepted as an address. "John Smith" is not,
        // and testing this before the spacing lets the error speak of the missing domain, not of
        // white space.
        if (!has_at && words_count > 1) return make_error(std::string(kNoDomain));
        if (auto spacing = check_addr_spec_spacing(addr_tokens); !spacing) return make_error(spacing.error());
        box.address = addr_spec_text(addr_tokens);
        if (!comment.empty()) box.display_name = decode_encoded_words(comment);
        return std::optional<Mailbox>(std::move(box));
    }

    std::vector<Token> tokens_;
    size_t i_ = 0;
};

}  // namespace

Result<std::vector<AddressEntry>> parse_address_list(std::string_view unfolded) {
    auto tokens = tokenize(unfolded);
    if (!tokens) return make_error(tokens.error());
    return Parser(std::move(*tokens)).parse();
}

std::vector<std::string> split_address_entries(std::string_view text) {
    std::vector<std::string> entries;
    // Trims a piece and drops it if nothing is left, as between two commas.
    auto add = [&](std::string_view piece) {
        size_t begin = 0;
        size_t end = piece.size();
        while (begin < end && is_space(piece[begin])) ++begin;
        while (end > begin && is_space(piece[end - 1])) --end;
        if (end > begin) entries.emplace_back(piece.substr(begin, end - begin));
    };
    // The order of the tests below sets the precedence: quotes and comments hide everything else,
    // then angle brackets hide colons, semicolons and commas.
    bool quoted = false;
    bool angle = false;
    bool group = false;
    int comment = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Skips the escaped character as well, so an escaped quote or parenthesis changes no
        // state.
        if ((quoted || comment > 0) && c == '\\') {
            ++i;
        } else if (quoted) {
            quoted = c != '"';
        } else if (comment > 0) {
            if (c == '(') ++comment;
            else if (c == ')') --comment;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            comment = 1;
        } else if (c == '<') {
            angle = true;
        } else if (c == '>') {
            angle = false;
        } else if (angle) {
            // The colon of a source route would otherwise open a group and hide the commas after
            // it.
            continue;
        } else if (c == ':') {
            group = true;
        } else if (c == ';') {
            group = false;
        } else if (c == ',' && !group) {
            // "Team: a@x, b@y;, c@z" is cut once: the first comma lies in the group, the second
            // comes after ";". The pieces are "Team: a@x, b@y;" and "c@z".
            add(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last entry has no comma behind it, so the loop has not added it.
    if (start < text.size()) add(text.substr(start));
    return entries;
}

std::string quote_phrase_if_needed(std::string_view name) {
    // The specials of RFC 5322 that end an atom; "." is read inside a phrase by every parser
    // (obsolete phrase syntax), so "John Q. Public" stays as written.
    constexpr std::string_view kSpecials = "()<>[]:;@\\,\"";
    // An empty name must be written as "" to remain a phrase, and blanks at either end would be
    // lost without quotes.
    bool plain = !name.empty() && !is_space(name.front()) && !is_space(name.back());
    for (size_t i = 0; plain && i < name.size(); ++i) {
        // With a signed char, each byte of non-ASCII text would be negative and pass for a control
        // character below.
        const auto c = static_cast<unsigned char>(name[i]);
        if (kSpecials.find(name[i]) != std::string_view::npos || c < 0x20 || c == 0x7f) plain = false;
        // phrase_text writes one space for any gap between tokens, so only quotes preserve a run
        // of blanks.
        if (c == ' ' && i + 1 < name.size() && is_space(name[i + 1])) plain = false;  // runs of blanks
    }
    if (plain) return std::string(name);
    std::string out = "\"";
    for (char c : name) {
        // These are the two characters that tokenize treats specially inside quotes; the backslash
        // makes it read them back as text.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string format_mailbox_text(const Mailbox& mailbox) {
    if (!mailbox.display_name || mailbox.display_name->empty()) return mailbox.address;
    return quote_phrase_if_needed(*mailbox.display_name) + " <" + mailbox.address + ">";
}

std::string format_address_entries(const std::vector<AddressEntry>& entries) {
    std::string out;
    for (const auto& entry : entries) {
        if (!out.empty()) out += ", ";
        if (!entry.is_group) {
            out += format_mailbox_text(entry.mailbox);
            continue;
        }
        out += quote_phrase_if_needed(entry.group_name);
        out += ':';
        for (size_t k = 0; k < entry.members.size(); ++k) {
            // The first member is set off from the colon by a space. An empty group skips the loop
            // and comes out as "Team:;".
            out += k ? ", " : " ";
            out += format_mailbox_text(entry.members[k]);
        }
        out += ';';
    }
    return out;
}

// Takes the list by value because it moves the mailboxes out of it; a caller that is done with its
// list can move it in and avoid copying the strings.
std::vector<Mailbox> flatten_mailboxes(std::vector<AddressEntry> entries) {
    std::vector<Mailbox> out;
    for (auto& entry : entries) {
        if (!entry.is_group) {
            out.push_back(std::move(entry.mailbox));
            continue;
        }
        for (auto& member : entry.members) out.push_back(std::move(member));
    }
    return out;
}

}  // namespace qel::mail::mime
