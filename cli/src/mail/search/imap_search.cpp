/*
 * Finds messages in an IMAP folder by search criteria and returns their header summaries, highest
 * UID first. The folder is selected, the criteria become one SearchKey, the search runs, and the
 * headers of the chosen UIDs are fetched in batches. For names of people, the key builder first
 * runs small scans on the same session to learn matching addresses. Everything after the selection
 * acts on the session's selected folder, so that must not change in between. A SearchKey holds
 * search syntax and user values in separate pieces, so user text is sent as an argument and not as
 * syntax.
 */
#include "mail/search/imap_search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>

#include "base/ascii.hpp"
#include "mail/dates.hpp"
#include "mail/header_summary.hpp"
#include "mail/mime/address_list.hpp"
#include "mail/mime/header_block.hpp"
#include "mail/notices.hpp"
#include "mail/parse.hpp"
#include "mail/address.hpp"
#include "platform/debug_log.hpp"
#include "unicode/imap_utf7.hpp"
#include "unicode/text.hpp"

namespace qel::search {

namespace {

// A name scan reads the headers of the 50 highest matching UIDs, so an address that occurs only in
// older messages is not picked up.
constexpr size_t kScanLimit = 50;
// Header fetches of search results name at most this many UIDs each.
constexpr size_t kHeaderFetchBatch = 250;
// IMAP dates use these English abbreviations whatever the locale, so they are spelled out here and
// indexed by month - 1.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Lower case, because read_month_name lowers its input before comparing.
constexpr const char* kMonthNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                       "july",    "august",   "september", "october", "november", "december"};

// Puts a backslash before each backslash and quote, so a"b becomes a\"b. Used for the readable
// form in SearchKey::text; the command passes its values to `astring` unescaped.
std::string escape_quoted(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Copies the pieces without merging neighbours. The two keys must be different objects, since a
// vector cannot insert a range of its own elements.
void append(SearchKey& to, const SearchKey& key) {
    to.pieces.insert(to.pieces.end(), key.pieces.begin(), key.pieces.end());
}
// Extends the last piece if it is syntax, otherwise starts a new one. Syntax must not be added to
// a value piece, where it would be sent as part of the user's text.
void append_text(SearchKey& to, std::string_view text) {
    if (!to.pieces.empty() && !to.pieces.back().is_value) {
        to.pieces.back().text += text;
    } else {
        to.pieces.push_back({false, std::string(text)});
    }
}

// Reads 1 to `max` decimal digits at `pos`.
std::optional<int> read_number(std::string_view text, size_t& pos, size_t max) {
    // On success `pos` stands after the last digit read; without a digit it stays put and the
    // result is empty. The digit limit, at most 4 here, also keeps `value` far from overflowing. A
    // longer run of digits is left for the caller to reject by looking at what follows.
    size_t start = pos;
    int value = 0;
    while (pos < text.size() && pos - start < max && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos == start) return std::nullopt;
    return value;
}

// Accepts the full name or exactly its first three letters, in any case: "Mar" and "march" give 3,
// while "sept" gives nothing. `pos` moves past the letters even on failure, so a caller that
// wanted to try another form would have to restore it.
std::optional<int> read_month_name(std::string_view text, size_t& pos) {
    size_t start = pos;
    while (pos < text.size() && ((text[pos] >= 'a' && text[pos] <= 'z') || (text[pos] >= 'A' && text[pos] <= 'Z'))) ++pos;
    std::string word = base::ascii_lowered(text.substr(start, pos - start));
    for (int m = 0; m < 12; ++m) {
        std::string_view full = kMonthNames[m];
        if (word == full || (word.size() == 3 && full.starts_with(word))) return m + 1;
    }
    return std::nullopt;
}

// Day 5, month 3, year 2024 gives "05-Mar-2024". The month must already be within 1 to 12, as it
// indexes the table.
std::string imap_date(int year, int month, int day) { return fmt::format("{:02}-{}-{:04}", day, kMonths[month - 1], year); }

bool valid_date(int year, int month, int day) { return year >= 0 && month >= 1 && month <= 12 && day >= 1 && day <= 31; }

// Header blocks of a fetch answer, whatever exact section name the server echoes.
const std::string* header_fields_section(const imap::FetchItem& item) {
    // Comparing the prefix alone lets the server vary the field list's case, spacing or quoting. A
    // value of another type, such as NIL, counts as no section. The returned pointer refers into
    // `item` and is valid no longer than it.
    for (const auto& [name, value] : item.items) {
        if (name.starts_with("BODY[HEADER.FIELDS") && value.type == imap::Value::Type::String) return &value.text;
    }
    return nullptr;
}

// Higher UIDs were added to the folder later, so descending order puts the newest first. Sorting
// has to precede `unique`, which removes only neighbouring duplicates, and the cut comes last so
// that duplicates do not use up the count: 3, 9, 9, 5 with a count of 2 gives 9, 5.
std::vector<uint32_t> newest(std::vector<uint32_t> uids, size_t count) {
    std::sort(uids.begin(), uids.end(), std::greater<>());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    if (uids.size() > count) uids.resize(count);
    return uids;
}

// Runs the scan's search and fetch; each fetched header block goes to `on_block`.
Result<bool> scan_headers(imap::Client& session, const SearchKey& search, std::string_view fields,
                          const std::function<void(std::string_view)>& on_block) {
    // A failed search and one without hits both give false, which the scans treat as no addresses
    // found. A failed fetch is reported as an error. The view given to `on_block` points into the
    // fetched item, so the callback must copy what it keeps.
    auto uids = session.search(search.command(), true);
    if (!uids || uids->empty()) return false;
    auto chosen = newest(std::move(*uids), kScanLimit);
    auto fetched = session.fetch(join_uids(chosen, 0, chosen.size()), fields, true, [&](imap::FetchItem& item) {
        if (const std::string* block = header_fields_section(item)) on_block(*block);
    });
    if (!fetched) return make_error(imap::describe_imap_error(fetched.error()));
    return true;
}

// Below one second whole milliseconds are shown, as in "999ms"; from there on seconds with two
// decimals, so 1500 ms reads "1.50s".
std::string elapsed_text(std::chrono::steady_clock::duration elapsed) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    if (ms < 1000) return fmt::format("{}ms", ms);
    return fmt::format("{:.2f}s", std::chrono::duration<double>(elapsed).count());
}

}  // namespace

