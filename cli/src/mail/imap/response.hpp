#pragma once
// IMAP server responses (RFC 3501 / 9051) and the incremental reader that parses them from a
// transport. The reader is bounded: line length, literal size and list nesting have limits, and
// a server's lengths or counts are never trusted beyond them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/imap/error.hpp"
#include "mail/imap/transport.hpp"

namespace qel::imap {

// One parsed data item: an atom (numbers and NIL included as written), a string (quoted or
// literal) or a parenthesised list.
struct Value {
    enum class Type { Atom, String, Nil, List };
    Type type = Type::Atom;
    std::string text;          // atom or string contents
    std::vector<Value> items;  // list members

    bool is_list() const { return type == Type::List; }
    bool is_nil() const { return type == Type::Nil; }
    bool is_string() const { return type == Type::String; }
    // An atom equal to `word` ignoring ASCII case.
    bool is_atom(std::string_view word) const;
    // A number atom that fits 32 bits.
    std::optional<uint32_t> as_u32() const;
    std::optional<uint64_t> as_u64() const;
    // The text of an atom or string; empty for NIL and lists.
    const std::string& str() const { return text; }
};

struct Response {
    enum class Kind { Continuation, Untagged, Tagged };
    Kind kind = Kind::Untagged;
    std::string tag;     // tagged responses only
    std::string status;  // OK, NO, BAD, BYE or PREAUTH (upper case) for status responses
    std::string code;    // response code inside [...], raw, without the brackets
    std::string text;    // human-readable text of status and continuation responses
    std::optional<uint32_t> number;  // "* 12 EXISTS" -> 12
    std::string keyword;             // EXISTS, FETCH, LIST, CAPABILITY, SEARCH, ... (upper case)
    std::vector<Value> data;         // the values after the keyword

    bool is_status() const { return !status.empty(); }
};

struct ReaderLimits {
    size_t max_line = 64u << 20;      // bytes of one response line outside literals
    size_t max_literal = 512u << 20;  // bytes of one literal
    size_t max_depth = 64;            // nesting of parenthesised lists
};

class ResponseReader {
public:
    explicit ResponseReader(Transport& transport, size_t buffer_size = 8192, ReaderLimits limits = {});

    // Reads one whole response. End of stream before a response gives ConnectionLost.
    bool read(Response& out, ImapError& error);
    // Runs `hook` whenever the peer has sent nothing for a moment (kIdleMoment) while the reader
    // waits for more, so that the caller can use the wait (commit what it has); none: no hook.
    static constexpr std::chrono::milliseconds kIdleMoment{200};
    void set_idle(std::function<void()> hook) { idle_ = std::move(hook); }

private:
    bool fill(ImapError& error);
    bool peek_byte(char& c, ImapError& error);
    bool get_byte(char& c, ImapError& error);
    bool expect_crlf(ImapError& error);
    bool read_word(std::string& out, ImapError& error);  // up to SP or CRLF
    bool read_rest_of_line(std::string& out, ImapError& error);
    bool read_values_until_eol(std::vector<Value>& out, ImapError& error);
    bool read_value(Value& out, size_t depth, ImapError& error);
    bool read_quoted(std::string& out, ImapError& error);
    bool read_literal(std::string& out, ImapError& error);
    bool read_atom(std::string& out, ImapError& error);
    bool skip_spaces(ImapError& error);
    bool count_line(size_t n, ImapError& error);
    size_t take_run(std::string& out, const char* stops, size_t limit);

    Transport& transport_;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    ReaderLimits limits_;
    size_t line_bytes_ = 0;
    std::string raw_;  // the response so far (bounded), for error reports
    std::function<void()> idle_;
};

// The response text of a status line ("[CODE] text") split into code and text.
void split_response_code(std::string_view rest, std::string& code, std::string& text);

// A response code's keyword (upper case) and argument: "UIDVALIDITY 42" -> ("UIDVALIDITY", "42").
std::pair<std::string, std::string> split_code(std::string_view code);

}  // namespace qel::imap
