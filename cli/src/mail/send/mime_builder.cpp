/*
 * Builds the bytes of an outgoing mail message and the envelope that goes with it. build_message
 * gathers the envelope addresses, appends the header lines, and last adds a body made of strings
 * that carry their own Content-Type header, blank line and content, which is why one part can be
 * wrapped in a further multipart unchanged. Caller text for headers is put on one line first, then
 * folded as ASCII or turned into encoded words. The date and the boundaries come in through
 * BuildContext.
 */
#include "mail/send/mime_builder.hpp"

#include <time.h>

#include <array>
#include <ctime>
#include <random>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/base64.hpp"

namespace qel::mail::send {

namespace {

constexpr size_t kLineBudget = 76;  // folded header lines aim for this many characters
constexpr size_t kLineLimit = 998;  // octets of one header line, without its CRLF
constexpr std::string_view kCrlf = "\r\n";

bool is_ascii(std::string_view text) {
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    }
    return true;
}

bool has_control(std::string_view text) {
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
    }
    return false;
}

// A header value on one line: every run of CR and LF becomes one blank (the unfolded form of a
// folded line), so no caller text can start a header line of its own.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_break = false;
    for (char ch : text) {
        if (ch == '\r' || ch == '\n') {
            if (!in_break) out.push_back(' ');
            in_break = true;
        } else {
            out.push_back(ch);
            in_break = false;
        }
    }
    return out;
}

// Length in bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t utf8_length(unsigned char lead) {
    if (lead >= 0xf0 && lead < 0xf8) return 4;
    if (lead >= 0xe0) return 3;
    if (lead >= 0xc0) return 2;
    return 1;
}

// RFC 2047 "B" encoded words of UTF-8 text, split at character boundaries so that each word
// fits a folded line; the words are separated by CRLF and a blank.
std::string encoded_words(std::string_view text, size_t first_line_used) {
    std::string out;
    size_t used = first_line_used;
    size_t i = 0;
    while (i < text.size()) {
        // "=?utf-8?B?" + payload + "?=" within the budget; the payload is 4 chars per 3 bytes.
        size_t room = kLineBudget > used + 12 ? kLineBudget - used - 12 : 0;
        // Rounds down to whole base64 groups. For a Subject header 9 columns are used, so room is
        // 76 - 9 - 12 = 55, which gives 13 groups or 39 bytes: 52 characters of payload, a word of
        // 64 and a line of 73.
        size_t max_bytes = room / 4 * 3;
        // The floor also keeps the loop moving: with a long header name room can reach 0, and a
        // limit of 0 bytes would leave end at i for ever.
        if (max_bytes < 12) max_bytes = 12;  // a 4-byte character always fits
        size_t end = i;
        while (end < text.size()) {
            size_t len = utf8_length(static_cast<unsigned char>(text[end]));
            if (end + len > text.size()) len = text.size() - end;
            if (end + len - i > max_bytes) break;
            end += len;
        }
        // Readers drop the white space between two neighbouring encoded words, so this fold adds
        // no blank to the decoded text.
        if (!out.empty()) out += "\r\n ";
        out += "=?utf-8?B?" + base::base64_encode(text.substr(i, end - i)) + "?=";
        i = end;
        used = 1;
    }
    return out;
}

// ASCII text folded at single blanks so lines stay near the budget; unfolding gives the text.
std::string fold_ascii(std::string_view text, size_t first_line_used) {
    std::string out;
    size_t line = first_line_used;
    size_t start = 0;
    bool first = true;
    // Two blanks in a row give an empty word between them, and a blank at the end gives an empty
    // last word. Both add just their blank, so the number of blanks is kept.
    while (true) {
        size_t space = text.find(' ', start);
        std::string_view word =
            text.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
        if (first) {
            out += word;
            line += word.size();
            first = false;
        } else if (line + 1 + word.size() > kLineBudget && line > 1 && !word.empty()) {
            // The blank after CRLF is the one that stood before the word. With line at 70 a word
            // of 6 makes 77 and folds, leaving line at 7. An empty word never folds, as that could
            // leave a line of nothing but white space.
            out += "\r\n ";
            out += word;
            line = 1 + word.size();
        } else {
            out += ' ';
            out += word;
            line += 1 + word.size();
        }
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    return out;
}

bool needs_encoding(std::string_view text) {
    // ASCII text holding "=?" is encoded too, because a reader could take it for the start of an
    // encoded word and change it.
    return !is_ascii(text) || has_control(text) || text.find("=?") != std::string_view::npos;
}

bool is_plain_phrase(std::string_view name) {
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        bool atext = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::string_view("!#$%&'*+-/=?^_`{|}~ ").find(ch) != std::string_view::npos;
        if (!atext) return false;
    }
    return true;
}