// The readable form, used here for the debug log. It may differ from what is sent, because
// `command` leaves the encoding of values to `astring`.
std::string SearchKey::text() const {
    std::string out;
    for (const auto& piece : pieces) {
        if (piece.is_value) out += "\"" + escape_quoted(piece.text) + "\"";
        else out += piece.text;
    }
    return out;
}

// Keeps the split between syntax and values: a quote or parenthesis typed by the user goes through
// `astring` and cannot end the argument early.
imap::Command SearchKey::command() const {
    imap::Command command("");
    for (const auto& piece : pieces) {
        if (piece.is_value) command.astring(piece.text);
        else command.text(piece.text);
    }
    return command;
}

// Takes the half-open range from `begin` to `end`, cut off at the end of the list: 9, 7, 5 with 0
// and 2 gives "9,7". An empty range gives an empty string, which is no valid UID set, so callers
// make sure there is something to fetch.
std::string join_uids(const std::vector<uint32_t>& uids, size_t begin, size_t end) {
    std::string out;
    for (size_t i = begin; i < end && i < uids.size(); ++i) {
        if (i != begin) out += ',';
        out += std::to_string(uids[i]);
    }
    return out;
}

SearchKey quote_search_criterion(std::string_view key, std::string_view value) {
    SearchKey out;
    // The space belongs to the syntax piece, since the value follows as a piece of its own. The
    // value is trimmed, so blanks around a typed term do not take part in the match.
    out.pieces.push_back({false, std::string(key) + " "});
    out.pieces.push_back({true, unicode::trim(value)});
    return out;
}

