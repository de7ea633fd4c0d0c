/*
 * Speaks the client side of IMAP over a Transport: it sends commands under fresh tags and reads
 * responses until the tagged answer arrives. Most methods build a Command and hand it to run,
 * which deals with literals, passes untagged data to a callback and turns the final status into a
 * result. AUTHENTICATE and the pipelined fetch have reading loops of their own. All of them feed
 * untagged responses to note_untagged, which keeps the message count, the capabilities and the BYE
 * mark current. The greeting must be read before the first command, or it would be taken as part
 * of that command's answer.
 */
#include "mail/imap/client.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "base/ascii.hpp"
#include "base/base64.hpp"
#include "platform/debug_log.hpp"

namespace qel::imap {

namespace {

// The status text as the server wrote it: the response code in brackets, then the text.
std::string full_text(const Response& r) {
    // Code and text are held apart and joined again here, because the error text is later searched
    // for its bracketed code. "TRYCREATE" and "No such mailbox" give "[TRYCREATE] No such
    // mailbox".
    if (r.code.empty()) return r.text;
    if (r.text.empty()) return "[" + r.code + "]";
    return "[" + r.code + "] " + r.text;
}

// Atoms a LIST pattern may be sent as without quoting.
bool is_plain_pattern(std::string_view s) {
    // An empty pattern cannot be an atom; it has to be sent as a pair of quotes, which astring
    // does.
    if (s.empty()) return false;
    for (unsigned char c : s) {
        // Blanks, control characters, DEL, bytes from 0x80 up and the characters that would end or
        // change an atom are refused. The wildcards % and * pass and are sent unquoted.
        if (c <= 0x20 || c >= 0x7F || c == '(' || c == ')' || c == '{' || c == '"' || c == '\\' || c == ']') return false;
    }
    return true;
}

// A NO whose response code is BADCHARSET (RFC 3501 7.1): the server knows no such charset.
bool is_badcharset(std::string_view status_text) {
    if (!status_text.starts_with('[')) return false;
    // The code runs from after the bracket to the first blank or closing bracket, so "[BADCHARSET
    // (US-ASCII)] no" gives "BADCHARSET". The position found counts the opening bracket too, hence
    // the -1.
    std::string_view code = status_text.substr(1, status_text.find_first_of(" ]") - 1);
    return base::equal_ignoring_ascii_case(code, "BADCHARSET");
}

}  // namespace

// ---- Command ----

Command& Command::text(std::string_view atoms) {
    // Neighbouring text is merged into one piece, and a new piece starts only at the beginning or
    // after a literal. Nothing is quoted or checked here, so the caller must pass text that is
    // valid IMAP syntax as it stands.
    if (pieces_.empty() || pieces_.back().is_literal) pieces_.push_back({false, {}});
    pieces_.back().bytes.append(atoms);
    return *this;
}

// Writes a value as a quoted string, or as a literal when it holds bytes from 0x80 up, which a
// quoted string may not carry in plain IMAP. CR, LF and NUL spoil the command: the first such
// error is kept, and run returns it before anything is sent.
Command& Command::astring(std::string_view value) {
    bool eight_bit = false;
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') {
            // A line break inside quotes would end the command line early, and the server would
            // read the rest as another command. The value is not added at all, which does no harm
            // because the command can no longer be run.
            if (!invalid_) invalid_ = imap_error(ImapErrorKind::InvalidCharacter, std::string(1, c));
            return *this;
        }
        if (static_cast<unsigned char>(c) >= 0x80) eight_bit = true;
    }
    if (eight_bit) return literal(value);
    std::string quoted = "\"";
    for (char c : value) {
        // Backslash and double quote are the only characters that need escaping within quotes: a"b
        // is sent as "a\"b".
        if (c == '\\' || c == '"') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return text(quoted);
}

// Only the bytes are stored; run writes the size in front of them when it sends the command. Line
// breaks are allowed here, which is why whole messages go this way.
Command& Command::literal(std::string_view bytes) {
    pieces_.push_back({true, std::string(bytes)});
    return *this;
}