std::string quoted_string(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\') out.push_back('\\');
        out.push_back(ch);
    }
    out.push_back('"');
    return out;
}

std::string header_line(std::string_view name, std::string_view value) {
    return fmt::format("{}: {}\r\n", name, value);
}

// Appends one mailbox as format_mailbox writes it to a header value whose current line holds
// `line` octets. Where the line would pass the limit it is folded before the "<" and then before
// a "." or "@" of the address (the address syntax allows white space around those); `reserve`
// octets (a comma that follows) are kept free. Nothing is folded away from the header's name.
// Updates `line`.
void append_mailbox(std::string& value, size_t& line, std::string_view item, size_t reserve, bool header_start) {
    // Searches from the end because a quoted display name may itself contain " <"; the last one
    // belongs to the address. The "<" stays at the front of address, and an item without it is a
    // bare address.
    const size_t open = item.rfind(" <");
    const std::string_view phrase = open == std::string_view::npos ? std::string_view() : item.substr(0, open);
    const std::string_view address = open == std::string_view::npos ? item : item.substr(open + 1);
    if (!phrase.empty()) {
        value += phrase;
        const size_t last_break = phrase.rfind('\n');
        line = last_break == std::string_view::npos ? line + phrase.size() : phrase.size() - last_break - 1;
        header_start = false;
    }
    size_t start = 0;
    while (start < address.size()) {
        const size_t next = address.find_first_of(".@", start + 1);
        const std::string_view piece = address.substr(start, next == std::string_view::npos ? next : next - start);
        const size_t blank = start == 0 && !phrase.empty() ? 1 : 0;  // the blank before "<"
        const size_t tail = next == std::string_view::npos ? reserve : 0;
        // The comma matters only after the last piece, hence tail. The test on line > 1 stops a
        // piece that is too long by itself from causing a fold on a line that is still empty.
        // Before "<" the blank of the fold takes the place of the ordinary one.
        if (line + blank + piece.size() + tail > kLineLimit && !header_start && line > 1) {
            value += "\r\n ";
            line = 1;
        } else if (blank != 0) {
            value += ' ';
            line += 1;
        }
        value += piece;
        line += piece.size();
        header_start = false;
        start = next == std::string_view::npos ? address.size() : next;
    }
}

std::string address_header(std::string_view name, const std::vector<Mailbox>& mailboxes) {
    std::string value;
    size_t line = name.size() + 2;
    for (size_t i = 0; i < mailboxes.size(); ++i) {
        std::string item = format_mailbox(mailboxes[i]);
        if (i > 0) {
            if (line + 2 + item.size() > kLineBudget) {
                value += ",\r\n ";
                line = 1;
            } else {
                value += ", ";
                line += 2;
            }
        }
        append_mailbox(value, line, item, i + 1 < mailboxes.size() ? 1 : 0, i == 0);
    }
    return header_line(name, value);
}

// Text with every line end made CRLF.
std::string crlf_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 40);
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        // Skips the CR of a pair because the LF that follows writes both. A CR standing alone
        // would be copied, but the callers here test the text with is_eight_bit_text first, which
        // refuses it.
        if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (ch == '\n') {
            out += kCrlf;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

// Tells whether text can travel unencoded: no NUL, no CR without its LF, and no line over 998
// octets, line end not counted. Plain ASCII passes as well, so a caller that wants to label it
// 7bit has to ask is_seven_bit_text first.
bool is_eight_bit_text(std::string_view text) {
    size_t line = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == 0) return false;
        if (c == '\r') {
            if (i + 1 >= text.size() || text[i + 1] != '\n') return false;
            continue;
        }
        if (c == '\n') {
            line = 0;
            continue;
        }
        if (++line > 998) return false;
    }
    return true;
}

std::string text_part(std::string_view subtype, std::string_view text) {
    std::string out = fmt::format("Content-Type: text/{}; charset=utf-8\r\n", subtype);
    if (is_seven_bit_text(text)) {
        out += "Content-Transfer-Encoding: 7bit\r\n\r\n";
        out += crlf_lines(text);
    } else {
        out += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
        out += quoted_printable_encode(text);
    }
    return out;
}

std::string attachment_part(const AttachmentPart& attachment) {
    std::string out = "Content-Type: " + attachment.content_type;
    bool simple_name = !needs_encoding(attachment.file_name) && attachment.file_name.size() <= 200;
    if (simple_name) out += "; name=" + quoted_string(attachment.file_name);
    out += kCrlf;
    out += "Content-Disposition: " + content_disposition(attachment.file_name) + "\r\n";
    // A message/rfc822 part may not be base64-encoded; it goes as it is when its lines allow.
    if (attachment.content_type == "message/rfc822" && is_seven_bit_text(attachment.bytes)) {
        out += "Content-Transfer-Encoding: 7bit\r\n\r\n" + crlf_lines(attachment.bytes);
    } else if (attachment.content_type == "message/rfc822" && is_eight_bit_text(attachment.bytes)) {
        out += "Content-Transfer-Encoding: 8bit\r\n\r\n" + crlf_lines(attachment.bytes);
    } else {
        out += "Content-Transfer-Encoding: base64\r\n\r\n" + base64_lines(attachment.bytes);
    }
    return out;
}