// OR takes exactly two search keys in IMAP, so longer lists are nested to the left: A, B, C
// becomes OR (OR A B) C. An empty list gives a key without pieces, which is not a valid search by
// itself; a single key is returned unchanged.
SearchKey join_or_criteria(const std::vector<SearchKey>& keys) {
    if (keys.empty()) return {};
    if (keys.size() == 1) return keys.front();
    SearchKey out;
    append_text(out, "OR ");
    append(out, keys[0]);
    append_text(out, " ");
    append(out, keys[1]);
    for (size_t i = 2; i < keys.size(); ++i) {
        SearchKey wrapped;
        append_text(wrapped, "OR (");
        append(wrapped, out);
        append_text(wrapped, ") ");
        append(wrapped, keys[i]);
        out = std::move(wrapped);
    }
    return out;
}

std::optional<std::string> format_imap_date(std::string_view input) {
    std::string text = unicode::trim(input);
    std::string_view t = text;
    // Tries year-month-day with either separator, the same one in both places. "2024-3-5" gives
    // "05-Mar-2024". A text such as "05-Mar-2024" fails here at the month, because no digit
    // follows the first dash, and goes on to the form below.
    for (char separator : {'-', '/'}) {
        size_t pos = 0;
        auto year = read_number(t, pos, 4);
        if (!year || pos >= t.size() || t[pos] != separator) continue;
        ++pos;
        auto month = read_number(t, pos, 2);
        if (!month || pos >= t.size() || t[pos] != separator) continue;
        ++pos;
        auto day = read_number(t, pos, 2);
        // Requiring the end of the text rejects trailing characters, so "2024-03-051" does not
        // pass as the 5th.
        if (!day || pos != t.size() || !valid_date(*year, *month, *day)) continue;
        return imap_date(*year, *month, *day);
    }
    // The day-first form takes a month name and dashes only, so "5-3-2024" is refused instead of
    // guessing which number is the month.
    size_t pos = 0;
    auto day = read_number(t, pos, 2);
    if (!day || pos >= t.size() || t[pos] != '-') return std::nullopt;
    ++pos;
    auto month = read_month_name(t, pos);
    if (!month || pos >= t.size() || t[pos] != '-') return std::nullopt;
    ++pos;
    auto year = read_number(t, pos, 4);
    if (!year || pos != t.size() || !valid_date(*year, *month, *day)) return std::nullopt;
    return imap_date(*year, *month, *day);
}

