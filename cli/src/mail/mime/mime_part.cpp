/*
 * Builds a tree of parts from raw message bytes and turns a part's content into decoded bytes or
 * UTF-8 text on request. parse_mime_message starts parse_part, which splits off the headers, has
 * describe_part derive type, disposition and encoding from them, and calls itself for the pieces
 * that split_multipart cuts from a multipart body. Parsing leaves the content encoded, as a view
 * into the input. body_bytes and body_text undo the encoding and charset later, relying on the
 * fields that describe_part stored.
 */
#include "mail/mime/mime_part.hpp"

#include <optional>

#include "mail/mime/charset.hpp"
#include "mail/mime/transfer_encoding.hpp"

namespace qel::mail::mime {

namespace {

bool is_type_token_char(char c) {
    // The cast lets the upper bound catch non-ASCII bytes, which are negative where char is
    // signed.
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// "type/subtype" made of token characters; anything else reads as text/plain (RFC 2045 5.2).
bool is_valid_mime_type(std::string_view type) {
    size_t slash = type.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size()) return false;
    for (size_t i = 0; i < type.size(); ++i) {
        // "/" is itself no token character, so a second slash as in "a/b/c" fails here.
        if (i != slash && !is_type_token_char(type[i])) return false;
    }
    return true;
}

bool is_line_blank_rest(std::string_view rest) {
    for (char c : rest) {
        // CR is allowed because the caller cuts the line at LF, which leaves the CR of a CRLF in
        // `rest`.
        if (c != ' ' && c != '\t' && c != '\r') return false;
    }
    return true;
}

// Splits a multipart body at its boundary lines: "--boundary" at the start of a line followed
// only by blanks, "--boundary--" closes. The line break before a boundary line belongs to it.
std::vector<std::string_view> split_multipart(std::string_view body, std::string_view boundary, bool& found) {
    std::vector<std::string_view> parts;
    std::string delimiter = "--";
    delimiter += boundary;
    found = false;
    size_t part_start = std::string_view::npos;  // npos: still in the preamble
    size_t search = 0;
    while (search <= body.size()) {
        size_t hit = body.find(delimiter, search);
        if (hit == std::string_view::npos) break;
        // Set before the checks, so a rejected hit is not found again and the loop moves on.
        search = hit + 1;
        if (hit != 0 && body[hit - 1] != '\n') continue;
        size_t line_end = body.find('\n', hit);
        std::string_view rest = body.substr(hit + delimiter.size(),
                                            line_end == std::string_view::npos ? std::string_view::npos : line_end - hit - delimiter.size());
        bool closing = rest.substr(0, 2) == "--";
        // Keeps a longer boundary apart from this one: with boundary "a", the line "--ab" leaves
        // "b" and is no delimiter.
        if (!is_line_blank_rest(closing ? rest.substr(2) : rest)) continue;
        found = true;
        if (part_start != std::string_view::npos) {
            // In "--b\r\nHi\r\n--b--" the part starts at 5 and the closing line at 9; dropping LF
            // and CR moves the end to 7, which leaves "Hi". The `end > part_start` tests protect
            // an empty part, where the preceding line break belongs to the earlier boundary line.
            size_t end = hit;
            if (end > part_start && body[end - 1] == '\n') --end;
            if (end > part_start && body[end - 1] == '\r') --end;
            parts.push_back(body.substr(part_start, end - part_start));
        }
        // Whatever follows the closing line is epilogue and is dropped.
        if (closing) return parts;
        part_start = line_end == std::string_view::npos ? body.size() : line_end + 1;
        search = part_start;
    }
    if (part_start != std::string_view::npos) parts.push_back(body.substr(part_start));  // no closing line
    return parts;
}

// Sets the defaults first, then lets the headers that are present override them. A Content-Type
// that is present but invalid gives text/plain, not `default_type`; its parameters are kept either
// way.
void describe_part(MimePart& part, std::string_view default_type) {
    part.mime_type = std::string(default_type);
    part.disposition = "inline";
    if (const Header* type = find_header(part, "content-type")) {
        StructuredValue value = parse_structured_value(unfolded_value(type->raw_value));
        part.type_params = std::move(value.params);
        if (is_valid_mime_type(value.token)) part.mime_type = value.token;
        else part.mime_type = "text/plain";
    }
    if (const Header* disposition = find_header(part, "content-disposition")) {
        StructuredValue value = parse_structured_value(unfolded_value(disposition->raw_value));
        if (!value.token.empty()) part.disposition = value.token;
        part.disposition_params = std::move(value.params);
    }
    if (const Header* encoding = find_header(part, "content-transfer-encoding")) {
        // The parser lower-cases the token, which the exact comparisons in body_bytes depend on.
        part.transfer_encoding = parse_structured_value(unfolded_value(encoding->raw_value)).token;
    }
}

// `error` is written only when `top` is true, so the recursive call can pass nullptr.
MimePart parse_part(std::string_view raw, std::string_view default_type, int depth, bool top,
                    std::optional<Error>* error) {
    MimePart part;
    auto block = parse_header_block(raw);
    if (!block) {
        if (top) {
            *error = make_error(block.error());
            return part;
        }
        // The whole piece becomes content, header lines included. The transfer encoding stays
        // empty, so body_bytes returns it unchanged.
        part.mime_type = std::string(default_type);
        part.disposition = "inline";
        part.content = raw;
        return part;
    }
    part.headers = std::move(block->headers);
    part.content = raw.substr(block->body_offset);
    describe_part(part, default_type);
    // The top part has depth 0. At the limit a multipart keeps its raw content but gets no
    // sub-parts, which bounds the recursion.
    if (part.mime_type.rfind("multipart/", 0) != 0 || depth >= kMaxMimeDepth) return part;
    auto boundary = part.type_params.find("boundary");
    if (boundary == part.type_params.end() || boundary->second.empty()) return part;
    bool found = false;
    std::vector<std::string_view> pieces = split_multipart(part.content, boundary->second, found);
    // RFC 2046: a part without a Content-Type is message/rfc822 inside a digest.
    std::string_view child_default = part.mime_type == "multipart/digest" ? "message/rfc822" : "text/plain";
    for (std::string_view piece : pieces) part.parts.push_back(parse_part(piece, child_default, depth + 1, false, nullptr));
    return part;
}

}  // namespace

// The pointer refers into `part.headers` and is valid only while that vector is unchanged.
const Header* find_header(const MimePart& part, std::string_view lower_name) {
    for (const auto& header : part.headers) {
        if (header_name_is(header, lower_name)) return &header;
    }
    return nullptr;
}

Result<MimePart> parse_mime_message(std::string_view raw) {
    std::optional<Error> error;
    MimePart top = parse_part(raw, "text/plain", 0, true, &error);
    if (error) return *error;
    return top;
}

std::string body_bytes(const MimePart& part) {
    if (part.transfer_encoding == "base64") return base64_decode(part.content);
    if (part.transfer_encoding == "quoted-printable") return quoted_printable_decode(part.content);
    if (is_uuencode_name(part.transfer_encoding)) return uudecode(part.content);
    // An absent or other encoding, such as 7bit or 8bit, means the bytes are copied as they are.
    return std::string(part.content);
}

std::string body_text(const MimePart& part) {
    auto charset = part.type_params.find("charset");
    // Line ends are changed after the charset conversion, because in a charset such as UTF-16 a
    // 0x0D byte can be half of another character.
    return lf_line_ends(
        charset_to_utf8(body_bytes(part), charset == part.type_params.end() ? std::string_view{} : charset->second));
}

std::string lf_line_ends(std::string text) {
    if (text.find('\r') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            // The LF of a CRLF is copied here while its CR is skipped, so "a\r\nb\rc" becomes
            // "a\nb\nc".
            out += text[i];
        } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
            out += '\n';  // a lone CR ends a line too
        }
    }
    return out;
}

}  // namespace qel::mail::mime