// The result starts with its own Content-Type, so it can be a part of a further multipart. The
// CRLF after a part belongs to the delimiter that follows, which leaves the part's own ending as
// it was. The caller must pass a boundary that does not turn up in a part.
std::string multipart(std::string_view subtype, const std::string& boundary, const std::vector<std::string>& parts) {
    std::string out = fmt::format("Content-Type: multipart/{};\r\n boundary=\"{}\"\r\n\r\n", subtype, boundary);
    for (const std::string& part : parts) {
        out += "--" + boundary + "\r\n" + part + "\r\n";
    }
    out += "--" + boundary + "--\r\n";
    return out;
}

}  // namespace

// Adds the offset and then reads the result as UTC, which yields the wall clock at that offset
// whatever the machine's time zone. Time 0 with -18000 gives "Wed, 31 Dec 1969 19:00:00 -0500".
std::string format_message_date(int64_t unix_seconds, int offset_seconds) {
    static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t shifted = static_cast<time_t>(unix_seconds + offset_seconds);
    struct tm tm {};
    gmtime_r(&shifted, &tm);
    int offset_minutes = offset_seconds / 60;
    // The sign is taken before the minutes are made positive: -1800 seconds is -30 minutes and
    // must print as -0030, where the hour 0 could not show it.
    char sign = offset_minutes < 0 ? '-' : '+';
    if (offset_minutes < 0) offset_minutes = -offset_minutes;
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}{:02}{:02}", days[static_cast<size_t>(tm.tm_wday)],
                       tm.tm_mday, months[static_cast<size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                       tm.tm_sec, sign, offset_minutes / 60, offset_minutes % 60);
}

BuildContext default_build_context() {
    const auto now = static_cast<time_t>(base::unix_now());
    struct tm local {};
    localtime_r(&now, &local);
    BuildContext context;
    context.date = format_message_date(static_cast<int64_t>(now), static_cast<int>(local.tm_gmtoff));
    // Captures nothing, so it stays valid after this function returns. 32 random hex digits make a
    // clash with another boundary or with message text very unlikely, and the 36 characters in all
    // stay within the 70 that MIME allows.
    context.next_boundary = [] {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::random_device random;
        std::string boundary = "qel-";
        for (int i = 0; i < 32; ++i) boundary.push_back(kDigits[random() % 16]);
        return boundary;
    };
    return context;
}

std::string encode_header_text(std::string_view header_name, std::string_view text) {
    std::string line = one_line(text);
    size_t used = header_name.size() + 2;
    // A word too long for any folded line can only be carried split into encoded words.
    bool has_long_word = false;
    // Counts characters since the last blank, the only place where fold_ascii can break. More than
    // 900 without one sends the text to encoded_words, well before the 998 limit.
    size_t run = 0;
    for (char ch : line) {
        run = ch == ' ' ? 0 : run + 1;
        has_long_word = has_long_word || run > 900;
    }
    if (needs_encoding(line) || has_long_word) return encoded_words(line, used);
    return fold_ascii(line, used);
}

std::string format_mailbox(const Mailbox& mailbox) {
    if (!mailbox.name || mailbox.name->empty()) return mailbox.address;
    std::string name = one_line(*mailbox.name);
    std::string phrase;
    // Encoding is tested first because an encoded word inside quotes would not be decoded. The
    // mailbox's place in the line is unknown here, so 6 used columns are assumed, which allows 42
    // bytes in the first word.
    if (needs_encoding(name) || name.size() > 200) {  // long names fold only as encoded words
        phrase = encoded_words(name, 6);
    } else if (is_plain_phrase(name)) {
        phrase = name;
    } else {
        phrase = quoted_string(name);
    }
    return phrase + " <" + mailbox.address + ">";
}

bool is_seven_bit_text(std::string_view text) {
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) return false;
    }
    return is_eight_bit_text(text);
}