// ---- records ----

bool ListEntry::has_attribute(std::string_view attribute) const {
    // The server chooses the letter case of attributes, so "\Noselect" and "\NoSelect" must count
    // as the same.
    for (const auto& a : attributes) {
        if (base::equal_ignoring_ascii_case(a, attribute)) return true;
    }
    return false;
}

// Names are compared exactly. deliver_fetch stores them in upper case, so they must be asked for
// in upper case. The pointer is good only while this item lives and its list is unchanged.
const Value* FetchItem::find(std::string_view name) const {
    for (const auto& [key, value] : items) {
        if (key == name) return &value;
    }
    return nullptr;
}

std::optional<uint32_t> FetchItem::uid() const {
    const Value* v = find("UID");
    return v ? v->as_u32() : std::nullopt;
}

std::optional<std::vector<std::string>> FetchItem::flags() const {
    const Value* v = find("FLAGS");
    // None means the response had no flag list; a message without flags gives an empty list
    // instead. A caller updating stored flags has to tell these two apart.
    if (!v || !v->is_list()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : v->items) out.push_back(item.text);
    return out;
}

bool FetchItem::has_flag(std::string_view flag) const {
    const Value* v = find("FLAGS");
    if (!v || !v->is_list()) return false;
    for (const auto& item : v->items) {
        if (base::equal_ignoring_ascii_case(item.text, flag)) return true;
    }
    return false;
}

const std::string* FetchItem::body(std::string_view section) const {
    for (const auto& [key, value] : items) {
        std::string_view k = key;
        // An answer to a partial fetch carries its starting offset, as in "BODY[]<0>". The offset
        // is cut off so that asking for "BODY[]" finds it.
        if (size_t lt = k.rfind('<'); lt != std::string_view::npos && k.back() == '>') k = k.substr(0, lt);
        // A value that is not a string is passed over and the search goes on, so a matching name
        // alone does not give a body.
        if (k == section && value.type == Value::Type::String) return &value.text;
    }
    return nullptr;
}

// Reads a set from a server's answer. An empty set gives an empty list, while one bad part makes
// the whole result none. The "*" of a request is refused, since an answer has to name actual UIDs.
std::optional<std::vector<UidRange>> parse_uid_ranges(std::string_view set) {
    std::vector<UidRange> ranges;
    auto number = [](std::string_view text) -> std::optional<uint32_t> {
        // Ten digits are enough for the largest UID, 4294967295, and the cap keeps the 64-bit sum
        // from overflowing before the range is checked below.
        if (text.empty() || text.size() > 10) return std::nullopt;
        uint64_t value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        if (value == 0 || value > UINT32_MAX) return std::nullopt;
        return static_cast<uint32_t>(value);
    };
    while (!set.empty()) {
        const size_t comma = set.find(',');
        std::string_view part = set.substr(0, comma);
        set = comma == std::string_view::npos ? std::string_view() : set.substr(comma + 1);
        // The remainder is empty after a trailing comma, and the loop would end as if the set had
        // been complete. A leading or doubled comma needs no check here, because it leaves an
        // empty part that number refuses.
        if (comma != std::string_view::npos && set.empty()) return std::nullopt;  // a trailing comma
        const size_t colon = part.find(':');
        // Without a colon the slice is the whole part, so "12" becomes the range 12 to 12.
        auto first = number(part.substr(0, colon));
        auto last = colon == std::string_view::npos ? first : number(part.substr(colon + 1));
        if (!first || !last) return std::nullopt;
        // IMAP lets a range be written either way round: "9:4" is stored as 4 to 9, so users of
        // the ranges can rely on the first number being the smaller.
        ranges.push_back({std::min(*first, *last), std::max(*first, *last)});
    }
    return ranges;
}