std::optional<std::string> imap_search_date(std::string_view text) {
    if (auto date = format_imap_date(text)) return date;
    // Other forms are left to parse_search_date, whose result is a point in time. Its calendar day
    // is taken in UTC, so the outcome does not depend on the machine's time zone.
    auto time = mail::parse_search_date(text);
    if (!time) return std::nullopt;
    std::time_t seconds = static_cast<std::time_t>(*time);
    std::tm utc{};
    // IMAP dates have a four-digit year, so later years are refused.
    if (gmtime_r(&seconds, &utc) == nullptr || utc.tm_year + 1900 > 9999) return std::nullopt;
    return imap_date(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
}

std::optional<uint64_t> parse_larger_size(std::string_view input) {
    std::string text = base::ascii_uppercased(unicode::trim(input));
    if (text.empty()) return std::nullopt;
    // Removes the suffix as often as it is repeated, not just once.
    auto strip_all = [&](std::string_view suffix) {
        while (text.size() >= suffix.size() && text.ends_with(suffix)) text.resize(text.size() - suffix.size());
    };
    uint64_t unit = 1;
    // Units are powers of 1024, and a letter works with or without B: "5M" and "5 mb" both give 5
    // * 1048576 = 5242880. The bare B test has to come last, since "GB", "MB" and "KB" end in B
    // too.
    if (text.ends_with("GB") || text.ends_with("G")) {
        strip_all("GB");
        strip_all("G");
        unit = 1ull << 30;
    } else if (text.ends_with("MB") || text.ends_with("M")) {
        strip_all("MB");
        strip_all("M");
        unit = 1ull << 20;
    } else if (text.ends_with("KB") || text.ends_with("K")) {
        strip_all("KB");
        strip_all("K");
        unit = 1ull << 10;
    } else if (text.ends_with("B")) {
        strip_all("B");
    }
    // Trims again, because removing the unit from "5 MB" leaves a blank after the digit.
    text = unicode::trim(text);
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole remainder must be digits: "1.5" stops at the point and gives nothing, as does a
    // number too large for 64 bits.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value * unit;  // wraps at 64 bits, as the size key always has
}

// Collects the addresses of senders whose display name or full From text contains the term,
// ignoring case. The server's hits are checked again here, since what FROM matches is up to the
// server. Entries without an @ are dropped, and the set removes repeats.
Result<std::set<std::string>> scan_sender_headers(imap::Client& session, std::string_view term) {
    std::set<std::string> found;
    const std::string needle = unicode::to_lower(unicode::trim(term));
    // PEEK matters: fetching the section without it would mark the messages as read.
    auto scanned = scan_headers(session, quote_search_criterion("FROM", term), "(BODY.PEEK[HEADER.FIELDS (FROM)])",
                                [&](std::string_view block) {
                                    auto headers = mail::mime::parse_header_block(block);
                                    if (!headers) return;
                                    for (const auto& header : headers->headers) {
                                        if (!mail::mime::header_name_is(header, "from")) continue;
                                        std::string text = mail::format_address_list(header);
                                        bool match =
                                            unicode::to_lower(mail::display_name_of(text)).find(needle) !=
                                                std::string::npos ||
                                            unicode::to_lower(text).find(needle) != std::string::npos;
                                        if (!match) continue;
                                        std::string address = mail::normalize_address(text);
                                        if (address.find('@') != std::string::npos) found.insert(address);
                                    }
                                });
    if (!scanned) return make_error(scanned.error());
    return found;
}

// Like the sender scan for To, Cc and Bcc, but the term must occur in a mailbox's display name; a
// match in the address alone does not count. A header can list many people, so each mailbox is
// judged by itself and the others in the same header are not picked up.
Result<std::set<std::string>> scan_recipient_headers(imap::Client& session, std::string_view term) {
    std::set<std::string> found;
    const std::string needle = unicode::to_lower(unicode::trim(term));
    SearchKey search;
    // Builds OR (TO x) (OR (CC x) (BCC x)), with the three values kept as separate pieces.
    append_text(search, "OR (");
    append(search, quote_search_criterion("TO", term));
    append_text(search, ") (OR (");
    append(search, quote_search_criterion("CC", term));
    append_text(search, ") (");
    append(search, quote_search_criterion("BCC", term));
    append_text(search, "))");
    auto consider = [&](const mail::mime::Mailbox& mailbox) {
        std::string name = unicode::to_lower(mailbox.display_name.value_or(""));
        if (name.find(needle) == std::string::npos) return;
        std::string address = unicode::to_lower(unicode::trim(mailbox.address));
        if (address.find('@') != std::string::npos) found.insert(address);
    };
    auto scanned = scan_headers(session, search, "(BODY.PEEK[HEADER.FIELDS (TO CC BCC)])", [&](std::string_view block) {
        auto headers = mail::mime::parse_header_block(block);
        if (!headers) return;
        for (const auto& header : headers->headers) {
            if (!mail::mime::header_name_is(header, "to") && !mail::mime::header_name_is(header, "cc") &&
                !mail::mime::header_name_is(header, "bcc"))
                continue;
            auto entries = mail::mime::parse_address_list(mail::mime::unfolded_value(header.raw_value));
            if (!entries) continue;
            for (const auto& entry : *entries) {
                // A group has no address of its own, so its members are checked one by one.
                if (!entry.is_group) {
                    consider(entry.mailbox);
                    continue;
                }
                for (const auto& member : entry.members) consider(member);
            }
        }
    });
    if (!scanned) return make_error(scanned.error());
    return found;
}

// Needs the folder to be selected already, because names may trigger scans that search and fetch
// on this session. Criteria that are set must all hold, while the alternatives within one
// criterion are joined by OR.
SearchKey build_imap_search_query(imap::Client& session, const mail::SearchCriteria& c) {
    std::vector<SearchKey> keys;
    auto word = [](std::string text) {
        SearchKey key;
        key.pieces.push_back({false, std::move(text)});
        return key;
    };
    if (c.unread) keys.push_back(word("UNSEEN"));
    if (c.starred) keys.push_back(word("FLAGGED"));
    // A date that reads as no date is never sent as typed (the search command refuses it first).
    if (c.since) {
        if (auto date = imap_search_date(*c.since)) keys.push_back(word("SINCE " + *date));
    }
    if (c.before) {
        if (auto date = imap_search_date(*c.before)) keys.push_back(word("BEFORE " + *date));
    }
    if (c.larger) {
        // The size goes out in bytes: "2M" becomes LARGER 2097152.
        if (auto size = parse_larger_size(*c.larger)) keys.push_back(word("LARGER " + std::to_string(*size)));
    }
    if (c.subject) keys.push_back(quote_search_criterion("SUBJECT", *c.subject));
    if (c.body) keys.push_back(quote_search_criterion("BODY", *c.body));
    if (c.content)
        keys.push_back(join_or_criteria({quote_search_criterion("SUBJECT", *c.content), quote_search_criterion("BODY", *c.content)}));
    if (c.to) keys.push_back(quote_search_criterion("TO", *c.to));
    if (c.cc) keys.push_back(quote_search_criterion("CC", *c.cc));
    if (c.bcc) keys.push_back(quote_search_criterion("BCC", *c.bcc));

    // Runs a scan unless the term already looks like an address or domain, which the plain
    // criterion can match directly. A failed scan gives an empty set, so the search goes on with
    // the typed term alone.
    auto addresses = [&](auto scan, std::string_view term) {
        std::set<std::string> found;
        if (!mail::looks_like_address_or_domain(term)) {
            auto scanned = scan(session, term);
            if (scanned) found = std::move(*scanned);
        }
        return found;
    };
    if (c.sender) {
        // The typed term stays the first alternative, and found addresses widen it. For "Jane"
        // with one found address A the key is OR FROM "Jane" FROM A, which also finds mail from A
        // that does not carry the name.
        std::vector<SearchKey> alternatives{quote_search_criterion("FROM", *c.sender)};
        for (const auto& a : addresses(scan_sender_headers, *c.sender)) alternatives.push_back(quote_search_criterion("FROM", a));
        keys.push_back(join_or_criteria(alternatives));
    }
    auto recipient_keys = [](std::vector<SearchKey>& to, std::string_view value) {
        for (const char* key : {"TO", "CC", "BCC"}) to.push_back(quote_search_criterion(key, value));
    };
    if (c.recipient) {
        std::vector<SearchKey> alternatives;
        recipient_keys(alternatives, *c.recipient);
        // Each found address adds three alternatives, so one address makes six keys, nested in
        // five ORs.
        for (const auto& a : addresses(scan_recipient_headers, *c.recipient)) recipient_keys(alternatives, a);
        keys.push_back(join_or_criteria(alternatives));
    }
    if (c.participant) {
        std::vector<SearchKey> alternatives;
        // A participant may be on either side, so each value is tried as sender and in the three
        // recipient fields. Both scans feed this list; an address found by both is added twice,
        // which lengthens the command but does not change the matches.
        auto four = [&](std::string_view value) {
            alternatives.push_back(quote_search_criterion("FROM", value));
            recipient_keys(alternatives, value);
        };
        four(*c.participant);
        if (!mail::looks_like_address_or_domain(*c.participant)) {
            for (const auto& a : addresses(scan_sender_headers, *c.participant)) four(a);
            for (const auto& a : addresses(scan_recipient_headers, *c.participant)) four(a);
        }
        keys.push_back(join_or_criteria(alternatives));
    }
    // A general query looks for the typed text as it stands, without scanning for addresses.
    if (c.query) {
        std::vector<SearchKey> alternatives;
        for (const char* key : {"SUBJECT", "FROM", "TO", "CC", "BODY"}) alternatives.push_back(quote_search_criterion(key, *c.query));
        keys.push_back(join_or_criteria(alternatives));
    }

    SearchKey out;
    // SEARCH needs at least one key, so having no criteria means all messages.
    if (keys.empty()) return word("ALL");
    // Keys separated by a space must all match, as in UNSEEN SINCE 05-Mar-2024. No parentheses are
    // needed around an OR, because it takes exactly the two keys after it.
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) append_text(out, " ");
        append(out, keys[i]);
    }
    return out;
}

