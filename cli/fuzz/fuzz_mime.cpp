// Whole messages and header sections from a server: parsing never crashes or hangs, and every
// text it produces is valid UTF-8 that the JSON writer can carry.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/utf8.hpp"
#include "mail/header_summary.hpp"
#include "mail/parse.hpp"
#include "mail/record_json.hpp"
#include "platform/env.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string raw(reinterpret_cast<const char*>(data), size);
    for (bool keep : {false, true}) {
        auto detail = qel::mail::parse_message(raw, keep);
        if (detail.ok()) {
            std::string json;
            qel::mail::serialize_message_detail(*detail, json);
            if (!qel::base::is_valid_utf8(detail->body) || !qel::base::is_valid_utf8(detail->subject) ||
                !qel::base::is_valid_utf8(json)) {
                std::abort();
            }
        }
    }
    qel::mail::FetchedHeaders item;
    item.uid = 1;
    item.header = raw;
    std::string json;
    qel::mail::serialize_email_summary(qel::mail::parse_header_summary(item), json);
    if (!qel::base::is_valid_utf8(json)) std::abort();
    (void)qel::mail::extract_message_id(raw);
    return 0;
}