// Sets go into the command line unquoted, so this keeps blanks, line breaks and other syntax out
// of them. Unlike parse_uid_ranges it accepts "*", which a request may use for the last message.
bool is_sequence_set(std::string_view set) {
    if (set.empty()) return false;
    // Starting as if a comma had just been read makes a leading separator fail like a doubled one.
    // "4:9,12" passes, while ",4", "4:,9" and "4," do not.
    char prev = ',';
    for (char c : set) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit && c != ':' && c != ',' && c != '*') return false;
        if ((c == ':' || c == ',') && (prev == ':' || prev == ',')) return false;
        prev = c;
    }
    return prev != ':' && prev != ',';
}

// ---- Client ----

Client::Client(std::unique_ptr<Transport> transport, size_t buffer_size)
    : transport_(std::move(transport)), reader_(*transport_, buffer_size) {}

// Answers are matched to commands by tag, so no two commands in flight may share one. The number
// is padded to four digits but not cut: A10000 follows A9999. The buffer has room for the largest
// counter value.
std::string Client::next_tag() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "A%04u", ++tag_counter_);
    return buf;
}

bool Client::send(std::string_view data, ImapError& error) { return transport_->write(data, error); }

void Client::note_untagged(const Response& r) {
    // EXISTS gives the total number of messages in the mailbox, so it replaces the count and is
    // not added to it.
    if (r.keyword == "EXISTS" && r.number) exists_ = *r.number;
    if (r.keyword == "CAPABILITY") {
        // A capability list is complete, so the old one is cleared first. Merging would keep
        // abilities the server no longer offers, for example after a login.
        capabilities_.clear();
        for (const auto& v : r.data) capabilities_.insert(base::ascii_uppercased(v.text));
    }
    if (r.is_status() && !r.code.empty()) {
        // The same list can come as a response code, as in "OK [CAPABILITY IMAP4rev1 LITERAL+]
        // ready". Its argument is one string, split here at blanks; doubled blanks add no empty
        // entry.
        auto [key, arg] = split_code(r.code);
        if (key == "CAPABILITY") {
            capabilities_.clear();
            size_t start = 0;
            while (start < arg.size()) {
                size_t sp = arg.find(' ', start);
                if (sp == std::string::npos) sp = arg.size();
                if (sp > start) capabilities_.insert(base::ascii_uppercased(std::string_view(arg).substr(start, sp - start)));
                start = sp + 1;
            }
        }
    }
    // Remembered so that a connection lost after the server said goodbye is reported simply as
    // lost.
    if (r.status == "BYE") bye_seen_ = true;
}

// The set holds upper-case names, so the name asked for is raised as well. The answer reflects the
// last list seen: before the server has sent one, no capability is known.
bool Client::has_capability(std::string_view name) const { return capabilities_.count(base::ascii_uppercased(name)) > 0; }

ImapStatus Client::read_greeting() {
    Response r;
    ImapError error;
    if (!reader_.read(r, error)) return error;
    // A greeting must be an untagged status. Anything else suggests that the other side is not an
    // IMAP server or that the stream is out of step.
    if (r.kind != Response::Kind::Untagged || !r.is_status()) {
        return imap_error(ImapErrorKind::ParseUnexpected, "unexpected server greeting");
    }
    // Greetings often carry the capability list in their response code, so it is noted before the
    // status is judged.
    note_untagged(r);
    if (r.status == "OK" || r.status == "PREAUTH") return Done{};
    // A BYE here means the server turns the connection away. Its own words are passed on so that
    // the user can see why.
    if (r.status == "BYE") return imap_error(ImapErrorKind::No, full_text(r));
    return imap_error(ImapErrorKind::ParseUnexpected, "unexpected server greeting");
}

// Turns the tagged answer into the command's result. Its response code is noted first, so a
// capability list sent along with the OK to a login is in place when the caller goes on.
ImapStatus Client::finish(const Response& tagged) {
    note_untagged(tagged);  // response codes such as CAPABILITY
    if (tagged.status == "OK") return Done{};
    if (tagged.status == "NO") return imap_error(ImapErrorKind::No, full_text(tagged));
    if (tagged.status == "BAD") return imap_error(ImapErrorKind::Bad, full_text(tagged));
    // A tagged answer has to be OK, NO or BAD; any other word is reported with its whole line as a
    // parse error.
    return imap_error(ImapErrorKind::ParseInvalidStatus, tagged.tag + " " + tagged.status + " " + full_text(tagged));
}