std::string quoted_printable_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    size_t start = 0;
    while (start <= text.size()) {
        size_t lf = text.find('\n', start);
        bool has_break = lf != std::string_view::npos;
        std::string_view line = text.substr(start, has_break ? lf - start : std::string_view::npos);
        if (has_break && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t column = 0;
        for (size_t i = 0; i < line.size(); ++i) {
            auto c = static_cast<unsigned char>(line[i]);
            bool last = i + 1 == line.size();
            std::string piece;
            // A blank or tab at the end of a line is encoded, since mail systems may strip
            // trailing white space; elsewhere it stays readable.
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
                piece.push_back(static_cast<char>(c));
            } else {
                piece = {'=', kHex[c >> 4], kHex[c & 15]};
            }
            // A line holds at most 76 characters, the soft break's "=" included.
            size_t limit = last ? 76 : 75;
            // The piece moves over whole, so an escape is never split. At column 73 an escape of 3
            // reaches 76: it fits as the last of the line, but otherwise would leave no room for
            // the "=" and goes to the next line.
            if (column + piece.size() > limit) {
                out += "=\r\n";
                column = 0;
            }
            out += piece;
            column += piece.size();
        }
        if (!has_break) break;
        out += kCrlf;
        start = lf + 1;
        if (start == text.size()) break;
    }
    return out;
}

std::string base64_lines(std::string_view bytes) {
    std::string encoded = base::base64_encode(bytes);
    std::string out;
    out.reserve(encoded.size() + encoded.size() / 38 + 2);
    for (size_t i = 0; i < encoded.size(); i += 76) {
        out += std::string_view(encoded).substr(i, 76);
        out += kCrlf;
    }
    return out;
}

std::string content_disposition(std::string_view file_name) {
    if (!needs_encoding(file_name) && file_name.size() <= 200) {
        return "attachment; filename=" + quoted_string(file_name);
    }
    // RFC 2231: UTF-8, percent-encoded, in continuations short enough for folded lines.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::vector<std::string> segments(1);
    for (char ch : file_name) {
        auto c = static_cast<unsigned char>(ch);
        bool attr_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         std::string_view("!#$&+-.^_`|~").find(ch) != std::string_view::npos;
        std::string piece = attr_char ? std::string(1, ch) : std::string{'%', kHex[c >> 4], kHex[c & 15]};
        if (segments.back().size() + piece.size() > 60) segments.emplace_back();
        segments.back() += piece;
    }
    if (segments.size() == 1) return "attachment; filename*=utf-8''" + segments[0];
    std::string out = "attachment";
    for (size_t i = 0; i < segments.size(); ++i) {
        // Only segment 0 names the character set. The number gives the order, and the second "*"
        // marks the value as percent-encoded: filename*0*=utf-8''..., then filename*1*=...
        out += fmt::format(";\r\n filename*{}*={}{}", i, i == 0 ? "utf-8''" : "", segments[i]);
    }
    return out;
}

Result<BuiltMessage> build_message(const MessageSpec& spec, const BuildContext& context) {
    BuiltMessage built;
    built.envelope.from = spec.from.address;
    // Bcc addresses enter the envelope here and go into no header, so those recipients get the
    // mail unseen by the others. An address given twice is kept twice.
    for (const auto* list : {&spec.to, &spec.cc, &spec.bcc}) {
        for (const Mailbox& mailbox : *list) built.envelope.to.push_back(mailbox.address);
    }
    if (built.envelope.to.empty()) return make_error("missing destination address, invalid envelope");

    std::string& out = built.bytes;
    out += address_header("From", {spec.from});
    if (!spec.to.empty()) out += address_header("To", spec.to);
    if (!spec.cc.empty()) out += address_header("Cc", spec.cc);
    out += header_line("Subject", encode_header_text("Subject", spec.subject));
    out += header_line("Date", context.date);
    out += header_line("Message-ID", one_line(spec.message_id));
    // 13 and 12 are the lengths of "In-Reply-To: " and "References: ". one_line has to come first,
    // because fold_ascii breaks only at blanks and would let a line break through.
    if (spec.in_reply_to) out += header_line("In-Reply-To", fold_ascii(one_line(*spec.in_reply_to), 13));
    if (spec.references) out += header_line("References", fold_ascii(one_line(*spec.references), 12));
    out += "MIME-Version: 1.0\r\n";

    std::string text = text_part("plain", spec.text_body);
    std::string body;
    if (spec.html_body) {
        // The plain text goes first: in multipart/alternative the later part is the preferred one.
        body = multipart("alternative", context.next_boundary(), {text, text_part("html", *spec.html_body)});
    } else {
        body = std::move(text);
    }
    if (!spec.attachments.empty()) {
        std::vector<std::string> parts{body};
        for (const AttachmentPart& attachment : spec.attachments) parts.push_back(attachment_part(attachment));
        body = multipart("mixed", context.next_boundary(), parts);
    }
    // No blank line is added here. The body starts with its own Content-Type lines, which complete
    // the message header, and brings the blank line that ends it.
    out += body;
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += kCrlf;
    return built;
}

}  // namespace qel::mail::send
