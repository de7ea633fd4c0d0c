// Short header texts: dates, search dates, address lists and List-Unsubscribe values.

#include <cstdint>
#include <string>

#include "mail/dates.hpp"
#include "mail/parse.hpp"
#include "mail/mime/address_list.hpp"
#include "mail/mime/header_block.hpp"
#include "mail/mime/rfc2822_date.hpp"
#include "mail/unsubscribe.hpp"

// Each reader gets the same bytes on its own, so one input tries them all. Only a text that reads
// as a date reaches the three time formatters. Results are dropped: a crash or hang is the only
// failure looked for. The address formatter takes a whole header, hence the To field around the
// text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (auto t = qel::mail::mime::parse_rfc2822_date(text)) {
        (void)qel::mail::format_rfc2822_time(*t);
        (void)qel::mail::format_relative_time(*t);
        (void)qel::mail::format_compact_time(*t);
    }
    (void)qel::mail::parse_search_date(text);
    (void)qel::mail::parse_list_unsubscribe(text);
    (void)qel::mail::mime::parse_address_list(text);
    (void)qel::mail::format_address_list(qel::mail::mime::Header{"To", text});
    (void)qel::mail::mime::parse_structured_value(text);
    (void)qel::mail::mime::decode_encoded_words(text);
    return 0;
}