// Sends one command and blocks until its tagged answer. on_untagged sees each untagged response
// after the client's own bookkeeping and may move data out of it. while_answered runs once the
// last byte is sent and before the answer is read, so the caller's own work overlaps with the
// server's. When the command has literals, on_untagged can be called before the command is fully
// sent.
ImapStatus Client::run(const Command& command, const std::function<void(Response&)>& on_untagged,
                       const std::function<void()>& while_answered) {
    // A command with a refused character ends here, before a tag is used or a byte sent.
    if (command.invalid()) return *command.invalid();
    const std::string tag = next_tag();
    // With LITERAL+ the bytes of a literal may follow at once; without it the client must wait for
    // the server to ask for them.
    const bool literal_plus = has_capability("LITERAL+");
    ImapError error;
    std::string pending = tag + " ";
    Response r;

    // Reads responses until a continuation; a tagged answer instead ends the command.
    auto await_continuation = [&](std::optional<ImapStatus>& early) -> bool {
        while (true) {
            if (!reader_.read(r, error)) {
                if (error.kind == ImapErrorKind::ConnectionLost || bye_seen_) error = imap_error(ImapErrorKind::ConnectionLost);
                return false;
            }
            if (r.kind == Response::Kind::Continuation) return true;
            if (r.kind == Response::Kind::Tagged) {
                // A tagged answer at this point means the server refused the literal, for instance
                // a message too large to append. The rest must not be sent, or the server would
                // read it as new commands.
                early = r.tag == tag ? finish(r)
                                     : ImapStatus(imap_error(ImapErrorKind::ParseUnexpected, "response with unknown tag " + r.tag));
                return false;
            }
            note_untagged(r);
            if (on_untagged) on_untagged(r);
        }
    };

    // Text is gathered in pending and leaves only ahead of a literal or at the end, so a command
    // without literals goes out in a single write.
    for (const auto& piece : command.pieces()) {
        if (!piece.is_literal) {
            pending += piece.bytes;
            continue;
        }
        // The size counts bytes and not letters: "Jörg" in UTF-8 is announced as {5}, or as {5+}
        // with LITERAL+.
        pending += "{" + std::to_string(piece.bytes.size()) + (literal_plus ? "+" : "") + "}\r\n";
        if (!send(pending, error)) return error;
        pending.clear();
        if (!literal_plus) {
            std::optional<ImapStatus> early;
            if (!await_continuation(early)) {
                // early is set when the server answered the command; otherwise reading failed and
                // error says why.
                if (early) return *early;
                return error;
            }
        }
        if (!send(piece.bytes, error)) return error;
    }
    // The closing line break belongs to the command and is needed after a literal too, since the
    // literal's size does not include it.
    pending += "\r\n";
    if (!send(pending, error)) return error;
    if (while_answered) while_answered();

    while (true) {
        if (!reader_.read(r, error)) {
            if (error.kind == ImapErrorKind::ConnectionLost && bye_seen_) return imap_error(ImapErrorKind::ConnectionLost);
            return error;
        }
        if (r.kind == Response::Kind::Tagged) {
            // Only one command is in flight here, so a foreign tag means that client and server
            // are out of step.
            if (r.tag != tag) return imap_error(ImapErrorKind::ParseUnexpected, "response with unknown tag " + r.tag);
            return finish(r);
        }
        if (r.kind == Response::Kind::Continuation) {
            // The command has been sent in full, so the server has nothing left to ask for.
            return imap_error(ImapErrorKind::ParseUnexpected, "unexpected continuation request");
        }
        note_untagged(r);
        if (on_untagged) on_untagged(r);
    }
}

ImapStatus Client::login(std::string_view user, std::string_view password) {
    Command c("LOGIN");
    // Both values go through astring: quotes and backslashes are escaped, letters outside ASCII
    // make a literal, and a line break fails before anything is sent.
    c.sp().astring(user).sp().astring(password);
    return run(c);
}