Result<std::vector<mail::EmailSummary>> search_imap_folder(imap::Client& session, const std::string& folder, bool quiet,
                                                           const mail::SearchCriteria& criteria, uint32_t limit) {
    // SEARCH and FETCH work on the selected folder, so a failed selection must end the call here.
    if (auto selected = session.select(folder); !selected) return make_error(imap::describe_imap_error(selected.error()));
    return search_selected_folder(session, folder, quiet, criteria, limit);
}

Result<std::vector<uint32_t>> search_selected_uids(imap::Client& session, const std::string& folder, bool quiet,
                                                   const mail::SearchCriteria& criteria, uint32_t limit) {
    // Address scans happen inside this call, before the notice and the timer start, so the logged
    // time covers the main search alone.
    SearchKey search = build_imap_search_query(session, criteria);
    if (platform::debug_log_enabled())
        platform::debug_log("search", fmt::format("executing IMAP search on '{}': {}", folder, search.text()));
    // Declared outside the `if` so that it lives until the function returns; when `quiet` is set
    // it stays in its default state.
    mail::SlowStep notice;
    if (!quiet) notice = mail::start_slow_step(fmt::format("Searching emails in folder '{}'", imap::decode_imap_utf7(folder)));

    auto started = std::chrono::steady_clock::now();
    auto uids = session.search(search.command(), true);
    if (!uids) return make_error(imap::describe_imap_error(uids.error()));
    if (platform::debug_log_enabled())
        platform::debug_log("search", fmt::format("found {} matching UIDs in folder '{}' (took {})", uids->size(), folder,
                                               elapsed_text(std::chrono::steady_clock::now() - started)));
    return newest(std::move(*uids), limit);
}

