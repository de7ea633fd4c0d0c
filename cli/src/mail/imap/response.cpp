/*
 * Turns the bytes of an IMAP connection into one Response per call of read. read tells the form of
 * a line from its first words, then hands the remainder to read_values_until_eol, which builds
 * nested Values, or to read_rest_of_line, which keeps plain text. The helpers share the buffer
 * window that fill renews, the line's byte count and the raw copy for error texts. read_word and
 * read_atom peek before they consume, so a delimiter stays for the next helper. Failures return
 * false with the reason in the error argument.
 */
#include "mail/imap/response.hpp"

#include <algorithm>
#include <cstring>

#include "base/ascii.hpp"

namespace qel::imap {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_status_word(std::string_view w) { return w == "OK" || w == "NO" || w == "BAD" || w == "BYE" || w == "PREAUTH"; }

// Untagged responses whose data is parsed into values; any other keyword keeps its raw text.
bool has_structured_data(std::string_view keyword) {
    static constexpr std::string_view words[] = {"CAPABILITY", "LIST", "LSUB", "XLIST", "SEARCH", "FLAGS", "STATUS",
                                                 "ESEARCH", "ENABLED", "SORT", "NAMESPACE", "ID"};
    return std::find(std::begin(words), std::end(words), keyword) != std::end(words);
}

// Bounds the copy of a response kept for error texts; parsing goes on past it.
constexpr size_t raw_keep = 4096;

}  // namespace

bool Value::is_atom(std::string_view word) const {
    return type == Type::Atom && base::equal_ignoring_ascii_case(text, word);
}