// Runs a SASL exchange in which step gets each decoded challenge and returns the raw answer. It
// cannot go through run, which treats a continuation after the command as an error. The number of
// rounds is up to the server; its tagged answer ends them.
ImapStatus Client::authenticate(std::string_view mechanism, const std::function<std::string(std::string_view)>& step) {
    // The name is put into the line unquoted, so only the characters of SASL names pass.
    // Lower-case letters are refused, not converted.
    for (char ch : mechanism) {
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_')) {
            return imap_error(ImapErrorKind::ParseUnexpected, "invalid SASL mechanism name");
        }
    }
    const std::string tag = next_tag();
    ImapError error;
    if (!send(tag + " AUTHENTICATE " + std::string(mechanism) + "\r\n", error)) return error;
    Response r;
    while (true) {
        if (!reader_.read(r, error)) return error;
        if (r.kind == Response::Kind::Continuation) {
            // A challenge that begins with a bracket was split into code and text. It is put
            // together again so that the decoder, and the error if decoding fails, get the whole
            // of it.
            std::string challenge_text = r.code.empty() ? r.text : "[" + r.code + "]" + (r.text.empty() ? "" : " " + r.text);
            auto challenge = base::base64_decode(challenge_text);
            if (!challenge) {
                // Abort the exchange so the session stays usable, then report.
                send("*\r\n", error);
                return imap_error(ImapErrorKind::ParseAuthentication, challenge_text, challenge.error());
            }
            if (!send(base::base64_encode(step(*challenge)) + "\r\n", error)) return error;
            continue;
        }
        if (r.kind == Response::Kind::Tagged) {
            if (r.tag != tag) return imap_error(ImapErrorKind::ParseUnexpected, "response with unknown tag " + r.tag);
            return finish(r);
        }
        note_untagged(r);
    }
}

ImapResult<std::set<std::string>> Client::capability() {
    // No callback is needed: note_untagged has replaced capabilities_ by the time run returns.
    auto status = run(Command("CAPABILITY"));
    if (!status) return status.error();
    return capabilities_;
}

ImapResult<std::vector<ListEntry>> Client::list(std::string_view reference, std::string_view pattern) {
    Command c("LIST");
    c.sp().astring(reference).sp();
    // A pattern that is a plain atom goes unquoted, wildcards included; one with blanks, quotes or
    // letters outside ASCII goes through astring.
    if (is_plain_pattern(pattern)) c.text(pattern);
    else c.astring(pattern);
    std::vector<ListEntry> entries;
    auto status = run(c, [&](Response& r) {
        // The data are attributes, delimiter and name, in that order. Lines that do not fit are
        // skipped, so one odd line does not cost the whole listing.
        if (r.keyword != "LIST" || r.data.size() < 3 || !r.data[0].is_list()) return;
        ListEntry e;
        for (const auto& a : r.data[0].items) e.attributes.push_back(a.text);
        // NIL means the server has no hierarchy for this name, so the delimiter keeps its starting
        // value.
        if (!r.data[1].is_nil()) e.delimiter = r.data[1].text;
        e.name = r.data[2].text;
        entries.push_back(std::move(e));
    });
    if (!status) return status.error();
    return entries;
}

// The result has two layers: an error when the command failed, and none inside a success when the
// server names no usable personal namespace. An empty prefix is a real answer and is not the same
// as none.
ImapResult<std::optional<Namespace>> Client::personal_namespace() {
    std::optional<Namespace> personal;
    auto status = run(Command("NAMESPACE"), [&](Response& r) {
        // * NAMESPACE (("INBOX." ".")) NIL NIL: personal, other users', shared.
        if (r.keyword != "NAMESPACE" || r.data.empty() || !r.data[0].is_list() || r.data[0].items.empty()) return;
        // A server may list several personal namespaces; the first one is taken.
        const Value& first = r.data[0].items[0];
        if (!first.is_list() || first.items.size() < 2 || first.items[0].is_list() || first.items[0].is_nil()) return;
        Namespace ns;
        ns.prefix = first.items[0].text;
        if (!first.items[1].is_nil() && !first.items[1].is_list()) ns.delimiter = first.items[1].text;
        personal = std::move(ns);
    });
    if (!status) return status.error();
    return personal;
}