Result<std::vector<mail::EmailSummary>> search_selected_folder(imap::Client& session, const std::string& folder,
                                                               bool quiet, const mail::SearchCriteria& criteria,
                                                               uint32_t limit) {
    auto searched = search_selected_uids(session, folder, quiet, criteria, limit);
    if (!searched) return make_error(searched.error());
    const std::vector<uint32_t>& chosen = *searched;
    std::vector<mail::EmailSummary> found;
    // `requested` filters out answers for other messages, and `seen` keeps a repeated answer from
    // producing a second summary.
    std::set<uint32_t> requested(chosen.begin(), chosen.end());
    std::set<uint32_t> seen;
    // In batches: a long list of results never makes one overlong command line.
    for (size_t begin = 0; begin < chosen.size(); begin += kHeaderFetchBatch) {
        // 600 results are fetched as 250, 250 and 100.
        const size_t end = std::min(chosen.size(), begin + kHeaderFetchBatch);
        auto fetched = session.fetch(join_uids(chosen, begin, end), "(UID FLAGS BODY.PEEK[HEADER])", true,
                                     [&](imap::FetchItem& item) {
                                         // Only answers for the UIDs asked for, with their header: a server may
                                         // send unsolicited flag updates of other messages in between.
                                         auto uid = item.uid();
                                         const std::string* header = item.body("BODY[HEADER]");
                                         // Some servers may answer under this older name for the
                                         // same header block, so it is tried second.
                                         if (header == nullptr) header = item.body("RFC822.HEADER");
                                         // The insertion into `seen` must stay last: an answer
                                         // without a header then does not use up its UID, and a
                                         // later one that carries the header is still accepted.
                                         if (!uid || header == nullptr || !requested.count(*uid) ||
                                             !seen.insert(*uid).second)
                                             return;
                                         mail::FetchedHeaders headers;
                                         headers.uid = uid;
                                         headers.flags = item.flags().value_or(std::vector<std::string>{});
                                         headers.header = *header;
                                         mail::EmailSummary summary = mail::parse_header_summary(headers);
                                         // Keeps the encoded name used for selecting; the JSON
                                         // writer decodes it for display.
                                         summary.folder = folder;
                                         found.push_back(std::move(summary));
                                     });
        // One failed batch fails the whole call, and summaries from earlier batches are dropped.
        if (!fetched) return make_error(imap::describe_imap_error(fetched.error()));
    }
    // Servers may answer a fetch in any order, so the newest-first order of the chosen UIDs has to
    // be restored. The list can be shorter than `chosen` if a message got no usable answer.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.uid > b.uid; });
    return found;
}

}  // namespace qel::search