std::optional<uint64_t> Value::as_u64() const {
    // UINT64_MAX has 20 digits, so longer text is refused at once, even if it is mostly leading
    // zeros. A quoted "12" is a String and gives no number.
    if (type != Type::Atom || !all_digits(text) || text.size() > 20) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests for overflow before it happens: with v at 1844674407370955161, a further 5 gives
        // exactly UINT64_MAX and passes, while a 6 lowers the bound to 1844674407370955160 and is
        // refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<uint32_t> Value::as_u32() const {
    auto v = as_u64();
    if (!v || *v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

// The name is uppercased and the argument keeps its case: "uidnext 42" gives "UIDNEXT" and "42".
std::pair<std::string, std::string> split_code(std::string_view code) {
    size_t sp = code.find(' ');
    if (sp == std::string_view::npos) return {base::ascii_uppercased(code), {}};
    return {base::ascii_uppercased(code.substr(0, sp)), std::string(code.substr(sp + 1))};
}

// "[UIDNEXT 42] Done" gives code "UIDNEXT 42" and text "Done". Without a closing bracket all of it
// is text and the code stays empty.
void split_response_code(std::string_view rest, std::string& code, std::string& text) {
    code.clear();
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        if (close != std::string_view::npos) {
            code = std::string(rest.substr(1, close - 1));
            rest.remove_prefix(close + 1);
            if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        }
    }
    text = std::string(rest);
}

// The buffer has at least 64 bytes, so a size of zero still leaves room to read into.
ResponseReader::ResponseReader(Transport& transport, size_t buffer_size, ReaderLimits limits)
    : transport_(transport), buffer_(std::max<size_t>(buffer_size, 64)), limits_(limits) {}

// Does nothing while unread bytes lie between begin_ and end_. Otherwise the buffer is
// overwritten, so no pointer into it may be kept across a call.
bool ResponseReader::fill(ImapError& error) {
    if (begin_ < end_) return true;
    begin_ = end_ = 0;
    // The callback runs when nothing has arrived within kIdleMoment, before the read.
    if (idle_ && !transport_.readable_within(kIdleMoment)) idle_();
    auto n = transport_.read(buffer_.data(), buffer_.size(), error);
    if (!n) return false;
    // Zero bytes mean the stream has ended, which is an error even between two responses.
    if (*n == 0) {
        error = imap_error(ImapErrorKind::ConnectionLost);
        return false;
    }
    end_ = *n;
    return true;
}

bool ResponseReader::peek_byte(char& c, ImapError& error) {
    if (!fill(error)) return false;
    c = buffer_[begin_];
    return true;
}

// Exactly max_line bytes pass, one more fails. The bodies of literals bypass this count and have
// max_literal as their limit.
bool ResponseReader::count_line(size_t n, ImapError& error) {
    line_bytes_ += n;
    if (line_bytes_ > limits_.max_line) {
        error = imap_error(ImapErrorKind::ParseUnexpected, "response line longer than " + std::to_string(limits_.max_line) + " bytes");
        return false;
    }
    return true;
}

// Some callers ignore the result after a peek. That works because the count does not shrink within
// a response, so the next counted read reports the limit again.
bool ResponseReader::get_byte(char& c, ImapError& error) {
    if (!fill(error)) return false;
    c = buffer_[begin_++];
    if (raw_.size() < raw_keep) raw_.push_back(c);
    return count_line(1, error);
}

// Accepts a bare LF as well as CRLF, but a CR must be followed by LF.
bool ResponseReader::expect_crlf(ImapError& error) {
    char c;
    if (!get_byte(c, error)) return false;
    if (c == '\r' && !get_byte(c, error)) return false;
    if (c != '\n') {
        error = imap_error(ImapErrorKind::ParseUnexpected, "expected end of line in: " + raw_);
        return false;
    }
    return true;
}

// Looks at buffered bytes without calling fill, so callers peek first. It adds to line_bytes_
// without testing the limit, which is why they follow it with count_line(0).
size_t ResponseReader::take_run(std::string& out, const char* stops, size_t limit) {
    // The bytes before the first of `stops` (or the end of what is buffered, or `limit` bytes in
    // `out`) move to `out` at once, as get_byte would move them one at a time.
    const char* from = buffer_.data() + begin_;
    const char* last = buffer_.data() + end_;
    // strchr also finds the NUL that ends `stops`, so a NUL byte in the input ends the run too.
    // The limit is for the total size of `out`, not for this run.
    const char* at = from;
    while (at != last && std::strchr(stops, *at) == nullptr && out.size() + static_cast<size_t>(at - from) < limit) ++at;
    const size_t n = static_cast<size_t>(at - from);
    if (n == 0) return 0;
    out.append(from, n);
    if (raw_.size() < raw_keep) raw_.append(from, std::min(n, raw_keep - raw_.size()));
    begin_ += n;
    line_bytes_ += n;
    return n;
}

bool ResponseReader::read_word(std::string& out, ImapError& error) {
    out.clear();
    char c;
    while (true) {
        if (!peek_byte(c, error)) return false;
        if (c == ' ' || c == '\r' || c == '\n') break;
        // One byte more than the 1024 allowed, so that the size test below notices an overlong
        // word without reading it to its end.
        if (take_run(out, " \r\n", 1025) == 0) {
            // Reached for a NUL byte, which take_run leaves in place; without this step the loop
            // would not advance.
            get_byte(c, error);
            out.push_back(c);
        }
        if (!count_line(0, error)) return false;
        if (out.size() > 1024) {
            error = imap_error(ImapErrorKind::ParseUnexpected, "word too long in response");
            return false;
        }
    }
    return true;
}

bool ResponseReader::skip_spaces(ImapError& error) {
    char c;
    while (true) {
        if (!peek_byte(c, error)) return false;
        if (c != ' ') return true;
        if (!get_byte(c, error)) return false;
    }
}

bool ResponseReader::read_rest_of_line(std::string& out, ImapError& error) {
    // Free text up to CRLF. A line that ends in a literal announcement continues after the literal.
    out.clear();
    char c;
    while (true) {
        if (!get_byte(c, error)) return false;
        if (c == '\n') {
            if (!out.empty() && out.back() == '\r') out.pop_back();
            if (!out.empty() && out.back() == '}') {
                size_t open = out.rfind('{');
                if (open != std::string::npos) {
                    // With `out` ending in "{12}", the 2 subtracted stands for the two braces,
                    // which leaves "12".
                    std::string digits = out.substr(open + 1, out.size() - open - 2);
                    if (!digits.empty() && digits.back() == '+') digits.pop_back();
                    // Twelve digits fit easily in 64 bits, so stoull cannot throw. Text such as
                    // "{abc}" announces nothing, and the line ends there.
                    if (all_digits(digits) && digits.size() <= 12) {
                        uint64_t n = std::stoull(digits);
                        if (n > limits_.max_literal) {
                            error = imap_error(ImapErrorKind::ParseUnexpected, "literal too large");
                            return false;
                        }
                        // The announcement stays in `out`, followed by a line feed and the
                        // literal's bytes.
                        out.push_back('\n');
                        std::string literal;
                        // Reuse the literal reader by faking the announcement already consumed.
                        literal.resize(static_cast<size_t>(n));
                        size_t got = 0;
                        // Copied by count, as a literal may itself contain line breaks.
                        while (got < n) {
                            if (!fill(error)) return false;
                            size_t take = std::min(end_ - begin_, static_cast<size_t>(n) - got);
                            std::memcpy(literal.data() + got, buffer_.data() + begin_, take);
                            begin_ += take;
                            got += take;
                        }
                        out += literal;
                        continue;
                    }
                }
            }
            return true;
        }
        out.push_back(c);
    }
}

bool ResponseReader::read_quoted(std::string& out, ImapError& error) {
    char c;
    get_byte(c, error);  // the opening quote, already peeked
    while (true) {
        if (!get_byte(c, error)) return false;
        if (c == '"') return true;
        // The byte after a backslash is plain data, so an escaped quote does not end the string. A
        // line break is refused even when escaped.
        if (c == '\\') {
            if (!get_byte(c, error)) return false;
        }
        if (c == '\r' || c == '\n') {
            error = imap_error(ImapErrorKind::ParseUnexpected, "line break inside a quoted string");
            return false;
        }
        out.push_back(c);
    }
}

bool ResponseReader::read_literal(std::string& out, ImapError& error) {
    char c;
    if (!get_byte(c, error)) return false;
    if (c == '~' && !get_byte(c, error)) return false;  // literal8
    std::string digits;
    while (true) {
        if (!get_byte(c, error)) return false;
        if (c == '}' ) break;
        if (c == '+' ) continue;
        if (c < '0' || c > '9' || digits.size() >= 20) {
            error = imap_error(ImapErrorKind::ParseUnexpected, "malformed literal length");
            return false;
        }
        digits.push_back(c);
    }
    // The loop collects up to 20 digits, but more than 12 are refused here, before stoull. "{0}"
    // is valid and gives an empty string.
    if (digits.empty() || digits.size() > 12) {
        error = imap_error(ImapErrorKind::ParseUnexpected, "malformed literal length");
        return false;
    }
    uint64_t n = std::stoull(digits);
    if (n > limits_.max_literal) {
        error = imap_error(ImapErrorKind::ParseUnexpected, "literal of " + digits + " bytes is too large");
        return false;
    }
    // The line end belongs to the announcement; left in the stream, it would be taken for the
    // first bytes of the literal.
    if (!expect_crlf(error)) return false;
    out.clear();
    out.resize(static_cast<size_t>(n));
    size_t got = 0;
    while (got < n) {
        if (!fill(error)) return false;
        // A literal may exceed the buffer: 100 bytes through a 64-byte buffer take at least two
        // rounds. The last takes just what is missing, so the tokens behind it stay buffered.
        size_t take = std::min(end_ - begin_, static_cast<size_t>(n) - got);
        std::memcpy(out.data() + got, buffer_.data() + begin_, take);
        begin_ += take;
        got += take;
    }
    return true;
}

bool ResponseReader::read_atom(std::string& out, ImapError& error) {
    out.clear();
    char c;
    while (true) {
        if (!peek_byte(c, error)) return false;
        if (c == ' ' || c == '\r' || c == '\n' || c == '(' || c == ')' || c == '"' || c == '{') break;
        // The opening bracket is among the stops although it does not end an atom: it leads to the
        // section loop below. The atom goes on after the closing bracket, as in BODY[]<0>.
        if (take_run(out, " \r\n()\"{[", SIZE_MAX) != 0) {
            if (!count_line(0, error)) return false;
            continue;
        }
        if (!get_byte(c, error)) return false;
        out.push_back(c);
        if (c == '[') {
            // A section like BODY[HEADER.FIELDS (FROM TO)] keeps its blanks and parentheses.
            while (true) {
                if (!get_byte(c, error)) return false;
                if (c == '\r' || c == '\n') {
                    error = imap_error(ImapErrorKind::ParseUnexpected, "unclosed section in response");
                    return false;
                }
                out.push_back(c);
                if (c == ']') break;
            }
        }
    }
    if (out.empty()) {
        error = imap_error(ImapErrorKind::ParseUnexpected, "unexpected character in response: " + raw_);
        return false;
    }
    return true;
}

// Chooses the form by the peeked byte. `out` must be fresh, as list items are appended to those it
// holds.
bool ResponseReader::read_value(Value& out, size_t depth, ImapError& error) {
    char c;
    if (!peek_byte(c, error)) return false;
    if (c == '(') {
        // Bounds the recursion and so the stack: with max_depth 1, "(a)" is read at depth 0, but
        // the inner list of "((a))" is refused at depth 1.
        if (depth >= limits_.max_depth) {
            error = imap_error(ImapErrorKind::ParseUnexpected, "lists nested too deeply in response");
            return false;
        }
        get_byte(c, error);
        out.type = Value::Type::List;
        while (true) {
            if (!skip_spaces(error) || !peek_byte(c, error)) return false;
            if (c == ')') {
                get_byte(c, error);
                return true;
            }
            if (c == '\r' || c == '\n') {
                error = imap_error(ImapErrorKind::ParseUnexpected, "unclosed list in response: " + raw_);
                return false;
            }
            Value item;
            if (!read_value(item, depth + 1, error)) return false;
            out.items.push_back(std::move(item));
        }
    }
    if (c == '"') {
        out.type = Value::Type::String;
        return read_quoted(out.text, error);
    }
    if (c == '{' || c == '~') {
        out.type = Value::Type::String;
        return read_literal(out.text, error);
    }
    if (c == ')') {
        error = imap_error(ImapErrorKind::ParseUnexpected, "unbalanced ')' in response: " + raw_);
        return false;
    }
    if (!read_atom(out.text, error)) return false;
    // NIL counts in any letter case, but not in quotes: a quoted "NIL" has already returned as a
    // String.
    out.type = (out.text.size() == 3 && base::ascii_uppercased(out.text) == "NIL") ? Value::Type::Nil : Value::Type::Atom;
    return true;
}

bool ResponseReader::read_values_until_eol(std::vector<Value>& out, ImapError& error) {
    char c;
    while (true) {
        if (!skip_spaces(error) || !peek_byte(c, error)) return false;
        if (c == '\r' || c == '\n') return expect_crlf(error);
        Value v;
        if (!read_value(v, 0, error)) return false;
        out.push_back(std::move(v));
    }
}

// The byte count and the raw copy start anew here, so limits and error texts concern one response
// at a time.
bool ResponseReader::read(Response& out, ImapError& error) {
    out = Response{};
    line_bytes_ = 0;
    raw_.clear();

    std::string first;
    if (!read_word(first, error)) return false;
    char c;
    if (first == "+") {
        out.kind = Response::Kind::Continuation;
        if (!peek_byte(c, error)) return false;
        // The line may end right after the "+", so the blank is taken only if present.
        if (c == ' ') get_byte(c, error);
        std::string rest;
        if (!read_rest_of_line(rest, error)) return false;
        split_response_code(rest, out.code, out.text);
        return true;
    }
    if (first.empty()) {
        std::string rest;
        // An empty line, or one that starts with a blank. Reading on to its end gives the error
        // the raw line and lets the next call start on a new one.
        if (!read_rest_of_line(rest, error)) return false;
        error = imap_error(ImapErrorKind::ParseInvalidStatus, raw_);
        return false;
    }
    out.kind = first == "*" ? Response::Kind::Untagged : Response::Kind::Tagged;
    if (out.kind == Response::Kind::Tagged) out.tag = first;

    if (!peek_byte(c, error)) return false;
    if (c != ' ') {
        std::string rest;
        if (!read_rest_of_line(rest, error)) return false;
        error = imap_error(ImapErrorKind::ParseInvalidStatus, raw_);
        return false;
    }
    get_byte(c, error);
    std::string second;
    if (!read_word(second, error)) return false;
    std::string word = base::ascii_uppercased(second);

    // Tested for tagged and untagged lines alike: "a1 NO [ALERT] Full" gives tag "a1", status
    // "NO", code "ALERT" and text "Full".
    if (is_status_word(word)) {
        out.status = word;
        if (!peek_byte(c, error)) return false;
        std::string rest;
        if (c == ' ') get_byte(c, error);
        if (!read_rest_of_line(rest, error)) return false;
        split_response_code(rest, out.code, out.text);
        return true;
    }
    // After a tag nothing but a status word is accepted.
    if (out.kind == Response::Kind::Tagged) {
        std::string rest;
        if (!read_rest_of_line(rest, error)) return false;
        error = imap_error(ImapErrorKind::ParseInvalidStatus, raw_);
        return false;
    }
    // "* 3 FETCH (FLAGS (\Seen))" gives number 3, keyword "FETCH" and one list in data; "* 12
    // EXISTS" leaves data empty. Numbers above 4294967295 are refused.
    if (all_digits(word)) {
        Value number{Value::Type::Atom, word, {}};
        auto n = number.as_u32();
        if (!n) {
            error = imap_error(ImapErrorKind::ParseUnexpected, "number out of range in response: " + raw_);
            return false;
        }
        out.number = *n;
        if (!peek_byte(c, error)) return false;
        if (c == ' ') {
            get_byte(c, error);
            if (!read_word(second, error)) return false;
            word = base::ascii_uppercased(second);
        } else {
            word.clear();
        }
        out.keyword = word;
        return read_values_until_eol(out.data, error);
    }
    out.keyword = word;
    // Other keywords keep their remainder as text, so stray parentheses or quotes in it cannot
    // fail the value parser.
    if (has_structured_data(word)) return read_values_until_eol(out.data, error);
    if (!peek_byte(c, error)) return false;
    if (c == ' ') get_byte(c, error);
    return read_rest_of_line(out.text, error);
}

}  // namespace qel::imap