// Responses that are not a FETCH with a number and a list are ignored, so the callers can pass in
// every untagged response.
void Client::deliver_fetch(Response& r, const std::function<void(FetchItem&)>& on_item) {
    if (r.keyword != "FETCH" || !r.number || r.data.empty() || !r.data[0].is_list()) return;
    FetchItem item;
    item.sequence = *r.number;
    auto& values = r.data[0].items;
    // The list alternates names and values, so "UID 7 FLAGS (\Seen)" gives two entries. The bound
    // leaves out a last name without a value. Values are moved and not copied, which matters for
    // large bodies, so the response must not be read for them afterwards.
    for (size_t i = 0; i + 1 < values.size(); i += 2) {
        item.items.emplace_back(base::ascii_uppercased(values[i].text), std::move(values[i + 1]));
    }
    on_item(item);
}

// on_item is called while the answer is still arriving, so items may have been delivered even when
// the result is an error. A server may also send FETCH lines of its own accord, for instance for
// changed flags, so on_item must cope with items that lack what was asked for.
ImapStatus Client::fetch(std::string_view sequence_set, std::string_view items, bool uid,
                         const std::function<void(FetchItem&)>& on_item, const std::function<void()>& while_answered) {
    if (!is_sequence_set(sequence_set)) return imap_error(ImapErrorKind::ParseUnexpected, "invalid sequence set");
    Command c(uid ? "UID FETCH " : "FETCH ");
    c.text(sequence_set).sp().text(items);
    return run(c, [&](Response& r) { deliver_fetch(r, on_item); }, while_answered);
}

// Keeps several FETCH commands in flight so that the connection does not stand idle between
// answers. on_done is called once for each set with its index, not necessarily in the order of the
// sets. on_item is not told which command an item belongs to, so the caller has to recognise
// messages by UID or sequence number.
void Client::fetch_pipelined(const std::vector<std::string>& sequence_sets, std::string_view items, bool uid,
                             size_t depth, const std::function<void(FetchItem&)>& on_item,
                             const std::function<void(size_t, ImapStatus)>& on_done,
                             const std::function<void()>& while_answered) {
    struct Sent {
        std::string tag;
        size_t index;
    };
    std::deque<Sent> sent;
    size_t next = 0;
    ImapError error;
    // A connection-level failure: every command not answered yet gets it, in order.
    auto fail_rest = [&](const ImapError& failure) {
        for (const auto& s : sent) on_done(s.index, failure);
        sent.clear();
        for (; next < sequence_sets.size(); ++next) on_done(next, failure);
    };
    Response r;
    bool overlapped = false;
    while (next < sequence_sets.size() || !sent.empty()) {
        // Tops up the commands in flight after each response. A depth of 0 counts as 1; otherwise
        // nothing would be sent and the sets would get no answer.
        while (sent.size() < std::max<size_t>(depth, 1) && next < sequence_sets.size()) {
            const std::string& set = sequence_sets[next];
            if (!is_sequence_set(set)) {
                // A malformed set fails alone and uses no tag, and the sets after it are still
                // sent.
                on_done(next++, imap_error(ImapErrorKind::ParseUnexpected, "invalid sequence set"));
                continue;
            }
            std::string tag = next_tag();
            std::string line = tag + (uid ? " UID FETCH " : " FETCH ") + set + " " + std::string(items) + "\r\n";
            // next has not moved yet, so fail_rest reports this set together with those never
            // sent.
            if (!send(line, error)) return fail_rest(error);
            sent.push_back({std::move(tag), next++});
        }
        // The sets that were left were all malformed. Nothing is in flight, so a read would wait
        // for an answer that never comes.
        if (sent.empty()) break;
        // The caller's work runs once, after the first batch is sent, and not again for later
        // batches.
        if (!overlapped) {
            overlapped = true;
            if (while_answered) while_answered();
        }
        if (!reader_.read(r, error)) {
            if (error.kind == ImapErrorKind::ConnectionLost && bye_seen_) error = imap_error(ImapErrorKind::ConnectionLost);
            if (error.is_connection_level()) return fail_rest(error);
            on_done(sent.front().index, error);  // a malformed answer: the current command failed
            sent.pop_front();
            continue;
        }
        if (r.kind == Response::Kind::Tagged) {
            // The answer is looked up by tag because a server may finish commands in another order
            // than they were sent.
            auto answered = std::find_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.tag == r.tag; });
            if (answered == sent.end()) {
                on_done(sent.front().index, imap_error(ImapErrorKind::ParseUnexpected, "response with unknown tag " + r.tag));
                sent.pop_front();
                continue;
            }
            // The index is copied out first, since erasing the entry makes the iterator unusable.
            const size_t index = answered->index;
            sent.erase(answered);
            on_done(index, finish(r));
            continue;
        }
        if (r.kind == Response::Kind::Continuation) {
            on_done(sent.front().index, imap_error(ImapErrorKind::ParseUnexpected, "unexpected continuation request"));
            sent.pop_front();
            continue;
        }
        note_untagged(r);
        deliver_fetch(r, on_item);
    }
}

ImapResult<std::vector<uint32_t>> Client::search(const Command& criteria, bool uid) {
    if (criteria.invalid()) return *criteria.invalid();
    // Without CHARSET a server may read the strings as US-ASCII and find nothing for a name
    // like "Jörg", which would look like an honest empty result.
    bool utf8 = false;
    for (const auto& piece : criteria.pieces()) {
        // Text and literal pieces both count, so one byte from 0x80 up anywhere in the criteria
        // asks for the charset.
        for (char ch : piece.bytes) utf8 = utf8 || static_cast<unsigned char>(ch) >= 0x80;
    }
    auto run_search = [&](bool with_charset) -> ImapResult<std::vector<uint32_t>> {
        // The criteria are copied piece by piece into a new command because the charset has to
        // stand before them. This also lets the same criteria be sent a second time.
        Command c(uid ? "UID SEARCH " : "SEARCH ");
        if (with_charset) c.text("CHARSET UTF-8 ");
        for (const auto& piece : criteria.pieces()) {
            if (piece.is_literal) c.literal(piece.bytes);
            else c.text(piece.bytes);
        }
        std::vector<uint32_t> found;
        // Results are added up over several SEARCH lines, and an empty line adds nothing. Values
        // that are not numbers are skipped.
        auto status = run(c, [&](Response& r) {
            if (r.keyword != "SEARCH") return;
            for (const auto& v : r.data) {
                if (auto n = v.as_u32()) found.push_back(*n);
            }
        });
        if (!status) return status.error();
        return found;
    };
    auto found = run_search(utf8);
    // The second try is made only when a charset was sent and the refusal names it. Another NO, or
    // a lost connection, is returned as it is.
    if (utf8 && !found && found.error().kind == ImapErrorKind::No && is_badcharset(found.error().detail)) {
        if (platform::debug_log_enabled())
            platform::debug_log("search", "server refused CHARSET UTF-8 (" + found.error().detail +
                                           "); retrying the search without CHARSET");
        found = run_search(false);
    }
    return found;
}

// Asks for the result as a set, which stays short for large mailboxes: "4:9,12" is two ranges
// instead of seven numbers. RETURN belongs to the ESEARCH extension, so the caller must know that
// the server offers it. The criteria are sent as they stand, without a charset.
ImapResult<std::vector<UidRange>> Client::uid_search_ranges(std::string_view criteria) {
    Command c("UID SEARCH RETURN (ALL) ");
    c.text(criteria);
    std::vector<UidRange> found;
    std::optional<ImapError> malformed;
    auto status = run(c, [&](Response& r) {
        // * ESEARCH (TAG "A0007") UID ALL 4:9,12: the ALL item's value is the set; an answer
        // without ALL found nothing.
        if (r.keyword != "ESEARCH") return;
        // Steps by one and not by pairs, because the lone word UID ahead of ALL would put pairs
        // out of step.
        for (size_t i = 0; i + 1 < r.data.size(); ++i) {
            if (!r.data[i].is_atom("ALL")) continue;
            auto ranges = parse_uid_ranges(r.data[i + 1].str());
            // The error is kept until run has read the tagged answer. Leaving earlier would make
            // that answer look like part of the next command's.
            if (!ranges) malformed = imap_error(ImapErrorKind::ParseUnexpected, "invalid ESEARCH set");
            else found = std::move(*ranges);
            break;
        }
    });
    if (!status) return status.error();
    if (malformed) return *malformed;
    return found;
}

// The operation, such as "+FLAGS.SILENT", and the flag list with its parentheses are sent as
// written. Flags the server reports back are not handed to the caller.
ImapStatus Client::store(std::string_view sequence_set, std::string_view operation, std::string_view flags, bool uid) {
    if (!is_sequence_set(sequence_set)) return imap_error(ImapErrorKind::ParseUnexpected, "invalid sequence set");
    Command c(uid ? "UID STORE " : "STORE ");
    c.text(sequence_set).sp().text(operation).sp().text(flags);
    return run(c);
}

ImapStatus Client::copy(std::string_view sequence_set, std::string_view mailbox, bool uid) {
    if (!is_sequence_set(sequence_set)) return imap_error(ImapErrorKind::ParseUnexpected, "invalid sequence set");
    Command c(uid ? "UID COPY " : "COPY ");
    // The mailbox name goes through astring because it may hold blanks, quotes or backslashes; the
    // set has been checked and needs no quoting.
    c.text(sequence_set).sp().astring(mailbox);
    return run(c);
}

// MOVE is an extension (RFC 6851). There is no fallback to copying and deleting here, so the
// caller must know that the server offers it.
ImapStatus Client::move(std::string_view sequence_set, std::string_view mailbox, bool uid) {
    if (!is_sequence_set(sequence_set)) return imap_error(ImapErrorKind::ParseUnexpected, "invalid sequence set");
    Command c(uid ? "UID MOVE " : "MOVE ");
    c.text(sequence_set).sp().astring(mailbox);
    return run(c);
}

// Removes every message marked as deleted in the selected mailbox, including those marked by other
// clients. uid_expunge limits this to given messages.
ImapStatus Client::expunge() { return run(Command("EXPUNGE")); }

// Removes only messages that are both in the set and marked as deleted. It needs the UIDPLUS
// extension (RFC 4315).
ImapStatus Client::uid_expunge(std::string_view uid_set) {
    if (!is_sequence_set(uid_set)) return imap_error(ImapErrorKind::ParseUnexpected, "invalid sequence set");
    Command c("UID EXPUNGE ");
    c.text(uid_set);
    return run(c);
}

ImapStatus Client::create(std::string_view mailbox) {
    Command c("CREATE");
    c.sp().astring(mailbox);
    return run(c);
}

// The flag list, left out when empty, must bring its parentheses. The message goes as a literal,
// so its bytes arrive unchanged. Without LITERAL+ the server can refuse, for example for a missing
// mailbox, before the message is sent.
ImapStatus Client::append(std::string_view mailbox, std::string_view flags, std::string_view message) {
    Command c("APPEND");
    c.sp().astring(mailbox);
    if (!flags.empty()) c.sp().text(flags);
    c.sp().literal(message);
    return run(c);
}

ImapStatus Client::noop() { return run(Command("NOOP")); }
ImapStatus Client::logout() {
    auto status = run(Command("LOGOUT"));
    // A server may close the connection before its tagged answer is read. The session was meant to
    // end, so that counts as success; other errors are passed on.
    if (!status && status.error().kind == ImapErrorKind::ConnectionLost) return Done{};
    return status;
}

}  // namespace qel::imap
